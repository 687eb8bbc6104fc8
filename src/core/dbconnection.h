#pragma once

#include "core/systemsettings.h"

#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

namespace vask {

// Everything needed to open one more connection to the console's database.
struct DbConfig
{
    DbSettings settings;
    QString sqlitePath; // VASK.mdb in the data directory

    bool isSqlite() const { return settings.driver == QLatin1String("QSQLITE"); }
    bool isPostgres() const { return settings.driver == QLatin1String("QPSQL"); }
    // False, with the reason, when DBDriver names neither engine: nothing is opened then.
    bool checkDriver(QString *error) const;
    static DbConfig forDataDir(const QString &iniPath, const QString &databasePath);
};

// Opens named connections. SQLite files are opened read-write without being created
// (unless asked), in WAL mode with synchronous=FULL and a busy timeout; a file without
// tables is left as it is unless asked to create, so a refused command never changes it.
class DbConnection
{
public:
    static QSqlDatabase open(const DbConfig &config, const QString &name, bool createIfMissing, QString *error);
    static void close(const QString &name);
};

// A connection of the calling thread's own under a fresh name, closed at the end of scope:
// what each worker thread reads and writes through.
class OwnConnection
{
public:
    OwnConnection(const DbConfig &config, const QString &prefix);
    ~OwnConnection();
    OwnConnection(const OwnConnection &) = delete;
    OwnConnection &operator=(const OwnConnection &) = delete;

    QSqlDatabase db() const { return m_db; }
    bool isOpen() const { return m_db.isValid() && m_db.isOpen(); }
    QString error() const { return m_error; }

private:
    QString m_name;
    QSqlDatabase m_db;
    QString m_error;
};

// One connection per thread: Qt SQL connections must stay on the thread that made them.
class ConnectionPool
{
public:
    explicit ConnectionPool(DbConfig config, QString prefix = QStringLiteral("vask"));
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // The calling thread's connection, opened on first use; invalid when it cannot be opened.
    QSqlDatabase connection(QString *error = nullptr);
    // Closes the calling thread's connection; a thread calls this before it ends.
    void releaseConnection();
    const DbConfig &config() const { return m_config; }

private:
    QString nameForThisThread() const;

    DbConfig m_config;
    QString m_prefix;
    QMutex m_mutex;
    QSet<QString> m_names;
};

// A connection to PostgreSQL (by its driver); false for SQLite.
bool isPostgres(const QSqlDatabase &db);
// Inside a transaction on PostgreSQL: serialises the writers of `key` until its end
// (SQLite has one writer at a time anyway).
bool lockForTransaction(QSqlDatabase db, qint64 key, QString *error);

// Rolls back unless committed. On SQLite it holds the write lock from its start: a
// transaction that reads first and writes later may be refused once others have written.
class WriteTransaction
{
public:
    explicit WriteTransaction(QSqlDatabase db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool isActive(QString *error) const;
    bool commit(QString *error);

private:
    QSqlDatabase m_db;
    bool m_sqlite;
    bool m_active = false;
    QString m_error;
};

// Rolls back unless committed. When BEGIN fails, the row statements of tables.h refuse to
// run on that connection while the guard lives, so a save never runs half in autocommit.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isActive() const { return m_active; }
    // False when BEGIN or the commit failed; the transaction is then rolled back, and both
    // error() and the connection's lastError() keep the failure itself, not the rollback's.
    bool commit();
    QString error() const { return m_error; }

    // True while a guard on this connection could not begin; `error` then says why.
    static bool refuses(const QSqlDatabase &db, QString *error);

private:
    QSqlDatabase m_db;
    bool m_active = false;
    bool m_refusing = false;
    QString m_error;
};

} // namespace vask
