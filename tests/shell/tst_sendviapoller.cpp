/*
 * Checks, for three rows, that a send window reaches the same outcome whether its entry goes
 * through the command table or over the window's own link. Each row starts one simulated rack,
 * registers it and loads the register. It starts a PollerElection and waits until it holds the
 * Poller state, then starts a CommandRunner on the same targets before telling the window which
 * path to use. The window then sends one card entry, and the test checks the failure list, the
 * finish action, the rack's command log and the TCommand rows.
 */
#include "core/dmdb.h"
#include "core/tables.h"
#include "link/armoury.h"
#include "link/commandqueue.h"
#include "link/commands.h"
#include "link/dmcommon.h"
#include "racksim.h"
#include "sampleentries.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "simracks.h"
#include "testenv.h"
#include "ui/messages.h"

#include <QSqlQuery>
#include <QtTest>

#include <array>

using namespace vask;
using namespace Qt::StringLiterals;

// A send window on a console that does not poll writes its entries to the command table;
// the poller's runner sends them, and the window shows their outcome as its own run would.
class TestSendViaPoller : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowShowsTheOutcomeFromTheTable_data();
    void windowShowsTheOutcomeFromTheTable();
};

namespace {

} // namespace

void TestSendViaPoller::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
    ui::MessageSeam::activate();
}

void TestSendViaPoller::windowShowsTheOutcomeFromTheTable_data()
{
    QTest::addColumn<bool>("viaPoller");
    QTest::addColumn<char>("status"); // the rack's answer; 0: as it should
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("through the poller") << true << char(0) << QString();
    // Status 'X' makes rack 0 refuse the entry, so this row expects exactly one failure line
    // ending in this text.
    QTest::newRow("through the poller, refused") << true << 'X' << u" - Card 9 - refused by the rack (status X)"_s;
    QTest::newRow("own wire") << false << char(0) << QString();
}

void TestSendViaPoller::windowShowsTheOutcomeFromTheTable()
{
    QFETCH(bool, viaPoller);
    QFETCH(char, status);
    QFETCH(QString, lineEnd);
    test::TestEnv env;
    racksim::RackSim sim(41);
    sim.addRack();
    QVERIFY(env.isValid() && sim.start().ok && test::registerSimRacks(env.db(), sim));
    // A status of 0 keeps the rack's normal answer; any other character becomes rack 0's status
    // override.
    if (status)
        QVERIFY(sim.setStatusOverride(0, status).ok);
    RackRegister reg;
    QVERIFY(standing::loadRackRegister(env.db(), &reg, nullptr));
    std::timed_mutex rackMutex;
    QList<RackTarget> targets = unsharedTargets(reg.racks);
    // The window and the runner both read targets through lambdas that capture this list, so both
    // see the same mutex for the one rack.
    targets.first().mutex = &rackMutex;

    TdmDB db(env.dataDir());
    QVERIFY2(db.connect(), qPrintable(db.lastError()));
    TdmCommon common(db);
    common.setTiming(ExchangeTiming{0, 2});
    SendWindows windows(common, [&targets] { return targets; });
    // The poller's side, as a running poller has it: the lock with its beat, and the runner.
    armoury::PollerElection election(env.config(), ConsoleRole::Poller);
    election.start();
    // Polls the election state until it is Poller, for up to 30 seconds, before the runner starts.
    QTRY_COMPARE_WITH_TIMEOUT(election.state(), armoury::PollerElection::State::Poller, 30000);
    CommandRunner runner(env.config(), [&targets] { return targets; }, frameExchanger(ExchangeTiming{0, 2}));
    runner.start();
    // The first lambda picks the path for this row; the last supplies the operator name 'op7' that
    // the TCommand check below looks for.
    windows.setViaPoller([viaPoller] { return viaPoller; }, env.config(), [] { return u"op7"_s; });
    QCOMPARE(windows.sendsViaPoller(), viaPoller);

    const QString entry = test::cardEntry(u"000009"_s);
    const std::unique_ptr<TfrmSend> w = windows.create(nullptr);
    w->addEntry(entry, u"Card 9"_s, *windows.targetOf(0));
    w->show();
    // Waits up to 60 seconds for the window's run to finish, whichever path it took.
    QTRY_VERIFY_WITH_TIMEOUT(w->hasRun(), 60000);
    const QStringList lines = windows.failureList().lines();
    // An empty lineEnd marks a row expected to succeed, with no failure lines and CloseSoon;
    // otherwise there must be exactly one line, ShowFailures, and the same list reported as last
    // shown.
    if (lineEnd.isEmpty()) {
        QCOMPARE(lines, QStringList());
        QCOMPARE(w->outcome().finish, FinishAction::CloseSoon);
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).endsWith(lineEnd), qPrintable(lines.at(0)));
        QCOMPARE(w->outcome().finish, FinishAction::ShowFailures);
        QCOMPARE(TfrmSend::lastShownFailures(), lines);
    }
    // Each row expects exactly one command in the rack's log, so the entry reaches the rack once,
    // by one path or the other.
    QCOMPARE(sim.commandLog(0).size(), 1);
    // A TCommand row exists only on the poller path; the own-wire row writes none.
    QCOMPARE(env.count(u"TCommand"_s), viaPoller ? 1 : 0);
    // The row must carry the operator from the lambda above and this program's own id as its
    // console.
    if (viaPoller)
        QCOMPARE(env.count(u"TCommand"_s, u"WHERE Operator = 'op7' AND Console = '%1'"_s.arg(
                                              armoury::ProgramId::self().text())),
                 1);
}

QTEST_MAIN(TestSendViaPoller)
#include "tst_sendviapoller.moc"
