/*
 * Exercises the command table against simulated racks. A console enqueues rows in TCommand under a
 * run id, a CommandRunner exchanges their frames with the racks and writes each row's outcome
 * back, and a SendRun with a PollerRelay enqueues on a console's behalf and turns those outcomes
 * into failure lines. The checks look at three places: row states and failure lines in the table,
 * the commands each simulated rack logged, and the SendRun's outcome. Waits poll the table with
 * QTRY, except where a quiet pause must show that nothing more is sent.
 */
#include "core/tables.h"
#include "link/commandqueue.h"
#include "link/commands.h"
#include "link/failurelist.h"
#include "sampleentries.h"
#include "simarmoury.h"

#include <QSqlQuery>
#include <QtTest>


using namespace vask;
using namespace Qt::StringLiterals;

// Commands through the poller: the command table, the poller's runner against simulated
// racks, and a send run that waits for the outcome in the table.
class TestCommandQueue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void queuedRowsShareTheirRunInOrder();
    void runnerGivesEachRowItsOutcome_data();
    void runnerGivesEachRowItsOutcome();
    void eachEntryIsSentOnce();
    void rowLeftSendingFailsAndQueuedRowsResume();
    void relayedRunShowsTheOutcomeFromTheTable();
    void relayWithoutPollerGivesUp();
    void relayStoppedWithdrawsWhatIsQueued();
};

namespace {

// Two simulated racks "R1" and "R2" in TCtrl, each with a mutex as a poll thread has.
struct Armoury : test::SimArmoury
{
    Armoury()
        : SimArmoury(2, 21)
    {
    }
    // The runner reads the target list through the lambda whenever it needs it. It is started
    // before being returned, and the test holds the pointer for the rest of its body.
    std::unique_ptr<CommandRunner> runner()
    {
        ExchangeTiming timing{0, 2};
        timing.dataWaitMs = 300;
        auto r = std::make_unique<CommandRunner>(env.config(), [this] { return targets; }, frameExchanger(timing));
        r->start();
        return r;
    }
    // Each logged command as code followed by data, the same form test::entryCode gives for an
    // entry, so the two can be compared directly.
    QStringList received(int rack) const
    {
        QStringList out;
        for (const racksim::LogEntry &e : sim.commandLog(rack))
            out << e.code + e.data;
        return out;
    }
    // On a read error this warns and returns an empty list. allDone treats an empty list as not
    // done, so a QTRY waiting on it times out instead of passing.
    QList<commandqueue::CommandRow> rows(const QString &runId)
    {
        QList<commandqueue::CommandRow> out;
        QString error;
        if (!commandqueue::readRun(env.db(), runId, &out, &error))
            qWarning() << error;
        return out;
    }
    bool allDone(const QString &runId)
    {
        const QList<commandqueue::CommandRow> r = rows(runId);
        return !r.isEmpty() && std::all_of(r.cbegin(), r.cend(), [](const auto &row) { return row.isDone(); });
    }
    bool enqueue(const QString &runId, const QList<commandqueue::QueuedEntry> &entries)
    {
        QString error;
        // Every row is queued under operator op1 and console office:77, which
        // queuedRowsShareTheirRunInOrder reads back.
        const bool ok = commandqueue::enqueue(env.db(), runId, entries, u"op1"_s, u"office:77"_s, &error);
        if (!ok)
            qWarning() << error;
        return ok;
    }

};

} // namespace

void TestCommandQueue::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

// Needs only the table: no rack is started.
void TestCommandQueue::queuedRowsShareTheirRunInOrder()
{
    Armoury a;
    QVERIFY(a.env.isValid());
    QVERIFY(a.enqueue(u"run-a"_s, {{u"R1"_s, u"e1"_s, u"c1"_s}, {u"R2"_s, u"e2"_s, u"c2"_s}}));
    QVERIFY(a.enqueue(u"run-b"_s, {{u"R1"_s, u"e3"_s, u"c3"_s}}));
    QVERIFY(a.enqueue(u"run-a2"_s, {{u"R2"_s, u"e4"_s, u"c4"_s}, {u"R1"_s, u"e5"_s, u"c5"_s}}));
    const QList<commandqueue::CommandRow> first = a.rows(u"run-a"_s);
    QCOMPARE(first.size(), 2);
    // Command ids run across all runs: run-a takes 1 and 2, run-b takes 3, and run-a2 takes 4 and
    // 5, so the second row of run-a2 has id 5.
    QCOMPARE(first.at(0).cmdId, 1);
    QCOMPARE(first.at(1).cmdId, 2);
    QCOMPARE(first.at(1).rackName, u"R2"_s);
    QCOMPARE(first.at(1).entry, u"e2"_s);
    QCOMPARE(first.at(1).caption, u"c2"_s);
    QCOMPARE(first.at(1).state, u"queued"_s);
    QCOMPARE(a.rows(u"run-a2"_s).at(1).cmdId, 5);
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE Operator = 'op1' AND Console = 'office:77' AND QueuedDT <> ''"_s), 5);
}

