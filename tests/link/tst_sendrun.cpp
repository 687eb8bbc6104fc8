/*
 * Tests the run that sends queued entries to racks: which racks each entry reaches, in what order,
 * how rack answers turn into failure lines, and how progress, finishing and stopping are reported.
 * Most tests drive SendRun with FakeRacks, an in-memory exchanger that records every call and
 * answers with a status per rack. The wire tests instead use frameExchanger against CommandPeer
 * controllers listening on loopback. A run is built over a FailureList, fed entries with addEntry,
 * and then executed once, either inline with run() or on a worker with start() and wait().
 */
#include "commandpeer.h"
#include "link/commands.h"
#include "link/failurelist.h"
#include "link/sendrun.h"

#include <QDir>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <array>

using namespace vask;

namespace {

// One exchange seen by the fake: the rack's index and the code and data the run split the entry
// into.
struct Call
{
    int rack;
    QByteArray code;
    QByteArray data;
};

// Racks 0..n-1 at 127.0.0.11.., each answering with a status character of its own.
class FakeRacks
{
public:
    // Count must not exceed the 16 mutexes in m_mutexes, since each target takes the address of
    // m_mutexes[i]. Every rack starts with status '1'.
    explicit FakeRacks(int count)
    {
        for (int i = 0; i < count; ++i) {
            RackTarget t;
            t.rackIndex = i;
            // Racks whose descriptor is cleared later are treated as not served by the run.
            t.descriptor = QStringLiteral("00Rack%1 (d)").arg(i);
            t.host = QStringLiteral("127.0.0.%1").arg(11 + i);
            t.port = 4001;
            t.mutex = &m_mutexes[i];
            m_targets << t;
            m_status << '1';
        }
    }

    // The returned exchanger captures this, so the FakeRacks must outlive every run that uses it.
    Exchanger exchanger()
    {
        return
            [this](const RackTarget &rack, const QByteArray &code, const QByteArray &data, std::stop_token) {
                // The lock makes recording safe when the run calls from its worker thread through
                // start().
                QMutexLocker l(&m_lock);
                // The call is recorded before the throw, so an exchange that throws still counts
                // in calls().
                m_calls.append({rack.rackIndex, code, data});
                if (m_throwOn == code)
                    throw std::runtime_error("exchange broke");
                ExchangeResult r;
                // Only status 'x' makes the exchange itself fail; any other status is an answered
                // exchange, which the run then judges by the command.
                r.ok = m_status.at(rack.rackIndex) != 'x';
                // STX, four header characters, the status, the checksum.
                r.reply = QByteArray("\x02\x86\x82\x80Z") + m_status.at(rack.rackIndex) + '\xC1';
                return r;
            };
    }

    // Returned by reference so tests can edit hosts, ports and descriptors, or reorder the racks,
    // before a run.
    QList<RackTarget> &targets() { return m_targets; }
    std::timed_mutex &mutex(int i) { return m_mutexes[i]; }
    void setStatus(int rack, char status) { m_status[rack] = status; } // 'x': the exchange fails
    void throwOn(const QByteArray &code) { m_throwOn = code; }
    // Returns a copy taken under the lock, so the list cannot change while a test reads it.
    QList<Call> calls() const
    {
        QMutexLocker l(&m_lock);
        return m_calls;
    }
    QList<int> racksCalled() const
    {
        QList<int> out;
        for (const Call &c : calls())
            out << c.rack;
        return out;
    }

private:
    std::array<std::timed_mutex, 16> m_mutexes;
    QList<RackTarget> m_targets;
    QList<char> m_status;
    QByteArray m_throwOn;
    mutable QMutex m_lock;
    QList<Call> m_calls;
};

// Collects what a run reports, under a lock because a worker thread may call it.
class Recorder : public ISendProgress
{
public:
    void captionChanged(const QString &caption) override
    {
        QMutexLocker l(&m_lock);
        captions << caption;
    }
    void progressChanged(int percent) override
    {
        QMutexLocker l(&m_lock);
        progress << percent;
    }
    void finished(const SendOutcome &o) override
    {
        QMutexLocker l(&m_lock);
        outcomes << o;
        // Kept so a test can tell which thread delivered the outcome.
        thread = QThread::currentThread();
    }
    QMutex m_lock;
    QStringList captions;
    QList<int> progress;
    QList<SendOutcome> outcomes;
    QThread *thread = nullptr;
};

// Parses a target text that the test knows is well formed, asserting the parse succeeded.
SendTarget at(const QString &text)
{
    SendTarget t;
    const bool ok = SendTarget::parse(text, &t);
    Q_ASSERT(ok);
    return t;
}

// Open on slot 0; the tests show it reaches the rack as code "ZS" with data "000O".
const QString kOpenSlot0 = commands::slotCommand(0, commands::SlotAction::Open);

// A controller reply frame: STX, four header bytes, the status, a checksum that passes, ETX.
QByteArray controllerReply(char status, bool goodChecksum = true)
{
    // The explicit length keeps any byte of the header literal from being cut short; the status
    // character is appended after the header.
    QByteArray text = QByteArray("\x02\x86\x82\x80Z", 5) + status;
    // The checksum is the XOR of 0x55 with every byte so far, with the top bit set; flipping the
    // low bit yields a frame whose checksum fails.
    quint8 c = 0x55;
    for (const char b : text)
        c ^= static_cast<quint8>(b);
    text.append(static_cast<char>((goodChecksum ? c : c ^ 0x01) | 0x80));
    return text + '\x03';
}

// Zero delay and zero scan pause keep the wire tests fast. The three attempts are what
// wireBadChecksumUsesEveryAttempt counts on the bad peer.
ExchangeTiming quickTiming()
{
    ExchangeTiming t;
    t.replyDelayMs = 0;
    t.attempts = 3;
    t.connectTimeoutMs = 2000;
    t.dataWaitMs = 1000;
    t.replyLimitMs = 1000;
    t.scanPauseMs = 0;
    return t;
}

// Points a rack at a loopback peer's own address and port, with the descriptor form FakeRacks uses
// so the run treats it as served.
RackTarget rackOn(int index, const test::CommandPeer &peer, std::timed_mutex *mutex)
{
    return {index, QStringLiteral("00Rack%1 (d)").arg(index), peer.address().toString(), peer.port(), mutex};
}
} // namespace

