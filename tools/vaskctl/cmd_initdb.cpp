#include "core/dbconnection.h"
#include "core/demodata.h"
#include "core/outputfile.h"
#include "core/schema.h"
#include "reporting/reportproject.h"
#include "core/systemsettings.h"
#include "vaskctl.h"

#include <QDir>
#include <QFile>

namespace vaskctl {

namespace {
// The default report project, unless the site already has one.
bool installReportProject(Context &ctx)
{
    const QString target = ctx.dataDir.file(QStringLiteral("Rep/RepMgr.rav"));
    if (QFile::exists(target))
        return true;
    vask::OutputFile f(target);
    QString error;
    const QByteArray text = vask::reports::defaultProjectText().toUtf8();
    if (f.open(&error) && f.device().write(text) == text.size() && f.commit(&error))
        return true;
    ctx.err << "vaskctl init-db: the report project could not be written, so reports and receipts will fail: "
            << (error.isEmpty() ? target : error) << "\n";
    return false;
}
// Files of a built-in folder into a folder of the data directory, keeping what is there.
void copyResources(const QString &from, const QString &to)
{
    const QDir source(from);
    QDir().mkpath(to);
    for (const QString &f : source.entryList(QDir::Files)) {
        const QString target = to + QLatin1Char('/') + f;
        if (!QFile::exists(target) && QFile::copy(source.filePath(f), target))
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
}
} // namespace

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
    if (!ctx.dataDir.ensureLayout()) {
        ctx.err << "vaskctl init-db: cannot create the data directory " << ctx.dataDir.root() << "\n";
        return 1;
    }
    const vask::DbConfig config = vask::DbConfig::forDataDir(ctx.dataDir.iniPath(), ctx.dataDir.databasePath());
    const bool existed = config.isSqlite() && QFile::exists(config.sqlitePath);
    const QString name = QStringLiteral("vaskctl-init");
    int rc = 0;
    {
        QString error;
        QSqlDatabase db = vask::DbConnection::open(config, name, true, &error);
        if (!db.isOpen()) {
            ctx.err << "vaskctl init-db: cannot open the database: " << error << "\n";
            rc = 1;
        } else if (!vask::Schema::existingTables(db).isEmpty()) {
            ctx.err << "vaskctl init-db: the database already holds tables; it was left unchanged\n";
            rc = 2;
        } else if (!installReportProject(ctx)) {
            // First, so that a second try finds no tables in its way.
            rc = 1;
        } else if (!vask::Schema::create(db, &error)) {
            ctx.err << "vaskctl init-db: " << error << "\n";
            rc = 1;
        } else if (demo && !vask::demo::fill(db, &error)) {
            ctx.err << "vaskctl init-db: the demo set could not be written: " << error << "\n";
            rc = 1;
        }
    }
    vask::DbConnection::close(name);
    if (rc == 1 && config.isSqlite() && !existed)
        QFile::remove(config.sqlitePath); // a half-made file would block the next try
    if (rc == 0 && demo) {
        // The built-in pictures, so that the site can replace them in place.
        copyResources(QStringLiteral(":/assets/img"), ctx.dataDir.imgDir());
        // The demo's floor plans, and finger pictures for the simulated scanner of its staff editor.
        copyResources(QStringLiteral(":/assets/map"), ctx.dataDir.mapDir());
        copyResources(QStringLiteral(":/assets/fingers"), ctx.dataDir.root() + QStringLiteral("/fingers"));
        vask::SystemSettings(ctx.dataDir.iniPath()).setScannerUnlessSet(QStringLiteral("sim:fingers"));
    }
    if (rc == 0)
        ctx.out << "created " << (config.isSqlite() ? config.sqlitePath : config.settings.name)
                << (demo ? " with the demo set" : "") << "\n";
    return rc;
}

int cmdUpgradeDb(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl upgrade-db: unknown option " << args.first() << "\n";
        return 2;
    }
    const vask::DbConfig config = vask::DbConfig::forDataDir(ctx.dataDir.iniPath(), ctx.dataDir.databasePath());
    const QString where = config.isSqlite() ? config.sqlitePath : config.settings.name;
    const QString name = QStringLiteral("vaskctl-upgrade");
    int rc = 0;
    {
        QString error;
        QSqlDatabase db = vask::DbConnection::open(config, name, false, &error);
        QStringList done;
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
        } else if (done.isEmpty()) {
            ctx.out << where << " is current; nothing was changed\n";
        } else {
            ctx.out << "upgraded " << where << ":\n";
            for (const QString &line : std::as_const(done))
                ctx.out << "  " << line << "\n";
            vask::audit::Entry e;
            e.action = vask::audit::action::kUpgradeDb;
            e.object = where;
            e.change = done.join(QStringLiteral("; "));
            if (!recordAudit(ctx, QStringLiteral("upgrade-db"), e, db))
                rc = 1;
        }
    }
    vask::DbConnection::close(name);
    return rc;
}

} // namespace vaskctl
