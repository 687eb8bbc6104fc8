#include "reports/backupaction.h"

#include "console/consoleactions.h"
#include "console/mainform.h"
#include "core/dmdb.h"
#include "core/rack.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

#include <QApplication>
#include <QCursor>

#include <array>

namespace vask {

reports::BackupResult runBackup(ConsoleServices &s)
{
    // A rack the operator stopped with its check box stays stopped afterwards.
    std::array<bool, kMaxRacks> wasPolling{};
    for (int i = 0; i < kMaxRacks; ++i)
        if (ContThread *t = s.main.pollThread(i)) {
            wasPolling[static_cast<size_t>(i)] = t->isPollEnabled();
            t->setPollEnabled(false);
        }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The copy is made on a connection of its own: the console's stays open throughout.
    reports::BackupResult r =
        reports::backupDatabase(s.db.config(), s.db.dataDir(), reports::backupKeep(s.db.dataDir().iniPath()));
    s.common.refreshStandingData();
    for (int i = 0; i < kMaxRacks; ++i)
        if (ContThread *t = s.main.pollThread(i))
            t->setPollEnabled(wasPolling[static_cast<size_t>(i)]);
    QApplication::restoreOverrideCursor();
    return r;
}

void openBackup(ConsoleServices &s)
{
    if (!ui::confirm(s.parent, QStringLiteral("Suspend to perform backup?")))
        return;
    const reports::BackupResult r = runBackup(s);
    if (r.ok) {
        ui::information(s.parent, QStringLiteral("Backup completed!"));
    } else {
        ui::error(s.parent, QStringLiteral("Backup failed!"));
        ui::generalError(s.parent, r.error);
    }
}

} // namespace vask
