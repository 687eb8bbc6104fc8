/*
 * Runs the vaskctl program as a separate process through runProgram and checks its exit code, its
 * stdout and stderr, and the files it leaves in a temporary data directory. Across the cases, exit
 * 0 means the command did its work and 2 means it refused the request (database already there, no
 * tables, option out of range). Exit 1 covers an unsupported DBDriver and a database that cannot
 * be opened. Each test makes its own QTemporaryDir, so no two runs share a database. upgradeDb
 * alters a fresh SQLite database through its own named connection and releases that connection
 * before running vaskctl again.
 */
#include "programrun.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// vaskctl as a user runs it.
class TestVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initDbTwiceRefuses();
    void settingsPrintsEffectiveValues();
    void upgradeDb_data();
    void upgradeDb();
    void refusedCommandsLeaveTheDatabase_data();
    void refusedCommandsLeaveTheDatabase();
    void postgresConnectTimesOut();

private:
    int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
};

// Passes the program's captured stdout and stderr back only through the pointers that are
// non-null, so callers that check only the exit code can omit both.
int TestVaskctl::run(const QStringList &args, QByteArray *out, QByteArray *err)
{
    const vask::test::ProgramRun r = vask::test::runProgram(QStringLiteral(VASKCTL_PATH), args);
    if (out)
        *out = r.out;
    if (err)
        *err = r.err;
    return r.exitCode;
}

void TestVaskctl::initDbTwiceRefuses()
{
    QTemporaryDir dir;
    // The first init-db with --demo must succeed; its VASK.mdb is the baseline that the refused
    // second run must leave alone.
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("init-db"), QStringLiteral("--demo")}), 0);
    const QString db = dir.filePath(QStringLiteral("VASK.mdb"));
    QVERIFY(QFile::exists(db));
    // Hashes the whole database file with SHA-256, so any byte the second init-db writes would
    // change the digest compared on the last lines.
    auto digest = [&] {
        QFile f(db);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    QByteArray err;
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("init-db"), QStringLiteral("--demo")}, nullptr,
                 &err),
             2);
    // Besides exit code 2, the refusal must say the database is already there.
    QVERIFY(err.contains("already"));
    QCOMPARE(digest(), before);
    // The img, map, Rep and backup subdirectories must still be directories after the refused run.
    for (const char *sub : {"img", "map", "Rep", "backup"})
        QVERIFY(QFileInfo(dir.filePath(QLatin1String(sub))).isDir());
}

