/*
 * Runs the vaskctl program as a user would, as a child process, and checks its stdout, stderr,
 * exit code, the TTrans rows it leaves and the simulator's acknowledgement counters. The exchange
 * tests point it at a PollPeer that answers on a local port. The monitor and follow tests start a
 * RackSim, register its racks through prepare, inject records and read the printed tab-separated
 * grid lines back with gridLines. Journal rows are also written directly through JournalAppender
 * inside a Transaction and read back with out-now, query and follow. Exit code 0 means success, 1
 * a failed exchange, and 2 misuse of the command line.
 */
#include "core/dbconnection.h"
#include "core/tables.h"
#include "link/frame.h"
#include "pollpeer.h"
#include "racksim.h"
#include "refusetrigger.h"
#include "programrun.h"
#include "simracks.h"
#include "testenv.h"
#include "vaskctlrun.h"

#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QSettings>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::PollPeer;
using linktest::Step;
using linktest::gridLines;

// vaskctl exchange and vaskctl monitor, run as a user runs them.
class TestLinkVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exchangePrintsTheReplyText();
    void exchangeFailure();
    void exchangeGivesUpOnAnEndlessReply();
    void exchangeMisuse_data();
    void exchangeMisuse();
    void monitorPrintsEveryGridRow();
    void monitorSaysWhenTheJournalRefusesRows();
    void monitorStopsCleanlyOnSignal();
    void monitorShowsRacksGoingDownTogetherOnce();
    void journalOrderSurvivesARolledBackBatch();
    void followPrintsEachCommittedRowOnceInOrder();
    void followMisuse();

private:
    // Chooses the backend-specific SQL for the refusing trigger and for VACUUM.
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

// Either pointer may be null, and that stream is then dropped; only the exit code is always
// returned.
int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    const test::ProgramRun r = test::runProgram(QStringLiteral(VASKCTL_PATH), args);
    if (out)
        *out = r.out;
    if (err)
        *err = r.err;
    return r.exitCode;
}

// The racks of the simulator in TCtrl, a rack without an address, a staff member, and
// link settings without a reply delay.
void prepare(test::TestEnv &env, const racksim::RackSim &sim)
{
    // The R9 row has an empty CtrlIp and port 0, which monitorPrintsEveryGridRow relies on to see
    // exactly two S2 lines. The staff row lets monitor fill in S0001 and Alice Doe for card
    // 000123.
    test::registerSimRacks(env.db(), sim);
    sql::insertRow(env.db(), u"TCtrl"_s,
                   {{u"CtrlName"_s, u"R9"_s},
                    {u"CtrlDesc"_s, u"unwired"_s},
                    {u"CtrlType"_s, 0},
                    {u"CtrlIp"_s, u""_s},
                    {u"CtrlPort"_s, 0}});
    sql::insertRow(
        env.db(), u"TUser"_s,
        {{u"StaffId"_s, u"S0001"_s}, {u"StaffName"_s, u"Alice Doe"_s}, {u"CardId"_s, u"000123"_s}});
    // The ini file in the data directory is read by the child process, so sync() writes it out
    // before any run starts.
    QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(u"System/SysPollVal"_s, 0);
    ini.sync();
}

} // namespace

void TestLinkVaskctl::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestLinkVaskctl::exchangePrintsTheReplyText()
{
    QTemporaryDir dir;
    PollPeer peer;
    // The reply carries two stray bytes ahead of the frame; the expected output shows they are not
    // part of the printed reply.
    peer.setFallback(Step::reply("xx" + linktest::replyFrame("0000"
                                                             "1")));
    QByteArray out;
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"ZS"_s, u"--data"_s, u"000O"_s,
                  u"--reply-delay"_s, u"0"_s},
                 &out),
             0);
    // The reply text is printed as upper-case hex bytes separated by spaces, on one line.
    QCOMPARE(out, linktest::replyText("0000"
                                      "1")
                          .toHex(' ')
                          .toUpper() +
                      '\n');
    // Exactly one frame arrived, and it is the one frame::buildCommand makes for the code and
    // data, so one attempt was enough.
    QCOMPARE(peer.frames(), QList<QByteArray>{frame::buildCommand("ZS", "000O")});
}

