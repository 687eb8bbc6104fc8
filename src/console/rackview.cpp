/*
 * Builds the rack page: on the left a list of racks with check boxes at the right of each row, on
 * the right a scrolled panel with the rack picture, twenty slot labels over it and a legend.
 * SlotLabel turns a double-click, a right-click and the Enter, Space or Menu keys into one
 * menuRequested signal, which RackView forwards. RightCheckDelegate draws each item's check box at
 * the row's right edge and toggles it. List changes become rackSelected and pollingTicked signals
 * except while m_filling marks the view's own refills, and showRack and placeFor keep the panel
 * large enough for every visible label.
 */
#include "console/rackview.h"

#include "core/rack.h"
#include "ui/popupwindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vask {

// The tag is zero-based, while the name and text are 1-based with two digits: index 4 gives
// lblSlot05 and "05".
SlotLabel::SlotLabel(int slotIndex, QWidget *parent) : QLabel(parent), m_tag(slotIndex)
{
    setObjectName(QStringLiteral("lblSlot%1").arg(slotIndex + 1, 2, 10, QLatin1Char('0')));
    setText(QStringLiteral("%1").arg(slotIndex + 1, 2, 10, QLatin1Char('0')));
    setAlignment(Qt::AlignCenter);
    setFixedSize(25, 25);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Slot %1: double-click or right-click for Open Slot, Close Slot and Stop")
                   .arg(slotIndex + 1));
    // Every label starts with the normal look.
    setTriggered(false);
}

namespace {
// The two looks differ only in the gradient stops and the text colour, which are inserted as
// given.
QString slotLook(const char *top, const char *bottom, const char *caption)
{
    return QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); "
                          "border: 1px solid black; border-radius: 2px; color: %3; "
                          "font-family: 'Arial Black'; font-weight: 900; font-size: 13px; } "
                          // The label takes the keyboard focus; the ring shows on both looks.
                          "QLabel:focus { border: 2px solid rgb(0,90,255); }")
        .arg(QLatin1String(top), QLatin1String(bottom), QLatin1String(caption));
}
} // namespace

QString SlotLabel::normalStyle() { return slotLook("rgb(153,204,0)", "rgb(51,153,102)", "black"); }

QString SlotLabel::triggeredStyle() { return slotLook("rgb(255,0,0)", "rgb(128,0,0)", "white"); }

void SlotLabel::setTriggered(bool on)
{
    m_triggered = on;
    // The whole stylesheet is replaced each time, which is why the focus rule is part of both
    // looks.
    setStyleSheet(on ? triggeredStyle() : normalStyle());
}

void SlotLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Carries the zero-based tag and the screen position of the click.
    emit menuRequested(m_tag, e->globalPosition().toPoint());
}

void SlotLabel::contextMenuEvent(QContextMenuEvent *e)
{
    emit menuRequested(m_tag, e->globalPos());
    // Accepted so the event goes no further up the parents.
    e->accept();
}

void SlotLabel::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Menu:
        // The menu opens where the double-click's would, just right of the label.
        emit menuRequested(m_tag, mapToGlobal(QPoint(width(), height() / 2)));
        e->accept();
        return;
    default:
        // Other keys keep QLabel's own handling.
        QLabel::keyPressEvent(e);
    }
}

// The box sits at the row's right edge, inside the style's focus margin plus 4 pixels, centred
// vertically. With a row ending at x 229, a margin of 1 + 4 and a width of 13, the box starts at
// 229 - 5 - 13 + 1 = 212.
QRect RightCheckDelegate::checkRect(const QStyleOptionViewItem &option)
{
    const QStyle *s = option.widget ? option.widget->style() : QApplication::style();
    const int w = s->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = s->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    const int margin = s->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, option.widget) + 4;
    return QRect(option.rect.right() - margin - w + 1, option.rect.center().y() - h / 2, w, h);
}

void RightCheckDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A copy, so the flags and rectangle can be changed for the separate drawing steps.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QStyle *s = opt.widget ? opt.widget->style() : QApplication::style();
    // Items without a check box are drawn the style's usual way.
    if (!(opt.features & QStyleOptionViewItem::HasCheckIndicator)) {
        s->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    const QRect box = checkRect(opt);
    const Qt::CheckState state = opt.checkState;
    // The selection spans the whole row; the text stops short of the box.
    s->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    // The check flag is cleared so the style does not draw its own box at the left, and the text
    // area ends 4 pixels before the right-hand box.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.rect.setRight(box.left() - 4);
    s->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QStyleOptionViewItem check(opt);
    check.rect = box;
    // The copy carries the row's state, so focus and every check state are cleared before exactly
    // one is set from the item's state.
    check.state &= ~(QStyle::State_HasFocus | QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
    check.state |= state == Qt::Checked ? QStyle::State_On
                   : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                   : QStyle::State_Off;
    s->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, opt.widget);
}

