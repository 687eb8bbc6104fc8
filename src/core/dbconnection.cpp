#include "core/dbconnection.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

namespace vask {

DbConfig DbConfig::forDataDir(const QString &iniPath, const QString &databasePath)
{
    DbConfig c;
    c.settings = SystemSettings(iniPath).dbSettings();
    c.sqlitePath = databasePath;
    return c;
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
    // The first statement also proves that the file is a database at all.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
        !q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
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
    if (!s.connectOptions.isEmpty())
        db.setConnectOptions(s.connectOptions);
    if (!db.open() && error)
        *error = db.lastError().text();
    return db;
}

} // namespace

QSqlDatabase DbConnection::open(const DbConfig &config, const QString &name, bool createIfMissing, QString *error)
{
    if (QSqlDatabase::contains(name))
        close(name);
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

Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db)) { m_active = m_db.isOpen() && m_db.transaction(); }

Transaction::~Transaction()
{
    if (m_active)
        m_db.rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    m_active = false;
    if (m_db.commit())
        return true;
    // SQLite keeps the transaction open after a failed commit (a deferred constraint, a busy
    // database); the connection must not go on inside it.
    m_db.rollback();
    return false;
}

} // namespace vask
