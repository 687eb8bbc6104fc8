#pragma once

#include "core/datadir.h"
#include "core/dbconnection.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QVariant>
#include <QTest>
#include <memory>

namespace vask::test {

enum class Backend { Sqlite, Postgres };

// VASK_TEST_BACKEND=postgres selects PostgreSQL; the server is given by VASK_TEST_PGHOST
// (a host or a socket folder), VASK_TEST_PGPORT and VASK_TEST_PGUSER.
Backend backendFromEnvironment();
bool postgresAvailable();
// Why the chosen backend cannot run here (a PostgreSQL run without a server); empty when it can.
QString backendMissing();
// CI=true: the run is meant to have every backend, so a missing one is a failure.
bool requireEveryBackend();

// A temporary data directory holding a fresh database with every table.
class TestEnv
{
public:
    explicit TestEnv(Backend backend = backendFromEnvironment(), bool createTables = true);
    ~TestEnv();
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    Backend backend() const { return m_backend; }
    const DataDir &dataDir() const { return *m_dataDir; }
    DbConfig config() const;
    // The test thread's connection.
    QSqlDatabase db();
    // Runs a statement; fails the test's expectations by returning false with the error.
    bool exec(const QString &sql, QString *error = nullptr);
    int count(const QString &table, const QString &where = QString());
    // One row with bound values, columns named as in the code.
    bool insert(const char *table, const QList<QPair<const char *, QVariant>> &values, QString *error = nullptr);

private:
    Backend m_backend;
    QTemporaryDir m_dir;
    std::unique_ptr<DataDir> m_dataDir;
    QString m_pgDatabase;
    QString m_connection;
    QString m_error;
};

} // namespace vask::test

// At the start of a test that uses the database: a PostgreSQL run without a server is
// skipped, except under CI=true, where it fails rather than passing as a skip.
#define VASK_REQUIRE_TEST_BACKEND()                                                                          \
    do {                                                                                                     \
        const QString vaskMissing = vask::test::backendMissing();                                            \
        if (!vaskMissing.isEmpty()) {                                                                        \
            if (vask::test::requireEveryBackend())                                                           \
                QFAIL(qPrintable(vaskMissing + QStringLiteral(" (CI=true: required)")));                     \
            QSKIP(qPrintable(vaskMissing));                                                                  \
        }                                                                                                    \
    } while (false)