void TestCommandQueue::runnerGivesEachRowItsOutcome_data()
{
    QTest::addColumn<QString>("rack");
    QTest::addColumn<char>("status"); // the rack's answer; 0: as it should
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("sent") << u"R2"_s << char(0) << u"sent"_s << QString();
    // The 'X' override goes to rack index 1, which is R2.
    QTest::newRow("refused") << u"R2"_s << 'X' << u"failed"_s << u"Card 7 - refused by the rack (status X)"_s;
    // R7 is not a rack of the armoury, so nothing goes on the wire.
    QTest::newRow("rack not served") << u"R7"_s << char(0) << u"failed"_s << u"Card 7 - rack not served"_s;
}

void TestCommandQueue::runnerGivesEachRowItsOutcome()
{
    QFETCH(QString, rack);
    QFETCH(char, status);
    QFETCH(QString, state);
    QFETCH(QString, lineEnd);
    Armoury a;
    QVERIFY(a.start());
    if (status)
        QVERIFY(a.sim.setStatusOverride(1, status).ok);
    const QString entry = test::cardEntry(u"000007"_s);
    QVERIFY(a.enqueue(u"run"_s, {{rack, entry, u"Card 7"_s}}));
    auto runner = a.runner();
    QTRY_VERIFY_WITH_TIMEOUT(a.allDone(u"run"_s), 30000);
    const commandqueue::CommandRow row = a.rows(u"run"_s).constFirst();
    QCOMPARE(row.state, state);
    if (lineEnd.isEmpty())
        QCOMPARE(row.failLine, QString());
    else
        QVERIFY2(row.failLine.endsWith(u" - "_s + lineEnd), qPrintable(row.failLine));
    // R1 is never a target, so its log stays empty. R2 logs the entry even when it answers with a
    // refusal.
    QCOMPARE(a.received(0), QStringList());
    QCOMPARE(a.received(1), rack == u"R2"_s ? QStringList{test::entryCode(entry)} : QStringList());
    // The single enqueued row is marked done whatever its outcome.
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE DoneDT <> ''"_s), 1);
}