void TestLinkVaskctl::exchangeFailure()
{
    QTemporaryDir dir;
    QByteArray out;
    // Nothing listens on closedPort(), so the connection fails, and vaskctl prints "failed" and
    // exits with 1.
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                  QString::number(linktest::closedPort()), u"--code"_s, u"00"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));

    PollPeer peer;
    QByteArray bad = linktest::replyText("0000"
                                         "1");
    // Flipping the lowest bit of the last byte spoils a reply that is otherwise complete; ETX is
    // then appended by hand, so each attempt reads a whole reply and rejects it.
    bad[bad.size() - 1] = char(bad.back() ^ 0x01);
    peer.setFallback(Step::reply(bad + '\x03'));
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"0B"_s, u"--attempts"_s, u"2"_s,
                  u"--reply-delay"_s, u"0"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));
    // One connection per attempt: with --attempts 2 the peer sees two.
    QCOMPARE(peer.connections(), 2);
}

void TestLinkVaskctl::exchangeGivesUpOnAnEndlessReply()
{
    // A controller that streams 200,000 bytes before its ETX: each attempt stops at the
    // reply cap instead of keeping (and pausing over) every byte.
    QTemporaryDir dir;
    PollPeer peer;
    peer.setFallback(Step::reply(QByteArray(200000, 'x') + linktest::replyFrame("0000"
                                                                                "1")));
    const int attempts = 2;
    // attempts x (connect time-out + reply delay + read limit + cap x scan pause), with room.
    const qint64 boundMs = attempts * (3000 + 0 + 5000 + frame::ReplyReader::kCap * 10) + 10000;
    QElapsedTimer took;
    took.start();
    QByteArray out;
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"0B"_s, u"--attempts"_s,
                  QString::number(attempts), u"--reply-delay"_s, u"0"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));
    // On failure the elapsed time is printed, to show how far over the bound it went.
    QVERIFY2(took.elapsed() < boundMs, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(peer.connections(), attempts);
}

void TestLinkVaskctl::exchangeMisuse_data()
{
    QTest::addColumn<QStringList>("args");
    // Each row below must make vaskctl exit with 2.
    QTest::newRow("no host") << QStringList{u"--port"_s, u"4001"_s, u"--code"_s, u"00"_s};
    QTest::newRow("port out of range")
        << QStringList{u"--host"_s, u"h"_s, u"--port"_s, u"70000"_s, u"--code"_s, u"00"_s};
    QTest::newRow("code of three") << QStringList{u"--host"_s, u"h"_s,      u"--port"_s,
                                                  u"1"_s,      u"--code"_s, u"M00"_s};
    QTest::newRow("negative delay") << QStringList{u"--host"_s, u"h"_s,  u"--port"_s,        u"1"_s,
                                                   u"--code"_s, u"00"_s, u"--reply-delay"_s, u"-5"_s};
    QTest::newRow("unknown option") << QStringList{u"--host"_s, u"h"_s,  u"--port"_s, u"1"_s,
                                                   u"--code"_s, u"00"_s, u"--fast"_s};
    QTest::newRow("missing value") << QStringList{u"--host"_s};
}

void TestLinkVaskctl::exchangeMisuse()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // --data-dir and the subcommand are prepended here, so each data row holds only the options
    // that follow exchange.
    QCOMPARE(run(QStringList{u"--data-dir"_s, dir.path(), u"exchange"_s} + args), 2);
}

void TestLinkVaskctl::monitorPrintsEveryGridRow()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(5);
    sim.addRack();
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 15, 42));
    // Slot 0 comes out as "01" in column 2 and 0x13 (19) as "20", so the grid shows the slot plus
    // one as two digits.
    QVERIFY(sim.inject(0, when, u"000123"_s, 0, 0x4B).ok);
    // Card FFFFFF has no staff row, so its line carries no staff fields from TUser.
    QVERIFY(sim.inject(0, when.addSecs(1), u"FFFFFF"_s, 0x13, 0x51).ok);

    QByteArray out, err;
    QCOMPARE(run({u"--data-dir"_s, env.dataDir().root(), u"monitor"_s, u"--seconds"_s, u"3"_s}, &out, &err),
             0);
    // Every grid line has nine tab-separated fields, with the transaction code in field 6.
    const QList<QStringList> lines = gridLines(out);
    QStringList codes;
    for (const QStringList &l : lines) {
        QCOMPARE(l.size(), 9);
        codes << l.at(6);
    }
    QCOMPARE(codes.count(u"S2"_s), 2); // the rack without an address is never polled
    // The 51 record comes right after the 4B record, in the order they were injected.
    QCOMPARE(codes.mid(codes.indexOf(u"4B"_s)).mid(0, 2), (QStringList{u"4B"_s, u"51"_s}));
    const QStringList duress = lines.at(codes.indexOf(u"4B"_s));
    // The time is printed as yyyy/MM/dd HH:mm:ss, and the card number 000123 brings in the staff
    // id and name from TUser.
    QCOMPARE(duress.mid(0, 8), (QStringList{u"2026/12/13 08:15:42"_s, u"R1"_s, u"01"_s, u"S0001"_s,
                                            u"Alice Doe"_s, u"000123"_s, u"4B"_s, u"Duress Alarm"_s}));
    QCOMPARE(lines.at(codes.indexOf(u"51"_s)).at(2), u"20"_s);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode IN ('4B', '51')"_s), 2);
    // The rack counts two acknowledgements, one for each record that was stored.
    QCOMPARE(sim.counters(0).recordsAcknowledged, 2);
}

