/*
 * Runs vaskctl as separate processes against simulated racks and a test database to check the
 * poller role: one monitor polls, a second waits in standby and takes over when the first is
 * killed, send goes through the polling monitor when one exists, and only the poller runs the
 * daily jobs. Running wraps a QProcess and keeps everything the child printed; Armoury pairs a
 * test environment with a seeded rack simulator whose racks it registers in the database. The
 * checks read the children's stderr lines, the simulator's counters and command logs, and the
 * TTrans and TCommand tables.
 */
#include "core/tables.h"
#include "link/armoury.h"
#include "link/commands.h"
#include "racksim.h"
#include "sampleentries.h"
#include "simracks.h"
#include "testenv.h"
#include "vaskctlrun.h"

#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;

// The headless poller: one vaskctl monitor polls, a second stands by and takes over when
// the first is killed; vaskctl send goes through the one that polls.
class TestPollerVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void standbyTakesOverWithNothingLostOrTwice();
    void sendGoesThroughThePoller_data();
    void sendGoesThroughThePoller();
    void entryOfAKilledPollerFailsAndTheQueuedOnesResume();
    void onlyThePollerRunsTheDailyJobs();
};

namespace {

// A program that runs until it is stopped; what it printed is kept.
struct Running
{
    explicit Running(const QStringList &args)
    {
        p.start(QStringLiteral(VASKCTL_PATH), args);
        p.waitForStarted();
    }
    // A child still running when the wrapper goes out of scope is killed and reaped, so no process
    // outlives its test.
    ~Running()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(30000);
        }
    }
    // readAllStandardError drains the pipe, so text is accumulated and each call returns
    // everything printed so far.
    QByteArray err()
    {
        errText += p.readAllStandardError();
        return errText;
    }
    QByteArray out()
    {
        outText += p.readAllStandardOutput();
        return outText;
    }
    // Built from this machine's host and the child's process id, in the form the monitors print
    // after "standby: poller is".
    QString id() const { return armoury::ProgramId{armoury::ProgramId::self().host, p.processId()}.text(); }
    // Returns -1 when the child does not finish within 60 s or does not exit normally; remaining
    // output is read before the exit code is returned.
    int stop()
    {
        p.terminate();
        if (!p.waitForFinished(60000))
            return -1;
        err();
        out();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QProcess p;
    QByteArray errText, outText;
};

struct Armoury
{
    // Two racks unless told otherwise; the seed goes to the simulator.
    explicit Armoury(quint32 seed, int racks = 2) : sim(seed)
    {
        for (int i = 0; i < racks; ++i)
            sim.addRack();
    }
    // False if the environment is invalid, the simulator fails to start, or its racks cannot be
    // registered in the database.
    bool start()
    {
        if (!env.isValid() || !sim.start().ok || !test::registerSimRacks(env.db(), sim))
            return false;
        linktest::setLinkSettings(env, 0, 3);
        return true;
    }
    // Every command line starts with --data-dir pointing at the test environment's data directory.
    QStringList args(const QStringList &command) const
    {
        return QStringList{u"--data-dir"_s, env.dataDir().root()} + command;
    }
    // Each logged command as its code followed by its data, in the order the rack received them.
    QStringList received(int rack) const
    {
        QStringList out;
        for (const racksim::LogEntry &e : sim.commandLog(rack))
            out << e.code + e.data;
        return out;
    }

    test::TestEnv env;
    racksim::RackSim sim;
};

} // namespace

