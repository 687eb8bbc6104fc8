#pragma once

#include "shell/consoleservices.h"

namespace vask {

// The openers of the main window's own dialogs: they reach what the main window owns
// (the log-in dialog, the about box, the rack commands), so they live with it.
void openAbout(ConsoleServices &s);
void openLogout(ConsoleServices &s);
void quitConsole(ConsoleServices &s);

namespace rackcmd {
void openSlot(ConsoleServices &s);
void closeSlot(ConsoleServices &s);
void stopSlot(ConsoleServices &s);
void openAllSlots(ConsoleServices &s);
void closeAllSlots(ConsoleServices &s);
void options(ConsoleServices &s);
} // namespace rackcmd

} // namespace vask
