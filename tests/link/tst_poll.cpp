/*
 * Exercises the console's poll thread against a scripted peer. Each pollOnce sends an
 * acknowledgement number in a frame, reads the reply, and hands rows to the host while the journal
 * stores them; link up is written as S2 and link down as S1. Early cases drive pollOnce by hand
 * and check the numbers sent, the rows shown and the rows stored, including a journal that refuses
 * inserts and a console restarted between store and acknowledgement. Later cases start the thread
 * to check the enable flag, the rack mutex and stopping. The last cases cover UiBridge, which
 * queues rows from any thread and runs them on the UI thread's event loop.
 */
#include "core/dmdb.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/uibridge.h"
#include "pollpeer.h"
#include "linktiming.h"
#include "recordinghost.h"
#include "refusetrigger.h"
#include "testenv.h"

#include <QtTest>

#include <memory>

#include <thread>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::PollPeer;
using linktest::record;
using linktest::RecordingHost;
using linktest::Step;

// The poll thread: acknowledgement, link state, the rack mutex, the poll-enable flag,
// stopping; and the bridge that carries its rows to a UI thread without waiting for it.
class TestPoll : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void linkStateFailures();
    void nextAck_data();
    void nextAck();

    void firstPollThenStopAndWait();
    void tenFailuresWriteOneDown();
    void failingJournalStillRaisesTheAlarm();
    void batchSentAgainAfterRestartIsAcknowledged();
    void unreachableAddressCountsAsFailure_data();
    void unreachableAddressCountsAsFailure();

    void pollEnableFlagIsReadEachCycle();
    void busyRackMutexSkipsTheCycle();
    void busyWindowHoldsNoRackBack();
    void stopEndsAPollInProgress();

    void bridgeRunsRowsOnUiThreadInOrder();
    void systemEventsAreStoredWhileTheWindowIsBusy();
    void stoppedBridgeRunsNothing();

private:
    // Selects the Postgres form of the refusing SQL.
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

// Short exchange timing, so failures and silent peers end quickly.
ExchangeTiming quick()
{
    return linktest::quickTiming(400, 600);
}

// Builds a rack row pointing at the peer's listening host and port.
RackRow rackAt(const PollPeer &peer)
{
    RackRow r;
    r.name = u"R-North"_s;
    r.desc = u"north wall"_s;
    r.type = 1;
    r.ctrlIp = peer.host();
    r.ctrlPort = peer.port();
    return r;
}

// Takes the six characters at offset 6 of a sent frame, where the acknowledgement number lies,
// e.g. "999999" in the frame buildCommand("M0", "999999") produces.
QByteArray sentData(const QByteArray &frame)
{
    return frame.mid(6, 6);
}

QList<QByteArray> sentAcks(const PollPeer &peer)
{
    QList<QByteArray> out;
    for (const QByteArray &f : peer.frames())
        out << sentData(f);
    return out;
}

// The console's side of one run: database module, communication module, a host.
struct Console
{
    // Members are built in declaration order (env, db, common, host), so db opens env's data
    // directory and common wraps db. A host passed in, such as a UiBridge, replaces the recorded
    // one.
    explicit Console(IPollHost *useHost = nullptr)
    {
        db.start();
        common.setPollHost(useHost ? useHost : &host);
        common.setTiming(quick());
        common.setDescriptor(0, u"01R-North (north wall)"_s);
    }
    // Releases the communication module's thread resources while db and env still exist.
    ~Console() { common.releaseThreadResources(); }
    // The link events are stored by the journal's own writer, a moment later.
    bool eventsStored() { return common.journal().waitForSystemEvents(std::chrono::seconds(30)); }

    test::TestEnv env;
    TdmDB db{env.dataDir()};
    TdmCommon common{db};
    RecordingHost host;
};

// Records each row's code and the thread it was added on, plus each hand-off's code, so tests can
// check both order and which thread ran them.
class RecordingSink : public IJournalSink
{
public:
    void addGridRow(const GridRow &row) override
    {
        codes << row[GridRow::Code];
        threads << QThread::currentThread();
    }
    void transactionHandOff(const HandOff &h) override { handOffs << h.codeField; }
    QStringList codes;
    QStringList handOffs;
    QList<QThread *> threads;
};

GridRow rowWithCode(const QString &code)
{
    GridRow r;
    r[GridRow::Code] = code;
    return r;
}

// An empty reply with batch 999999, the number meaning nothing to acknowledge. It serves as the
// peer's fallback reply.
const QByteArray kNothing = linktest::pollFrame({}, 999999);

} // namespace

