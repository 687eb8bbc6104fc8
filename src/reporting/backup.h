#pragma once

// A consistent copy of the database in the backup folder, made without closing any
// connection: SQLite through VACUUM INTO a temporary file that must pass integrity_check
// before it replaces backup/BACKUP.mdb; PostgreSQL through pg_dump to backup/BACKUP.dump.
// A failed backup leaves the previous one as it was. One backup at a time holds the
// folder; each writes its own temporary file.

#include "core/audit.h"
#include "core/datadir.h"
#include "core/dbconnection.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace vask::reports {

struct BackupResult
{
    bool ok = false;
    QString path;          // the backup file
    QString error;         // why it failed
    QStringList dated;     // dated copies kept (BackupKeep)
    QStringList warnings;  // the backup is whole, but something beside it was not done
};

struct BackupOptions
{
    int keep = 0;                // dated copies to keep beside the backup
    int lockWaitSeconds = 30;    // pg_dump's wait for a table lock
    int timeLimitSeconds = 3600; // pg_dump's whole run
    int folderWaitMs = 3000;     // a second backup waits this long for the first
    QDateTime now;               // the dated copy's stamp; invalid: the current time
    // The stage under way ("Copying the database" ...), called on the backup's thread.
    std::function<void(const QString &stage)> progress;
};

// "BackupKeep" of System.ini: how many dated copies to keep beside the backup (0: none).
int backupKeep(const QString &iniPath);
// The options of System.ini: BackupKeep, BackupLockWait, BackupTimeLimit.
BackupOptions backupOptions(const QString &iniPath);

inline const QString kBackupBusy = QStringLiteral("another backup is running");

// Safe on any thread: the copy runs on connections of its own.
BackupResult backupDatabase(const DbConfig &config, const DataDir &dir, const BackupOptions &options);

// The audit row of a backup into `dir`'s backup folder; who made it is the caller's to fill in.
audit::Entry auditEntry(const BackupResult &result, const DataDir &dir);

} // namespace vask::reports
