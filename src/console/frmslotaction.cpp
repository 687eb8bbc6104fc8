/*
 * TfrmSlotAction lists the slots of one rack as checkable cells, four per row, above three radio
 * buttons for Open, Close and Stop. The constructor builds the widgets and fills the list by
 * calling showEvent itself; every later show refills it, clearing all ticks. Save turns each
 * ticked slot into a command from commands::slotCommand with a caption and passes both lists to
 * the Sender. The window stays open afterwards. A resize of the list is caught by the event filter
 * to keep the cells at a quarter of the width.
 */
#include "console/frmslotaction.h"

#include "link/commands.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace vask {

namespace {
// One action: the radio button caption, the command it sends, and the word used in object names
// and send captions.
struct ActionDef
{
    const char *caption;
    commands::SlotAction action;
    const char *word;
};
// The order gives the button ids 0 to 2 used by setAction and btnSaveClick.
const ActionDef kActions[] = {
    {"Slot Open", commands::SlotAction::Open, "Open"},
    {"Slot Close", commands::SlotAction::Close, "Close"},
    {"Slot Stop", commands::SlotAction::Stop, "Stop"},
};
} // namespace

TfrmSlotAction::TfrmSlotAction(int rackIndex, int rackType, QString rackName, Sender sender, QWidget *parent)
    : PopupWindow(parent, QSize(688, 500), 200, 100), m_rackIndex(rackIndex), m_rackType(rackType),
      m_rackName(std::move(rackName)), m_sender(std::move(sender))
{
    setObjectName(QStringLiteral("frmSlotAction"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 16, 20, 20);
    m_lblTitle = new QLabel(QStringLiteral("Slot Actions"), this);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont tf = m_lblTitle->font();
    tf.setBold(true);
    tf.setPointSize(14);
    m_lblTitle->setFont(tf);
    m_lblTitle->setStyleSheet(QStringLiteral("color: white;"));
    v->addWidget(m_lblTitle);

    m_clbSlot = new QListWidget(this);
    m_clbSlot->setObjectName(QStringLiteral("clbSlot"));
    // Four columns whatever the height: rows of four cells, each a quarter of the width.
    m_clbSlot->setFlow(QListView::LeftToRight);
    m_clbSlot->setWrapping(true);
    m_clbSlot->setResizeMode(QListView::Adjust);
    m_clbSlot->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizes of the list come back through eventFilter to refit the four columns.
    m_clbSlot->installEventFilter(this);
    fitColumns();
    v->addWidget(m_clbSlot, 1);

    auto *group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("rgAction"));
    group->setStyleSheet(QStringLiteral("QGroupBox, QRadioButton { color: white; }"));
    auto *gl = new QHBoxLayout(group);
    m_rgAction = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *rb = new QRadioButton(QLatin1String(kActions[i].caption), group);
        rb->setObjectName(QStringLiteral("rbSlot%1").arg(QLatin1String(kActions[i].word)));
        m_rgAction->addButton(rb, i);
        gl->addWidget(rb);
    }
    // Open is chosen until another button is ticked.
    m_rgAction->button(0)->setChecked(true);
    v->addWidget(group);

    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    v->addLayout(buttons);
    // The keyboard goes list, action, Save, Cancel; Space ticks a slot, arrows choose the action.
    setTabOrder(m_clbSlot, m_rgAction->button(0));
    setTabOrder(m_rgAction->button(0), m_rgAction->button(1));
    setTabOrder(m_rgAction->button(1), m_rgAction->button(2));
    setTabOrder(m_rgAction->button(2), save);
    setTabOrder(save, cancel);
    connect(save, &QPushButton::clicked, this, &TfrmSlotAction::btnSaveClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fills the list before the first show; with a null event the base class is not called.
    showEvent(nullptr);
}

void TfrmSlotAction::showEvent(QShowEvent *e)
{
    if (e)
        PopupWindow::showEvent(e);
    m_lblTitle->setText(QStringLiteral("%1 - Slot Actions").arg(m_rackName));
    m_clbSlot->clear();
    // Rack type 0 has 10 slots; any other type has 20.
    const int slotCount = m_rackType == 0 ? 10 : 20;
    for (int n = 1; n <= slotCount; ++n) {
        // Two-digit numbers, so slot 3 reads "Slot 03".
        auto *item = new QListWidgetItem(QStringLiteral("Slot %1").arg(n, 2, 10, QLatin1Char('0')), m_clbSlot);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void TfrmSlotAction::fitColumns()
{
    // The list lays its rows out as if a vertical scroll bar were showing.
    const int room = m_clbSlot->maximumViewportSize().width() -
                     m_clbSlot->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_clbSlot->verticalScrollBar());
    // For example, a viewport of 600 with a 16-pixel scroll bar gives room 584 and cells of 583 /
    // 4 = 145, so a row of four takes 580. qMax keeps the cell at least 1 pixel wide in a very
    // narrow list.
    const int cell = qMax(1, (room - 1) / kColumns); // a row ends one pixel short of the room
    // A resize that keeps the width leaves the grid, and so the layout, as it is.
    if (m_clbSlot->gridSize().width() != cell)
        m_clbSlot->setGridSize(QSize(cell, 26));
}

bool TfrmSlotAction::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_clbSlot && e->type() == QEvent::Resize)
        fitColumns();
    return PopupWindow::eventFilter(watched, e);
}

void TfrmSlotAction::setAction(int index)
{
    if (auto *b = m_rgAction->button(index))
        b->setChecked(true);
}

void TfrmSlotAction::btnSaveClick()
{
    // checkedId is -1 when no button is checked; the bound turns that into 0, Open.
    const int a = qBound(0, m_rgAction->checkedId(), 2);
    QStringList entries, captions;
    for (int i = 0; i < m_clbSlot->count(); ++i) {
        if (m_clbSlot->item(i)->checkState() != Qt::Checked)
            continue;
        // The command takes the zero-based row, while the caption shows the one-based slot number,
        // so row 0 is "Slot [1]".
        entries << commands::slotCommand(i, kActions[a].action);
        captions << QStringLiteral("Sending %1 - Slot [%2] %3").arg(m_rackName).arg(i + 1).arg(QLatin1String(kActions[a].word));
    }
    // Called even when no slot is ticked, with two empty lists.
    m_sender(entries, captions);
}

} // namespace vask