class TestSendRun : public QObject
{
    Q_OBJECT
private slots:
    void targetedEntryReachesOnlyItsRack();
    void entriesForTwoRacksGoEachToItsOwn();
    void allRacksInRackIndexOrder();
    void targetWithPortPicksOneRackBehindAGateway();
    void rowToEndpoint_data();
    void rowToEndpoint();
    void invalidPortReachesNoRack();
    void statusRule_data();
    void statusRule();
    void failureLines();
    void callerLinesStayWithTheRunsLines();
    void rackWithTakenMutexGetsOneLinePerEntry();
    void badEntryAndBrokenExchangeFailWithoutStoppingTheRun();
    void progressAndCaptions();
    void finishChoice_data();
    void finishChoice();
    void emptyQueueSendsNothing();
    void runsOnce();
    void workerReportsFromItsOwnThread();
    void commandLogOnlyWhenPresent();
    void parseTarget_data();
    void parseTarget();

    void wireTargetedRackBehindOneAddress();
    void wireBadChecksumUsesEveryAttempt();
    void entryForNoServedRackFails_data();
    void entryForNoServedRackFails();
    void stopEndsTheRun_data();
    void stopEndsTheRun();
    void stopAfterCurrentLetsTheEntryFinish();
};

void TestSendRun::targetedEntryReachesOnlyItsRack()
{
    // Rack 2 answers '0', which counts as success for a slot command, so the single send should
    // cause no failure.
    FakeRacks racks(4);
    racks.setStatus(2, '0');
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.addEntry(kOpenSlot0, QStringLiteral("open"), at(QStringLiteral("127.0.0.13")));
    const SendOutcome o = run.run(racks.targets());
    QCOMPARE(racks.racksCalled(), QList<int>{2});
    QCOMPARE(racks.calls().at(0).code, QByteArray("ZS"));
    QCOMPARE(racks.calls().at(0).data, QByteArray("000O"));
    QCOMPARE(o.failureCount, 0);
    QCOMPARE(o.sendsDone, 1);
}

void TestSendRun::entriesForTwoRacksGoEachToItsOwn()
{
    FakeRacks racks(3);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    // Added for rack 2 first, yet the calls show rack 0 served first: racks are visited in rack
    // order, not entry order.
    run.addEntry(commands::slotCommand(1, commands::SlotAction::Close), QStringLiteral("a"),
                 at(QStringLiteral("127.0.0.13")));
    run.addEntry(commands::slotCommand(2, commands::SlotAction::Stop), QStringLiteral("b"),
                 at(QStringLiteral("127.0.0.11")));
    run.run(racks.targets());
    const QList<Call> calls = racks.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).rack, 0);
    QCOMPARE(calls.at(0).data, QByteArray("002S"));
    QCOMPARE(calls.at(1).rack, 2);
    QCOMPARE(calls.at(1).data, QByteArray("001C"));
}

void TestSendRun::allRacksInRackIndexOrder()
{
    FakeRacks racks(4);
    // A rack without a descriptor is skipped when sending to all racks.
    racks.targets()[1].descriptor.clear(); // no rack at index 1
    // Reversed so the test proves the run sorts by rackIndex rather than following list order.
    std::reverse(racks.targets().begin(), racks.targets().end());
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(3), QStringLiteral("one"));
    run.addEntry(commands::deleteTimeZone(4), QStringLiteral("two"));
    const SendOutcome o = run.run(racks.targets());
    // Each served rack gets every entry before the next rack starts, giving 3 racks × 2 entries =
    // 6 sends.
    QCOMPARE(racks.racksCalled(), (QList<int>{0, 0, 2, 2, 3, 3}));
    QCOMPARE(racks.calls().at(0).code, QByteArray("21"));
    QCOMPARE(racks.calls().at(1).code, QByteArray("31"));
    QCOMPARE(o.sendsDone, 6);
}

