#pragma once

#include "reporting/backup.h"
#include "shell/workprogress.h"

namespace vask {

struct ConsoleServices;

// The console's backup: a consistent copy made in a worker while a window shows its
// progress. The copy is a snapshot on a connection of its own, so the racks are polled
// throughout. `stageHook` is called on the worker with each stage, after the window has
// been told (tests watch the polling there).
reports::BackupResult runBackup(ConsoleServices &s, const reports::ProgressReport &stageHook = {});
void openBackup(ConsoleServices &s);

} // namespace vask
