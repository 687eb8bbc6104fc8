#pragma once

#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/tables.h"

#include <QMutex>
#include <QSqlDatabase>
#include <memory>

namespace vask {

// The database module: settings at start, the console's connection, and the standing
// data (staff list, rack register) that is loaded at start and at backup only.
class TdmDB
{
public:
    explicit TdmDB(DataDir dataDir);
    ~TdmDB();
    TdmDB(const TdmDB &) = delete;
    TdmDB &operator=(const TdmDB &) = delete;

    // The creation steps: the "DB" setting, then connect. False when the database
    // could not be opened; the module then stays usable with a closed connection.
    bool start();

    bool connect();
    // After start(): false when the database lacks what this program needs. lastError()
    // then names what is missing and the command that adds it; the connection is closed
    // and the standing data emptied, so nothing works on a database it would fail on.
    bool checkSchema();
    void close();
    bool isOpen() const;
    QString lastError() const { return m_lastError; }

    const DataDir &dataDir() const { return m_dataDir; }
    int dbSetting() const { return m_dbSetting; }

    // The UI thread's connection.
    QSqlDatabase adoDB() const;
    // Each other thread's own connection to the same database.
    ConnectionPool &pool() { return *m_pool; }
    const DbConfig &config() const { return m_config; }

    // Standing data; safe to read from any thread.
    std::shared_ptr<const StaffList> staffList() const;
    RackRegister rackRegister() const;
    bool reloadStandingData();

private:
    DataDir m_dataDir;
    DbConfig m_config;
    QString m_connectionName;
    int m_dbSetting = 0;
    QString m_lastError;
    std::unique_ptr<ConnectionPool> m_pool;

    mutable QMutex m_mutex;
    std::shared_ptr<const StaffList> m_staff;
    RackRegister m_racks;
};

} // namespace vask