QSize RightCheckDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Room around the box, so neighbouring boxes do not touch.
    const QStyle *s = option.widget ? option.widget->style() : QApplication::style();
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    // With an indicator 13 pixels high the row is at least 21 pixels tall.
    return {base.width(), qMax(base.height(), s->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget) + 8)};
}

bool RightCheckDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const Qt::ItemFlags flags = model->flags(index);
    // Items that cannot be checked or are disabled get the default handling.
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) ||
        !(option.state & QStyle::State_Enabled))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *me = static_cast<QMouseEvent *>(event);
        // Only a left click inside the box counts; press and double-click are consumed without
        // toggling, so one click toggles exactly once, on release.
        if (me->button() != Qt::LeftButton || !checkRect(option).contains(me->position().toPoint()))
            return false;
        if (event->type() != QEvent::MouseButtonRelease)
            return true; // the release toggles
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Space or Select toggles regardless of where the mouse is.
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    // Any state other than Checked, partial included, becomes Checked.
    return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

RackView::RackView(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);

    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    auto *header = new QLabel(QStringLiteral("Racks"), this);
    header->setObjectName(QStringLiteral("slbDeviceHeader"));
    header->setFixedHeight(30);
    header->setStyleSheet(QStringLiteral("QLabel { background: rgb(40,60,90); color: white; font-weight: bold; "
                                         "padding: 4px; }"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("slbDevice"));
    m_list->setFixedWidth(230);
    m_list->setMinimumHeight(60);
    // The delegate is parented to the list.
    m_list->setItemDelegate(new RightCheckDelegate(m_list));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setToolTip(QStringLiteral("Right-click a rack for Open All Slots, Close All Slots and Options"));
    // A tick meaning "stop" surprises; the page says so.
    m_lblHint = new QLabel(QStringLiteral("A ticked rack is not polled."), this);
    m_lblHint->setObjectName(QStringLiteral("lblDeviceHint"));
    m_lblHint->setStyleSheet(QStringLiteral("QLabel { color: rgb(90,90,90); }"));
    left->addWidget(header);
    left->addWidget(m_list, 1);
    left->addWidget(m_lblHint);
    left->addStretch();
    row->addLayout(left);

    m_scrImage = new QScrollArea(this);
    m_scrImage->setObjectName(QStringLiteral("scrImage"));
    m_scrImage->setFrameShape(QFrame::NoFrame);
    // The panel is not resized by the scroll area; fitImagePanel sets its size.
    m_scrImage->setWidgetResizable(false);
    m_scrImage->setMinimumSize(100, 100);
    // The panel gets its parent only when setWidget takes it below.
    m_pnlImage = new QFrame;
    m_pnlImage->setObjectName(QStringLiteral("pnlImage"));
    m_pnlImage->setFrameShape(QFrame::StyledPanel);
    m_imgRack = new QLabel(m_pnlImage);
    m_imgRack->setObjectName(QStringLiteral("ImgRack"));
    // The picture sits at the panel's origin; showRack places the labels over it.
    m_imgRack->move(0, 0);
    // All twenty labels are made once; showRack shows, hides and moves them.
    for (int n = 1; n <= 20; ++n) {
        auto *l = new SlotLabel(n - 1, m_pnlImage);
        connect(l, &SlotLabel::menuRequested, this, &RackView::slotMenuRequested);
        m_slots << l;
    }
    // The legend samples reuse the two slot looks, so they always match the labels.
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
    m_scrImage->setWidget(m_pnlImage);
    row->addWidget(m_scrImage, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int r) {
        // Changes the view makes itself emit nothing, and a negative row, as after a clear, is
        // skipped.
        if (!m_filling && r >= 0)
            emit rackSelected(r);
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // A ticked item means the rack is not polled, as the hint says.
        if (!m_filling)
            emit pollingTicked(m_list->row(item), item->checkState() == Qt::Checked);
    });
    // The filter sees the Menu key before the list's own key handling.
    m_list->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
        // A right-click on empty list space opens nothing.
        if (QListWidgetItem *item = m_list->itemAt(pos))
            emit rackMenuRequested(m_list->row(item), m_list->viewport()->mapToGlobal(pos));
    });
}

