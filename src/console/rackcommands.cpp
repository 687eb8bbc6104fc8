#include "console/rackcommands.h"

#include "console/frmpwd.h"
#include "console/frmslotaction.h"
#include "console/mainform.h"
#include "console/rackview.h"
#include "core/rack.h"
#include "ui/messages.h"

#include <QMenu>

namespace vask {

namespace {
const char *actionWord(commands::SlotAction a)
{
    switch (a) {
    case commands::SlotAction::Open:
        return "Open";
    case commands::SlotAction::Close:
        return "Close";
    case commands::SlotAction::Stop:
        return "Stop";
    }
    return "";
}
} // namespace

RackCommands::RackCommands(TMainForm &main, TfrmPwd &pwd)
    : QObject(&main), m_main(main), m_pwd(pwd), m_runSlotAction([](TfrmSlotAction &d) { d.exec(); })
{
    m_pmnuSlot = new QMenu(&main);
    m_pmnuSlot->setObjectName(QStringLiteral("pmnuSlot"));
    connect(m_pmnuSlot->addAction(QStringLiteral("Open Slot")), &QAction::triggered, this,
            [this] { slotCommand(commands::SlotAction::Open); });
    connect(m_pmnuSlot->addAction(QStringLiteral("Close Slot")), &QAction::triggered, this,
            [this] { slotCommand(commands::SlotAction::Close); });
    connect(m_pmnuSlot->addAction(QStringLiteral("Stop")), &QAction::triggered, this,
            [this] { slotCommand(commands::SlotAction::Stop); });

    m_pmnuRack = new QMenu(&main);
    m_pmnuRack->setObjectName(QStringLiteral("pmnuRack"));
    connect(m_pmnuRack->addAction(QStringLiteral("Open All Slots")), &QAction::triggered, this,
            [this] { allSlotsCommand(commands::AllSlotsAction::Open); });
    connect(m_pmnuRack->addAction(QStringLiteral("Close All Slots")), &QAction::triggered, this,
            [this] { allSlotsCommand(commands::AllSlotsAction::Close); });
    connect(m_pmnuRack->addAction(QStringLiteral("Options")), &QAction::triggered, this, &RackCommands::options);
}

void RackCommands::slotLabelDoubleClicked(int slotIndex, QPoint globalPos)
{
    m_selectedSlot = slotIndex;
    m_pmnuSlot->popup(globalPos + QPoint(10, 0));
}

void RackCommands::rackPointDoubleClicked(const QString &rackName, QPoint globalPos)
{
    m_chosenRack = rackName;
    m_pmnuRack->popup(globalPos + QPoint(10, 0));
}

bool RackCommands::verify()
{
    QString entered = m_pwd.ask();
    if (entered.isEmpty())
        return false;
    const bool ok = m_main.verifyOperatorPassword(entered);
    entered.fill(QLatin1Char(' '));
    if (!ok) {
        // The typed text is not shown back.
        ui::error(&m_main, QStringLiteral("Invalid password!"));
        return false;
    }
    return true;
}

void RackCommands::slotCommand(commands::SlotAction action)
{
    if (!verify())
        return;
    const int rack = m_main.rackView()->selectedRack();
    const QString desc = m_main.rackDescriptors().value(rack);
    if (rack < 0 || desc.isEmpty())
        return; // an empty rack register: nothing to send to
    const QString caption = QStringLiteral("Sending %1 - Slot [%2] %3")
                                .arg(descriptor::shortCaption(desc))
                                .arg(m_selectedSlot + 1)
                                .arg(QLatin1String(actionWord(action)));
    m_main.sendToRack(rack, {commands::slotCommand(m_selectedSlot, action)}, {caption});
}

void RackCommands::allSlotsCommand(commands::AllSlotsAction action)
{
    if (!verify())
        return;
    const int rack = m_main.rackIndexByName(m_chosenRack);
    if (rack < 0)
        return;
    const QString caption = action == commands::AllSlotsAction::Open
                                ? QStringLiteral("Sending %1 - Slots Open").arg(m_chosenRack)
                                : QStringLiteral("Sending %1 - Slots Close").arg(m_chosenRack);
    m_main.sendToRack(rack, {commands::allSlots(action)}, {caption});
}

void RackCommands::options()
{
    if (!verify())
        return;
    const int rack = m_main.rackIndexByName(m_chosenRack);
    if (rack < 0)
        return;
    const QString desc = m_main.rackDescriptors().value(rack);
    const int type = desc.size() >= 2 ? desc.at(1).digitValue() : 1;
    TfrmSlotAction dlg(rack, type, m_chosenRack,
                       [this, rack](const QStringList &entries, const QStringList &captions) {
                           m_main.sendToRack(rack, entries, captions);
                       },
                       &m_main);
    m_runSlotAction(dlg);
}

} // namespace vask