void TestPoll::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

// succeeded() reports true only when it brings a down link up. failed() reports true when the
// count reaches ten, as on the tenth of thirty failures. A success resets the count to 0.
void TestPoll::linkStateFailures()
{
    PollLinkState s;
    QVERIFY(s.down);
    QVERIFY(s.succeeded()); // the first good poll brings the rack up
    QVERIFY(!s.succeeded());
    for (int i = 1; i <= 9; ++i)
        QVERIFY(!s.failed());
    QVERIFY(s.failed()); // the tenth
    QVERIFY(s.down);
    for (int i = 11; i <= 30; ++i)
        QVERIFY(!s.failed());
    QCOMPARE(s.failures, quint16(30));
    QVERIFY(s.succeeded());
    QCOMPARE(s.failures, quint16(0));

    // Sixteen bits: the count wraps and reaches ten again.
    s.failures = 65535;
    // 65535 plus one wraps to 0 and reports nothing. Nine more failures reach 9, and the next,
    // reaching 10, reports down again.
    QVERIFY(!s.failed());
    QCOMPARE(s.failures, quint16(0));
    for (int i = 1; i <= 9; ++i)
        QVERIFY(!s.failed());
    QVERIFY(s.failed());
}

// nextAck chooses the number to send next. A reply whose records are stored now, or were stored
// before, is acknowledged by its batch number. Anything else gives 999999: an empty reply echoing
// 42, a batch equal to the number just sent, a batch not stored, or a count or batch that is not a
// number.
void TestPoll::nextAck_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("expected");
    // One record: date and time, card, slot and transaction code.
    const QByteArray r = record("20261213081542", "000123", "00", "53");
    auto text = [](const QByteArray &body) { return linktest::replyText(body); };
    const int stored = int(BatchOutcome::Stored);
    QTest::newRow("count 0, echo of the number sent")
        << text(linktest::pollBody(0, {}, 42)) << 42 << stored << 999999;
    QTest::newRow("count 0, nothing to acknowledge")
        << text(linktest::pollBody(0, {}, 999999)) << 999999 << stored << 999999;
    QTest::newRow("count 3, batch 42")
        << text(linktest::pollBody(3, {r, r, r}, 42)) << 999999 << stored << 42;
    QTest::newRow("count 3, batch 42 known already")
        << text(linktest::pollBody(3, {r, r, r}, 42)) << 999999 << int(BatchOutcome::AlreadyStored) << 42;
    QTest::newRow("count 3, batch 42 not stored")
        << text(linktest::pollBody(3, {r, r, r}, 42)) << 999999 << int(BatchOutcome::NotStored) << 999999;
    QTest::newRow("count 1, the number just sent")
        << text(linktest::pollBody(1, {r}, 42)) << 42 << stored << 999999;
    QTest::newRow("count not a number") << text("0000x000042") << 999999 << stored << 999999;
    QTest::newRow("batch not a number")
        << text(QByteArray("00001") + r + "0x0042") << 999999 << stored << 999999;
}

void TestPoll::nextAck()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, sent);
    QFETCH(int, outcome);
    QFETCH(int, expected);
    QCOMPARE(PollLinkState::nextAck(journal::readPollHeader(reply), sent, BatchOutcome(outcome)), expected);
}

// The first poll sends 999999 and gets batch 42 with three records. The second acknowledges with
// 000042 and gets an empty reply, so the third sends 999999 again. Four rows are stored: S2 and
// the three records.
void TestPoll::firstPollThenStopAndWait()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    const QByteArray r = record("20261213081542", "000123", "00", "53");
    peer.push(Step::reply(linktest::pollFrame({r, r, r}, 42)));
    peer.push(Step::reply(linktest::pollFrame({}, 42)));
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, 0, rackAt(peer));
    for (int i = 0; i < 3; ++i)
        t.pollOnce();
    QCOMPARE(sentAcks(peer), (QList<QByteArray>{"999999", "000042", "999999"}));
    QCOMPARE(peer.frames().at(0), frame::buildCommand("M0", "999999"));
    // "Controller Up" comes before the records of the reply that brought the rack up.
    QCOMPARE(c.host.codes(), (QStringList{u"S2"_s, u"53"_s, u"53"_s, u"53"_s}));
    QCOMPARE(c.host.rows().at(0)[GridRow::Rack], u"R-North"_s);
    QVERIFY(c.eventsStored());
    QCOMPARE(c.env.count(u"TTrans"_s), 4);
    // ackNumber is the number the next poll will send.
    QCOMPARE(t.ackNumber(), 999999);
    QVERIFY(!t.isDown());
}

