#include "core/audit.h"
#include "core/dbconnection.h"
#include "core/schema.h"
#include "core/tables.h"
#include "programrun.h"
#include "testenv.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QtTest>

using namespace vask;
using vask::test::TestEnv;
using namespace Qt::StringLiterals;

// The audit trail: its change text, its writer and reader, and vaskctl's side of it.
// Runs against SQLite, or against PostgreSQL when VASK_TEST_BACKEND=postgres.
class TestAudit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void changeText_data();
    void changeText();
    void concurrentWritersTakeTheirOwnIds();
    void vaskctlPrintsRowsOldestFirst_data();
    void vaskctlPrintsRowsOldestFirst();
    void vaskctlWritesCsv();
    void vaskctlRefusesBadArguments_data();
    void vaskctlRefusesBadArguments();
    void vaskctlOnDatabaseWithoutTrail();
    void vaskctlCommandsLeaveTheirRows();
    void postgresRoleMayOnlyAdd();

private:
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

audit::Entry entry(const QString &user, const QString &action, const QString &object, const QString &change = {},
                   const QString &outcome = u"ok"_s, const QString &host = {}, const QDateTime &at = {})
{
    audit::Entry e;
    e.userId = user;
    e.action = action;
    e.object = object;
    e.change = change;
    e.outcome = outcome;
    e.host = host;
    e.at = at;
    return e;
}

test::ProgramRun vaskctl(const TestEnv &env, QStringList args)
{
    args.prepend(env.dataDir().root());
    args.prepend(u"--data-dir"_s);
    return test::runProgram(QStringLiteral(VASKCTL_PATH), args);
}

// Rows of several days and users, written out of time order.
bool writeSample(QSqlDatabase db, QString *error)
{
    const auto at = [](const char *text) {
        return QDateTime::fromString(QLatin1String(text), audit::kTimeFormat);
    };
    const QList<audit::Entry> rows = {
        entry(u"alice"_s, u"logout"_s, u"TSysUser:alice"_s, {}, u"ok"_s, u"hostA"_s, at("2026/03/05 23:59:59")),
        entry(u"bob"_s, u"delete"_s, u"TDept:D1"_s, u"DeptDesc: \"Stores\" -> \"\""_s, u"failed: locked"_s, u"hostB"_s,
              at("2026/03/02 09:00:00")),
        entry(u"alice"_s, u"login"_s, u"TSysUser:alice"_s, {}, u"refused: wrong password"_s, u"hostA"_s,
              at("2026/03/02 09:00:00")),
        entry(u"alice"_s, u"add"_s, u"TDept:D\t1"_s, u"DeptDesc: \"\" -> \"Stores\""_s, u"ok"_s, u"hostA"_s,
              at("2026/03/01 08:00:00")),
        entry(u"carol"_s, u"backup"_s, u"/data/backup/BACKUP.mdb"_s, {}, u"ok"_s, u"hostC"_s, at("2026/02/28 10:00:00")),
    };
    for (const audit::Entry &e : rows)
        if (!audit::record(db, e, error))
            return false;
    return true;
}

const QByteArray kCarol = "2026/02/28 10:00:00\tcarol\thostC\tbackup\t/data/backup/BACKUP.mdb\t\tok\n";
const QByteArray kAliceAdd = "2026/03/01 08:00:00\talice\thostA\tadd\tTDept:D 1\tDeptDesc: \"\" -> \"Stores\"\tok\n";
const QByteArray kBob = "2026/03/02 09:00:00\tbob\thostB\tdelete\tTDept:D1\tDeptDesc: \"Stores\" -> \"\"\tfailed: locked\n";
const QByteArray kAliceLogin = "2026/03/02 09:00:00\talice\thostA\tlogin\tTSysUser:alice\t\trefused: wrong password\n";
const QByteArray kAliceLogout = "2026/03/05 23:59:59\talice\thostA\tlogout\tTSysUser:alice\t\tok\n";

QList<audit::Row> rowsOfToday(QSqlDatabase db)
{
    QList<audit::Row> rows;
    audit::read(db, {QDate::currentDate(), QDate::currentDate(), {}, {}}, [&](const audit::Row &r) {
        rows << r;
        return true;
    });
    return rows;
}

} // namespace

