/*
 * Gives each test a fresh database in a temporary data directory. By default the directory's own
 * database settings are used; when VASK_TEST_BACKEND is postgres, a new, uniquely named PostgreSQL
 * database is created and its settings are written to the directory's ini. The constructor opens
 * one named connection for the test thread and creates the schema, and the destructor closes it
 * and force-drops any PostgreSQL database. The free functions read the environment to pick the
 * backend and to decide whether a missing server means skip or fail.
 */
#include "testenv.h"

#include "core/schema.h"
#include "core/tables.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace vask::test {

namespace {
// Numbers each environment so connection names differ, even with several environments alive at
// once.
QAtomicInt g_counter;

QSqlDatabase adminConnection(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(qEnvironmentVariable("VASK_TEST_PGHOST"));
    // An unset, zero or non-numeric VASK_TEST_PGPORT falls back to 5432.
    db.setPort(qEnvironmentVariableIntValue("VASK_TEST_PGPORT") ? qEnvironmentVariableIntValue("VASK_TEST_PGPORT") : 5432);
    db.setUserName(qEnvironmentVariable("VASK_TEST_PGUSER", QStringLiteral("postgres")));
    // Connects to the 'postgres' database, because the test database either does not exist yet or
    // is about to be dropped.
    db.setDatabaseName(QStringLiteral("postgres"));
    return db;
}
} // namespace

Backend backendFromEnvironment()
{
    // Case is ignored; any other value, or none, selects SQLite.
    return qEnvironmentVariable("VASK_TEST_BACKEND").compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0
               ? Backend::Postgres
               : Backend::Sqlite;
}

bool postgresAvailable() { return !qEnvironmentVariable("VASK_TEST_PGHOST").isEmpty(); }

QString backendMissing()
{
    if (backendFromEnvironment() == Backend::Postgres && !postgresAvailable())
        return QStringLiteral("PostgreSQL run asked for, but no server given (VASK_TEST_PGHOST)");
    return {};
}

bool requireEveryBackend()
{
    const QString ci = qEnvironmentVariable("CI").trimmed();
    // CI counts as set for 'true' in any case or for '1', after trimming spaces.
    return ci.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || ci == QLatin1String("1");
}

TestEnv::TestEnv(Backend backend, bool createTables) : m_backend(backend)
{
    // Example: the third environment made in a run gets the connection 'testenv-2'.
    const int n = g_counter.fetchAndAddRelaxed(1);
    m_connection = QStringLiteral("testenv-%1").arg(n);
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    // The poller's daily jobs send to the racks at its start; the tests that want them
    // ask for them, the others see only what they send themselves.
    if (!qEnvironmentVariableIsSet("VASK_DAILY_JOBS"))
        qputenv("VASK_DAILY_JOBS", "0");
    m_dataDir = std::make_unique<DataDir>(m_dir.path());
    m_dataDir->ensureLayout();
    if (m_backend == Backend::Postgres) {
        if (!postgresAvailable()) {
            m_error = QStringLiteral("no PostgreSQL server given (VASK_TEST_PGHOST)");
            return;
        }
        // Uses the first 16 hex digits of a fresh UUID; Id128 has no braces or dashes, so the name
        // fits unquoted into CREATE and DROP.
        m_pgDatabase = QStringLiteral("vask_t_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
        {
            const QString admin = m_connection + QStringLiteral("-admin");
            {
                // The inner scope ends the query and the handle before removeDatabase runs on that
                // name.
                QSqlDatabase a = adminConnection(admin);
                QSqlQuery q(a);
                // The error comes from the connection when it did not open, otherwise from the
                // CREATE statement.
                if (!a.open() || !q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase)))
                    m_error = a.isOpen() ? q.lastError().text() : a.lastError().text();
            }
            QSqlDatabase::removeDatabase(admin);
        }
        if (!m_error.isEmpty())
            return;
        // The settings go into the data directory's ini, so config() and any console made on this
        // directory reach the new database.
        QSettings ini(m_dataDir->iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/DBDriver"), QStringLiteral("QPSQL"));
        ini.setValue(QStringLiteral("System/DBHost"), qEnvironmentVariable("VASK_TEST_PGHOST"));
        ini.setValue(QStringLiteral("System/DBPort"), qEnvironmentVariable("VASK_TEST_PGPORT", QStringLiteral("5432")));
        ini.setValue(QStringLiteral("System/DBName"), m_pgDatabase);
        ini.setValue(QStringLiteral("System/DBUser"), qEnvironmentVariable("VASK_TEST_PGUSER", QStringLiteral("postgres")));
        ini.sync();
    }
    QString err;
    // Opened after the ini is written, so on PostgreSQL config() already names the new database.
    QSqlDatabase d = DbConnection::open(config(), m_connection, true, &err);
    if (!d.isOpen()) {
        m_error = err;
        return;
    }
    // With createTables false, the database is left without tables.
    if (createTables && !Schema::create(d, &err))
        m_error = err;
}

TestEnv::~TestEnv()
{
    // The test connection is closed before the drop; WITH (FORCE) also ends any other sessions
    // still open on that database.
    DbConnection::close(m_connection);
    if (!m_pgDatabase.isEmpty()) {
        const QString admin = m_connection + QStringLiteral("-drop");
        {
            QSqlDatabase a = adminConnection(admin);
            if (a.open())
                QSqlQuery(a).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        }
        QSqlDatabase::removeDatabase(admin);
    }
}

DbConfig TestEnv::config() const { return DbConfig::forDataDir(m_dataDir->iniPath(), m_dataDir->databasePath()); }

// Passing false returns the registered connection without trying to open it again.
QSqlDatabase TestEnv::db() { return QSqlDatabase::database(m_connection, false); }

bool TestEnv::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

// Column names are converted from Latin-1, and the values go unchanged to insertRow.
bool TestEnv::insert(const char *table, const QList<QPair<const char *, QVariant>> &values, QString *error)
{
    sql::Values v;
    for (const auto &p : values)
        v << qMakePair(QLatin1String(p.first), p.second);
    return sql::insertRow(db(), QLatin1String(table), v, error);
}

int TestEnv::count(const QString &table, const QString &where)
{
    QSqlQuery q(db());
    // table and where are pasted into the SQL text; -1 means the query failed or returned no row.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM %1 %2").arg(table, where)) || !q.next())
        return -1;
    return q.value(0).toInt();
}

} // namespace vask::test
