#include "console/rackcommands.h"

#include "console/consoleactions.h"
#include "console/frmpwd.h"
#include "console/frmslotaction.h"
#include "console/mainform.h"
#include "console/rackview.h"
#include "core/rack.h"
#include "link/dmcommon.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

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

RackCommands::RackCommands(TMainForm &main)
    : QObject(&main), m_main(main), m_runSlotAction([](TfrmSlotAction &d) { ui::execModal(d); })
{
    // Their items come from the console's action table.
    m_pmnuSlot = new QMenu(&main);
    m_pmnuSlot->setObjectName(QStringLiteral("pmnuSlot"));
    m_pmnuRack = new QMenu(&main);
    m_pmnuRack->setObjectName(QStringLiteral("pmnuRack"));
}

void RackCommands::chooseSlot(int rack, int slotIndex)
{
    m_selectedSlot = slotIndex;
    m_chosenIndex = rack;
    m_chosenRack = m_main.dmCommon().rackName(rack);
}

void RackCommands::setSelectedSlot(int slotIndex) { chooseSlot(m_main.rackView()->selectedRack(), slotIndex); }

void RackCommands::setChosenRackName(const QString &rackName)
{
    m_chosenRack = rackName;
    m_chosenIndex = m_main.dmCommon().rackIndexByName(rackName);
}

void RackCommands::slotLabelDoubleClicked(int slotIndex, QPoint globalPos)
{
    setSelectedSlot(slotIndex);
    m_pmnuSlot->popup(globalPos + QPoint(10, 0));
}

void RackCommands::rackPointDoubleClicked(const QString &rackName, QPoint globalPos)
{
    setChosenRackName(rackName);
    m_pmnuRack->popup(globalPos + QPoint(10, 0));
}

int RackCommands::chosenServedRack() const
{
    if (m_chosenIndex < 0 || m_main.dmCommon().descriptor(m_chosenIndex).isEmpty())
        return -1;
    return m_main.dmCommon().rackName(m_chosenIndex) == m_chosenRack ? m_chosenIndex : -1;
}

bool RackCommands::verify()
{
    if (!m_pwd)
        return false;
    QString entered = m_pwd->ask();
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
    const int rack = chosenServedRack();
    if (rack < 0)
        return; // an empty rack register: nothing to send to
    const QString caption = QStringLiteral("Sending %1 - Slot [%2] %3")
                                .arg(descriptor::shortCaption(m_main.dmCommon().descriptor(rack)))
                                .arg(m_selectedSlot + 1)
                                .arg(QLatin1String(actionWord(action)));
    m_main.sendToRack(rack, {commands::slotCommand(m_selectedSlot, action)}, {caption});
}

void RackCommands::allSlotsCommand(commands::AllSlotsAction action)
{
    if (!verify())
        return;
    const int rack = chosenServedRack();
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
    const int rack = chosenServedRack();
    if (rack < 0)
        return;
    const int type = descriptor::rackType(m_main.dmCommon().descriptor(rack));
    TfrmSlotAction dlg(rack, type, m_chosenRack,
                       [this, rack](const QStringList &entries, const QStringList &captions) {
                           m_main.sendToRack(rack, entries, captions);
                       },
                       &m_main);
    m_runSlotAction(dlg);
}

namespace rackcmd {
namespace {
void withCommands(ConsoleServices &s, void (*run)(RackCommands &))
{
    if (RackCommands *rc = s.main.rackCommands())
        run(*rc);
}
} // namespace

void openSlot(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.slotCommand(commands::SlotAction::Open); });
}
void closeSlot(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.slotCommand(commands::SlotAction::Close); });
}
void stopSlot(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.slotCommand(commands::SlotAction::Stop); });
}
void openAllSlots(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.allSlotsCommand(commands::AllSlotsAction::Open); });
}
void closeAllSlots(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.allSlotsCommand(commands::AllSlotsAction::Close); });
}
void options(ConsoleServices &s)
{
    withCommands(s, [](RackCommands &rc) { rc.options(); });
}
} // namespace rackcmd

} // namespace vask