void TestSendRun::targetWithPortPicksOneRackBehindAGateway()
{
    FakeRacks racks(3);
    // All three racks share one host and differ only by port, as racks behind a gateway do.
    for (int i = 0; i < 3; ++i) {
        racks.targets()[i].host = QStringLiteral("10.0.0.5");
        racks.targets()[i].port = static_cast<quint16>(4001 + i);
    }
    {
        FailureList failures;
        SendRun run(failures, racks.exchanger());
        run.addEntry(kOpenSlot0, QStringLiteral("one rack"), at(QStringLiteral("10.0.0.5:4002")));
        run.run(racks.targets());
        QCOMPARE(racks.racksCalled(), QList<int>{1});
    }
    {
        // A fresh FakeRacks gives a call log that is empty again.
        FakeRacks again(3);
        for (int i = 0; i < 3; ++i) {
            again.targets()[i].host = QStringLiteral("10.0.0.5");
            again.targets()[i].port = static_cast<quint16>(4001 + i);
        }
        FailureList failures;
        SendRun run(failures, again.exchanger());
        run.addEntry(kOpenSlot0, QStringLiteral("address alone"), at(QStringLiteral("10.0.0.5")));
        run.run(again.targets());
        // Without a port the target reaches every rack at that host.
        QCOMPARE(again.racksCalled(), (QList<int>{0, 1, 2}));
    }
}

void TestSendRun::rowToEndpoint_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    // The "not" row names record values a plain quint16 cast would give: 65536 would wrap to 0,
    // and 70001 would wrap to 4465. The rows expect port 0 with a problem text instead.
    QTest::addColumn<int>("expected"); // the port reached; 0 for none
    QTest::addColumn<QString>("problem");
    QTest::newRow("4001") << QStringLiteral(" 10.0.0.5 ") << 4001 << 4001 << QString();
    QTest::newRow("1") << QStringLiteral("10.0.0.5") << 1 << 1 << QString();
    QTest::newRow("65535") << QStringLiteral("10.0.0.5") << 65535 << 65535 << QString();
    QTest::newRow("0") << QStringLiteral("10.0.0.5") << 0 << 0 << QStringLiteral("invalid port");
    QTest::newRow("-1") << QStringLiteral("10.0.0.5") << -1 << 0 << QStringLiteral("invalid port");
    QTest::newRow("65536, not 0") << QStringLiteral("10.0.0.5") << 65536 << 0 << QStringLiteral("invalid port");
    QTest::newRow("70001, not 4465") << QStringLiteral("10.0.0.5") << 70001 << 0 << QStringLiteral("invalid port");
    QTest::newRow("no address") << QStringLiteral("  ") << 4001 << 0 << QStringLiteral("no address");
}

void TestSendRun::rowToEndpoint()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, expected);
    QFETCH(QString, problem);
    RackRow row;
    row.name = QStringLiteral("R");
    row.ctrlIp = address;
    row.ctrlPort = port;
    row.rdrIp = address;
    row.rdrPort = port;
    // Controller and reader endpoints follow the same rule: the host is trimmed, and an
    // out-of-range or missing value leaves port 0 with a problem text.
    for (const Endpoint &e : {row.controller(), row.reader()}) {
        QCOMPARE(e.host, address.trimmed());
        QCOMPARE(int(e.port), expected);
        QCOMPARE(e.valid(), problem.isEmpty());
        QCOMPARE(e.problemText(), problem);
    }
    // Racks no poll thread shares go the same way.
    const QList<RackTarget> targets = unsharedTargets({row});
    QCOMPARE(int(targets.at(0).port), expected);
}

