/*
 * Carries out the slot and rack commands chosen from the two pop-up menus. A double-click or a
 * hand-off fixes the target rack index, its name and the slot. Each command then builds an audit
 * entry, asks again for the operator's password through verify, and checks through
 * chosenServedRack that the index still holds a rack under the same name before handing its
 * entries to send. send asks for a second person and journals the releases when an opening meets
 * the two-person setting, sends through the session, and records the outcome read from the failure
 * list. Refusals are recorded as refusals of that same entry.
 */
#include "console/rackcommands.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmpwd.h"
#include "console/frmslotaction.h"
#include "console/rackview.h"
#include "core/dmdb.h"
#include "core/rack.h"
#include "core/sysuser.h"
#include "core/systemsettings.h"
#include "link/dmcommon.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QMenu>

#include <algorithm>

namespace vask {

namespace {
// The word is used both as the audit change and in the send caption; a value not listed gives an
// empty string.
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

// By default the options window runs modally; setSlotActionRunner can replace this.
RackCommands::RackCommands(ConsoleSession &session, TdmCommon &common, QWidget *parent)
    : QObject(parent), m_main(session), m_common(common), m_parent(parent), m_runSlotAction([](TfrmSlotAction &d) { ui::execModal(d); })
{
    // Their items come from the console's action table.
    m_pmnuSlot = new QMenu(parent);
    m_pmnuSlot->setObjectName(QStringLiteral("pmnuSlot"));
    m_pmnuRack = new QMenu(parent);
    m_pmnuRack->setObjectName(QStringLiteral("pmnuRack"));
}

void RackCommands::chooseSlot(int rack, int slotIndex)
{
    // The slot, index and name are fixed together, so a selection made elsewhere later does not
    // retarget the command.
    m_selectedSlot = slotIndex;
    m_chosenIndex = rack;
    m_chosenRack = m_common.rackName(rack);
}

// The rack is the one the session has selected at the moment of the call.
void RackCommands::setSelectedSlot(int slotIndex) { chooseSlot(m_main.selectedRack(), slotIndex); }

void RackCommands::setChosenRackName(const QString &rackName)
{
    m_chosenRack = rackName;
    // If the lookup gives a negative index, every later command stops at chosenServedRack.
    m_chosenIndex = m_common.rackIndexByName(rackName);
}

void RackCommands::slotLabelDoubleClicked(int slotIndex, QPoint globalPos)
{
    setSelectedSlot(slotIndex);
    // The menu opens 10 pixels to the right of the click.
    m_pmnuSlot->popup(globalPos + QPoint(10, 0));
}

void RackCommands::rackPointDoubleClicked(const QString &rackName, QPoint globalPos)
{
    setChosenRackName(rackName);
    m_pmnuRack->popup(globalPos + QPoint(10, 0));
}

int RackCommands::chosenServedRack() const
{
    // An empty descriptor means nothing is served at that index. The name must also still match:
    // if the rack list was reloaded and index 3 now holds another rack, -1 comes back and nothing
    // is sent.
    if (m_chosenIndex < 0 || m_common.descriptor(m_chosenIndex).isEmpty())
        return -1;
    return m_common.rackName(m_chosenIndex) == m_chosenRack ? m_chosenIndex : -1;
}

void RackCommands::record(const audit::Entry &e)
{
    consoleaudit::record(m_common.database().adoDB(), m_main.operatorId(), e, m_parent);
}

bool RackCommands::verify(const audit::Entry &command)
{
    // Without a password dialog every command stops here, with no audit entry.
    if (!m_pwd)
        return false;
    QString entered = m_pwd->ask();
    // An empty answer, as from a cancel, stops without an audit entry.
    if (entered.isEmpty())
        return false;
    const bool ok = m_main.verifyOperatorPassword(entered);
    // The typed password is overwritten in place once it has been checked.
    entered.fill(QLatin1Char(' '));
    if (!ok) {
        // The refusal is a copy, so the caller's entry stays unchanged.
        audit::Entry refusal = command;
        refusal.outcome = audit::refused(QStringLiteral("wrong password"));
        record(refusal);
        // The typed text is not shown back.
        ui::error(m_parent, QStringLiteral("Invalid password!"));
        return false;
    }
    return true;
}

bool RackCommands::confirmSecondPerson(audit::Entry &command)
{
    // The dialog is created on first use and kept for later asks.
    if (!m_second)
        m_second = new TfrmSecondPerson(m_parent);
    std::optional<TfrmSecondPerson::Entry> typed = m_second->ask();
    QString why, message;
    // why stays empty only when every check passes, and its emptiness below decides the result.
    if (!typed) {
        why = QStringLiteral("no second person");
        message = QStringLiteral("Opening needs a second console user: nothing was sent.");
    } else {
        // Set before the checks, so even a refusal names who was typed as the second user.
        command.secondUser = sysuser::id(typed->userId);
        if (sysuser::sameUser(typed->userId, m_main.operatorId())) {
            why = QStringLiteral("second person is the operator");
            message = QStringLiteral("The second person must be another console user: nothing was sent.");
        } else {
            const sysuser::CheckResult checked = sysuser::check(m_common.database().adoDB(), typed->userId, typed->password);
            switch (checked.result) {
            case sysuser::Check::Ok:
                break;
            case sysuser::Check::UnknownUser:
                why = QStringLiteral("unknown second user");
                message = QStringLiteral("Second user NOT found: nothing was sent.");
                break;
            case sysuser::Check::WrongPassword:
                // The typed text is not shown back.
                why = QStringLiteral("wrong second password");
                message = QStringLiteral("Invalid password of the second user: nothing was sent.");
                break;
            case sysuser::Check::Failed:
                why = QStringLiteral("second person not checked");
                message = QStringLiteral("The second user could not be checked: nothing was sent.\n%1").arg(checked.error);
                break;
            }
        }
        // Blanked whatever the check's outcome, once the id has been read.
        typed->password.fill(QLatin1Char(' '));
    }
    if (why.isEmpty())
        return true;
    audit::Entry refusal = command;
    refusal.outcome = audit::refused(why);
    record(refusal);
    ui::error(m_parent, message);
    return false;
}

void RackCommands::send(int rack, const QStringList &entries, const QStringList &captions, audit::Entry command)
{
    // An entry counts as an opening when openedSlot yields a slot; one such entry brings the whole
    // batch under the two-person rule.
    const bool opening = std::any_of(entries.cbegin(), entries.cend(),
                                     [](const QString &e) { return commands::openedSlot(e).has_value(); });
    // The settings are read from the ini file on every send.
    if (opening && SystemSettings(m_common.database().dataDir().iniPath()).twoPersonRelease()) {
        if (!confirmSecondPerson(command))
            return;
        // Journalled before the send, so the release comes before the rack's own rows of it.
        const QString operatorId = sysuser::id(m_main.operatorId());
        // One release is journalled for each opened slot, with both user ids.
        for (const QString &e : entries)
            if (const std::optional<int> slot = commands::openedSlot(e))
                m_common.journal().writeRelease(m_common.rackName(rack), *slot, operatorId, command.secondUser);
    }
    m_main.sendToRack(rack, entries, captions);
    // The send window left its failure lines in the list it emptied as it opened.
    command.outcome = audit::outcomeOf(m_common.failureList().lines());
    record(command);
}

void RackCommands::slotCommand(commands::SlotAction action)
{
    audit::Entry command;
    command.action = audit::action::kSlotCommand;
    // The slot is recorded 1-based, as in the caption.
    command.object = audit::object(QStringLiteral("TSlot"), {m_chosenRack.trimmed(), QString::number(m_selectedSlot + 1)});
    command.change = QLatin1String(actionWord(action));
    if (!verify(command))
        return;
    const int rack = chosenServedRack();
    if (rack < 0)
        return; // an empty rack register: nothing to send to
    const QString caption = QStringLiteral("Sending %1 - Slot [%2] %3")
                                .arg(descriptor::shortCaption(m_common.descriptor(rack)))
                                .arg(m_selectedSlot + 1)
                                .arg(QLatin1String(actionWord(action)));
    send(rack, {commands::slotCommand(m_selectedSlot, action)}, {caption}, command);
}

void RackCommands::allSlotsCommand(commands::AllSlotsAction action)
{
    audit::Entry command;
    command.action = audit::action::kRackCommand;
    command.object = audit::object(QStringLiteral("TCtrl"), m_chosenRack.trimmed());
    // Only the two all-slots actions exist here; anything other than Open is recorded as closing.
    command.change = action == commands::AllSlotsAction::Open ? QStringLiteral("Open All Slots")
                                                              : QStringLiteral("Close All Slots");
    // verify comes before the rack check, so a refused password is recorded even for a rack no
    // longer served.
    if (!verify(command))
        return;
    const int rack = chosenServedRack();
    if (rack < 0)
        return;
    const QString caption = action == commands::AllSlotsAction::Open
                                ? QStringLiteral("Sending %1 - Slots Open").arg(m_chosenRack)
                                : QStringLiteral("Sending %1 - Slots Close").arg(m_chosenRack);
    send(rack, {commands::allSlots(action)}, {caption}, command);
}

void RackCommands::options()
{
    audit::Entry command;
    command.action = audit::action::kRackCommand;
    command.object = audit::object(QStringLiteral("TCtrl"), m_chosenRack.trimmed());
    command.change = QStringLiteral("Options");
    if (!verify(command))
        return;
    const int rack = chosenServedRack();
    if (rack < 0)
        return;
    // The rack type, read from its descriptor, is passed to the options window.
    const int type = descriptor::rackType(m_common.descriptor(rack));
    TfrmSlotAction dlg(rack, type, m_chosenRack,
                       [this, rack, command](const QStringList &entries, const QStringList &captions) mutable {
                           command.change = captions.join(QStringLiteral("; "));
                           send(rack, entries, captions, command);
                       },
                       m_parent);
    // Reached only after the password and the rack have been checked.
    m_runSlotAction(dlg);
}


} // namespace vask
