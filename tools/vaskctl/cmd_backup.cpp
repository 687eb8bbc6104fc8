#include "core/dbconnection.h"
#include "reporting/backup.h"
#include "vaskctl.h"

namespace vaskctl {

// The console's consistent copy, safe beside a running console: it opens a connection of
// its own and closes no other.
int cmdBackup(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl backup: takes no options\n";
        return 2;
    }
    const vask::DbConfig config = vask::DbConfig::forDataDir(ctx.dataDir.iniPath(), ctx.dataDir.databasePath());
    const vask::reports::BackupResult r =
        vask::reports::backupDatabase(config, ctx.dataDir, vask::reports::backupOptions(ctx.dataDir.iniPath()));
    const bool audited = recordAudit(ctx, QStringLiteral("backup"), vask::reports::auditEntry(r, ctx.dataDir));
    if (!r.ok) {
        ctx.err << "vaskctl backup: " << r.error << "\n";
        return 1;
    }
    ctx.out << "backup written to " << r.path << "\n";
    for (const QString &d : r.dated)
        ctx.out << "kept " << d << "\n";
    // The backup itself is whole; a dated copy that was not written still fails the run,
    // so a scheduler notices.
    for (const QString &w : r.warnings)
        ctx.err << "vaskctl backup: warning: " << w << "\n";
    return r.warnings.isEmpty() && audited ? 0 : 1;
}

} // namespace vaskctl
