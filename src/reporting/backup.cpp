#include "reporting/backup.h"

#include "core/systemsettings.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vask::reports {

namespace {

BackupResult failed(const QString &why)
{
    BackupResult r;
    r.error = why;
    return r;
}

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Each connection of a backup has a name of its own, so two backups in one process
// (the console's and one from a worker) never share one.
QString uniqueConnection(const char *base)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(base)).arg(counter.fetch_add(1));
}

// The backup folder, opened and locked for the whole backup; its descriptor also
// makes the rename durable.
class FolderLock
{
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }

    bool acquire(const QString &folder, int waitMs, QString *error)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            const int code = errno;
            if (code == ENOENT)
                *error = QStringLiteral("the folder %1 does not exist").arg(folder);
            else if (code == ENOTDIR)
                *error = QStringLiteral("%1 is not a folder").arg(folder);
            else
                *error = QStringLiteral("the folder %1 cannot be opened: %2").arg(folder, systemError(code));
            return false;
        }
        // A lock on the open folder is per descriptor: it keeps out a second backup of
        // this process as well as of another one, and ends with the process.
        const QDeadlineTimer deadline(qMax(0, waitMs));
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *error = QStringLiteral("the folder %1 cannot be locked: %2").arg(folder, systemError(errno));
                return false;
            }
            if (deadline.hasExpired()) {
                *error = kBackupBusy;
                return false;
            }
            QThread::msleep(50);
        }
        return true;
    }

    bool sync(QString *error) const
    {
        if (::fsync(m_fd) == 0)
            return true;
        *error = QStringLiteral("the backup folder cannot be synced: %1").arg(systemError(errno));
        return false;
    }

private:
    int m_fd = -1;
};

bool syncFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        *error = QStringLiteral("%1 cannot be synced: %2").arg(path, systemError(code));
    return ok;
}

