/*
 * Implements the openers for actions whose targets belong to the main window: the about box,
 * logout, quit, and the six rack pop-up commands. Each one reaches the main window by casting the
 * services' session back to TMainForm. The rack commands run only when the main window has a
 * RackCommands object, and do nothing otherwise.
 */
#include "app/consoleopeners.h"

#include "app/mainform.h"
#include "console/frmabout.h"
#include "console/frmlogin.h"
#include "console/rackcommands.h"
#include "ui/popupwindow.h"

namespace vask {

namespace {
// The session of every console window is its main window.
TMainForm &mainOf(ConsoleServices &s) { return static_cast<TMainForm &>(s.session); }
} // namespace

void openAbout(ConsoleServices &s)
{
    // Does nothing while no about box is set, as before setDialogs runs or after the dialogs are
    // cleared.
    if (TfrmAbout *about = mainOf(s).aboutBox())
        ui::execModal(*about);
}

void openLogout(ConsoleServices &s)
{
    TMainForm &main = mainOf(s);
    TfrmLogout dlg(main, &main, TfrmLogout::Mode::Logout, main.loginDialog());
    ui::execModal(dlg);
}

// Goes through the window's close event, so the alarm check, the question and the logout dialog
// there still apply.
void quitConsole(ConsoleServices &s) { mainOf(s).close(); }

namespace rackcmd {
namespace {
void withCommands(ConsoleServices &s, void (*run)(RackCommands &))
{
    if (RackCommands *rc = mainOf(s).rackCommands())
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
