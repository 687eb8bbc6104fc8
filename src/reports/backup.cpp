/*
 * Makes the database backup. It checks the backup folder, writes a copy to a ".part" file beside
 * the target and verifies it: SQLite with integrity_check on a read-only connection, PostgreSQL
 * with pg_restore --list when that program is found. Only then is the copy renamed over BACKUP.mdb
 * or BACKUP.dump. Once the temporary file exists, any failure deletes it and returns a result that
 * carries only the error, so the previous backup is untouched. After a success with a positive
 * keep count, a timestamped copy is added and the oldest dated copies beyond the count are
 * deleted. Each SQLite helper opens and removes a connection of its own, under a fixed name.
 */
#include "reports/backup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vask::reports {

namespace {

// Builds a result with ok left false and the given reason as its error.
BackupResult failed(const QString &why)
{
    BackupResult r;
    r.error = why;
    return r;
}

// rename(2) replaces the target in one step, so the backup file is always whole.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
    // QFile::encodeName turns each path into the local file-system encoding, so non-ASCII folder
    // names reach the C call intact.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QStringLiteral("%1 cannot replace %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Returns an empty string when the file is sound; otherwise it returns the open or query error, or
// the integrity messages joined with "; ".
QString integrity(const QString &path)
{
    const QString name = QStringLiteral("vask-backup-check");
    QString result;
    {
        // The connection lives in this inner block so that no QSqlDatabase handle is left when
        // removeDatabase runs below; otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            result = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA integrity_check")))
                result = q.lastError().text();
            else
                while (q.next())
                    result += (result.isEmpty() ? QString() : QStringLiteral("; ")) + q.value(0).toString();
            // Only a single result row of "ok" means a clean file; several rows are joined and can
            // never equal it.
            if (result == QLatin1String("ok"))
                result.clear();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// If DbConnection::open does not return an open connection, ok stays false and the error is
// whatever that call wrote.
bool sqliteCopy(const DbConfig &config, const QString &target, QString *error)
{
    const QString name = QStringLiteral("vask-backup");
    bool ok = false;
    {
        QSqlDatabase db = DbConnection::open(config, name, false, error);
        if (db.isOpen()) {
            QSqlQuery q(db);
            // A snapshot of one read transaction: writers go on, and the copy holds every
            // row committed before it began.
            ok = q.prepare(QStringLiteral("VACUUM INTO :target")) && (q.bindValue(QStringLiteral(":target"), target), q.exec());
            if (!ok)
                *error = QStringLiteral("the copy failed: %1").arg(q.lastError().text());
        }
    }
    // Runs after the block so the local handle is already destroyed when the connection is closed.
    DbConnection::close(name);
    return ok;
}

// Runs pg_dump with no timeout, then reads the dump back with pg_restore when it is installed.
bool pgDump(const DbConfig &config, const QString &target, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (program.isEmpty()) {
        *error = QStringLiteral("pg_dump is not installed");
        return false;
    }
    // libpq's own sources give the password (PGPASSWORD, .pgpass, peer); none is passed here.
    QStringList args{QStringLiteral("--format=custom"), QStringLiteral("--file=") + target};
    const DbSettings &s = config.settings;
    if (!s.host.isEmpty())
        args << QStringLiteral("--host=") + s.host;
    // The port is always passed; the host and user only when they are set, so libpq's defaults
    // apply otherwise.
    args << QStringLiteral("--port=") + QString::number(s.port);
    if (!s.user.isEmpty())
        args << QStringLiteral("--username=") + s.user;
    // --no-password makes pg_dump fail at once instead of waiting for a password at a prompt
    // nobody sees.
    args << QStringLiteral("--no-password") << QStringLiteral("--dbname=") + s.name;
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not start, so that case reports
    // stderr too, which may then be empty.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("pg_dump failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return false;
    }
    // The dump must read back whole before it replaces the last one.
    const QString restore = QStandardPaths::findExecutable(QStringLiteral("pg_restore"));
    // Without pg_restore the dump is accepted unchecked.
    if (restore.isEmpty())
        return true;
    QProcess check;
    check.setStandardOutputFile(QProcess::nullDevice());
    check.start(restore, {QStringLiteral("--list"), target});
    if (!check.waitForFinished(-1) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        *error = QStringLiteral("the dump does not read back: %1")
                     .arg(QString::fromLocal8Bit(check.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// Copies the backup to NAME-stamp.SUFFIX in the same folder and returns the file names of the
// dated copies left after pruning. For example, with keep 3 and four copies present, the first in
// name order is deleted and three names are returned.
QStringList keepDated(const QString &backup, int keep)
{
    const QFileInfo info(backup);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString dated = info.dir().filePath(QStringLiteral("%1-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
    // QFile::copy does not overwrite, so a copy with the same stamp is removed first.
    QFile::remove(dated);
    QFile::copy(backup, dated);
    // The stamp sorts by time; the oldest beyond `keep` go.
    QStringList copies = info.dir().entryList({QStringLiteral("%1-*.%2").arg(info.completeBaseName(), info.suffix())},
                                              QDir::Files, QDir::Name);
    while (copies.size() > keep)
        QFile::remove(info.dir().filePath(copies.takeFirst()));
    return copies;
}

} // namespace

// Reads the value as trimmed text. For example, "5 " gives 5, while "abc", "0" or "-2" give 0,
// which means no dated copies.
int backupKeep(const QString &iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    bool ok = false;
    const int keep = ini.value(QStringLiteral("System/BackupKeep")).toString().trimmed().toInt(&ok);
    return ok && keep > 0 ? keep : 0;
}

BackupResult backupDatabase(const DbConfig &config, const DataDir &dir, int keep)
{
    if (!QFileInfo(dir.backupDir()).isDir())
        return failed(QStringLiteral("the folder %1 does not exist").arg(dir.backupDir()));
    const bool sqlite = config.isSqlite();
    // The backup's file name depends only on the engine, so each run replaces the same file.
    const QString target = QDir(dir.backupDir()).filePath(sqlite ? QStringLiteral("BACKUP.mdb") : QStringLiteral("BACKUP.dump"));
    const QString temp = target + QStringLiteral(".part");
    // Clears a .part left by an earlier run that was interrupted.
    QFile::remove(temp);
    QString error;
    if (sqlite) {
        // A missing database fails here, before any connection is opened on that path.
        if (!QFileInfo::exists(config.sqlitePath))
            return failed(QStringLiteral("the database %1 does not exist").arg(config.sqlitePath));
        if (!sqliteCopy(config, temp, &error)) {
            QFile::remove(temp);
            return failed(error);
        }
        // The check runs on the temporary file, so a damaged copy never reaches the backup name.
        const QString bad = integrity(temp);
        if (!bad.isEmpty()) {
            QFile::remove(temp);
            return failed(QStringLiteral("the copy failed its integrity check: %1").arg(bad));
        }
    } else if (!pgDump(config, temp, &error)) {
        QFile::remove(temp);
        return failed(error);
    }
    // The rename comes only after the copy is verified; if it fails, the old backup stays as it
    // was.
    if (!replaceFile(temp, target, &error)) {
        QFile::remove(temp);
        return failed(error);
    }
    BackupResult r;
    r.ok = true;
    r.path = target;
    // Dated copies are taken from the final backup, and only after a success.
    if (keep > 0)
        r.dated = keepDated(target, keep);
    return r;
}

} // namespace vask::reports