bool RackView::eventFilter(QObject *watched, QEvent *e)
{
    // The menu key opens the rack commands of the current rack, beside its item.
    if (watched == m_list && e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Menu) {
        // With no current item the key goes on to normal handling.
        if (QListWidgetItem *item = m_list->currentItem()) {
            const QRect r = m_list->visualItemRect(item);
            emit rackMenuRequested(m_list->row(item), m_list->viewport()->mapToGlobal(r.center()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void RackView::setRacks(const QStringList &descriptors)
{
    // The guard stays up through the clear and refill, so neither rackSelected nor pollingTicked
    // fires for them.
    m_filling = true;
    m_list->clear();
    for (const QString &d : descriptors) {
        // A descriptor with an empty caption gets no row, so the rows after it move up by one.
        if (descriptor::listCaption(d).isEmpty())
            continue;
        auto *item = new QListWidgetItem(descriptor::listCaption(d), m_list);
        // The bare caption is kept so setPollStates can rebuild the text from it each time.
        item->setData(Qt::UserRole, descriptor::listCaption(d));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Every rack starts unticked.
        item->setCheckState(Qt::Unchecked);
    }
    m_filling = false;
}

void RackView::setPollStates(const QStringList &stateByRack)
{
    m_filling = true;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const QString caption = item->data(Qt::UserRole).toString();
        // A missing state reads as empty and leaves the bare caption; caption "R1" with state
        // "off" gives "R1  (off)".
        const QString state = stateByRack.value(i);
        const QString text = state.isEmpty() ? caption : caption + QStringLiteral("  (") + state + QLatin1Char(')');
        // Unchanged rows are left alone, so they are not redrawn.
        if (item->text() != text)
            item->setText(text);
    }
    m_filling = false;
}

void RackView::selectRack(int rack)
{
    m_filling = true;
    // Guarded so a selection made by the view does not emit rackSelected.
    m_list->setCurrentRow(rack);
    m_filling = false;
}

int RackView::selectedRack() const { return m_list->currentRow(); }

void RackView::placeFor(int listHeight, QSize imagePanel)
{
    // Maximum, not fixed: the window's layout must never grow its minimum size from here.
    m_list->setMaximumHeight(qMax(m_list->minimumHeight(), listHeight));
    // Negative sizes are clamped to zero.
    m_panelRule = imagePanel.expandedTo(QSize(0, 0));
    fitImagePanel();
}

QRect RackView::pictureExtent() const
{
    // The union of the picture and every visible label, whatever their order.
    QRect r = m_imgRack->geometry();
    for (const SlotLabel *l : m_slots) {
        if (!l->isHidden())
            r |= l->geometry();
    }
    return r;
}

void RackView::fitImagePanel()
{
    const QRect extent = pictureExtent();
    // The panel is at least the size placeFor gave and reaches 10 pixels past the picture extent:
    // a label at x 553 and 25 wide ends at 577, so the panel is at least 587 wide.
    m_pnlImage->setFixedSize(m_panelRule.expandedTo(QSize(extent.right() + 10, extent.bottom() + 10)));
}

// The rack index is not used here.
void RackView::showRack(int, const QString &desc, const QString &slotStates)
{
    // An empty descriptor reads as a short-gun rack, as any type other than "0" does.
    const bool longGun = descriptor::isLongGun(desc);
    // A missing picture gives a null pixmap, and the label shows a text instead.
    const QPixmap pic = ui::picture(longGun ? QStringLiteral("longgun.png") : QStringLiteral("shortgun.png"));
    m_imgRack->setPixmap(pic);
    m_imgRack->setText(pic.isNull() ? QStringLiteral("Rack picture missing") : QString());
    // Without a picture the label is sized to its text.
    m_imgRack->resize(pic.isNull() ? m_imgRack->sizeHint() : pic.size());
    for (int n = 1; n <= 20; ++n) {
        SlotLabel *l = m_slots.at(n - 1);
        if (longGun) {
            // Long-gun racks show ten labels in one row at y 100, 45 pixels apart from x 163;
            // short-gun racks show two rows of ten at y 100 and 308, 42 pixels apart from x 175,
            // so slot 13 lands at 259, 308.
            l->setVisible(n <= 10);
            l->move(163 + 45 * (n - 1), 100);
        } else {
            l->setVisible(true);
            l->move(n <= 10 ? 175 + 42 * (n - 1) : 175 + 42 * (n - 11), n <= 10 ? 100 : 308);
        }
        // A label is triggered when its character in slotStates is '1'; a shorter string leaves
        // the rest normal, hidden labels included.
        l->setTriggered(n <= slotStates.size() && slotStates.at(n - 1) == QLatin1Char('1'));
        // Raised so the label stays above the picture.
        l->raise();
    }
    // The panel is refitted after the labels move, as the long-gun layout reaches less far down.
    fitImagePanel();
}

} // namespace vask