void TestVaskctl::settingsPrintsEffectiveValues()
{
    QTemporaryDir dir;
    QByteArray out;
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("settings")}, &out), 0);
    // With an empty data directory the command prints the values in effect, one key=value per
    // line.
    QCOMPARE(out, QByteArray("DB=1\nSysPollVal=500\nSysRetryVal=3\n"));
    QFile f(dir.filePath(QStringLiteral("System.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The same run also writes System.ini holding only the DB key; trimmed() drops the trailing
    // newline before the comparison.
    QCOMPARE(f.readAll().trimmed(), QByteArray("[System]\nDB=1"));
}

void TestVaskctl::upgradeDb_data()
{
    // The literal single entry "drop all" is a marker that upgradeDb replaces with one DROP TABLE
    // per table it finds.
    QTest::addColumn<QStringList>("before"); // statements run on a new database; "drop all" leaves no table
    QTest::addColumn<int>("upgradeExit");
    QTest::addColumn<QByteArrayList>("upgradeSays");
    QTest::addColumn<QByteArray>("monitorSays"); // on stderr while the database is as before; empty: it runs

    // Rebuilds TTrans without TransBatch and TransSeq, with only the first two indexes and without
    // TTransBatch, and inserts one row. The upgrade must then report each missing piece and number
    // exactly 1 row, and the monitor must list every missing piece before suggesting upgrade-db.
    QTest::newRow("older journal")
        << QStringList{QStringLiteral("DROP TABLE TTransBatch"), QStringLiteral("DROP TABLE TTrans"),
                       QStringLiteral("CREATE TABLE TTrans (TransDTNo INTEGER, TransDT TEXT, StaffId TEXT, "
                                      "StaffName TEXT, CardNo TEXT, CtrlId TEXT, AssetId TEXT, TransCode TEXT, "
                                      "TransDecs TEXT, TransType INTEGER)"),
                       QStringLiteral("CREATE INDEX ix_TTrans_1 ON TTrans (TransDT)"),
                       QStringLiteral("CREATE INDEX ix_TTrans_2 ON TTrans (TransDTNo)"),
                       QStringLiteral("INSERT INTO TTrans (TransDTNo, TransCode) VALUES (86400, 'S4')")}
        << 0
        << QByteArrayList{"upgraded ", "  added column TTrans.TransBatch\n",
                          "  added column TTrans.TransSeq, numbering the 1 rows in their present order\n",
                          "  created table TTransBatch", "  created index ix_TTrans_3 on TTrans (TransBatch)\n",
                          "  created index ix_TTrans_4 on TTrans (TransSeq)\n"}
        << QByteArray("lacks column TTrans.TransBatch, column TTrans.TransSeq, index ix_TTrans_3 on TTrans "
                      "(TransBatch), index ix_TTrans_4 on TTrans (TransSeq), table TTransBatch. "
                      "Upgrade it with: vaskctl --data-dir");
    // A stored plain-text password does not stop the monitor (empty monitorSays), yet upgrade-db
    // must still hash it and report one user.
    QTest::newRow("plain-text password")
        << QStringList{QStringLiteral("INSERT INTO TSysUser (SysUserId, SysUserPwd) VALUES ('op', 'secret')")} << 0
        << QByteArrayList{"upgraded ", "  hashed the plain-text passwords of 1 system user(s) in TSysUser\n"}
        << QByteArray();
    // An untouched init-db database is already current, so the upgrade must report that nothing
    // was changed.
    QTest::newRow("current") << QStringList() << 0 << QByteArrayList{" is current; nothing was changed\n"}
                             << QByteArray();
    // With every table gone the upgrade exits 2 and checks no output, and the monitor must point
    // at init-db instead.
    QTest::newRow("no tables") << QStringList{QStringLiteral("drop all")} << 2 << QByteArrayList()
                               << QByteArray("Create them with: vaskctl --data-dir");
}

void TestVaskctl::upgradeDb()
{
    QFETCH(QStringList, before);
    QFETCH(int, upgradeExit);
    QFETCH(QByteArrayList, upgradeSays);
    QFETCH(QByteArray, monitorSays);
    QTemporaryDir dir;
    const QString data = dir.path();
    // Plain init-db without --demo; each row's statements then run against this new database.
    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("init-db")}), 0);
    {
        // A connection with its own name, opened inside a block, so that db and q are destroyed
        // before removeDatabase drops the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(dir.filePath(QStringLiteral("VASK.mdb")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList statements = before;
        // Turns the "drop all" marker into a DROP TABLE for each table the database reports, which
        // leaves the database with no tables.
        if (before == QStringList{QStringLiteral("drop all")}) {
            statements.clear();
            for (const QString &t : db.tables())
                statements << QStringLiteral("DROP TABLE ") + t;
        }
        for (const QString &sql : std::as_const(statements))
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));

    const QStringList monitor{QStringLiteral("--data-dir"), data, QStringLiteral("monitor"), QStringLiteral("--seconds"),
                              QStringLiteral("1")};
    QByteArray out, err;
    // The monitor runs before the upgrade only in rows that name a complaint; it must refuse with
    // exit 2 while the database is still in its older state.
    if (!monitorSays.isEmpty()) {
        QCOMPARE(run(monitor, nullptr, &err), 2);
        QVERIFY2(err.contains(monitorSays), err.constData());
        // The suggested command quotes the data directory and names upgrade-db when the upgrade is
        // expected to succeed, init-db otherwise.
        const QByteArray fix = upgradeExit == 0 ? " upgrade-db" : " init-db";
        QVERIFY2(err.contains("vaskctl --data-dir \"" + data.toUtf8() + "\"" + fix), err.constData());
    }

    // out and err are reused; each run overwrites both, so the checks below see only this run's
    // output.
    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("upgrade-db")}, &out, &err), upgradeExit);
    for (const QByteArray &line : std::as_const(upgradeSays))
        QVERIFY2(out.contains(line), out.constData());
    // After a refused upgrade there is nothing further to check.
    if (upgradeExit != 0)
        return;
    // A second upgrade must find nothing left to do, and a one-second monitor run must then exit
    // 0.
    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("upgrade-db")}, &out), 0);
    QVERIFY2(out.endsWith(" is current; nothing was changed\n"), out.constData());
    QCOMPARE(run(monitor, nullptr, &err), 0);
}