// One good reply brings the rack up, then eleven closed connections follow. The rack is down from
// the tenth on, with a single S1 written. The next good reply writes S2 and clears the count.
void TestPoll::tenFailuresWriteOneDown()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.push(Step::reply(kNothing));
    for (int i = 0; i < 11; ++i)
        peer.push(Step::close());
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, 0, rackAt(peer));
    t.pollOnce();
    QCOMPARE(c.host.codes(), QStringList{u"S2"_s});
    for (int i = 1; i <= 11; ++i) {
        t.pollOnce();
        QCOMPARE(t.isDown(), i >= 10);
    }
    QCOMPARE(t.failureCount(), quint16(11));
    QCOMPARE(c.host.codes(), (QStringList{u"S2"_s, u"S1"_s}));
    t.pollOnce();
    QCOMPARE(c.host.codes(), (QStringList{u"S2"_s, u"S1"_s, u"S2"_s}));
    QCOMPARE(t.failureCount(), quint16(0));
    QVERIFY(c.eventsStored());
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = 'S1' AND CtrlId = 'R-North'"_s), 1);
}

// A trigger makes every TTrans insert fail. The rows of batch 7 are shown and handed off at once,
// but 999999 is sent back while they are unstored, so the rack sends the batch again, and the
// repeats are not shown. Once the trigger goes, the third poll stores the record and the fourth
// acknowledges 000007. The S2 queued meanwhile is stored once too.
void TestPoll::failingJournalStillRaisesTheAlarm()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    for (const QString &sql : linktest::refuseTransSql(pg(), u"true"_s)) {
        QString error;
        QVERIFY2(c.env.exec(sql, &error), qPrintable(error));
    }
    PollPeer peer;
    const QByteArray batch7 = linktest::pollFrame({record("20261213081542", "000123", "03", "73")}, 7);
    for (int i = 0; i < 3; ++i)
        peer.push(Step::reply(batch7)); // the rack keeps its batch until it is acknowledged
    peer.setFallback(Step::reply(linktest::pollFrame({}, 7)));
    ContThread t(c.common, 0, rackAt(peer));

    t.pollOnce();
    // Shown at once, before the store that fails.
    const QStringList alarm{u"row S2"_s, u"row 73"_s, u"hand-off 73"_s};
    QCOMPARE(c.host.shown(), alarm);
    // The writability change arrives after pollOnce returns, hence the retrying compare.
    QTRY_COMPARE(c.host.writability(), QStringList{u"journal not writable"_s});
    QCOMPARE(c.host.handOffs().first(), (HandOff{0, u"03"_s, u"73"_s, QString()}));
    QCOMPARE(t.ackNumber(), 999999);
    t.pollOnce();
    QCOMPARE(c.host.shown(), alarm); // sent again: not shown again

    QVERIFY(c.env.exec(linktest::dropRefuseTransSql(pg())));
    t.pollOnce();
    t.pollOnce();
    QCOMPARE(sentAcks(peer), (QList<QByteArray>{"999999", "999999", "999999", "000007"}));
    QVERIFY(c.eventsStored());
    QCOMPARE(c.host.shown(), alarm);
    QCOMPARE(c.host.writability(), (QStringList{u"journal not writable"_s, u"journal writable"_s}));
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 1);
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = 'S2'"_s), 1);
}

// The first console stores batch 5 and is torn down before any poll sends 000005. The second
// starts at 999999 and gets batch 5 again. It finds the batch already stored, shows no row for it,
// and acknowledges it next. Both runs share env, so they use one database.
void TestPoll::batchSentAgainAfterRestartIsAcknowledged()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    PollPeer peer;
    const QByteArray batch5 = linktest::pollFrame({record("20261213081542", "000123", "00", "54")}, 5);
    peer.setFallback(Step::reply(batch5));
    // One run of the console against the peer, polled by hand.
    struct Console
    {
        // Unlike the Console above, this one uses an env from outside and creates the poll thread
        // itself.
        Console(const test::TestEnv &env, const PollPeer &peer) : db(env.dataDir())
        {
            db.start();
            common.setPollHost(&host);
            common.setTiming(quick());
            common.setDescriptor(0, u"01R-North (north wall)"_s);
            thread = std::make_unique<ContThread>(common, 0, rackAt(peer));
        }
        TdmDB db;
        TdmCommon common{db};
        RecordingHost host;
        std::unique_ptr<ContThread> thread;
    };
    {
        // Stored, then the console goes before the next poll could acknowledge it.
        Console first(env, peer);
        first.thread->pollOnce();
        QCOMPARE(first.thread->ackNumber(), 5);
        // Released before first's members are destroyed at the closing brace.
        first.common.releaseThreadResources();
    }
    Console second(env, peer);
    ContThread &t = *second.thread;
    RecordingHost &host = second.host;
    t.pollOnce();
    QCOMPARE(sentAcks(peer).last(), QByteArray("999999"));
    QCOMPARE(t.ackNumber(), 5);
    QCOMPARE(host.codes(), QStringList{u"S2"_s}); // no second row for the record
    QVERIFY(second.common.journal().waitForSystemEvents(std::chrono::seconds(30)));
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '54'"_s), 1);
    second.common.releaseThreadResources();
}