void TestLinkVaskctl::monitorSaysWhenTheJournalRefusesRows()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // refuseTransSql may return several statements, so each one runs and reports its own error.
    for (const QString &sql : linktest::refuseTransSql(pg(), u"NEW.TransCode = '73'"_s)) {
        QString error;
        QVERIFY2(env.exec(sql, &error), qPrintable(error));
    }
    racksim::RackSim sim(7);
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    QVERIFY(sim.inject(0, QDateTime(QDate(2026, 12, 13), QTime(8, 15, 42)), u"000123"_s, 2, 0x73).ok);
    const QStringList monitor{u"--data-dir"_s, env.dataDir().root(), u"monitor"_s, u"--seconds"_s, u"3"_s};

    // The missing weapon is shown; the rack keeps it, and stderr says why.
    QByteArray out, err;
    // Monitor still exits with 0 when rows are refused; it prints the record and writes the reason
    // to stderr.
    QCOMPARE(run(monitor, &out, &err), 0);
    QVERIFY2(out.contains("\t73\tWeapon Missing\t"), out.constData());
    QVERIFY2(err.contains("vaskctl monitor: the journal is not writable ("), err.constData());
    // No acknowledgement and no stored row: the record stays on the rack for a later run.
    QCOMPARE(sim.counters(0).recordsAcknowledged, 0);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 0);

    // With the trigger dropped, the same command is run again; the kept record is now stored and
    // acknowledged once.
    QVERIFY(env.exec(linktest::dropRefuseTransSql(pg())));
    QCOMPARE(run(monitor, &out, &err), 0);
    QVERIFY2(!err.contains("not writable"), err.constData());
    QCOMPARE(sim.counters(0).recordsAcknowledged, 1);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 1);
}

void TestLinkVaskctl::monitorStopsCleanlyOnSignal()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(6);
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 15, 42));
    for (int i = 0; i < 3; ++i)
        QVERIFY(sim.inject(0, when.addSecs(i), u"000123"_s, i, 0x53).ok);

    QProcess p;
    // Started without --seconds, so monitor runs until it is terminated.
    p.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, env.dataDir().root(), u"monitor"_s});
    QVERIFY(p.waitForStarted());
    // Waits until the rack has had all three records acknowledged, which means they were stored,
    // before stopping the process.
    QTRY_VERIFY_WITH_TIMEOUT(sim.counters(0).recordsAcknowledged >= 3, 30000);
    // terminate() sends SIGTERM on Unix; the normal exit with code 0 below shows monitor handled
    // it and finished its output.
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QList<QStringList> lines = gridLines(p.readAllStandardOutput());
    // Four lines: the rack's S2 first, then the three 53 records.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.first().at(6), u"S2"_s);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s), 3);
}

void TestLinkVaskctl::monitorShowsRacksGoingDownTogetherOnce()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    constexpr int kRacks = 12;
    racksim::RackSim sim(9);
    for (int i = 0; i < kRacks; ++i)
        sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    QProcess p;
    p.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, env.dataDir().root(), u"monitor"_s});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    // readAllStandardOutput drains what it returns, so out keeps a running total across calls and
    // the counts only grow.
    auto count = [&](const char *code) {
        out += p.readAllStandardOutput();
        return int(out.count(QByteArray("\t") + code + "\t"));
    };
    // Each of the twelve racks reports S2 once after it is first polled.
    QTRY_COMPARE_WITH_TIMEOUT(count("S2"), kRacks, 30000);
    sim.stop(); // every rack at once
    // The longer time-out allows every rack's outage to be noticed and reported as S1.
    QTRY_COMPARE_WITH_TIMEOUT(count("S1"), kRacks, 120000);
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    // Once the process has finished, there is still exactly one S1 and one S2 per rack, on screen
    // and in TTrans.
    QCOMPARE(count("S1"), kRacks);
    QCOMPARE(count("S2"), kRacks);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = 'S1'"_s), kRacks);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = 'S2'"_s), kRacks);
}

