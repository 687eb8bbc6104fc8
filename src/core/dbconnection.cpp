#include "core/dbconnection.h"

#include <QFileInfo>
#include <QMultiHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace vask {

DbConfig DbConfig::forDataDir(const QString &iniPath, const QString &databasePath)
{
    DbConfig c;
    c.settings = SystemSettings(iniPath).dbSettings();
    c.sqlitePath = databasePath;
    return c;
}

bool DbConfig::checkDriver(QString *error) const
{
    if (isSqlite() || isPostgres())
        return true;
    if (error)
        *error = QStringLiteral("DBDriver \"%1\" in System.ini is not supported: use QSQLITE or QPSQL")
                     .arg(settings.driver);
    return false;
}

namespace {

QSqlDatabase openSqlite(const DbConfig &config, const QString &name, bool createIfMissing, QString *error)
{
    const QFileInfo fi(config.sqlitePath);
    if (!createIfMissing && !fi.exists()) {
        if (error)
            *error = QStringLiteral("database file %1 does not exist").arg(config.sqlitePath);
        return {};
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // A URI with mode=rw keeps SQLite from creating a missing file behind our back.
    QString uri = QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded);
    uri += createIfMissing ? QStringLiteral("?mode=rwc") : QStringLiteral("?mode=rw");
    db.setDatabaseName(uri);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return db;
    }
    QSqlQuery q(db);
    // The first statement proves that the file is a database at all, and writes nothing.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        db.close();
        return db;
    }
    // Switching to WAL writes the file's header: not into a file without tables (a zero-byte
    // VASK.mdb) unless creating, so the commands that refuse it leave it as it was.
    const bool empty = q.value(0).toInt() == 0;
    q.finish();
    if ((!empty || createIfMissing) && !q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        if (error)
            *error = q.lastError().text();
        db.close();
        return db;
    }
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        if (error)
            *error = q.lastError().text();
        db.close();
    }
    return db;
}

QSqlDatabase openPostgres(const DbConfig &config, const QString &name, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    const DbSettings &s = config.settings;
    if (!s.host.isEmpty())
        db.setHostName(s.host);
    db.setPort(s.port);
    db.setDatabaseName(s.name);
    if (!s.user.isEmpty())
        db.setUserName(s.user);
    // Last, so that it holds whatever DBOptions says: libpq takes the last value of a key.
    const QString timeout = QStringLiteral("connect_timeout=%1").arg(s.connectTimeoutSeconds);
    db.setConnectOptions(s.connectOptions.isEmpty() ? timeout : s.connectOptions + QLatin1Char(';') + timeout);
    if (!db.open() && error)
        *error = db.lastError().text();
    return db;
}

} // namespace

QSqlDatabase DbConnection::open(const DbConfig &config, const QString &name, bool createIfMissing, QString *error)
{
    if (QSqlDatabase::contains(name))
        close(name);
    if (!config.checkDriver(error))
        return {};
    return config.isSqlite() ? openSqlite(config, name, createIfMissing, error) : openPostgres(config, name, error);
}

void DbConnection::close(const QString &name)
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

OwnConnection::OwnConnection(const DbConfig &config, const QString &prefix)
    : m_name(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_db = DbConnection::open(config, m_name, false, &m_error);
}

OwnConnection::~OwnConnection()
{
    m_db = QSqlDatabase();
    DbConnection::close(m_name);
}

ConnectionPool::ConnectionPool(DbConfig config, QString prefix)
    : m_config(std::move(config)), m_prefix(std::move(prefix))
{
}

ConnectionPool::~ConnectionPool()
{
    // Connections of threads that did not release theirs; only safe once they have ended.
    QMutexLocker lock(&m_mutex);
    for (const QString &name : std::as_const(m_names))
        QSqlDatabase::removeDatabase(name);
}

QString ConnectionPool::nameForThisThread() const
{
    return QStringLiteral("%1-%2-%3")
        .arg(m_prefix)
        .arg(reinterpret_cast<quintptr>(this))
        .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

QSqlDatabase ConnectionPool::connection(QString *error)
{
    const QString name = nameForThisThread();
    {
        QSqlDatabase existing = QSqlDatabase::database(name, false);
        if (existing.isValid() && existing.isOpen())
            return existing;
    }
    QString err;
    QSqlDatabase db = DbConnection::open(m_config, name, false, &err);
    if (!db.isOpen()) {
        if (error)
            *error = err;
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return {};
    }
    QMutexLocker lock(&m_mutex);
    m_names.insert(name);
    return db;
}

void ConnectionPool::releaseConnection()
{
    const QString name = nameForThisThread();
    DbConnection::close(name);
    QMutexLocker lock(&m_mutex);
    m_names.remove(name);
}

namespace {
// Connections (of this thread: a connection never leaves its thread) whose guard could not begin.
thread_local QMultiHash<QString, QString> t_refusing;

// Through a query, not QSqlDatabase::rollback(): the driver's lastError() keeps the error
// that caused the rollback ("cannot rollback - no transaction is active" would replace it).
void rollbackQuietly(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));
}
} // namespace

Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    m_active = m_db.isOpen() && m_db.transaction();
    if (m_active)
        return;
    m_error = m_db.isOpen() ? m_db.lastError().text() : QStringLiteral("the database is not open");
    m_error = QStringLiteral("No transaction could be begun, nothing was written: %1").arg(m_error);
    m_refusing = true;
    t_refusing.insert(m_db.connectionName(), m_error);
}

Transaction::~Transaction()
{
    if (m_active)
        m_db.rollback();
    if (m_refusing)
        t_refusing.remove(m_db.connectionName(), m_error);
}

bool Transaction::refuses(const QSqlDatabase &db, QString *error)
{
    const auto it = t_refusing.constFind(db.connectionName());
    if (it == t_refusing.constEnd())
        return false;
    if (error)
        *error = it.value();
    return true;
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    m_active = false;
    if (m_db.commit())
        return true;
    m_error = m_db.lastError().text();
    // SQLite keeps the transaction open after some failed commits (a deferred constraint, a
    // busy database) and ends it after others (a full disk); either way the connection must
    // not go on inside it.
    rollbackQuietly(m_db);
    return false;
}

bool isPostgres(const QSqlDatabase &db) { return db.driverName() == QLatin1String("QPSQL"); }

bool lockForTransaction(QSqlDatabase db, qint64 key, QString *error)
{
    if (!isPostgres(db))
        return true;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(key)))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

WriteTransaction::WriteTransaction(QSqlDatabase db) : m_db(std::move(db)), m_sqlite(!isPostgres(m_db))
{
    if (m_sqlite) {
        QSqlQuery q(m_db);
        m_active = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!m_active)
            m_error = q.lastError().text();
    } else {
        m_active = m_db.transaction();
        if (!m_active)
            m_error = m_db.lastError().text();
    }
}

WriteTransaction::~WriteTransaction()
{
    if (!m_active)
        return;
    if (m_sqlite)
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    else
        m_db.rollback();
}

bool WriteTransaction::isActive(QString *error) const
{
    if (!m_active && error)
        *error = m_error;
    return m_active;
}

bool WriteTransaction::commit(QString *error)
{
    bool ok = false;
    if (m_sqlite) {
        QSqlQuery q(m_db);
        ok = q.exec(QStringLiteral("COMMIT"));
        if (!ok && error)
            *error = q.lastError().text();
    } else {
        ok = m_db.commit();
        if (!ok && error)
            *error = m_db.lastError().text();
    }
    if (ok)
        m_active = false;
    return ok;
}

} // namespace vask