void TestAudit::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestAudit::changeText_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<audit::Fields>("before");
    QTest::addColumn<audit::Fields>("after");
    QTest::addColumn<QString>("text");

    const auto f = [](std::initializer_list<QPair<QString, QVariant>> l) { return audit::Fields(l); };
    QTest::newRow("edit: only what changed")
        << u"TDept"_s << f({{u"DeptId"_s, u"D1"_s}, {u"DeptDesc"_s, u"Stores"_s}})
        << f({{u"DeptId"_s, u"D1"_s}, {u"DeptDesc"_s, u"Armoury"_s}}) << u"DeptDesc: \"Stores\" -> \"Armoury\""_s;
    QTest::newRow("edit: nothing changed") << u"TDept"_s << f({{u"DeptId"_s, u"D1"_s}, {u"DeptDesc"_s, u"S"_s}})
                                           << f({{u"DeptId"_s, u"D1"_s}, {u"DeptDesc"_s, u"S"_s}}) << QString();
    // The system user editor writes no password when it is kept.
    QTest::newRow("edit: a column not written is not a change")
        << u"TSysUser"_s
        << f({{u"SysUserId"_s, u"op"_s}, {u"SysUserPwd"_s, u"$argon2id$v=19$old"_s}, {u"SysUserMnuLvl"_s, u"1"_s}})
        << f({{u"SysUserId"_s, u"op"_s}, {u"SysUserMnuLvl"_s, u"Full"_s}}) << u"SysUserMnuLvl: \"1\" -> \"Full\""_s;
    QTest::newRow("password: changed, never the hash")
        << u"TSysUser"_s << f({{u"SysUserId"_s, u"op"_s}, {u"SysUserPwd"_s, u"$argon2id$v=19$old"_s}})
        << f({{u"SysUserId"_s, u"op"_s}, {u"SysUserPwd"_s, u"$argon2id$v=19$new"_s}}) << u"SysUserPwd: changed"_s;
    QTest::newRow("added system user: its password only as changed")
        << u"TSysUser"_s << audit::Fields()
        << f({{u"SysUserId"_s, u"op"_s}, {u"SysUserPwd"_s, u"$argon2id$v=19$new"_s}, {u"SysUserMnuLvl"_s, u""_s}})
        << u"SysUserId: \"\" -> \"op\"; SysUserPwd: changed"_s;
    // PostgreSQL names the columns in lower case; the text names them as the schema does.
    QTest::newRow("staff: PIN and photo as changed, templates never")
        << u"TUser"_s
        << f({{u"staffid"_s, u"S1"_s}, {u"pin"_s, u"1234"_s}, {u"template1"_s, u"AA"_s}, {u"photo"_s, QByteArray("x")},
              {u"enabled"_s, qlonglong(1)}})
        << f({{u"StaffId"_s, u"S1"_s}, {u"Pin"_s, u"9999"_s}, {u"Template1"_s, u"BB"_s}, {u"Photo"_s, QByteArray("y")},
              {u"Enabled"_s, 0}})
        << u"Pin: changed; Photo: changed; Enabled: \"1\" -> \"0\""_s;
    QTest::newRow("deleted staff: its values, no secrets")
        << u"TUser"_s
        << f({{u"staffid"_s, u"S1"_s}, {u"staffname"_s, u"Ann"_s}, {u"pin"_s, u"1234"_s}, {u"template2"_s, u"AA"_s},
              {u"photo"_s, QByteArray()}, {u"deptid"_s, QVariant()}})
        << audit::Fields() << u"StaffId: \"S1\" -> \"\"; StaffName: \"Ann\" -> \"\"; Pin: changed"_s;
    QTest::newRow("numbers and flags compare by value")
        << u"TPref"_s << f({{u"OLPX"_s, qlonglong(5)}, {u"OLPhoto"_s, qlonglong(1)}})
        << f({{u"OLPX"_s, 5}, {u"OLPhoto"_s, true}}) << QString();
    QTest::newRow("camera address keeps its user, not its password")
        << u"TPref"_s << f({{u"IPCam1"_s, u"http://admin:old@cam1/live"_s}, {u"IPCam2"_s, u"http://viewer:pw@cam2/"_s}})
        << f({{u"IPCam1"_s, u"http://admin:new@cam1/live"_s}, {u"IPCam2"_s, u"https://viewer:pw@cam9/"_s}})
        << u"IPCam1: changed; IPCam2: \"http://viewer@cam2/\" -> \"https://viewer@cam9/\""_s;
    QTest::newRow("quotes and line breaks stay on one line")
        << u"TDept"_s << f({{u"DeptDesc"_s, u"a\"b"_s}}) << f({{u"DeptDesc"_s, u"c\\d\ne\t"_s}})
        << u"DeptDesc: \"a\\\"b\" -> \"c\\\\d\\x0ae\\x09\""_s;
}

