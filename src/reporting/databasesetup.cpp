#include "reporting/databasesetup.h"

#include "core/dbconnection.h"
#include "core/demodata.h"
#include "core/outputfile.h"
#include "core/schema.h"
#include "core/systemsettings.h"
#include "reporting/reportproject.h"

#include <QDir>
#include <QFile>

namespace vask {

namespace {
// The default report project where the site has none; the reports it lacks added otherwise.
bool installReportProject(const DataDir &dir, QString *why)
{
    const bool had = QFile::exists(dir.file(QStringLiteral("Rep/RepMgr.rav")));
    QStringList added;
    QString error;
    if (DatabaseSetup::addMissingReports(dir, &added, &error))
        return true;
    *why = had ? QStringLiteral("the report project could not be brought up to date: ") + error
               : QStringLiteral("the report project could not be written, so reports and receipts will fail: ") + error;
    return false;
}

// The files of an asset folder into a folder of the data directory, keeping what is there;
// the copies built into the program stand in when the asset folder is missing.
void copyAssets(const QString &folder, const QString &to)
{
    QDir source(DataDir::assetRoot() + QLatin1Char('/') + folder);
    if (source.isEmpty(QDir::Files))
        source = QDir(QStringLiteral(":/assets/") + folder);
    QDir().mkpath(to);
    for (const QString &f : source.entryList(QDir::Files)) {
        const QString target = to + QLatin1Char('/') + f;
        if (!QFile::exists(target) && QFile::copy(source.filePath(f), target))
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
}
} // namespace

DatabaseSetup DatabaseSetup::create(const DataDir &dir, bool demo)
{
    DatabaseSetup out;
    if (!dir.ensureLayout()) {
        out.message = QStringLiteral("cannot create the data directory ") + dir.root();
        return out;
    }
    const DbConfig config = DbConfig::forDataDir(dir.iniPath(), dir.databasePath());
    const bool existed = config.isSqlite() && QFile::exists(config.sqlitePath);
    const QString name = QStringLiteral("vask-init-db");
    {
        QString error;
        QSqlDatabase db = DbConnection::open(config, name, true, &error);
        if (!db.isOpen()) {
            out.message = QStringLiteral("cannot open the database: ") + error;
        } else if (!Schema::existingTables(db).isEmpty()) {
            out.result = Refused;
            out.message = QStringLiteral("the database already holds tables; it was left unchanged");
        } else if (!installReportProject(dir, &out.message)) {
            // First, so that a second try finds no tables in its way.
        } else if (!Schema::create(db, &error)) {
            out.message = error;
        } else if (demo && !vask::demo::fill(db, &error)) {
            out.message = QStringLiteral("the demo set could not be written: ") + error;
        } else {
            out.result = Created;
        }
    }
    DbConnection::close(name);
    if (out.result == Failed && config.isSqlite() && !existed)
        QFile::remove(config.sqlitePath); // a half-made file would block the next try
    if (out.result != Created)
        return out;
    if (demo) {
        // The built-in pictures, so that the site can replace them in place.
        copyAssets(QStringLiteral("img"), dir.imgDir());
        // The demo's floor plans, and finger pictures for the simulated scanner of its staff editor.
        copyAssets(QStringLiteral("map"), dir.mapDir());
        copyAssets(QStringLiteral("fingers"), dir.root() + QStringLiteral("/fingers"));
        SystemSettings(dir.iniPath()).setScannerUnlessSet(QStringLiteral("sim:fingers"));
    }
    out.message = QStringLiteral("created ") + (config.isSqlite() ? config.sqlitePath : config.settings.name) +
                  (demo ? QStringLiteral(" with the demo set") : QString());
    return out;
}

bool DatabaseSetup::addMissingReports(const DataDir &dir, QStringList *added, QString *error)
{
    const QString target = dir.file(QStringLiteral("Rep/RepMgr.rav"));
    QFile f(target);
    if (!f.exists()) {
        OutputFile out(target);
        const QByteArray text = reports::defaultProjectText().toUtf8();
        if (!out.open(error) || out.device().write(text) != text.size() || !out.commit(error)) {
            if (error->isEmpty())
                *error = target;
            return false;
        }
        added->append(QStringLiteral("the report project"));
        return true;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = target + QStringLiteral(": ") + f.errorString();
        return false;
    }
    // The limit the report engine reads the file with: a site that raised it is not refused here.
    const qint64 maxBytes = SystemSettings(dir.iniPath()).reportProjectMaxBytes();
    QByteArray site = f.read(maxBytes + 1);
    f.close();
    if (site.size() > maxBytes) {
        *error = target + QStringLiteral(" is too large to be brought up to date");
        return false;
    }
    QString why;
    const auto missing = reports::missingReports(QString::fromUtf8(site), reports::defaultProjectText(), added, &why);
    if (!missing) {
        *error = QStringLiteral("%1 is not valid (%2); it was left unchanged").arg(target, why);
        return false;
    }
    if (missing->isEmpty())
        return true;
    // The whole file is written anew beside it and renamed over it, so a failure leaves it whole.
    if (!site.isEmpty() && !site.endsWith('\n'))
        site += '\n';
    const QByteArray text = site + missing->toUtf8();
    OutputFile out(target);
    if (out.open(error) && out.device().write(text) == text.size() && out.commit(error))
        return true;
    added->clear();
    if (error->isEmpty())
        *error = QStringLiteral("cannot write ") + target;
    return false;
}

bool DatabaseSetup::isFirstStart(const DataDir &dir, const QSqlDatabase &db)
{
    if (db.isOpen())
        return Schema::existingTables(db).isEmpty();
    const DbConfig config = DbConfig::forDataDir(dir.iniPath(), dir.databasePath());
    return config.isSqlite() && !QFile::exists(config.sqlitePath);
}

} // namespace vask