// Three racks behind one address, the third with a port its row cannot hold: nothing
// meant for it reaches the others, and it reaches no port of its own.
void TestSendRun::invalidPortReachesNoRack()
{
    FakeRacks racks(3);
    for (int i = 0; i < 3; ++i) {
        racks.targets()[i].host = QStringLiteral("10.0.0.5");
        racks.targets()[i].port = static_cast<quint16>(4001 + i);
    }
    // The third rack gets the port that unsharedTargets produces for a row port of 65536, which by
    // rowToEndpoint is 0, so it matches no real port.
    racks.targets()[2].port = unsharedTargets({RackRow{{}, {}, 0, QStringLiteral("10.0.0.5"), 65536, {}, 0, 0}}).at(0).port;
    FailureList failures;
    {
        SendRun run(failures, racks.exchanger());
        // The port asked for is out of range, so it must not be cut down to match some rack.
        run.addEntry(kOpenSlot0, QStringLiteral("row's port"), SendTarget::of(endpointOf(QStringLiteral("10.0.0.5"), 65536)));
        // An explicit port 0 is also invalid rather than meaning "any port".
        run.addEntry(kOpenSlot0, QStringLiteral("port 0"), SendTarget{QStringLiteral("10.0.0.5"), 0});
        const SendOutcome o = run.run(racks.targets());
        QCOMPARE(racks.racksCalled(), QList<int>{});
        QCOMPARE(o.failureCount, 2);
        QVERIFY2(failures.lines().at(0).endsWith(QLatin1String(" - row's port - invalid port")),
                 qPrintable(failures.lines().at(0)));
        QVERIFY(failures.lines().at(1).endsWith(QLatin1String(" - port 0 - invalid port")));
    }
    // Every rack, or any port asked for explicitly: the valid ones are served, the other is a line.
    for (const bool allRacks : {true, false}) {
        FakeRacks again(3);
        // Copies the targets with the invalid third port set above.
        again.targets() = racks.targets();
        for (int i = 0; i < 3; ++i)
            again.setStatus(i, '0'); // a slot command carried out
        // Reusing failures works because constructing a SendRun empties the list, so each pass
        // sees exactly one line.
        SendRun run(failures, again.exchanger());
        run.setAllRacks(allRacks);
        run.addEntry(kOpenSlot0, QStringLiteral("everywhere"),
                     allRacks ? SendTarget{} : SendTarget::anyPortAt(QStringLiteral("10.0.0.5")));
        run.run(again.targets());
        // Racks 0 and 1 are reached; rack 2 gets a failure line instead of a send.
        QCOMPARE(again.racksCalled(), (QList<int>{0, 1}));
        QCOMPARE(failures.lines().size(), 1);
        QVERIFY(failures.lines().at(0).endsWith(QLatin1String(" - everywhere - invalid port")));
    }
}

void TestSendRun::statusRule_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<char>("status");
    QTest::addColumn<bool>("fails");
    // The rows show that success depends on the command: ZS accepts 9 and 0 but not 1, ZA accepts
    // 9, A0 refuses 9 but accepts 1, and 00 accepts 1.
    QTest::newRow("ZS answered 9") << kOpenSlot0 << '9' << false;
    QTest::newRow("ZS answered 0") << kOpenSlot0 << '0' << false;
    QTest::newRow("ZS answered 1") << kOpenSlot0 << '1' << true;
    QTest::newRow("ZA answered 9") << commands::allSlots(commands::AllSlotsAction::Close) << '9' << false;
    QTest::newRow("A0 answered 9") << QStringLiteral("4130000123926400500001000080003") << '9' << true;
    QTest::newRow("A0 answered 1") << QStringLiteral("4130000123926400500001000080003") << '1' << false;
    QTest::newRow("00 answered 1") << commands::dateTime() << '1' << false;
    // 'x' makes the fake report a failed exchange, which fails whatever the command.
    QTest::newRow("exchange failed") << commands::deleteTimeSet(1) << 'x' << true;
}

void TestSendRun::statusRule()
{
    QFETCH(QString, entry);
    QFETCH(char, status);
    QFETCH(bool, fails);
    FakeRacks racks(1);
    racks.setStatus(0, status);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.addEntry(entry, QStringLiteral("Sending X"), at(QStringLiteral("127.0.0.11")));
    const SendOutcome o = run.run(racks.targets());
    QCOMPARE(o.failureCount, fails ? 1 : 0);
    QCOMPARE(failures.lines().size(), fails ? 1 : 0);
    // Where the rack answered, the line says what it answered.
    if (fails)
        QVERIFY2(failures.lines().at(0).endsWith(status == 'x' ? QStringLiteral(" - Sending X")
                                                               : QStringLiteral(" - Sending X - refused by the rack (status %1)")
                                                                     .arg(QLatin1Char(status))),
                 qPrintable(failures.lines().at(0)));
}

void TestSendRun::failureLines()
{
    FakeRacks racks(2);
    racks.setStatus(1, '0');
    FailureList failures;
    // This line must not survive, because the SendRun constructor clears the list.
    failures.addLine(QStringLiteral("left over from an earlier run"));
    SendRun run(failures, racks.exchanger());
    QVERIFY(failures.isEmpty()); // a new run empties the list
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("Deleting Time Set 1"));
    run.run(racks.targets());
    const QStringList lines = failures.lines();
    // Rack 0 answers the default '1' and is not reported; rack 1's '0' is refused for this
    // command.
    QCOMPARE(lines.size(), 1);
    // "<short date> <long time> - <caption>", and what the rack answered
    const QString tail = QStringLiteral(" - Deleting Time Set 1 - refused by the rack (status 0)");
    QVERIFY2(lines.at(0).endsWith(tail), qPrintable(lines.at(0)));
    // The part before the tail is the timestamp, and it should start with today's date in the
    // system locale's short format.
    const QString stamp = lines.at(0).chopped(tail.size());
    const QLocale loc = QLocale::system();
    QVERIFY2(stamp.startsWith(loc.toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(' ')),
             qPrintable(stamp));
}