void TestAudit::changeText()
{
    QFETCH(QString, table);
    QFETCH(audit::Fields, before);
    QFETCH(audit::Fields, after);
    QFETCH(QString, text);
    QCOMPARE(audit::changeText(table, before, after), text);
}

// Two programs writing at once: every row is kept, each with a number of its own.
void TestAudit::concurrentWritersTakeTheirOwnIds()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    constexpr int kEach = 40;
    QStringList failures;
    QMutex mutex;
    QList<QThread *> writers;
    for (int w = 0; w < 2; ++w)
        writers << QThread::create([&, w] {
            const QString name = u"writer-%1"_s.arg(w);
            {
                QString error;
                QSqlDatabase db = DbConnection::open(env.config(), name, false, &error);
                for (int i = 0; i < kEach && error.isEmpty(); ++i)
                    audit::record(db, entry(u"w%1"_s.arg(w), audit::action::kEdit, u"TDept:%1"_s.arg(i)), &error);
                if (!error.isEmpty()) {
                    QMutexLocker lock(&mutex);
                    failures << error;
                }
            }
            DbConnection::close(name);
        });
    for (QThread *t : writers)
        t->start();
    for (QThread *t : writers) {
        QVERIFY(t->wait(60000));
        delete t;
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QCOMPARE(env.count(u"TAudit"_s), 2 * kEach);
    QSqlQuery q(env.db());
    QVERIFY(q.exec(u"SELECT count(DISTINCT AuditId), min(AuditId), max(AuditId) FROM TAudit"_s) && q.next());
    QCOMPARE(q.value(0).toInt(), 2 * kEach);
    QCOMPARE(q.value(1).toInt(), 1);
    QCOMPARE(q.value(2).toInt(), 2 * kEach);
}

void TestAudit::vaskctlPrintsRowsOldestFirst_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("every row") << QStringList{u"--from"_s, u"2026/02/01"_s, u"--to"_s, u"2026/03/31"_s}
                               << kCarol + kAliceAdd + kBob + kAliceLogin + kAliceLogout;
    QTest::newRow("one day") << QStringList{u"--from"_s, u"2026/03/02"_s, u"--to"_s, u"2026/03/02"_s}
                             << kBob + kAliceLogin;
    QTest::newRow("the last day's last second")
        << QStringList{u"--from"_s, u"2026/03/03"_s, u"--to"_s, u"2026/03/05"_s} << kAliceLogout;
    QTest::newRow("one user") << QStringList{u"--from"_s, u"2026/02/01"_s, u"--to"_s, u"2026/03/31"_s, u"--user"_s,
                                             u"alice"_s}
                              << kAliceAdd + kAliceLogin + kAliceLogout;
    QTest::newRow("one user, one action")
        << QStringList{u"--user"_s, u"alice"_s, u"--action"_s, u"login"_s, u"--from"_s, u"2026/01/01"_s, u"--to"_s,
                       u"2026/12/31"_s}
        << kAliceLogin;
    QTest::newRow("nobody of that name") << QStringList{u"--from"_s, u"2026/02/01"_s, u"--to"_s, u"2026/03/31"_s,
                                                        u"--user"_s, u"Alice"_s}
                                         << QByteArray();
    QTest::newRow("no row in the range") << QStringList{u"--from"_s, u"2027/01/01"_s, u"--to"_s, u"2027/01/02"_s}
                                         << QByteArray();
}