void TestLinkVaskctl::journalOrderSurvivesARolledBackBatch()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalAppender out(env.db());
    auto row = [](const char *code, const char *decs, const char *slot) {
        JournalRow r;
        r.transDtNo = 1797149742;
        r.transDt = u"2026/12/13 08:15:42"_s;
        r.staffId = u"S0001"_s;
        r.staffName = u"Alice Doe"_s;
        r.cardNo = u"000123"_s;
        r.ctrlId = u"R1"_s;
        r.assetId = QLatin1String(slot);
        r.transCode = QLatin1String(code);
        r.transDecs = QLatin1String(decs);
        return r;
    };
    // The sequence lock is taken before any row is appended and followers are notified last; when
    // commit is false the transaction is left uncommitted, which is the rolled-back batch.
    auto store = [&](const QList<JournalRow> &rows, bool commit) {
        Transaction tx(env.db());
        QString error;
        bool ok = tx.isActive() && out.lockSequence(&error);
        for (const JournalRow &r : rows)
            ok = ok && out.append(r, &error);
        ok = ok && out.notifyFollowers(&error);
        return commit ? ok && tx.commit() : ok;
    };
    // A batch rolled back, a weapon taken, then the dead rows' space freed and reused.
    QVERIFY(store({row("51", "Slot Close", "05"), row("51", "Slot Close", "06"), row("51", "Slot Close", "07")},
                  false));
    QVERIFY(store({row("53", "Weapon Taken", "01")}, true));
    QString error;
    // SQLite's VACUUM takes no table name, while the PostgreSQL form names TTrans.
    QVERIFY2(env.exec(pg() ? u"VACUUM TTrans"_s : u"VACUUM"_s, &error), qPrintable(error));
    QVERIFY(store({row("54", "Weapon Placed", "01")}, true));

    QByteArray outNow, err;
    // out-now prints nothing, because slot 01 was taken and then placed back.
    QCOMPARE(run({u"--data-dir"_s, env.dataDir().root(), u"out-now"_s}, &outNow, &err), 0);
    QVERIFY2(outNow.isEmpty(), outNow.constData()); // returned: not out
    QByteArray listed;
    QCOMPARE(run({u"--data-dir"_s, env.dataDir().root(), u"query"_s, u"--from"_s, u"2026/12/13"_s, u"--to"_s,
                  u"2026/12/13"_s},
                 &listed, &err),
             0);
    const qsizetype taken = listed.indexOf("Weapon Taken");
    // Weapon Taken must be listed before Weapon Placed, even after VACUUM let the later row reuse
    // the space freed by the discarded batch.
    QVERIFY2(taken >= 0 && taken < listed.indexOf("Weapon Placed"), listed.constData());
    // Every committed row was given a TransSeq.
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransSeq IS NULL"_s), 0);
}