void TestSendRun::callerLinesStayWithTheRunsLines()
{
    FakeRacks racks(1);
    racks.setStatus(0, 'x');
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    // Turned off so the outcome is CallerDecides even though a failure occurs.
    run.setSelfFinish(false);
    // Added after construction, so the constructor's clearing does not touch it; the run's own
    // line follows it.
    failures.add(QStringLiteral("Sending Rack0 - FP 000123 failed"));
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("Deleting Time Set 1"),
                 at(QStringLiteral("127.0.0.11")));
    const SendOutcome o = run.run(racks.targets());
    QCOMPARE(o.finish, FinishAction::CallerDecides);
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String("FP 000123 failed")));
    QVERIFY(lines.at(1).endsWith(QLatin1String("Deleting Time Set 1")));
}

void TestSendRun::rackWithTakenMutexGetsOneLinePerEntry()
{
    FakeRacks racks(3);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    // A short wait so the run gives up on the held mutex quickly instead of blocking.
    run.setRackWait(std::chrono::milliseconds(20));
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("first"));
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("second"));
    Recorder rec;
    {
        // The rack's poll holds its mutex for the whole run.
        std::lock_guard<std::timed_mutex> held(racks.mutex(1));
        QVERIFY(run.start(racks.targets(), &rec));
        run.wait();
    }
    // Rack 1 is skipped and gets one failure line per entry; the other racks are served normally.
    QCOMPARE(racks.racksCalled(), (QList<int>{0, 0, 2, 2}));
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" - first")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(" - second")));
    QCOMPARE(rec.outcomes.size(), 1);
    QCOMPARE(rec.outcomes.at(0).failureCount, 2);
    QCOMPARE(rec.outcomes.at(0).finish, FinishAction::ShowFailures);
    // The mutexes are free again.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(racks.mutex(i).try_lock());
        racks.mutex(i).unlock();
    }
}

void TestSendRun::badEntryAndBrokenExchangeFailWithoutStoppingTheRun()
{
    FakeRacks racks(1);
    // Makes the exchange throw for code "31", which the tests show deleteTimeZone produces.
    racks.throwOn("31");
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(true);
    // Entries are hex text that the run decodes into code and data; a non-hex character or a text
    // too short to hold a code fails before any exchange.
    run.addEntry(QStringLiteral("5G53000O"), QStringLiteral("bad hex"));
    run.addEntry(QStringLiteral("5A"), QStringLiteral("too short"));
    run.addEntry(commands::deleteTimeZone(2), QStringLiteral("throws"));
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("fine"));
    const SendOutcome o = run.run(racks.targets());
    QCOMPARE(o.failureCount, 3);
    // sendsDone counts each attempted entry, including the ones that failed before reaching the
    // rack.
    QCOMPARE(o.sendsDone, 4);
    QCOMPARE(racks.calls().size(), 2); // the bad entries never reach the rack
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith(QLatin1String("bad hex")));
    QVERIFY(lines.at(1).endsWith(QLatin1String("too short")));
    QVERIFY(lines.at(2).endsWith(QLatin1String("throws")));
}

void TestSendRun::progressAndCaptions()
{
    FakeRacks racks(3);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("one"));
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("two"));
    Recorder rec;
    run.run(racks.targets(), &rec);
    // Sends done x 100 / queue length, stopping at 100.
    QCOMPARE(rec.progress, (QList<int>{50, 100, 100, 100, 100, 100}));
    QCOMPARE(rec.captions,
             (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("one"),
                          QStringLiteral("two"), QStringLiteral("one"), QStringLiteral("two")}));

    FakeRacks three(1);
    SendRun thirds(failures, three.exchanger());
    thirds.setAllRacks(true);
    for (int i = 0; i < 3; ++i)
        thirds.addEntry(commands::deleteTimeSet(i), QStringLiteral("e"));
    Recorder rec3;
    thirds.run(three.targets(), &rec3);
    // Integer division over three entries: 100/3 = 33, 200/3 = 66, then 300/3 = 100.
    QCOMPARE(rec3.progress, (QList<int>{33, 66, 100}));
}

void TestSendRun::finishChoice_data()
{
    QTest::addColumn<bool>("selfFinish");
    QTest::addColumn<char>("status");
    QTest::addColumn<FinishAction>("finish");
    QTest::newRow("self-finish, no failure") << true << '1' << FinishAction::CloseSoon;
    QTest::newRow("self-finish, failures") << true << 'x' << FinishAction::ShowFailures;
    QTest::newRow("caller finishes, no failure") << false << '1' << FinishAction::CallerDecides;
    QTest::newRow("caller finishes, failures") << false << 'x' << FinishAction::CallerDecides;
}