void TestPoll::unreachableAddressCountsAsFailure_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("port out of range") << u"127.0.0.1"_s << 70000;
    QTest::newRow("host name that does not resolve") << u"rack.invalid"_s << 4001;
}

// A port past 65535 or a host name that does not resolve must count as exactly one failed poll.
void TestPoll::unreachableAddressCountsAsFailure()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    Console c;
    RackRow rack;
    rack.name = u"R-North"_s;
    rack.ctrlIp = address;
    rack.ctrlPort = port;
    ContThread t(c.common, 0, rack);
    t.pollOnce();
    QCOMPARE(t.failureCount(), quint16(1));
}

// While polling is disabled, cycles run without connecting. After disabling, two more cycles let a
// poll already under way finish; from then on the connection count must stay fixed over three more
// cycles.
void TestPoll::pollEnableFlagIsReadEachCycle()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, 0, rackAt(peer));
    t.start();
    QTRY_VERIFY(t.cycles() >= 3);
    QCOMPARE(peer.connections(), 0);

    t.setPollEnabled(true);
    QTRY_VERIFY(peer.connections() >= 2);
    t.setPollEnabled(false);
    const quint64 at = t.cycles();
    QTRY_VERIFY(t.cycles() >= at + 2); // a poll under way has finished
    const int polls = peer.connections();
    const quint64 later = t.cycles();
    QTRY_VERIFY(t.cycles() >= later + 3);
    QCOMPARE(peer.connections(), polls);
    QVERIFY(!t.isDown()); // disabling leaves the link state alone
    t.stop();
    QVERIFY(t.isFinished());
}

// With the rack mutex held elsewhere, a cycle passes without connecting and without counting a
// failure. Polling resumes once the mutex is free. The 15 s timeout allows for the first cycle.
void TestPoll::busyRackMutexSkipsTheCycle()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, 0, rackAt(peer));
    t.rackMutex().lock(); // a send run that takes its time
    t.setPollEnabled(true);
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(t.cycles() >= 1, 15000);
    QCOMPARE(peer.connections(), 0);
    QCOMPARE(t.failureCount(), quint16(0));
    t.rackMutex().unlock();
    QTRY_VERIFY(peer.connections() >= 1);
    t.stop();
}

// The test thread busy-waits in msleep and runs no event loop while the thread polls three batches
// through a UiBridge, so polling must not wait for the window. Once acknowledgement 000003 has
// gone out, all three batches are stored and four rows wait in the bridge: S2 and three records.
// QTRY_COMPARE's event processing then delivers them in order.
void TestPoll::busyWindowHoldsNoRackBack()
{
    RecordingSink sink;
    UiBridge bridge(sink);
    Console c(&bridge);
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    for (int batch = 1; batch <= 3; ++batch)
        peer.push(Step::reply(linktest::pollFrame(
            {record("20261213081542", "000123", "00", batch == 2 ? "73" : "53")}, batch)));
    peer.setFallback(Step::reply(kNothing));
    // This (the UI) thread runs no event loop meanwhile: it is busy.
    ContThread t(c.common, 0, rackAt(peer));
    t.setPollEnabled(true);
    t.start();
    QElapsedTimer waited;
    waited.start();
    // The 30 s limit keeps a stuck thread from hanging the test.
    while (sentAcks(peer).count("000003") == 0 && waited.elapsed() < 30000)
        QThread::msleep(10);
    t.stop();
    QVERIFY(t.isFinished());
    // Every batch stored and acknowledged while the window showed nothing.
    QVERIFY(sentAcks(peer).contains("000003"));
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode IN ('53', '73')"_s), 3);
    QVERIFY(sink.codes.isEmpty());
    QCOMPARE(bridge.pending(), 4);
    // Back in its loop, the window shows them in order, each once.
    QTRY_COMPARE(sink.codes, (QStringList{u"S2"_s, u"53"_s, u"73"_s, u"53"_s}));
    QCOMPARE(sink.handOffs, (QStringList{u"53"_s, u"73"_s, u"53"_s}));
    bridge.stop();
}

