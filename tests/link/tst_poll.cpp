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
// stopping; and the bridge that carries its calls to a UI thread.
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
    void unstoredBatchIsNotAcknowledged();
    void failingJournalStillRaisesTheAlarm();
    void batchSentAgainAfterRestartIsAcknowledged();
    void unreachableAddressCountsAsFailure_data();
    void unreachableAddressCountsAsFailure();

    void pollEnableFlagIsReadEachCycle();
    void busyRackMutexSkipsTheCycle();
    void stopDoesNotWaitForABusyUi();
    void stopEndsAPollInProgress();

    void bridgeRunsCallsOnUiThreadInOrder();
    void uiThreadWaitingForMutexServesTheHolder();
    void systemEventsWaitForABusyMainWindow();
    void stoppedBridgeRunsNothing();

private:
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

ExchangeTiming quick()
{
    return linktest::quickTiming(400, 600);
}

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
    explicit Console(IPollHost *useHost = nullptr)
    {
        db.start();
        common.setPollHost(useHost ? useHost : &host);
        common.setTiming(quick());
        common.setDescriptor(0, u"01R-North (north wall)"_s);
    }
    ~Console() { common.releaseThreadResources(); }

    test::TestEnv env;
    TdmDB db{env.dataDir()};
    TdmCommon common{db};
    RecordingHost host;
};

class RecordingSink : public IJournalSink
{
public:
    void addGridRow(const GridRow &row) override
    {
        codes << row[GridRow::Code];
        threads << QThread::currentThread();
    }
    void transactionHandOff(const HandOff &) override {}
    QStringList codes;
    QList<QThread *> threads;
};

GridRow rowWithCode(const QString &code)
{
    GridRow r;
    r[GridRow::Code] = code;
    return r;
}

const QByteArray kNothing = linktest::pollFrame({}, 999999);

} // namespace

void TestPoll::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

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
    QVERIFY(!s.failed());
    QCOMPARE(s.failures, quint16(0));
    for (int i = 1; i <= 9; ++i)
        QVERIFY(!s.failed());
    QVERIFY(s.failed());
}

void TestPoll::nextAck_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("expected");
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

void TestPoll::firstPollThenStopAndWait()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    const QByteArray r = record("20261213081542", "000123", "00", "53");
    peer.push(Step::reply(linktest::pollFrame({r, r, r}, 42)));
    peer.push(Step::reply(linktest::pollFrame({}, 42)));
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, c.host, 0, rackAt(peer));
    for (int i = 0; i < 3; ++i)
        t.pollOnce();
    QCOMPARE(sentAcks(peer), (QList<QByteArray>{"999999", "000042", "999999"}));
    QCOMPARE(peer.frames().at(0), frame::buildCommand("M0", "999999"));
    // "Controller Up" comes before the records of the reply that brought the rack up.
    QCOMPARE(c.host.codes(), (QStringList{u"S2"_s, u"53"_s, u"53"_s, u"53"_s}));
    QCOMPARE(c.host.rows().at(0)[GridRow::Rack], u"R-North"_s);
    QCOMPARE(c.env.count(u"TTrans"_s), 4);
    QCOMPARE(t.ackNumber(), 999999);
    QVERIFY(!t.isDown());
}

void TestPoll::tenFailuresWriteOneDown()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.push(Step::reply(kNothing));
    for (int i = 0; i < 11; ++i)
        peer.push(Step::close());
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, c.host, 0, rackAt(peer));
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
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = 'S1' AND CtrlId = 'R-North'"_s), 1);
}