void TestAudit::vaskctlPrintsRowsOldestFirst()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString error;
    QVERIFY2(writeSample(env.db(), &error), qPrintable(error));
    const test::ProgramRun r = vaskctl(env, QStringList{u"audit"_s} + args);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, out);
}

void TestAudit::vaskctlWritesCsv()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString error;
    QVERIFY2(writeSample(env.db(), &error), qPrintable(error));
    const QString csv = env.dataDir().root() + u"/audit.csv"_s;
    const test::ProgramRun r = vaskctl(env, {u"audit"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/01"_s,
                                             u"--csv"_s, csv});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("Time,User,Host,Action,Object,Change,Outcome,Second person\r\n"
                                     "2026/03/01 08:00:00,alice,hostA,add,TDept:D\t1,"
                                     "\"DeptDesc: \"\"\"\" -> \"\"Stores\"\"\",ok,\r\n"));
}

void TestAudit::vaskctlRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("no such month") << QStringList{u"--from"_s, u"2026/13/01"_s, u"--to"_s, u"2026/12/31"_s}
                                   << QByteArray("--from needs a date yyyy/MM/dd, not \"2026/13/01\"");
    QTest::newRow("no such day") << QStringList{u"--from"_s, u"2026/02/01"_s, u"--to"_s, u"2026/02/30"_s}
                                 << QByteArray("--to needs a date yyyy/MM/dd, not \"2026/02/30\"");
    QTest::newRow("one digit") << QStringList{u"--from"_s, u"2026/3/1"_s, u"--to"_s, u"2026/12/31"_s}
                               << QByteArray("--from needs a date yyyy/MM/dd");
    QTest::newRow("another format") << QStringList{u"--from"_s, u"2026-03-01"_s, u"--to"_s, u"2026/12/31"_s}
                                    << QByteArray("--from needs a date yyyy/MM/dd");
    QTest::newRow("date missing") << QStringList{u"--to"_s, u"2026/12/31"_s, u"--from"_s}
                                  << QByteArray("--from needs a date yyyy/MM/dd\n");
    QTest::newRow("no --to") << QStringList{u"--from"_s, u"2026/01/01"_s} << QByteArray("--from and --to are needed");
    QTest::newRow("range backwards") << QStringList{u"--from"_s, u"2026/03/02"_s, u"--to"_s, u"2026/03/01"_s}
                                     << QByteArray("--from 2026/03/02 is after --to 2026/03/01");
    QTest::newRow("user missing") << QStringList{u"--from"_s, u"2026/01/01"_s, u"--to"_s, u"2026/01/02"_s, u"--user"_s}
                                  << QByteArray("--user needs a value");
    QTest::newRow("unknown option") << QStringList{u"--from"_s, u"2026/01/01"_s, u"--to"_s, u"2026/01/02"_s,
                                                   u"--staff"_s, u"x"_s}
                                    << QByteArray("unknown option --staff");
}

void TestAudit::vaskctlRefusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const test::ProgramRun r = vaskctl(env, QStringList{u"audit"_s} + args);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith("vaskctl audit: ") && r.err.contains(says), r.err.constData());
}

void TestAudit::vaskctlOnDatabaseWithoutTrail()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(env.exec(u"DROP TABLE TAudit"_s));
    const test::ProgramRun r = vaskctl(env, {u"audit"_s, u"--from"_s, u"2026/01/01"_s, u"--to"_s, u"2026/01/02"_s});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("no audit trail yet; add it with: vaskctl --data-dir") && r.err.contains("upgrade-db"),
             r.err.constData());
}

