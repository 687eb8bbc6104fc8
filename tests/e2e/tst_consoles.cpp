// Several consoles on one armoury against simulated racks: one polls, the others follow
// the journal it stores, send through it and share the acknowledgement.
#include "app/mainform.h"
#include "console/alarmpanel.h"
#include "console/rackview.h"
#include "console/rtgridmodel.h"
#include "console/statuspanels.h"
#include "consolefixture.h"
#include "core/systemsettings.h"
#include "link/armourywatch.h"
#include "link/dmcommon.h"
#include "sampleentries.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QApplication>
#include <QListWidget>
#include <QSettings>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;
using vask::test::ConsoleFixture;
using State = armoury::PollerElection::State;

namespace {

// Thirty seconds, the default wait for polls, journal reads and alarms to reach a console.
constexpr int kWait = 30000;

// How often a grid shows a record of this card and code.
int gridRows(const TMainForm &main, const QString &card, const QString &code)
{
    // Scans every row and counts matches rather than stopping at the first, so a duplicated record
    // shows as 2 and a missing one as 0.
    const RtGridModel &g = *main.gridModel();
    int n = 0;
    for (int r = 0; r < g.rowCount(); ++r)
        if (g.cell(r, GridRow::CardNo) == card && g.cell(r, GridRow::Code) == code)
            ++n;
    return n;
}

void setRole(const ConsoleFixture &c, const QString &role)
{
    // The ini file is written when `ini` is destroyed at the end of the function; consoles started
    // afterwards from this fixture read the role, so it must be set before they start.
    QSettings ini(c.dmDB().dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(u"System/Role"_s, role);
}

// Logs in far enough for polling and opens the window as the application does.
void open(ConsoleFixture &c)
{
    // Order matters: dialogs are cleared before activation, and polling is enabled last, as at
    // login.
    c.main()->setDialogs(nullptr, nullptr);
    c.main()->firstActivation();
    c.main()->enablePollingAtLogin();
}

} // namespace

class TestConsoles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void onePollsTheOthersFollowAndShareTheAcknowledgement();
    void slotCommandFromViewerReachesTheRackOnce();
    void viewersShowThatNobodyWatches();
    void standbyTakesOverWithEveryRowOnce();
};

// Runs once before any test in this class.
void TestConsoles::initTestCase() { VASK_REQUIRE_TEST_BACKEND(); }

void TestConsoles::init()
{
    ui::MessageSeam::activate();
    ui::PopupWindow::setEffectPauses(false);
}

void TestConsoles::cleanup() { ui::setModalRunner({}); }

