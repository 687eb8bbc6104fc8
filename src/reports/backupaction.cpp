/*
 * Runs the console's backup inside a progress window. Each stage is passed to the window and then
 * to the optional hook. Afterwards an audit entry is recorded and standing data refreshed, whether
 * or not the backup succeeded. openBackup first asks for confirmation, then reports the result and
 * any warnings.
 */
#include "reports/backupaction.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "core/dmdb.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

namespace vask {

reports::BackupResult runBackup(ConsoleServices &s, const reports::ProgressReport &stageHook)
{
    reports::BackupOptions options = reports::backupOptions(s.db.dataDir().iniPath());
    const DbConfig config = s.db.config();
    const DataDir dir = s.db.dataDir();
    reports::BackupResult r;
    reports::runWithProgress(s.parent, QStringLiteral("Backup"), [&](const reports::ProgressReport &report) {
        // The stage goes to the window first, then to stageHook, which may be empty.
        options.progress = [&](const QString &stage) {
            report(stage);
            if (stageHook)
                stageHook(stage);
        };
        r = reports::backupDatabase(config, dir, options);
    });
    // The audit entry is written for failures as well as successes.
    consoleaudit::record(s, reports::auditEntry(r, dir), s.parent);
    s.common.refreshStandingData();
    return r;
}

void openBackup(ConsoleServices &s)
{
    if (!ui::confirm(s.parent, QStringLiteral("Suspend to perform backup?")))
        return;
    // Runs with no stage hook.
    const reports::BackupResult r = runBackup(s);
    if (r.ok) {
        ui::information(s.parent, QStringLiteral("Backup completed!"));
        for (const QString &w : r.warnings)
            ui::warning(s.parent, w);
    } else {
        ui::error(s.parent, QStringLiteral("Backup failed!"));
        ui::generalError(s.parent, r.error);
    }
}

} // namespace vask