void TestPoll::unstoredBatchIsNotAcknowledged()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    const QByteArray batch7 = linktest::pollFrame({record("20261213081542", "000123", "00", "53")}, 7);
    peer.push(Step::reply(kNothing));
    peer.push(Step::reply(batch7));
    peer.push(Step::reply(batch7)); // the rack keeps its batch until it is acknowledged
    peer.setFallback(Step::reply(linktest::pollFrame({}, 7)));
    ContThread t(c.common, c.host, 0, rackAt(peer));
    t.pollOnce();
    c.host.refuseLock = true; // the main window stays busy
    t.pollOnce();
    QCOMPARE(t.ackNumber(), 999999);
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s), 0);
    c.host.refuseLock = false;
    t.pollOnce();
    t.pollOnce();
    QCOMPARE(sentAcks(peer), (QList<QByteArray>{"999999", "999999", "999999", "000007"}));
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s), 1);
    QCOMPARE(c.host.codes(), (QStringList{u"S2"_s, u"53"_s}));
}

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
    ContThread t(c.common, c.host, 0, rackAt(peer));

    t.pollOnce();
    const QStringList alarm{u"row S2"_s, u"journal not writable"_s, u"row 73"_s, u"hand-off 73"_s};
    QCOMPARE(c.host.events(), alarm);
    QCOMPARE(c.host.handOffs().first(), (HandOff{0, u"03"_s, u"73"_s, QString()}));
    QCOMPARE(t.ackNumber(), 999999);
    t.pollOnce();
    QCOMPARE(c.host.events(), alarm); // sent again: not shown again

    QVERIFY(c.env.exec(linktest::dropRefuseTransSql(pg())));
    t.pollOnce();
    t.pollOnce();
    QCOMPARE(sentAcks(peer), (QList<QByteArray>{"999999", "999999", "999999", "000007"}));
    QCOMPARE(c.host.events(), alarm + QStringList{u"journal writable"_s});
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 1);
    QCOMPARE(c.env.count(u"TTrans"_s, u"WHERE TransCode = 'S2'"_s), 1);
}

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
        Console(const test::TestEnv &env, const PollPeer &peer) : db(env.dataDir())
        {
            db.start();
            common.setPollHost(&host);
            common.setTiming(quick());
            common.setDescriptor(0, u"01R-North (north wall)"_s);
            thread = std::make_unique<ContThread>(common, host, 0, rackAt(peer));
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
        first.common.releaseThreadResources();
    }
    Console second(env, peer);
    ContThread &t = *second.thread;
    RecordingHost &host = second.host;
    t.pollOnce();
    QCOMPARE(sentAcks(peer).last(), QByteArray("999999"));
    QCOMPARE(t.ackNumber(), 5);
    QCOMPARE(host.codes(), QStringList{u"S2"_s}); // no second row for the record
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

void TestPoll::unreachableAddressCountsAsFailure()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    Console c;
    RackRow rack;
    rack.name = u"R-North"_s;
    rack.ctrlIp = address;
    rack.ctrlPort = port;
    ContThread t(c.common, c.host, 0, rack);
    t.pollOnce();
    QCOMPARE(t.failureCount(), quint16(1));
}

void TestPoll::pollEnableFlagIsReadEachCycle()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, c.host, 0, rackAt(peer));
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

void TestPoll::busyRackMutexSkipsTheCycle()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.setFallback(Step::reply(kNothing));
    ContThread t(c.common, c.host, 0, rackAt(peer));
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

void TestPoll::stopDoesNotWaitForABusyUi()
{
    RecordingSink sink;
    std::timed_mutex mainWindow;
    UiBridge bridge(sink, mainWindow);
    Console c(&bridge);
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    PollPeer peer;
    peer.setFallback(Step::reply(linktest::pollFrame({record("20261213081542", "000123", "00", "53")}, 3)));
    {
        // Waiting in the hand-over: this thread serves nothing.
        ContThread idle(c.common, bridge, 0, rackAt(peer));
        idle.start();
        QThread::msleep(50);
        idle.stop();
        QVERIFY(idle.isFinished());
    }
    {
        // Waiting for a grid row to be shown, holding the main-window mutex.
        ContThread t(c.common, bridge, 0, rackAt(peer));
        t.setPollEnabled(true);
        t.start();
        QTRY_VERIFY(peer.connections() >= 1); // serves the hand-over until the poll went out
        QThread::msleep(100);
        t.stop();
        QVERIFY(t.isFinished());
        QVERIFY(mainWindow.try_lock());
        mainWindow.unlock();
    }
    bridge.stop();
}