// The peer never replies and the timeout is one minute. stop must cut the poll short within 10 s,
// count no failure and leave the rack mutex unlocked.
void TestPoll::stopEndsAPollInProgress()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    c.common.setTiming(linktest::quickTiming(60000, 60000)); // a silent rack holds the poll a minute
    PollPeer peer;
    ContThread t(c.common, 0, rackAt(peer));
    t.setPollEnabled(true);
    t.start();
    // Waits until the poll request has been sent, so stop lands mid-poll.
    QTRY_COMPARE(peer.frames().size(), 1);
    QElapsedTimer took;
    took.start();
    t.stop();
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed()))); // generous
    QVERIFY(t.isFinished());
    QCOMPARE(t.failureCount(), quint16(0)); // a poll cut short says nothing about the rack
    QVERIFY(t.rackMutex().try_lock());
    t.rackMutex().unlock();
}

// publish returns without waiting for the UI thread. The alarm hook runs at publish time for the
// row carrying a hand-off, so it has fired once before the sink sees any row. The 21 rows then
// arrive in order, all on this thread.
void TestPoll::bridgeRunsRowsOnUiThreadInOrder()
{
    RecordingSink sink;
    UiBridge bridge(sink);
    std::atomic_int alarms{0};
    bridge.setAlarmHook([&] { ++alarms; });
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            bridge.publish({LiveRow{rowWithCode(QString::number(i)), std::nullopt}});
        bridge.publish({LiveRow{rowWithCode(u"73"_s), HandOff{0, u"00"_s, u"73"_s, QString()}}});
    });
    worker.join();
    // Published without waiting; the alarm known before the window runs anything.
    QCOMPARE(alarms.load(), 1);
    QVERIFY(sink.codes.isEmpty());
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QString::number(i);
    expected << u"73"_s;
    QTRY_COMPARE(sink.codes, expected);
    QCOMPARE(sink.handOffs, QStringList{u"73"_s});
    for (QThread *th : std::as_const(sink.threads))
        QCOMPARE(th, QThread::currentThread());
}

// writeSystemEvent queues S3, S5 and S4 while the trigger refuses them and the window runs no
// loop, so the wait times out after 1.5 s with them unstored. After the trigger goes they are
// retried and stored. The sink receives them later in the same order, and the queue ends empty.
void TestPoll::systemEventsAreStoredWhileTheWindowIsBusy()
{
    RecordingSink sink;
    UiBridge bridge(sink);
    Console c(&bridge);
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    for (const QString &sql : linktest::refuseTransSql(pg(), u"true"_s)) {
        QString error;
        QVERIFY2(c.env.exec(sql, &error), qPrintable(error));
    }
    // Alarm acknowledgement, log-out, log-in while the window runs no loop, and the
    // database refuses them at first: retried off the window's thread all the same.
    for (const QString &code : {u"S3"_s, u"S5"_s, u"S4"_s})
        c.common.writeSystemEvent(-1, code);
    QVERIFY(!c.common.journal().waitForSystemEvents(std::chrono::milliseconds(1500)));
    QVERIFY(c.env.exec(linktest::dropRefuseTransSql(pg())));
    QVERIFY(c.eventsStored());
    QCOMPARE(c.env.count(u"TTrans"_s), 3);
    QVERIFY(sink.codes.isEmpty());
    QTRY_COMPARE(sink.codes, (QStringList{u"S3"_s, u"S5"_s, u"S4"_s}));
    QCOMPARE(c.common.journal().queuedSystemEvents(), 0);
}

// Rows published after stop are dropped, not queued: nothing is pending and nothing runs, even
// after events are processed.
void TestPoll::stoppedBridgeRunsNothing()
{
    RecordingSink sink;
    UiBridge bridge(sink);
    bridge.stop();
    std::thread worker([&] { bridge.publish({LiveRow{rowWithCode(u"53"_s), std::nullopt}}); });
    worker.join();
    QCoreApplication::processEvents();
    QVERIFY(sink.codes.isEmpty());
    QCOMPARE(bridge.pending(), 0);
}

QTEST_GUILESS_MAIN(TestPoll)
#include "tst_poll.moc"