void TestPollerVaskctl::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestPollerVaskctl::standbyTakesOverWithNothingLostOrTwice()
{
    Armoury a(31);
    QVERIFY(a.start());
    // The follower starts at sequence 1 before any monitor, so it must print every TTrans row ever
    // stored.
    Running follow(a.args({u"follow"_s, u"--from-seq"_s, u"1"_s}));
    Running first(a.args({u"monitor"_s}));
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("poller: polling"), first.err().constData(), 60000);
    Running second(a.args({u"monitor"_s}));
    const QByteArray standby = "standby: poller is " + first.id().toUtf8() + "\n";
    QTRY_VERIFY2_WITH_TIMEOUT(second.err().contains(standby), second.err().constData(), 60000);
    // The standby must not print any poller line while the first monitor is alive.
    QVERIFY2(!second.err().contains("poller:"), second.err().constData());

    // Records arrive before, during and after the take-over.
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 0));
    // Records alternate between racks 0 and 1 and are one second apart, so every TransDT differs
    // and COUNT(DISTINCT TransDT) can detect a duplicate; code 0x53 is the one queried later as
    // '53'.
    int injected = 0;
    auto inject = [&](int n) {
        for (int i = 0; i < n; ++i, ++injected)
            if (!a.sim.inject(injected % 2, when.addSecs(injected), u"000123"_s, injected % 20, 0x53).ok)
                return false;
        return true;
    };
    QVERIFY(inject(20));
    // At least 6 records are acknowledged by the first poller before more arrive, so some are
    // stored before the kill.
    QTRY_VERIFY_WITH_TIMEOUT(a.sim.counters(0).recordsAcknowledged + a.sim.counters(1).recordsAcknowledged >= 6,
                             30000);
    QVERIFY(inject(20));
    // SIGKILL gives the first poller no chance to shut down; the next 20 records arrive while
    // nobody polls.
    first.p.kill(); // kill -9
    QVERIFY(first.p.waitForFinished(30000));
    QVERIFY(inject(20));
    QTRY_VERIFY2_WITH_TIMEOUT(second.err().contains("poller: taking over\n"), second.err().constData(), 60000);
    QVERIFY(inject(20));
    // All 80 injected records must end up acknowledged by the racks.
    QTRY_COMPARE_WITH_TIMEOUT(a.sim.counters(0).recordsAcknowledged + a.sim.counters(1).recordsAcknowledged,
                              qint64(injected), 60000);
    QCOMPARE(second.stop(), 0);

    // Each record stored once.
    QSqlQuery q(a.env.db());
    // Equal total and distinct counts, both 80, mean nothing is missing or stored twice.
    QVERIFY(q.exec(u"SELECT COUNT(*), COUNT(DISTINCT TransDT) FROM TTrans WHERE TransCode = '53'"_s) && q.next());
    QCOMPARE(q.value(0).toInt(), injected);
    QCOMPARE(q.value(1).toInt(), injected);
    // The follower printed every row once, in TransSeq order, across the take-over.
    QVERIFY(q.exec(u"SELECT MAX(TransSeq), COUNT(*) FROM TTrans"_s) && q.next());
    const QString newest = q.value(0).toString();
    QCOMPARE(q.value(0).toInt(), q.value(1).toInt());
    // Waits until the follower's last printed line is the newest row, since it may lag behind the
    // database.
    QTRY_VERIFY_WITH_TIMEOUT(!linktest::gridLines(follow.out()).isEmpty() &&
                                 linktest::gridLines(follow.out()).constLast().constFirst() == newest,
                             30000);
    const QList<QStringList> followed = linktest::gridLines(follow.out());
    QCOMPARE(followed.size(), newest.toInt());
    // The follower's lines must be numbered 1, 2, 3 and so on with no gap or repeat across the
    // take-over.
    for (int i = 0; i < followed.size(); ++i)
        QCOMPARE(followed.at(i).constFirst(), QString::number(i + 1));
}

void TestPollerVaskctl::sendGoesThroughThePoller_data()
{
    QTest::addColumn<bool>("poller");
    QTest::addColumn<char>("status"); // the rack's answer; 0: as it should
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("through the poller") << true << char(0) << 0 << QString();
    // A forced status X makes vaskctl exit 1 and print one line ending with the refusal text.
    QTest::newRow("through the poller, refused") << true << 'X' << 1 << u" - Card 5 - refused by the rack (status X)"_s;
    QTest::newRow("no poller: sent by itself") << false << char(0) << 0 << QString();
}

void TestPollerVaskctl::sendGoesThroughThePoller()
{
    QFETCH(bool, poller);
    QFETCH(char, status);
    QFETCH(int, exitCode);
    QFETCH(QString, lineEnd);
    Armoury a(32);
    QVERIFY(a.start());
    std::unique_ptr<Running> monitor;
    if (poller) {
        monitor = std::make_unique<Running>(a.args({u"monitor"_s}));
        QTRY_VERIFY2_WITH_TIMEOUT(monitor->err().contains("poller: polling"), monitor->err().constData(), 60000);
    }
    // Rack index 1 in the simulator is the one registered as R2, which also receives the entry
    // below.
    if (status)
        QVERIFY(a.sim.setStatusOverride(1, status).ok);
    const QString entry = test::cardEntry(u"000005"_s);
    const linktest::CtlRun run = linktest::runVaskctl(
        a.args({u"send"_s, u"--rack"_s, u"R2"_s, u"--entry"_s, entry, u"--caption"_s, u"Card 5"_s}));
    QCOMPARE(run.exitCode, exitCode);
    // Without a monitor the expected text has an empty id and must not appear at all.
    const QByteArray through = "vaskctl send: the poller " + (monitor ? monitor->id().toUtf8() : QByteArray()) +
                               " sends the entries\n";
    QCOMPARE(run.err.contains(through), poller);
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    if (lineEnd.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).endsWith(lineEnd), qPrintable(lines.at(0)));
    }
    // The entry reaches R2 exactly once even when refused, and the other rack receives nothing.
    QCOMPARE(a.received(0), QStringList());
    QCOMPARE(a.received(1), QStringList{test::entryCode(entry)});
    // A TCommand row exists only when the send went through the poller.
    QCOMPARE(a.env.count(u"TCommand"_s), poller ? 1 : 0);
    if (monitor)
        QCOMPARE(monitor->stop(), 0);
}