// An empty file of its own beside the backup; VACUUM INTO and pg_dump both write into it.
bool makeTemporary(const QString &target, QString *temp, QString *error)
{
    QByteArray name = QFile::encodeName(target + QStringLiteral(".part-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = QStringLiteral("no temporary file can be made beside %1: %2").arg(target, systemError(errno));
        return false;
    }
    ::close(fd);
    *temp = QFile::decodeName(name);
    return true;
}

// Left by a backup that did not end (a crash, a kill); only the lock holder may remove them.
void removeStaleTemporaries(const QString &target)
{
    const QFileInfo info(target);
    const QDir dir = info.dir();
    for (const QString &f : dir.entryList({info.fileName() + QStringLiteral(".part-*")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(f));
}

// rename(2) replaces the target in one step, so the backup file is always whole.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QStringLiteral("%1 cannot replace %2: %3").arg(from, to, systemError(errno));
    return false;
}

QString integrity(const QString &path)
{
    const QString name = uniqueConnection("vask-backup-check");
    QString result;
    {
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
            if (result == QLatin1String("ok"))
                result.clear();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool sqliteCopy(const DbConfig &config, const QString &target, QString *error)
{
    const QString name = uniqueConnection("vask-backup");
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
    DbConnection::close(name);
    return ok;
}

// Runs a program to its end within the deadline; a program still running then is killed.
bool runBounded(QProcess &p, const QString &program, const QStringList &args, const QDeadlineTimer &deadline,
                int limitSeconds, QString *error)
{
    const QString name = QFileInfo(program).fileName();
    p.start(program, args);
    if (!p.waitForStarted(30000)) {
        *error = QStringLiteral("%1 cannot be started: %2").arg(name, p.errorString());
        return false;
    }
    if (!p.waitForFinished(qMax<qint64>(1, deadline.remainingTime()))) {
        p.kill();
        p.waitForFinished(5000);
        *error = QStringLiteral("%1 did not finish within %2 s").arg(name).arg(limitSeconds);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(name, QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool pgDump(const DbConfig &config, const QString &target, const BackupOptions &options, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (program.isEmpty()) {
        *error = QStringLiteral("pg_dump is not installed");
        return false;
    }
    const QDeadlineTimer deadline(std::chrono::seconds(options.timeLimitSeconds));
    // libpq's own sources give the password (PGPASSWORD, .pgpass, peer); none is passed here.
    QStringList args{QStringLiteral("--format=custom"), QStringLiteral("--file=") + target,
                     QStringLiteral("--lock-wait-timeout=%1").arg(qint64(options.lockWaitSeconds) * 1000)};
    const DbSettings &s = config.settings;
    if (!s.host.isEmpty())
        args << QStringLiteral("--host=") + s.host;
    args << QStringLiteral("--port=") + QString::number(s.port);
    if (!s.user.isEmpty())
        args << QStringLiteral("--username=") + s.user;
    args << QStringLiteral("--no-password") << QStringLiteral("--dbname=") + s.name;
    QProcess p;
    if (!runBounded(p, program, args, deadline, options.timeLimitSeconds, error))
        return false;
    // The dump must read back whole before it replaces the last one.
    const QString restore = QStandardPaths::findExecutable(QStringLiteral("pg_restore"));
    if (restore.isEmpty())
        return true;
    QProcess check;
    check.setStandardOutputFile(QProcess::nullDevice());
    QString why;
    if (!runBounded(check, restore, {QStringLiteral("--list"), target}, deadline, options.timeLimitSeconds, &why)) {
        *error = QStringLiteral("the dump does not read back: %1").arg(why);
        return false;
    }
    return true;
}

// Dated copies beside the backup; what cannot be written or removed comes back as a warning.
QStringList keepDated(const QString &backup, int keep, const QDateTime &now, QStringList *warnings)
{
    const QFileInfo info(backup);
    const QString stamp = (now.isValid() ? now : QDateTime::currentDateTime()).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString dated = info.dir().filePath(QStringLiteral("%1-%2.%3").arg(info.completeBaseName(), stamp, info.suffix()));
    QFile::remove(dated);
    QFile source(backup);
    QString why;
    if (!source.copy(dated)) {
        QFile::remove(dated);
        *warnings << QStringLiteral("the dated copy %1 was not written: %2").arg(dated, source.errorString());
    } else if (!syncFile(dated, &why)) {
        *warnings << why;
    }
    // The stamp sorts by time; the oldest beyond `keep` go.
    QStringList copies = info.dir().entryList({QStringLiteral("%1-*.%2").arg(info.completeBaseName(), info.suffix())},
                                              QDir::Files, QDir::Name);
    while (copies.size() > keep) {
        const QString old = info.dir().filePath(copies.takeFirst());
        if (!QFile::remove(old))
            *warnings << QStringLiteral("the old dated copy %1 was not removed").arg(old);
    }
    return copies;
}

} // namespace

int backupKeep(const QString &iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    bool ok = false;
    const int keep = ini.value(QStringLiteral("System/BackupKeep")).toString().trimmed().toInt(&ok);
    return ok && keep > 0 ? keep : 0;
}

BackupOptions backupOptions(const QString &iniPath)
{
    const SystemSettings settings(iniPath);
    BackupOptions o;
    o.keep = backupKeep(iniPath);
    o.lockWaitSeconds = settings.backupLockWaitSeconds();
    o.timeLimitSeconds = settings.backupTimeLimitSeconds();
    return o;
}

BackupResult backupDatabase(const DbConfig &config, const DataDir &dir, const BackupOptions &options)
{
    auto stage = [&options](const QString &text) {
        if (options.progress)
            options.progress(text);
    };
    const bool sqlite = config.isSqlite();
    if (sqlite && !QFileInfo::exists(config.sqlitePath))
        return failed(QStringLiteral("the database %1 does not exist").arg(config.sqlitePath));
    stage(QStringLiteral("Waiting for the backup folder"));
    QString error;
    FolderLock lock;
    if (!lock.acquire(dir.backupDir(), options.folderWaitMs, &error))
        return failed(error);
    const QString target = QDir(dir.backupDir()).filePath(sqlite ? QStringLiteral("BACKUP.mdb") : QStringLiteral("BACKUP.dump"));
    removeStaleTemporaries(target);
    QString temp;
    if (!makeTemporary(target, &temp, &error))
        return failed(error);
    auto fail = [&temp](const QString &why) {
        QFile::remove(temp);
        return failed(why);
    };
    stage(QStringLiteral("Copying the database"));
    if (sqlite) {
        if (!sqliteCopy(config, temp, &error))
            return fail(error);
        stage(QStringLiteral("Checking the copy"));
        const QString bad = integrity(temp);
        if (!bad.isEmpty())
            return fail(QStringLiteral("the copy failed its integrity check: %1").arg(bad));
    } else if (!pgDump(config, temp, options, &error)) {
        return fail(error);
    }
    stage(QStringLiteral("Writing the backup"));
    // The copy's bytes are on disk before its name replaces the last backup, and the new
    // name is on disk before the backup is reported.
    if (!syncFile(temp, &error) || !lock.sync(&error) || !replaceFile(temp, target, &error))
        return fail(error);
    if (!lock.sync(&error))
        return failed(error);
    BackupResult r;
    r.ok = true;
    r.path = target;
    if (options.keep > 0) {
        stage(QStringLiteral("Keeping a dated copy"));
        r.dated = keepDated(target, options.keep, options.now, &r.warnings);
        QString why;
        if (!lock.sync(&why))
            r.warnings << why;
    }
    return r;
}

audit::Entry auditEntry(const BackupResult &r, const DataDir &dir)
{
    audit::Entry e;
    e.action = audit::action::kBackup;
    e.object = r.path.isEmpty() ? dir.backupDir() : r.path;
    QStringList notes;
    if (!r.dated.isEmpty())
        notes << QStringLiteral("dated copies kept: %1").arg(r.dated.join(QStringLiteral(", ")));
    for (const QString &w : r.warnings)
        notes << QStringLiteral("warning: %1").arg(w);
    e.change = notes.join(QStringLiteral("; "));
    e.outcome = audit::outcome(r.ok, r.error);
    return e;
}

} // namespace vask::reports