void TestCommandQueue::eachEntryIsSentOnce()
{
    Armoury a;
    QVERIFY(a.start());
    auto runner = a.runner();
    QStringList sent0, sent1;
    for (int run = 0; run < 3; ++run) {
        QList<commandqueue::QueuedEntry> entries;
        for (int i = 0; i < 3; ++i) {
            // The card number joins run and index, so run 0, entry 2 gives "001002" and no two
            // entries are alike. Odd entries go to R2 and even ones to R1: six for R1, three for
            // R2.
            const QString e = test::cardEntry(u"%1%2"_s.arg(run + 1, 3, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')));
            entries.append({i % 2 ? u"R2"_s : u"R1"_s, e, u"c"_s});
            (i % 2 ? sent1 : sent0) << test::entryCode(e);
        }
        QVERIFY(a.enqueue(u"run%1"_s.arg(run), entries));
    }
    QTRY_VERIFY_WITH_TIMEOUT(a.allDone(u"run0"_s) && a.allDone(u"run1"_s) && a.allDone(u"run2"_s), 60000);
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE State = 'sent'"_s), 9);
    // A few more wakes of the runner send nothing again.
    QTest::qWait(2500);
    // Exact equality of the logs shows each entry arrived once, in queue order.
    QCOMPARE(a.received(0), sent0);
    QCOMPARE(a.received(1), sent1);
    QCOMPARE(runner->entriesDone(), 9);
}

void TestCommandQueue::rowLeftSendingFailsAndQueuedRowsResume()
{
    Armoury a;
    QVERIFY(a.start());
    const QString cut = test::cardEntry(u"000001"_s), next = test::cardEntry(u"000002"_s);
    QVERIFY(a.enqueue(u"run"_s, {{u"R1"_s, cut, u"Card 1"_s}, {u"R1"_s, next, u"Card 2"_s}}));
    // A poller took the first row and died while sending it.
    QVERIFY(a.env.exec(u"UPDATE TCommand SET State = 'sending' WHERE CmdId = 1"_s));
    // The runner is created after the row was set to sending, so at start it finds a row whose
    // outcome it cannot know.
    auto runner = a.runner();
    QTRY_VERIFY_WITH_TIMEOUT(a.allDone(u"run"_s), 30000);
    const QList<commandqueue::CommandRow> rows = a.rows(u"run"_s);
    QCOMPARE(rows.at(0).state, u"failed"_s);
    // That row fails with the "may have reached" reason instead of being sent again; only the
    // second card reaches R1.
    QVERIFY2(rows.at(0).failLine.endsWith(u" - Card 1 - "_s + commandqueue::mayHaveReachedReason()),
             qPrintable(rows.at(0).failLine));
    QCOMPARE(rows.at(1).state, u"sent"_s);
    QCOMPARE(a.received(0), QStringList{test::entryCode(next)});
}

void TestCommandQueue::relayedRunShowsTheOutcomeFromTheTable()
{
    Armoury a;
    QVERIFY(a.start());
    QVERIFY(a.sim.setStatusOverride(1, 'X').ok);
    auto runner = a.runner();
    FailureList failures;
    // The racks receive frames only through the runner, so the outcomes seen here are the ones the
    // runner wrote to the table.
    SendRun run(failures, [](const RackTarget &, const QByteArray &, const QByteArray &, std::stop_token) {
        return ExchangeResult{}; // the wire is never this program's
    });
    auto relay = std::make_shared<PollerRelay>(a.env.config(), u"op1"_s, u"office:77"_s);
    relay->setPollerAlive([](QSqlDatabase) { return true; });
    run.setRelay(relay);
    run.setSelfFinish(true);
    const QString e1 = test::cardEntry(u"000011"_s), e2 = test::cardEntry(u"000012"_s);
    run.addEntry(e1, u"Card 11"_s, SendTarget::of(a.targets.at(0).endpoint()));
    run.addEntry(e2, u"Card 12"_s, SendTarget::of(a.targets.at(1).endpoint()));
    run.addEntry(e1, u"Card 13"_s, SendTarget::anyPortAt(u"192.0.2.1"_s)); // no such rack
    const SendOutcome outcome = run.run(a.targets);
    // sendsDone matches the two entries the racks logged. Card 12 was refused by R2 and card 13
    // had no rack, which gives the two failures.
    QCOMPARE(outcome.sendsDone, 2);
    QCOMPARE(outcome.failureCount, 2);
    QCOMPARE(outcome.finish, FinishAction::ShowFailures);
    const QStringList lines = failures.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(u" - Card 12 - refused by the rack (status X)"_s), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(u" - Card 13 - rack not served"_s), qPrintable(lines.at(1)));
    // Card 13 reuses card 11's entry but never reaches R1, so R1 logs it only once.
    QCOMPARE(a.received(0), QStringList{test::entryCode(e1)});
    QCOMPARE(a.received(1), QStringList{test::entryCode(e2)});
    QCOMPARE(a.env.count(u"TCommand"_s), 2); // the entry for no rack never reaches the table
}

void TestCommandQueue::relayWithoutPollerGivesUp()
{
    Armoury a;
    QVERIFY(a.start());
    FailureList failures;
    SendRun run(failures, frameExchanger(ExchangeTiming{0, 1}));
    auto relay = std::make_shared<PollerRelay>(a.env.config(), u"op1"_s, u"office:77"_s);
    relay->setPollerAlive([](QSqlDatabase) { return false; });
    run.setRelay(relay);
    // With all racks chosen, the single entry becomes one row per rack; with no poller alive, both
    // rows fail.
    run.setAllRacks(true);
    run.addEntry(test::cardEntry(u"000021"_s), u"Card 21"_s);
    const SendOutcome outcome = run.run(a.targets);
    QCOMPARE(outcome.failureCount, 2);
    for (const QString &line : failures.lines())
        QVERIFY2(line.endsWith(u" - Card 21 - "_s + commandqueue::noPollerReason()), qPrintable(line));
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE State = 'failed'"_s), 2);
    // A poller that comes later does not send what the console gave up on.
    auto runner = a.runner();
    // The pause gives the later runner time to wake; the racks' logs stay empty.
    QTest::qWait(2000);
    QCOMPARE(a.received(0), QStringList());
    QCOMPARE(a.received(1), QStringList());
}

void TestCommandQueue::relayStoppedWithdrawsWhatIsQueued()
{
    Armoury a;
    QVERIFY(a.start());
    FailureList failures;
    SendRun run(failures, frameExchanger(ExchangeTiming{0, 1}));
    auto relay = std::make_shared<PollerRelay>(a.env.config(), u"op1"_s, u"office:77"_s);
    // The poller is reported alive but no runner is started, so the row stays queued until the run
    // is stopped.
    relay->setPollerAlive([](QSqlDatabase) { return true; });
    run.setRelay(relay);
    run.addEntry(test::cardEntry(u"000031"_s), u"Card 31"_s, SendTarget::of(a.targets.at(0).endpoint()));
    QVERIFY(run.start(a.targets, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(a.env.count(u"TCommand"_s, u"WHERE State = 'queued'"_s), 1, 30000);
    // Stopping while the row is still queued withdraws it: the row is failed in the table and gets
    // a "not sent (stopped)" line.
    run.stopAfterCurrent();
    run.wait();
    QCOMPARE(failures.lines().size(), 1);
    QVERIFY2(failures.lines().at(0).endsWith(u" - Card 31 - not sent (stopped)"_s), qPrintable(failures.lines().at(0)));
    QCOMPARE(a.env.count(u"TCommand"_s, u"WHERE State = 'failed'"_s), 1);
}

QTEST_GUILESS_MAIN(TestCommandQueue)
#include "tst_commandqueue.moc"