void TestSendRun::finishChoice()
{
    QFETCH(bool, selfFinish);
    QFETCH(char, status);
    QFETCH(FinishAction, finish);
    FakeRacks racks(1);
    racks.setStatus(0, status);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    // selfFinish starts out true.
    QVERIFY(run.selfFinish()); // on unless cleared
    run.setSelfFinish(selfFinish);
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("e"));
    Recorder rec;
    // The returned outcome and the one passed to finished() must agree.
    QCOMPARE(run.run(racks.targets(), &rec).finish, finish);
    QCOMPARE(rec.outcomes.size(), 1);
    QCOMPARE(rec.outcomes.at(0).finish, finish);
    // Entries are dropped once the run ends, which is also why a second run has nothing to send.
    QCOMPARE(run.queueLength(), 0); // the queue is emptied at the end
}

void TestSendRun::emptyQueueSendsNothing()
{
    FakeRacks racks(2);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(true);
    Recorder rec;
    const SendOutcome o = run.run(racks.targets(), &rec);
    QVERIFY(racks.calls().isEmpty());
    QVERIFY(rec.captions.isEmpty());
    QVERIFY(rec.progress.isEmpty());
    // An empty queue has no failures, so a self-finishing run still closes soon, with no captions
    // or progress reported.
    QCOMPARE(o.finish, FinishAction::CloseSoon);
}

void TestSendRun::runsOnce()
{
    FakeRacks racks(1);
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("e"));
    run.run(racks.targets());
    // Entries added after the run has finished are never sent.
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("late"));
    QCOMPARE(run.run(racks.targets()).sendsDone, 0);
    // A run can execute only once: a later run() sends nothing and start() refuses.
    QVERIFY(!run.start(racks.targets(), nullptr));
    QCOMPARE(racks.calls().size(), 1);
}

void TestSendRun::workerReportsFromItsOwnThread()
{
    FakeRacks racks(2);
    FailureList failures;
    Recorder rec;
    {
        SendRun run(failures, racks.exchanger());
        run.setAllRacks(true);
        run.addEntry(commands::deleteTimeSet(1), QStringLiteral("e"));
        // No wait() here; leaving the scope destroys the run, and its destructor waits for the
        // worker to finish.
        QVERIFY(run.start(racks.targets(), &rec));
        // Destroying the run waits for its worker.
    }
    QCOMPARE(racks.calls().size(), 2);
    QCOMPARE(rec.outcomes.size(), 1);
    QVERIFY(rec.thread != nullptr);
    // finished() is called on the worker's thread, not the thread that started it.
    QVERIFY(rec.thread != QThread::currentThread());
}

void TestSendRun::commandLogOnlyWhenPresent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    // The command log is looked for in the current directory, so the test switches into a
    // temporary directory and the scope guard switches back.
    QVERIFY(QDir::setCurrent(dir.path()));
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    const QString log = dir.filePath(QStringLiteral("Test.txt"));
    const QString card = QStringLiteral("4130000123926400500001000080003");

    {
        FakeRacks racks(1);
        FailureList failures;
        SendRun run(failures, racks.exchanger());
        run.setAllRacks(true);
        run.addEntry(card, QStringLiteral("card"));
        run.run(racks.targets());
        // Logging happens only when the file already exists; the run does not create it.
        QVERIFY(!QFile::exists(log)); // never created
    }

    QFile f(log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("earlier line\n");
    f.close();
    {
        FakeRacks racks(2);
        racks.setStatus(0, '9'); // answered, status refused: still logged
        racks.setStatus(1, 'x'); // not answered: not logged
        FailureList failures;
        SendRun run(failures, racks.exchanger());
        run.setAllRacks(true);
        run.addEntry(card, QStringLiteral("card"));
        run.run(racks.targets());
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Splitting on '\n' leaves an empty piece after the final newline, so 3 pieces means two
    // lines.
    QCOMPARE(lines.size(), 3); // two lines and the empty rest
    QCOMPARE(lines.at(0), QByteArray("earlier line"));
    // The logged record shows stars where the entry had "9264", and ends with the raw reply bytes.
    const QByteArray expectedTail = "-A0-000123****00500001000080003-\x02\x86\x82\x80Z9\xC1";
    QVERIFY2(lines.at(1).endsWith(expectedTail), lines.at(1).constData());
    QVERIFY(!lines.at(1).contains("9264"));
}

void TestSendRun::parseTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a port the parsed port is 0, meaning every rack at that host.
    QTest::newRow("address") << QStringLiteral("127.0.0.12") << true << QStringLiteral("127.0.0.12") << 0;
    QTest::newRow("address and port")
        << QStringLiteral(" 10.0.0.5:4002 ") << true << QStringLiteral("10.0.0.5") << 4002;
    QTest::newRow("host name and port")
        << QStringLiteral("rack-gw:4001") << true << QStringLiteral("rack-gw") << 4001;
    // Brackets are required to give an IPv6 address a port; a bare IPv6 address keeps its colons
    // as part of the host.
    QTest::newRow("IPv6 with port") << QStringLiteral("[::1]:4001") << true << QStringLiteral("::1") << 4001;
    QTest::newRow("IPv6 alone") << QStringLiteral("fe80::1") << true << QStringLiteral("fe80::1") << 0;
    QTest::newRow("port 0") << QStringLiteral("10.0.0.5:0") << false << QString() << 0;
    QTest::newRow("port too large") << QStringLiteral("10.0.0.5:70000") << false << QString() << 0;
    QTest::newRow("port not a number") << QStringLiteral("10.0.0.5:x") << false << QString() << 0;
    QTest::newRow("port missing") << QStringLiteral("10.0.0.5:") << false << QString() << 0;
    QTest::newRow("empty") << QString() << false << QString() << 0;
    QTest::newRow("unclosed bracket") << QStringLiteral("[::1:4001") << false << QString() << 0;
}