void TestConsoles::onePollsTheOthersFollowAndShareTheAcknowledgement()
{
    ConsoleFixture poller;
    QVERIFY2(poller.startSim({{}, {}}), qPrintable(poller.error()));
    QVERIFY2(poller.start(), qPrintable(poller.error()));
    QCOMPARE(poller.main()->armouryRole(), State::Poller);
    QCOMPARE(poller.main()->windowTitle(), u"VASK Demo - Poller"_s);
    open(poller);
    // An alarm stored before the viewers start is not replayed on them.
    QVERIFY(poller.sim()->inject(0, QDateTime::currentDateTime(), u"000201"_s, 2, 0x73).ok);
    QTRY_COMPARE_WITH_TIMEOUT(poller.env().count(u"TTrans"_s, u"WHERE CardNo = '000201'"_s), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(poller.main()->isAlarmRunning(), kWait);
    QVERIFY(poller.main()->alarmPanel()->advtbAlarm());
    // The acknowledgement asks for confirmation; this queues Yes as its answer.
    ui::MessageSeam::setNextAnswer(QMessageBox::Yes);
    poller.main()->alarmPanel()->advtbAlarmClick();
    QVERIFY(!poller.main()->isAlarmRunning());

    // Both viewers are built from the poller's fixture, so they start against the same armoury and
    // data directory.
    ConsoleFixture viewerA(poller), viewerB(poller);
    QVERIFY2(viewerA.start(), qPrintable(viewerA.error()));
    QVERIFY2(viewerB.start(), qPrintable(viewerB.error()));
    const QList<ConsoleFixture *> viewers{&viewerA, &viewerB};
    for (ConsoleFixture *v : viewers) {
        QCOMPARE(v->main()->armouryRole(), State::Standby);
        QCOMPARE(v->main()->pollThreadCount(), 0);
        QCOMPARE(v->main()->windowTitle(), u"VASK Demo - Viewer"_s);
        // Waits until the status panel names this program's own id; on failure the message shows
        // the role text actually displayed.
        QTRY_VERIFY2_WITH_TIMEOUT(v->main()->statusPanels()->role().contains(armoury::ProgramId::self().text()),
                                  qPrintable(v->main()->statusPanels()->role()), kWait);
        open(*v);
        QCOMPARE(v->main()->pollThreadCount(), 0); // logging in does not make a viewer poll
    }

    QVERIFY(poller.sim()->inject(1, QDateTime::currentDateTime(), u"000202"_s, 4, 0x73).ok);
    for (ConsoleFixture *v : viewers) {
        QTRY_COMPARE_WITH_TIMEOUT(gridRows(*v->main(), u"000202"_s, u"73"_s), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(v->main()->isAlarmRunning(), kWait);
        QVERIFY(v->main()->alarmPanel()->tone().isSounding());
        QCOMPARE(v->dmCommon().slotStates(1).at(4), QLatin1Char('1'));
        // The card stored before the viewers started must not appear in their grids.
        QCOMPARE(gridRows(*v->main(), u"000201"_s, u"73"_s), 0);
        QCOMPARE(v->main()->alarmPanel()->pendingAlarms().size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(poller.main()->isAlarmRunning(), kWait);
    // The poller's mark learns its row's TransSeq once stored: the shared answer reaches it.
    QTRY_VERIFY_WITH_TIMEOUT(poller.main()->alarmPanel()->pendingAlarms().value(0).journalSeq > 0, kWait);

    // Counted first, so the check below requires exactly one new S3 row from the shared
    // acknowledgement.
    const int s3Before = poller.env().count(u"TTrans"_s, u"WHERE TransCode = 'S3'"_s);
    ui::MessageSeam::setNextAnswer(QMessageBox::Yes);
    // Only viewer A acknowledges; viewer B and the poller are expected to stop their alarms from
    // that one answer.
    viewerA.main()->alarmPanel()->advtbAlarmClick();
    QVERIFY(!viewerA.main()->isAlarmRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!viewerB.main()->isAlarmRunning(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!poller.main()->isAlarmRunning(), kWait);
    QCOMPARE(viewerB.dmCommon().slotStates(1).at(4), QLatin1Char('0'));
    QVERIFY(!viewerB.main()->alarmPanel()->tone().isSounding());
    QTRY_COMPARE_WITH_TIMEOUT(poller.env().count(u"TTrans"_s, u"WHERE TransCode = 'S3'"_s), s3Before + 1, kWait);
    // Two rows, matching the two acknowledgements this test makes: the poller's earlier one and
    // viewer A's.
    QCOMPARE(poller.env().count(u"TAlarmAck"_s), 2);

    // An alarm raised after that answer still sounds everywhere.
    QVERIFY(poller.sim()->inject(0, QDateTime::currentDateTime(), u"000203"_s, 1, 0x73).ok);
    for (ConsoleFixture *v : viewers)
        QTRY_VERIFY_WITH_TIMEOUT(v->main()->isAlarmRunning(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(poller.main()->isAlarmRunning(), kWait);
}

void TestConsoles::slotCommandFromViewerReachesTheRackOnce()
{
    ConsoleFixture poller;
    // One rack only; commands go to rack 0.
    QVERIFY2(poller.startSim({{}}), qPrintable(poller.error()));
    QVERIFY2(poller.start(), qPrintable(poller.error()));
    open(poller);
    ConsoleFixture viewer(poller);
    QVERIFY2(viewer.start(), qPrintable(viewer.error()));
    open(viewer);
    // Only the viewer routes its sends through the poller; the poller sends directly.
    QVERIFY(viewer.main()->sendWindows().sendsViaPoller());
    QVERIFY(!poller.main()->sendWindows().sendsViaPoller());

    const qsizetype before = poller.sim()->commandLog(0).size();
    const QString entry = test::cardEntry(u"000009"_s);
    // The unique_ptr owns the window, which is destroyed when the test returns.
    const std::unique_ptr<TfrmSend> w = viewer.main()->sendWindows().create(nullptr);
    // targetOf(0) is dereferenced, so a target for rack 0 must exist.
    w->addEntry(entry, u"Card 9"_s, *viewer.main()->sendWindows().targetOf(0));
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(w->hasRun(), 60000);
    QVERIFY2(viewer.main()->sendWindows().failureList().isEmpty(),
             qPrintable(viewer.main()->sendWindows().failureList().lines().join(u'\n')));
    // Exactly one more command at the rack: the send went through the poller once and was not
    // repeated.
    QCOMPARE(poller.sim()->commandLog(0).size(), before + 1);
    QCOMPARE(poller.env().count(u"TCommand"_s, u"WHERE State = 'sent'"_s), 1);
}

void TestConsoles::viewersShowThatNobodyWatches()
{
    // Held in a unique_ptr so the poller can be destroyed partway through with reset().
    auto poller = std::make_unique<ConsoleFixture>();
    QVERIFY2(poller->startSim({{}, {}}), qPrintable(poller->error()));
    QVERIFY2(poller->start(), qPrintable(poller->error()));
    open(*poller);
    // Viewers that never poll: nobody takes over when the poller goes.
    setRole(*poller, u"viewer"_s);
    ConsoleFixture viewer(*poller);
    QVERIFY2(viewer.start(), qPrintable(viewer.error()));
    QCOMPARE(viewer.main()->armouryRole(), State::Viewer);
    open(viewer);
    QLabel *warning = viewer.main()->alarmPanel()->lblWatch();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.main()->rackView()->list()->item(1)->text().endsWith(u"(polling)"_s), kWait);
    // isVisibleTo checks the label relative to the main window, whether or not that window itself
    // is on screen.
    QVERIFY(!warning->isVisibleTo(viewer.main()));

    // The poller ends; its beat row goes with it.
    poller.reset();
    // The viewer must notice the missing poller within 10 s and show the warning.
    QTRY_VERIFY_WITH_TIMEOUT(warning->isVisibleTo(viewer.main()), 10000);
    QCOMPARE(warning->text(), u"No poller: the racks are not being watched"_s);
    QVERIFY(viewer.main()->rackView()->list()->item(0)->text().endsWith(u"(not watched)"_s));
    // The viewer still runs no poll thread after the poller is gone.
    QCOMPARE(viewer.main()->pollThreadCount(), 0);
}

void TestConsoles::standbyTakesOverWithEveryRowOnce()
{
    auto poller = std::make_unique<ConsoleFixture>();
    QVERIFY2(poller->startSim({{}, {}}), qPrintable(poller->error()));
    QVERIFY2(poller->start(), qPrintable(poller->error()));
    open(*poller);
    ConsoleFixture standby(*poller);
    QVERIFY2(standby.start(), qPrintable(standby.error()));
    // The standby retries the election every 200 ms, well inside the 10 s allowed for the takeover
    // below.
    standby.main()->election()->setTryEvery(std::chrono::milliseconds(200));
    open(standby);
    QCOMPARE(standby.main()->armouryRole(), State::Standby);

    racksim::RackSim *sim = poller->sim();
    // Both racks produce burst records around the injected ones.
    QVERIFY(sim->setBurst(0, true).ok && sim->setBurst(1, true).ok);
    constexpr int kCards = 40;
    // Burst records fill the racks around ours; ours carry cards of their own.
    auto card = [](int i) { return u"%1"_s.arg(9000 + i, 6, 10, QLatin1Char('0')); };
    // The first 20 cards alternate between rack 0 and rack 1.
    for (int i = 0; i < kCards / 2; ++i)
        QVERIFY(sim->inject(i % 2, QDateTime::currentDateTime(), card(i), 1, 0x53).ok);
    // The standby must already follow the poller's journal before the poller goes.
    QTRY_VERIFY_WITH_TIMEOUT(gridRows(*standby.main(), card(0), u"53"_s) == 1, kWait);
    // The poller goes in the middle of the burst; the standby polls the rest.
    poller.reset();
    for (int i = kCards / 2; i < kCards; ++i)
        QVERIFY(sim->inject(i % 2, QDateTime::currentDateTime(), card(i), 1, 0x53).ok);
    QTRY_COMPARE_WITH_TIMEOUT(standby.main()->armouryRole(), State::Poller, 10000);
    QCOMPARE(standby.main()->windowTitle(), u"VASK Demo - Poller"_s);
    // All 40 rows are stored, none lost at the handover; the wait allows 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(
        standby.env().count(u"TTrans"_s, u"WHERE TransCode = '53' AND CardNo >= '009000' AND CardNo < '009100'"_s),
        kCards, 60000);
    // Each card appears exactly once in the standby's grid, so rows read before and after the
    // takeover are not doubled.
    for (int i = 0; i < kCards; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(gridRows(*standby.main(), card(i), u"53"_s), 1, kWait);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestConsoles t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_consoles.moc"