namespace {
QByteArray fileState(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<none>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every System.ini written here begins with the System group and DB=1; the row's extra lines
// follow.
void writeIni(const QString &dir, const QByteArray &lines)
{
    QFile f(dir + QStringLiteral("/System.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[System]\nDB=1\n" + lines);
}
} // namespace

void TestVaskctl::refusedCommandsLeaveTheDatabase_data()
{
    // "none" leaves no file, "empty" creates a zero-byte VASK.mdb and "made" runs init-db first.
    QTest::addColumn<QString>("database"); // none, empty (zero bytes) or made (by init-db)
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");

    const QByteArray otherEngine = "DBDriver=QMYSQL\n";
    // The message must name the rejected driver and both drivers that are accepted.
    const QByteArray bothNamed = "DBDriver \"QMYSQL\" in System.ini is not supported: use QSQLITE or QPSQL";
    const QStringList monitor{QStringLiteral("monitor"), QStringLiteral("--seconds"), QStringLiteral("1")};
    // A zero-byte file opens as an empty SQLite database, so both commands refuse it with exit 2
    // rather than 1.
    QTest::newRow("zero-byte file, upgrade-db") << u"empty"_s << QByteArray() << QStringList{u"upgrade-db"_s} << 2
                                                << QByteArray("holds no tables");
    QTest::newRow("zero-byte file, monitor") << u"empty"_s << QByteArray() << monitor << 2
                                             << QByteArray("The database holds no tables");
    QTest::newRow("other engine, upgrade-db") << u"made"_s << otherEngine << QStringList{u"upgrade-db"_s} << 1
                                              << bothNamed;
    QTest::newRow("other engine, monitor") << u"made"_s << otherEngine << monitor << 1 << bothNamed;
    QTest::newRow("other engine, racks") << u"made"_s << otherEngine << QStringList{u"racks"_s} << 1 << bothNamed;
    // init-db with an unsupported driver is refused with exit 1 before any database file appears.
    QTest::newRow("other engine, init-db") << u"none"_s << otherEngine << QStringList{u"init-db"_s} << 1 << bothNamed;
    // Past what the stop timer counts, the run would never stop.
    QTest::newRow("seconds past the timer")
        << u"made"_s << QByteArray() << QStringList{u"monitor"_s, u"--seconds"_s, u"2147484"_s} << 2
        << QByteArray("N from 1 to 2147483");
}

void TestVaskctl::refusedCommandsLeaveTheDatabase()
{
    QFETCH(QString, database);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    QTemporaryDir dir;
    const QString data = dir.path();
    const QString file = dir.filePath(QStringLiteral("VASK.mdb"));
    if (database == u"made"_s) {
        QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("init-db")}), 0);
    } else if (database == u"empty"_s) {
        // Opening for writing creates the file with zero bytes; it closes when f goes out of
        // scope, before vaskctl runs.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    writeIni(data, ini);
    // Taken after System.ini is written, so only the command itself can change the result.
    const QByteArray before = fileState(file);
    QByteArray err;
    QCOMPARE(run(QStringList{QStringLiteral("--data-dir"), data} + args, nullptr, &err), exitCode);
    QVERIFY2(err.contains(says), err.constData());
    // The database must be byte for byte as before, and no SQLite write-ahead log file may appear
    // beside it.
    QCOMPARE(fileState(file), before);
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
}

void TestVaskctl::postgresConnectTimesOut()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("no PostgreSQL driver");
    // The kernel accepts the connection from the backlog; nobody ever answers it.
    QTcpServer silent;
    // Listens on any free local port; the port chosen is written into System.ini below.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    // DBConnectTimeout=2 sets the time limit the connection needs so the run ends rather than
    // waiting on the silent server.
    writeIni(dir.path(), "DBDriver=QPSQL\nDBHost=127.0.0.1\nDBPort=" + QByteArray::number(silent.serverPort()) +
                             "\nDBName=vask\nDBUser=vask\nDBConnectTimeout=2\n");
    // Without the connection's own time limit the run never ends and this gives -1.
    const vask::test::ProgramRun r =
        vask::test::runProgram(QStringLiteral(VASKCTL_PATH), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("racks")});
    // A connection that times out is reported as exit 1 with the command name and the reason on
    // stderr.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("vaskctl racks: cannot open the database"), r.err.constData());
}

// No widgets are used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestVaskctl)
#include "tst_vaskctl.moc"