void TestSendRun::parseTarget()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    SendTarget t;
    QCOMPARE(SendTarget::parse(text, &t), ok);
    if (ok) {
        QCOMPARE(t.host, host);
        QCOMPARE(int(t.port), port);
    }
}

// The run over the real frame exchange, against controllers on loopback that share one
// address, as racks behind one gateway do.
void TestSendRun::wireTargetedRackBehindOneAddress()
{
    test::CommandPeer rack0([](const QByteArray &, int) { return controllerReply('0'); });
    test::CommandPeer rack1([](const QByteArray &, int) { return controllerReply('9'); });
    QVERIFY(rack0.listening() && rack1.listening());
    std::array<std::timed_mutex, 2> mutexes;
    const QList<RackTarget> racks{rackOn(0, rack0, &mutexes[0]), rackOn(1, rack1, &mutexes[1])};

    FailureList failures;
    {
        SendRun run(failures, frameExchanger(quickTiming()));
        run.addEntry(kOpenSlot0, QStringLiteral("open"),
                     at(QStringLiteral("127.0.0.1:%1").arg(rack1.port())));
        const SendOutcome o = run.run(racks);
        QCOMPARE(o.failureCount, 0);
    }
    QVERIFY(rack0.requests().isEmpty());
    QCOMPARE(rack1.requests().size(), 1);
    // The frame holds the "ZS" code and "000O" data between the header bytes and the trailing
    // bytes.
    QCOMPARE(rack1.requests().at(0).toHex(' '), QByteArray("02 86 82 80 5a 53 30 30 30 4f da 03 33"));

    // The address alone reaches both; "A0" answered "9" fails on the rack that says so.
    {
        SendRun run(failures, frameExchanger(quickTiming()));
        run.addEntry(QStringLiteral("4130000123926400500001000080003"), QStringLiteral("card"),
                     at(QStringLiteral("127.0.0.1")));
        // failures is reused; the new run's constructor has cleared it.
        const SendOutcome o = run.run(racks);
        QCOMPARE(o.sendsDone, 2);
        QCOMPARE(o.failureCount, 2); // "0" and "9" are no success for a card record
    }
    QCOMPARE(rack0.requests().size(), 1);
    QCOMPARE(rack1.requests().size(), 2);
    // The card entry arrives as "A0" followed by its data, showing the hex text was decoded before
    // sending.
    QVERIFY(rack0.requests().at(0).startsWith(QByteArray("\x02\x86\x82\x80"
                                                         "A0000123")));
}

void TestSendRun::wireBadChecksumUsesEveryAttempt()
{
    test::CommandPeer bad([](const QByteArray &, int) { return controllerReply('1', false); });
    test::CommandPeer good([](const QByteArray &, int) { return controllerReply('1'); });
    std::array<std::timed_mutex, 2> mutexes;
    FailureList failures;
    SendRun run(failures, frameExchanger(quickTiming()));
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(4), QStringLiteral("Deleting Time Set 4"));
    // Each bad-checksum reply is retried until the three attempts are used up; the good rack needs
    // only one request.
    const SendOutcome o = run.run({rackOn(0, bad, &mutexes[0]), rackOn(1, good, &mutexes[1])});
    QCOMPARE(bad.requests().size(), 3);
    QCOMPARE(good.requests().size(), 1);
    QCOMPARE(o.failureCount, 1);
    QCOMPARE(failures.lines().size(), 1);
    // A frame that never checks out counts as a failed exchange, so the line has no status text.
    QVERIFY(failures.lines().at(0).endsWith(QLatin1String(" - Deleting Time Set 4")));
}

void TestSendRun::entryForNoServedRackFails_data()
{
    QTest::addColumn<bool>("allRacks");
    QTest::addColumn<QString>("target");
    // Racks from index described onward lose their descriptor, so with 1 only rack 0 is served and
    // with 0 none is.
    QTest::addColumn<int>("described"); // racks 0.. with a descriptor, of two
    QTest::newRow("address of no rack") << false << QStringLiteral("127.0.0.99") << 2;
    QTest::newRow("rack without a descriptor") << false << QStringLiteral("127.0.0.12") << 1;
    QTest::newRow("all racks, none served") << true << QString() << 0;
}

