#pragma once

#include "reports/backup.h"

namespace vask {

struct ConsoleServices;
class TMainForm;

// The console's backup: polling suspended for every rack, a consistent copy, the standing
// data read again, and each rack's poll flag given back as it was.
reports::BackupResult runBackup(ConsoleServices &s);
void openBackup(ConsoleServices &s);

} // namespace vask
