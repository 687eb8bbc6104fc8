#pragma once

// A consistent copy of the database in the backup folder, made without closing any
// connection: SQLite through VACUUM INTO a temporary file that must pass integrity_check
// before it replaces backup/BACKUP.mdb; PostgreSQL through pg_dump to backup/BACKUP.dump.
// A failed backup leaves the previous one as it was.

#include "core/datadir.h"
#include "core/dbconnection.h"

#include <QString>
#include <QStringList>

namespace vask::reports {

struct BackupResult
{
    bool ok = false;
    QString path;       // the backup file
    QString error;      // why it failed
    QStringList dated;  // dated copies kept (BackupKeep)
};

// "BackupKeep" of System.ini: how many dated copies to keep beside the backup (0: none).
int backupKeep(const QString &iniPath);

BackupResult backupDatabase(const DbConfig &config, const DataDir &dir, int keep);

} // namespace vask::reports
