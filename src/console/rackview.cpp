#include "console/rackview.h"

#include "core/rack.h"
#include "ui/popupwindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace vask {

SlotLabel::SlotLabel(int slotIndex, QWidget *parent) : QLabel(parent), m_tag(slotIndex)
{
    setObjectName(QStringLiteral("lblSlot%1").arg(slotIndex + 1, 2, 10, QLatin1Char('0')));
    setText(QStringLiteral("%1").arg(slotIndex + 1, 2, 10, QLatin1Char('0')));
    setAlignment(Qt::AlignCenter);
    setFixedSize(25, 25);
    setTriggered(false);
}

QString SlotLabel::normalStyle()
{
    return QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(153,204,0), "
                          "stop:1 rgb(51,153,102)); border: 1px solid black; border-radius: 2px; color: black; "
                          "font-family: 'Arial Black'; font-weight: 900; font-size: 13px; }");
}

QString SlotLabel::triggeredStyle()
{
    return QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(255,0,0), "
                          "stop:1 rgb(128,0,0)); border: 1px solid black; border-radius: 2px; color: white; "
                          "font-family: 'Arial Black'; font-weight: 900; font-size: 13px; }");
}

void SlotLabel::setTriggered(bool on)
{
    m_triggered = on;
    setStyleSheet(on ? triggeredStyle() : normalStyle());
}

void SlotLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    emit doubleClicked(m_tag, e->globalPosition().toPoint());
}

RackView::RackView(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);

    auto *left = new QVBoxLayout;
    auto *header = new QLabel(QStringLiteral("Racks"), this);
    header->setObjectName(QStringLiteral("slbDeviceHeader"));
    header->setFixedHeight(30);
    header->setStyleSheet(QStringLiteral("QLabel { background: rgb(40,60,90); color: white; font-weight: bold; "
                                         "padding: 4px; }"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("slbDevice"));
    m_list->setFixedWidth(230);
    left->addWidget(header);
    left->addWidget(m_list, 1);
    row->addLayout(left);

    m_pnlImage = new QFrame(this);
    m_pnlImage->setObjectName(QStringLiteral("pnlImage"));
    m_pnlImage->setFrameShape(QFrame::StyledPanel);
    m_imgRack = new QLabel(m_pnlImage);
    m_imgRack->setObjectName(QStringLiteral("ImgRack"));
    m_imgRack->move(0, 0);
    for (int n = 1; n <= 20; ++n) {
        auto *l = new SlotLabel(n - 1, m_pnlImage);
        connect(l, &SlotLabel::doubleClicked, this, &RackView::slotDoubleClicked);
        m_slots << l;
    }
    auto *norm = new QLabel(QStringLiteral("  "), m_pnlImage);
    norm->setObjectName(QStringLiteral("lblLegendNorm"));
    norm->setFixedSize(25, 25);
    norm->setStyleSheet(SlotLabel::normalStyle());
    norm->move(20, 20);
    auto *normText = new QLabel(QStringLiteral("Normal"), m_pnlImage);
    normText->move(50, 24);
    auto *trig = new QLabel(QStringLiteral("  "), m_pnlImage);
    trig->setObjectName(QStringLiteral("lblLegendTrig"));
    trig->setFixedSize(25, 25);
    trig->setStyleSheet(SlotLabel::triggeredStyle());
    trig->move(20, 55);
    auto *trigText = new QLabel(QStringLiteral("Trigger"), m_pnlImage);
    trigText->move(50, 59);
    row->addWidget(m_pnlImage, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!m_filling && r >= 0)
            emit rackSelected(r);
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!m_filling)
            emit pollingTicked(m_list->row(item), item->checkState() == Qt::Checked);
    });
}

void RackView::setRacks(const QStringList &descriptors)
{
    m_filling = true;
    m_list->clear();
    for (const QString &d : descriptors) {
        if (descriptor::listCaption(d).isEmpty())
            continue;
        auto *item = new QListWidgetItem(descriptor::listCaption(d), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_filling = false;
}

void RackView::selectRack(int rack)
{
    m_filling = true;
    m_list->setCurrentRow(rack);
    m_filling = false;
}

int RackView::selectedRack() const { return m_list->currentRow(); }

void RackView::showRack(int, const QString &desc, const QString &slotStates)
{
    // An empty descriptor reads as a short-gun rack, as any type other than "0" does.
    const bool longGun = descriptor::isLongGun(desc);
    const QPixmap pic = ui::picture(longGun ? QStringLiteral("longgun.png") : QStringLiteral("shortgun.png"));
    m_imgRack->setPixmap(pic);
    m_imgRack->resize(pic.size());
    m_imgRack->setText(pic.isNull() ? QStringLiteral("Rack picture missing") : QString());
    for (int n = 1; n <= 20; ++n) {
        SlotLabel *l = m_slots.at(n - 1);
        if (longGun) {
            l->setVisible(n <= 10);
            l->move(163 + 45 * (n - 1), 100);
        } else {
            l->setVisible(true);
            l->move(n <= 10 ? 175 + 42 * (n - 1) : 175 + 42 * (n - 11), n <= 10 ? 100 : 308);
        }
        l->setTriggered(n <= slotStates.size() && slotStates.at(n - 1) == QLatin1Char('1'));
        l->raise();
    }
}

} // namespace vask