void TestLinkVaskctl::followPrintsEachCommittedRowOnceInOrder()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(8);
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    JournalAppender app(env.db());
    // Each marker is a row with card FFFFFF and an S code, committed in its own transaction and
    // announced to followers.
    auto marker = [&](const QString &code) {
        JournalRow r;
        r.transDtNo = 86400;
        r.transDt = u"1970/01/02 00:00:00"_s;
        r.cardNo = u"FFFFFF"_s;
        r.transCode = code;
        Transaction tx(env.db());
        return app.lockSequence() && app.append(r) && app.notifyFollowers() && tx.commit();
    };
    QVERIFY(marker(u"S4"_s)); // before any follower: seq 1
    const QString data = env.dataDir().root();
    QProcess all, fresh;
    // all starts from seq 1; fresh has no --from-seq and the checks below show it starts after the
    // rows that already exist.
    all.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, data, u"follow"_s, u"--from-seq"_s, u"1"_s});
    fresh.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, data, u"follow"_s});
    QVERIFY(all.waitForStarted() && fresh.waitForStarted());
    QByteArray allOut, freshOut;
    auto lines = [](const QByteArray &out) { return gridLines(out); };
    // Rows committed until the newcomer prints one: it is reading, and began after seq 1.
    QElapsedTimer waited;
    waited.start();
    // S5 markers keep being committed until fresh prints one, which proves it is reading; the loop
    // gives up after 30 seconds.
    while (!freshOut.contains("\tS5\t") && waited.elapsed() < 30000) {
        QVERIFY(marker(u"S5"_s));
        QTest::qWait(300);
        freshOut += fresh.readAllStandardOutput();
    }
    QVERIFY2(freshOut.contains("\tS5\t"), freshOut.constData());
    // The S4 marker was committed before fresh started, so fresh never prints it.
    QVERIFY2(!freshOut.contains("\tS4\t"), freshOut.constData());
    QSqlQuery q(env.db());
    QVERIFY(q.exec(u"SELECT MAX(TransSeq) FROM TTrans"_s) && q.next());
    // The highest seq after the marker loop, so every row above markers comes from the racks or
    // from monitor.
    const int markers = q.value(0).toInt();

    const QDateTime when(QDate(2026, 12, 13), QTime(8, 15, 42));
    for (int i = 0; i < 9; ++i) // one batch, so one poll in the monitor's time sees it whole
        QVERIFY(sim.inject(0, when.addSecs(i), u"000123"_s, i, i % 3 ? 0x53 : 0x73).ok);
    QByteArray monitorOut, err;
    QCOMPARE(run({u"--data-dir"_s, data, u"monitor"_s, u"--seconds"_s, u"6"_s}, &monitorOut, &err), 0);
    const QList<QStringList> monitored = gridLines(monitorOut);
    QVERIFY(q.exec(u"SELECT MAX(TransSeq) FROM TTrans"_s) && q.next());
    const QString newest = q.value(0).toString();
    // Adds any new output to the buffer and returns the first field of the last line, which is
    // that row's seq, or an empty string before anything has been printed.
    auto lastSeq = [&](QProcess *p, QByteArray *out) {
        const QList<QStringList> got = lines(*out += p->readAllStandardOutput());
        return got.isEmpty() ? QString() : got.constLast().constFirst();
    };
    QTRY_COMPARE_WITH_TIMEOUT(lastSeq(&all, &allOut), newest, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(lastSeq(&fresh, &freshOut), newest, 30000);
    all.terminate();
    fresh.terminate();
    QVERIFY(all.waitForFinished(30000) && fresh.waitForFinished(30000));
    QCOMPARE(all.exitCode(), 0);
    QCOMPARE(fresh.exitCode(), 0);

    // Every row once, in TransSeq order; the fresh follower from its start on.
    const QList<QStringList> followed = lines(allOut + all.readAllStandardOutput());
    // Lines number 1 to newest in a row, so the follower skipped no committed row and printed none
    // twice; a follow line has ten fields, the seq followed by the nine monitor fields.
    QCOMPARE(followed.size(), newest.toInt());
    for (int i = 0; i < followed.size(); ++i) {
        QCOMPARE(followed.at(i).size(), 10);
        QCOMPARE(followed.at(i).first(), QString::number(i + 1));
    }
    const QList<QStringList> fromStart = lines(freshOut + fresh.readAllStandardOutput());
    QVERIFY(!fromStart.isEmpty());
    // fresh's output must be the tail of all's, starting at the seq of its own first line.
    QCOMPARE(fromStart, followed.mid(fromStart.first().first().toInt() - 1));
    // What monitor showed is what follow printed, the racks' records in the same order.
    QStringList shown, stored;
    for (const QStringList &l : monitored)
        shown << l.mid(0, 8).join(u'|');
    // The markers are skipped and the seq field dropped, so each follow line lines up with the
    // first eight monitor fields.
    for (const QStringList &l : followed.mid(markers))
        stored << l.mid(1, 8).join(u'|');
    QCOMPARE(stored.size(), shown.size());
    // The S-code status rows are compared as a set; only the rack records are compared in order
    // below.
    QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()), QSet<QString>(shown.cbegin(), shown.cend()));
    // Keeps only the rows whose code (field 6) does not start with S, which are the records from
    // the racks.
    auto records = [](const QStringList &rows) {
        QStringList out;
        for (const QString &r : rows)
            if (!r.section(u'|', 6, 6).startsWith(u'S'))
                out << r;
        return out;
    };
    QCOMPARE(records(stored), records(shown));
    QCOMPARE(records(stored).size(), 9);
}

void TestLinkVaskctl::followMisuse()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The four cases are: a missing value, a value that is not a number, a negative number and an
    // unknown option. Each must exit with 2 and print the usage.
    for (const QStringList &args : {QStringList{u"--from-seq"_s}, QStringList{u"--from-seq"_s, u"x"_s},
                                    QStringList{u"--from-seq"_s, u"-1"_s}, QStringList{u"--poll"_s}}) {
        QByteArray err;
        QCOMPARE(run(QStringList{u"--data-dir"_s, env.dataDir().root(), u"follow"_s} + args, nullptr, &err), 2);
        QVERIFY2(err.contains("usage: follow [--from-seq N]"), err.constData());
    }
}

QTEST_GUILESS_MAIN(TestLinkVaskctl)
#include "tst_link_vaskctl.moc"