void TestPollerVaskctl::entryOfAKilledPollerFailsAndTheQueuedOnesResume()
{
    // One rack only, so R1 is simulator rack 0.
    Armoury a(33, 1);
    QVERIFY(a.start());
    linktest::setLinkSettings(a.env, 0, 10); // a long send, so the poller dies in the middle of it
    Running first(a.args({u"monitor"_s}));
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("poller: polling"), first.err().constData(), 60000);
    Running second(a.args({u"monitor"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(second.err().contains("standby: poller is "), 60000);

    // The rack stops answering, so the first entry is still being sent when its poller dies.
    QVERIFY(a.sim.setFault(0, {racksim::FaultKind::Silent}));
    const QString cut = test::cardEntry(u"000001"_s), next = test::cardEntry(u"000002"_s);
    Running send(a.args({u"send"_s, u"--rack"_s, u"R1"_s, u"--entry"_s, cut, u"--caption"_s, u"Card 1"_s,
                         u"--entry"_s, next, u"--caption"_s, u"Card 2"_s}));
    // Waits until exactly one command is in state 'sending', so the kill lands while the first
    // entry is in flight.
    QTRY_COMPARE_WITH_TIMEOUT(a.env.count(u"TCommand"_s, u"WHERE State = 'sending'"_s), 1, 60000);
    first.p.kill();
    QVERIFY(first.p.waitForFinished(30000));
    // The rack answers again before the standby takes over, so the queued second entry can go
    // through.
    QVERIFY(a.sim.setFault(0, {racksim::FaultKind::None}));
    QTRY_VERIFY2_WITH_TIMEOUT(second.err().contains("poller: taking over\n"), second.err().constData(), 60000);

    QVERIFY(send.p.waitForFinished(120000));
    // Exit code 1 because the first entry's outcome is unknown, though the second one succeeded.
    QCOMPARE(send.p.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(send.out()).split(u'\n', Qt::SkipEmptyParts);
    // Only the interrupted entry prints a line; a successful entry prints none, as in
    // sendGoesThroughThePoller.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).endsWith(u" - Card 1 - the poller stopped while sending it: it may or may not have "
                                  "reached the rack"_s),
             qPrintable(lines.at(0)));
    // The second entry must reach the rack exactly once and be the only command marked 'sent'.
    QCOMPARE(a.received(0).count(test::entryCode(next)), 1);
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE State = 'sent'"_s), 1);
    QCOMPARE(second.stop(), 0);
}

void TestPollerVaskctl::onlyThePollerRunsTheDailyJobs()
{
    Armoury a(33);
    QVERIFY(a.start());
    QString error;
    QVERIFY2(a.env.insert("TTimeZone", {{"TzId", 3}, {"TzDesc", u"day"_s}}, &error), qPrintable(error));
    // Written in the same yyyy/MM/dd hh:mm:ss text form the tables use elsewhere.
    const QString recent = QDateTime::currentDateTime().addDays(-2).toString(u"yyyy/MM/dd hh:mm:ss"_s);
    QVERIFY2(a.env.insert("TAccSent", {{"CtrlName", u"R1"_s}, {"SentDT", recent}}, &error), qPrintable(error));
    // The programs started here run them; the test's own environment keeps them off elsewhere.
    const QByteArray before = qgetenv("VASK_DAILY_JOBS");
    qputenv("VASK_DAILY_JOBS", "1");
    Running first(a.args({u"monitor"_s}));
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("poller: polling"), first.err().constData(), 60000);
    Running second(a.args({u"monitor"_s}));
    qputenv("VASK_DAILY_JOBS", before);
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("daily jobs: qual lapse:"), first.err().constData(), 60000);
    // Two clock syncs and one access renewal are expected from the poller.
    QVERIFY2(first.err().contains("vaskctl monitor: daily jobs: clock sync: 2 sent, 0 failed\n"), first.err().constData());
    QVERIFY2(first.err().contains("vaskctl monitor: daily jobs: access renewal: 1 sent, 0 failed\n"),
             first.err().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(second.err().contains("standby: poller is"), second.err().constData(), 60000);
    // The standby has the same setting but must not run any daily job.
    QVERIFY2(!second.err().contains("daily jobs"), second.err().constData());
    const auto codes = [&a](int rack) {
        QStringList out;
        for (const racksim::LogEntry &e : a.sim.commandLog(rack))
            out << e.code;
        return out;
    };
    // Both racks receive code 00 and only the second also receives 40, one entry per job counted
    // above.
    QCOMPARE(codes(0), QStringList{u"00"_s});
    QCOMPARE(codes(1), (QStringList{u"00"_s, u"40"_s}));
    QCOMPARE(first.stop(), 0);
}

QTEST_GUILESS_MAIN(TestPollerVaskctl)
#include "tst_poller_vaskctl.moc"