void TestPoll::stopEndsAPollInProgress()
{
    Console c;
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    c.common.setTiming(linktest::quickTiming(60000, 60000)); // a silent rack holds the poll a minute
    PollPeer peer;
    ContThread t(c.common, c.host, 0, rackAt(peer));
    t.setPollEnabled(true);
    t.start();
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

void TestPoll::bridgeRunsCallsOnUiThreadInOrder()
{
    RecordingSink sink;
    std::timed_mutex mainWindow;
    UiBridge bridge(sink, mainWindow);
    std::atomic_bool done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            bridge.addGridRow(rowWithCode(QString::number(i)), {});
        done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << QString::number(i);
    QCOMPARE(sink.codes, expected);
    for (QThread *th : std::as_const(sink.threads))
        QCOMPARE(th, QThread::currentThread());
    bridge.addGridRow(rowWithCode(u"ui"_s), {}); // from the UI thread itself: at once
    QCOMPARE(sink.codes.last(), u"ui"_s);
}

void TestPoll::uiThreadWaitingForMutexServesTheHolder()
{
    RecordingSink sink;
    std::timed_mutex mainWindow;
    UiBridge bridge(sink, mainWindow);
    std::atomic_bool holding{false};
    std::thread poller([&] {
        if (!bridge.lockMainWindow(std::chrono::milliseconds(3000)))
            return;
        holding = true;
        bridge.addGridRow(rowWithCode(u"53"_s), {});
        bridge.unlockMainWindow();
    });
    while (!holding.load())
        QThread::msleep(1);
    // A system event of the UI thread: it gets the mutex once the poll thread's row is shown.
    const bool locked = bridge.lockMainWindow(std::chrono::milliseconds(3000));
    QVERIFY(locked);
    QCOMPARE(sink.codes, QStringList{u"53"_s});
    bridge.unlockMainWindow();
    poller.join();
}

void TestPoll::systemEventsWaitForABusyMainWindow()
{
    RecordingSink sink;
    std::timed_mutex mainWindow;
    UiBridge bridge(sink, mainWindow);
    Console c(&bridge);
    QVERIFY2(c.env.isValid(), qPrintable(c.env.error()));
    c.common.journal().setSystemEventWait(std::chrono::milliseconds(20));
    std::atomic_bool holding{false};
    std::atomic_bool release{false};
    std::thread holder([&] {
        mainWindow.lock();
        holding = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainWindow.unlock();
    });
    while (!holding.load())
        QThread::msleep(1);
    // Alarm acknowledgement, log-out, log-in while the mutex stays taken past the wait.
    for (const QString &code : {u"S3"_s, u"S5"_s, u"S4"_s})
        QCOMPARE(c.common.writeSystemEvent(-1, code), EventOutcome::Queued);
    QVERIFY(sink.codes.isEmpty());
    release = true;
    holder.join();
    // Retried on this thread's event loop once the mutex is free.
    QTRY_COMPARE_WITH_TIMEOUT(sink.codes, (QStringList{u"S3"_s, u"S5"_s, u"S4"_s}), 15000);
    QCOMPARE(c.env.count(u"TTrans"_s), 3);
    QCOMPARE(c.common.journal().queuedSystemEvents(), 0);
}

void TestPoll::stoppedBridgeRunsNothing()
{
    RecordingSink sink;
    std::timed_mutex mainWindow;
    UiBridge bridge(sink, mainWindow);
    bridge.stop();
    bool synced = true;
    std::thread worker([&] {
        synced = bridge.syncWithUi({});
        bridge.addGridRow(rowWithCode(u"53"_s), {});
    });
    worker.join();
    QVERIFY(!synced);
    QCoreApplication::processEvents();
    QVERIFY(sink.codes.isEmpty());
}

QTEST_GUILESS_MAIN(TestPoll)
#include "tst_poll.moc"