void TestSendRun::entryForNoServedRackFails()
{
    QFETCH(bool, allRacks);
    QFETCH(QString, target);
    QFETCH(int, described);
    FakeRacks racks(2);
    racks.setStatus(0, '0'); // a slot command carried out
    for (int i = described; i < 2; ++i)
        racks.targets()[i].descriptor.clear();
    FailureList failures;
    SendRun run(failures, racks.exchanger());
    run.setAllRacks(allRacks);
    if (!allRacks)
        run.addEntry(kOpenSlot0, QStringLiteral("Opening slot 1"), at(QStringLiteral("127.0.0.11")));
    run.addEntry(kOpenSlot0, QStringLiteral("Opening slot 1 elsewhere"),
                 target.isEmpty() ? SendTarget{} : at(target));
    const SendOutcome o = run.run(racks.targets());
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 1);
    // An entry whose target matches no served rack gets a "rack not served" line instead of a
    // send.
    QVERIFY2(lines.at(0).endsWith(QLatin1String(" - Opening slot 1 elsewhere - rack not served")),
             qPrintable(lines.at(0)));
    QCOMPARE(o.failureCount, 1);
    QCOMPARE(o.finish, FinishAction::ShowFailures);
    QCOMPARE(racks.racksCalled(), allRacks ? QList<int>{} : QList<int>{0}); // the served entry went out
}

void TestSendRun::stopEndsTheRun_data()
{
    QTest::addColumn<bool>("mutexTaken");
    QTest::newRow("waiting for a silent controller") << false;
    QTest::newRow("waiting for the rack mutex") << true;
}

void TestSendRun::stopEndsTheRun()
{
    QFETCH(bool, mutexTaken);
    // The peer never answers, so the exchange waits on its own timeouts unless the stop cuts it
    // short.
    test::CommandPeer silent([](const QByteArray &, int) { return QByteArray(); });
    std::timed_mutex mutex;
    std::unique_lock held(mutex, std::defer_lock);
    if (mutexTaken)
        held.lock();
    // Minute-long waits, so only requestStop can end the run within the test's 10-second bound.
    ExchangeTiming minute = quickTiming();
    minute.dataWaitMs = 60000;
    minute.replyLimitMs = 60000;
    FailureList failures;
    SendRun run(failures, frameExchanger(minute));
    run.setRackWait(std::chrono::minutes(1));
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("Deleting Time Set 1"));
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("Deleting Time Set 2"));
    QVERIFY(run.start({rackOn(0, silent, &mutex)}, nullptr));
    // With the mutex held, the worker is left waiting for it; otherwise the test waits until the
    // first request has reached the peer.
    if (mutexTaken)
        QTest::qWait(200);
    else
        QTRY_COMPARE(silent.requests().size(), 1);
    QElapsedTimer took;
    took.start();
    run.requestStop();
    run.wait();
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed()))); // generous
    // Nothing was sent: every entry says so; those never started say why.
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 2);
    // An entry whose exchange was interrupted gets a plain line; an entry that never reached an
    // exchange says it was not sent because of the stop.
    QVERIFY(lines.at(0).endsWith(mutexTaken ? QLatin1String(" - Deleting Time Set 1 - not sent (stopped)")
                                            : QLatin1String(" - Deleting Time Set 1")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(" - Deleting Time Set 2 - not sent (stopped)")));
    QCOMPARE(silent.requests().size(), mutexTaken ? 0 : 1);
}

// Closing a send window: the entry in progress runs to its end, the others are not sent.
void TestSendRun::stopAfterCurrentLetsTheEntryFinish()
{
    FakeRacks racks(2);
    QSemaphore entered, release;
    std::atomic_int calls{0};
    const Exchanger inner = racks.exchanger();
    // Blocks each exchange until the test releases it, and signals when one has begun, so the stop
    // lands mid-entry.
    const Exchanger gated = [&](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                                std::stop_token stop) {
        ++calls;
        entered.release();
        release.acquire();
        return inner(rack, code, data, std::move(stop));
    };
    FailureList failures;
    SendRun run(failures, gated);
    run.setAllRacks(true);
    run.addEntry(commands::deleteTimeSet(1), QStringLiteral("Deleting Time Set 1"));
    run.addEntry(commands::deleteTimeSet(2), QStringLiteral("Deleting Time Set 2"));
    QVERIFY(run.start(racks.targets(), nullptr));
    // Waits until the first exchange is in progress before asking the run to stop after it.
    QVERIFY(entered.tryAcquire(1, 60000));
    run.stopAfterCurrent();
    // 2 racks × 2 entries = 4 possible exchanges, so a run that ignored the stop would not block
    // here.
    release.release(4); // enough for every exchange, should the run go on
    run.wait();
    // Only the exchange already in progress ran; it was answered with the default '1', so it
    // leaves no line.
    QCOMPARE(calls.load(), 1);
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 3); // rack 0's second entry, both of rack 1's
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QLatin1String(" - not sent (stopped)")), qPrintable(line));
    QVERIFY(lines.at(0).endsWith(QLatin1String(" - Deleting Time Set 2 - not sent (stopped)")));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestSendRun)
#include "tst_sendrun.moc"
