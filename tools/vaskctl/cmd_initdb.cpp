/*
 * Two commands on the data folder's database. init-db creates it through DatabaseSetup, optionally
 * with demo data. upgrade-db opens the configured database and refuses one with no tables. It then
 * upgrades the schema and adds any missing reports to the report project. Finally it prints what
 * changed and records an audit entry. The connection is opened under a fixed name, and it is
 * closed only after the block holding the QSqlDatabase handle has ended.
 */
#include "core/dbconnection.h"
#include "core/schema.h"
#include "reporting/databasesetup.h"
#include "vaskctl.h"

#include <QFile>

namespace vaskctl {

int cmdInitDb(Context &ctx, const QStringList &args)
{
    bool demo = false;
    for (const QString &a : args) {
        if (a == QLatin1String("--demo")) {
            demo = true;
        } else {
            ctx.err << "vaskctl init-db: unknown option " << a << "\n";
            return 2;
        }
    }
    const vask::DatabaseSetup made = vask::DatabaseSetup::create(ctx.dataDir, demo);
    // The setup's result value is itself returned as the exit code. Only Created prints to stdout;
    // every other result prints to stderr.
    if (made.result == vask::DatabaseSetup::Created)
        ctx.out << made.message << "\n";
    else
        ctx.err << "vaskctl init-db: " << made.message << "\n";
    return made.result;
}

int cmdUpgradeDb(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl upgrade-db: unknown option " << args.first() << "\n";
        return 2;
    }
    const vask::DbConfig config = vask::DbConfig::forDataDir(ctx.dataDir.iniPath(), ctx.dataDir.databasePath());
    // Names the SQLite file or the server database, both in messages and as the audit entry's
    // object.
    const QString where = config.isSqlite() ? config.sqlitePath : config.settings.name;
    const QString name = QStringLiteral("vaskctl-upgrade");
    int rc = 0;
    {
        QString error;
        QSqlDatabase db = vask::DbConnection::open(config, name, false, &error);
        QStringList done;
        bool upgraded = false;
        if (!db.isOpen()) {
            ctx.err << "vaskctl upgrade-db: cannot open the database: " << error << "\n";
            rc = 1;
        } else if (vask::Schema::existingTables(db).isEmpty()) {
            ctx.err << "vaskctl upgrade-db: the database holds no tables; create them with init-db\n";
            rc = 2;
        } else if (!vask::Schema::upgrade(db, &done, &error)) {
            ctx.err << "vaskctl upgrade-db: nothing was changed: " << error << "\n";
            rc = 1;
            // Kept where the trail is already there; an older database has none to keep it in.
            vask::audit::Entry e;
            e.userId = vask::audit::commandLineUser();
            e.action = vask::audit::action::kUpgradeDb;
            e.object = where;
            e.outcome = vask::audit::outcome(false, error);
            vask::audit::record(db, e);
        } else {
            upgraded = true;
            // The report project of an older data folder gets the reports it lacks.
            const QString project = ctx.dataDir.file(QStringLiteral("Rep/RepMgr.rav"));
            // Checked before addMissingReports runs, which may write the project, so the message
            // can tell a new project from added reports.
            const bool hadProject = QFile::exists(project);
            QStringList reports;
            QString why;
            if (!vask::DatabaseSetup::addMissingReports(ctx.dataDir, &reports, &why)) {
                ctx.err << "vaskctl upgrade-db: " << why << "\n";
                rc = 1;
            } else if (!hadProject) {
                done << QStringLiteral("report project written to %1").arg(project);
            } else {
                for (const QString &r : std::as_const(reports))
                    done << QStringLiteral("report %1 added to %2").arg(r, project);
            }
        }
        // When the upgrade did not run or failed, the reason has already been printed, so nothing
        // more is written here.
        if (!upgraded) {
        } else if (done.isEmpty()) {
            // If done is empty and rc is not 0, the report step failed and its error was printed,
            // so "is current" would be false.
            if (rc == 0)
                ctx.out << where << " is current; nothing was changed\n";
        } else {
            ctx.out << "upgraded " << where << ":\n";
            for (const QString &line : std::as_const(done))
                ctx.out << "  " << line << "\n";
            vask::audit::Entry e;
            e.action = vask::audit::action::kUpgradeDb;
            e.object = where;
            e.change = done.join(QStringLiteral("; "));
            // rc can only be 1 here because the report step failed after a successful schema
            // upgrade.
            e.outcome = rc == 0 ? vask::audit::kOk : QStringLiteral("failed: the report project was not brought up to date");
            // A failed audit record turns an otherwise successful upgrade into exit code 1.
            if (!recordAudit(ctx, QStringLiteral("upgrade-db"), e, db))
                rc = 1;
        }
    }
    vask::DbConnection::close(name);
    return rc;
}

} // namespace vaskctl