// upgrade-db adds the trail to an older database and keeps its own row there; backups and
// downloads keep theirs, with how they ended.
void TestAudit::vaskctlCommandsLeaveTheirRows()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(env.exec(u"DROP TABLE TAudit"_s));
    test::ProgramRun r = vaskctl(env, {u"upgrade-db"_s});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("  created table TAudit\n"), r.out.constData());
    r = vaskctl(env, {u"upgrade-db"_s}); // current: nothing done, nothing kept
    QCOMPARE(r.exitCode, 0);

    // A rack nobody listens at: the download fails, and says so in its row.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    QVERIFY(env.insert("TCtrl", {{"CtrlName", u"RACK-X"_s}, {"CtrlDesc", u"x"_s}, {"CtrlType", 0},
                                 {"CtrlIp", u"127.0.0.1"_s}, {"CtrlPort", closedPort}, {"RdrIp", QString()},
                                 {"RdrPort", 0}, {"RdrAddr", 1}}));
    r = vaskctl(env, {u"download"_s, u"--rack"_s, u"RACK-X"_s, u"--action"_s, u"date-time"_s});
    QCOMPARE(r.exitCode, 1);
    const test::ProgramRun backup = vaskctl(env, {u"backup"_s});

    const QList<audit::Row> rows = rowsOfToday(env.db());
    QCOMPARE(rows.size(), 3);
    for (const audit::Row &row : rows) {
        QCOMPARE(row.userId, audit::commandLineUser());
        QCOMPARE(row.host, audit::thisHost());
    }
    QCOMPARE(rows.at(0).action, u"upgrade-db"_s);
    // The test's data folder has no report project yet: upgrade-db writes it too.
    QVERIFY2(rows.at(0).change.startsWith(u"created table TAudit; report project written to "_s),
             qPrintable(rows.at(0).change));
    QCOMPARE(rows.at(0).outcome, u"ok"_s);
    QCOMPARE(rows.at(1).action, u"download"_s);
    QCOMPARE(rows.at(1).object, u"TCtrl:RACK-X"_s);
    QCOMPARE(rows.at(1).change, u"actions: Date/ Time"_s);
    QVERIFY2(rows.at(1).outcome.startsWith(u"failed: "_s) && rows.at(1).outcome.contains(u"RACK-X"_s),
             qPrintable(rows.at(1).outcome));
    QCOMPARE(rows.at(2).action, u"backup"_s);
    if (backup.exitCode == 0) {
        QCOMPARE(rows.at(2).outcome, u"ok"_s);
        QVERIFY(backup.out.contains(rows.at(2).object.toUtf8()));
    } else {
        QVERIFY2(rows.at(2).outcome.startsWith(u"failed: "_s), qPrintable(rows.at(2).outcome));
    }
}

// The grants the README gives the consoles' role: it adds rows and reads them, and the
// server refuses it anything else on the trail.
void TestAudit::postgresRoleMayOnlyAdd()
{
    if (!pg())
        QSKIP("a PostgreSQL role");
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString role = u"vask_console_"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const auto cleanup = qScopeGuard([&] {
        DbConnection::close(u"as-console"_s);
        env.exec(u"DROP OWNED BY %1"_s.arg(role));
        env.exec(u"DROP ROLE %1"_s.arg(role));
    });
    for (const QString &sql : {u"CREATE ROLE %1 LOGIN"_s, u"GRANT USAGE ON SCHEMA public TO %1"_s,
                               u"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1"_s,
                               u"REVOKE UPDATE, DELETE, TRUNCATE ON TAudit FROM %1"_s,
                               u"GRANT SELECT, INSERT ON TAudit TO %1"_s}) {
        QString error;
        QVERIFY2(env.exec(sql.arg(role), &error), qPrintable(error));
    }
    DbConfig config = env.config();
    config.settings.user = role;
    {
        QString error;
        QSqlDatabase db = DbConnection::open(config, u"as-console"_s, false, &error);
        QVERIFY2(db.isOpen(), qPrintable(error));
        QVERIFY2(audit::record(db, entry(u"op"_s, audit::action::kLogin, u"TSysUser:op"_s), &error), qPrintable(error));
        QVERIFY2(audit::record(db, entry(u"op"_s, audit::action::kLogout, u"TSysUser:op"_s), &error), qPrintable(error));
        QSqlQuery q(db);
        QVERIFY(!q.exec(u"UPDATE TAudit SET Outcome = 'ok'"_s));
        QVERIFY(!q.exec(u"DELETE FROM TAudit"_s));
        QVERIFY(!q.exec(u"TRUNCATE TAudit"_s));
        QVERIFY2(q.exec(u"UPDATE TDept SET DeptDesc = 'x'"_s), qPrintable(q.lastError().text()));
        db.close();
    }
    QCOMPARE(env.count(u"TAudit"_s), 2);
}

QTEST_MAIN(TestAudit)
#include "tst_audit.moc"
