// The rack view and its slot commands against simulated racks.
#include "shell/frmpwd.h"
#include "shell/frmsend.h"
#include "console/frmslotaction.h"
#include "app/mainform.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "consolefixture.h"
#include "core/password.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

#include <QJsonArray>
#include <QListWidget>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

// RACK-D sits behind the same address as RACK-B, on another port, as racks behind one
// gateway do.
const QStringList kNames = {QStringLiteral("RACK-A"), QStringLiteral("RACK-B"), QStringLiteral("RACK-C"),
                            QStringLiteral("RACK-D")};
// Entries pair with kNames by index, and the tests use one index (0 to 3) for the rack list row,
// the simulator rack and the name, so the order of both lists must stay the same.
const QList<racksim::RackConfig> kRacks = {{QHostAddress(QStringLiteral("127.0.0.11"))},
                                           {QHostAddress(QStringLiteral("127.0.0.12"))},
                                           {QHostAddress(QStringLiteral("127.0.0.13"))},
                                           {QHostAddress(QStringLiteral("127.0.0.12"))}};
// Must match the size of kNames and kRacks: labelsFollowRackType compares the rack list's row
// count to it, and verificationRefusals checks that many racks.
constexpr int kRackCount = 4;

} // namespace

// Each test runs against a new console and simulator made in init and destroyed in cleanup, so no
// sent command or mark carries over from one test to the next.
class TestRackView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void labelsFollowRackType_data();
    void labelsFollowRackType();
    void triggeredSlotLooksTriggered();
    void tickStopsAndResumesPolling();
    void stopOnLabel07ReachesOnlyThatRack();
    void closeAllSlotsReachesOnlyNamedRack();
    void slotActionSendsTickedSlotsInOrder();
    void verificationRefusals_data();
    void verificationRefusals();
    void failingRackShowsFailureLines();

private:
    // Commands the simulated rack has received so far, in the order it received them.
    QList<QJsonObject> commandsOf(int rack) const;

    // Owns the fixture; the three raw pointers below are borrowed from it and are valid only
    // between init and cleanup.
    std::unique_ptr<ConsoleFixture> m_console;
    racksim::RackSim *m_sim = nullptr;
    TdmCommon *m_common = nullptr;
    TMainForm *m_main = nullptr;
};

void TestRackView::init()
{
    m_console = std::make_unique<ConsoleFixture>();
    // The second list sets rack 0 apart from the other three: labelsFollowRackType expects rack 0
    // to show 10 slot labels and rack 1 to show 20. The "Rack %1" pattern supplies the "(Rack 2)"
    // that failingRackShowsFailureLines expects for RACK-C.
    QVERIFY2(m_console->startSim(kRacks, {kNames, {0, 1, 1, 1}, QStringLiteral("Rack %1")}),
             qPrintable(m_console->error()));
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    m_sim = m_console->sim();
    m_common = &m_console->dmCommon();
    m_main = m_console->main();
    // Every command test answers the password prompt with "pw", which checks against this hash;
    // verificationRefusals gives other entries so that the check fails.
    m_main->setOperator(QStringLiteral("op"), password::hash(QStringLiteral("pw")));
    // Clears messages left over from start-up, so that the shown() comparisons see only what the
    // test itself caused.
    MessageSeam::clearShown();
}

void TestRackView::cleanup()
{
    // Destroys the fixture, which stops the console and the simulator before the next init; the
    // borrowed pointers dangle until then.
    m_console.reset();
}

QList<QJsonObject> TestRackView::commandsOf(int rack) const
{
    QList<QJsonObject> out;
    // A dump without a "commands" array gives an empty QJsonArray, so a rack that received nothing
    // gives an empty list.
    for (const QJsonValue &v : m_sim->dump(rack).value(QStringLiteral("commands")).toArray())
        out << v.toObject();
    return out;
}

void TestRackView::labelsFollowRackType_data()
{
    QTest::addColumn<int>("rack");
    QTest::addColumn<int>("visible");
    QTest::addColumn<QPoint>("label1");
    QTest::addColumn<QPoint>("label10");
    QTest::addColumn<QPoint>("label11");
    // Long-gun layout: 45 px between slots, so label 10 sits at x = 163 + 405 = 568; there is no
    // label 11, so its expected position is left null.
    QTest::newRow("long-gun rack") << 0 << 10 << QPoint(163, 100) << QPoint(163 + 45 * 9, 100) << QPoint();
    // Short-gun layout: 42 px between slots, so label 10 sits at x = 175 + 378 = 553, and label 11
    // starts a second row at y = 308.
    QTest::newRow("short-gun rack") << 1 << 20 << QPoint(175, 100) << QPoint(175 + 42 * 9, 100) << QPoint(175, 308);
}

void TestRackView::labelsFollowRackType()
{
    QFETCH(int, rack);
    QFETCH(int, visible);
    QFETCH(QPoint, label1);
    QFETCH(QPoint, label10);
    QFETCH(QPoint, label11);
    RackView *view = m_main->rackView();
    QCOMPARE(view->list()->count(), kRackCount);
    // Selecting a row lays the slot labels out for that rack's type.
    view->list()->setCurrentRow(rack);
    int shown = 0;
    // Visibility is measured relative to the image panel, so the count does not depend on whether
    // the main window is on screen.
    for (int n = 1; n <= 20; ++n)
        shown += view->slotLabel(n)->isVisibleTo(view->imagePanel()) ? 1 : 0;
    QCOMPARE(shown, visible);
    QCOMPARE(view->slotLabel(1)->pos(), label1);
    QCOMPARE(view->slotLabel(10)->pos(), label10);
    // A null QPoint means the row expects no label 11. A label placed at (0, 0) would therefore
    // also go unchecked.
    if (!label11.isNull())
        QCOMPARE(view->slotLabel(11)->pos(), label11);
    QCOMPARE(view->slotLabel(7)->text(), QStringLiteral("07"));
    // The tag is the zero-based slot index. stopOnLabel07ReachesOnlyThatRack sends this tag and
    // expects "006" in the command data.
    QCOMPARE(view->slotLabel(7)->tag(), 6);
    QCOMPARE(view->slotLabel(1)->size(), QSize(25, 25));
}

void TestRackView::triggeredSlotLooksTriggered()
{
    // The mark must show on label 3 alone once rack 1 is selected; the other 19 labels stay in the
    // normal style.
    m_common->markSlot(1, 3);
    RackView *view = m_main->rackView();
    view->list()->setCurrentRow(1);
    for (int n = 1; n <= 20; ++n)
        QCOMPARE(view->slotLabel(n)->isTriggered(), n == 3);
    QCOMPARE(view->slotLabel(3)->styleSheet(), SlotLabel::triggeredStyle());
    QCOMPARE(view->slotLabel(4)->styleSheet(), SlotLabel::normalStyle());
}

void TestRackView::tickStopsAndResumesPolling()
{
    m_main->enablePollingAtLogin();
    ContThread *t = m_main->pollThread(2);
    QVERIFY(t->isPollEnabled());
    QListWidgetItem *item = m_main->rackView()->list()->item(2);
    // Ticking a rack's item turns polling off for that rack's thread only. Rack 1's thread stays
    // enabled.
    item->setCheckState(Qt::Checked);
    QVERIFY(!t->isPollEnabled());
    QVERIFY(m_main->pollThread(1)->isPollEnabled());
    // Once the current cycle is over, the rack sees no further poll.
    const quint64 cycles = t->cycles();
    // Waits two cycles so that a poll already under way when the tick arrived has finished before
    // the rack's poll count is read.
    QTRY_VERIFY(t->cycles() >= cycles + 2);
    const qint64 polls = m_sim->counters(2).polls;
    // Eight more cycles with no new poll show that polling has really stopped, not just slowed
    // down.
    QTRY_VERIFY(t->cycles() >= cycles + 10);
    QCOMPARE(m_sim->counters(2).polls, polls);
    item->setCheckState(Qt::Unchecked);
    QVERIFY(t->isPollEnabled());
    QTRY_VERIFY(m_sim->counters(2).polls > polls);
}

void TestRackView::stopOnLabel07ReachesOnlyThatRack()
{
    m_main->rackView()->list()->setCurrentRow(1);
    RackCommands *rc = m_main->rackCommands();
    // The selected slot is label 7's tag, 6, which the command data carries as "006" followed by
    // the action letter.
    rc->setSelectedSlot(m_main->rackView()->slotLabel(7)->tag());
    // Answers the next password prompt in advance, so the command runs without any interaction.
    TfrmPwd::setNextEntry(QStringLiteral("pw"));
    rc->slotCommand(commands::SlotAction::Stop); // returns once the send window has closed itself
    QVERIFY(MessageSeam::shown().isEmpty());
    const QList<QJsonObject> sent = commandsOf(1);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().value(QStringLiteral("code")).toString(), QStringLiteral("ZS"));
    QCOMPARE(sent.first().value(QStringLiteral("data")).toString(), QStringLiteral("006S"));
    // RACK-D shares RACK-B's address, so it is checked here along with the other racks.
    for (int other : {0, 2, 3})
        QVERIFY2(commandsOf(other).isEmpty(), qPrintable(kNames[other]));
    QVERIFY(m_common->failureList().isEmpty());
}

void TestRackView::closeAllSlotsReachesOnlyNamedRack()
{
    RackCommands *rc = m_main->rackCommands();
    rc->setChosenRackName(QStringLiteral("RACK-D"));
    TfrmPwd::setNextEntry(QStringLiteral("pw"));
    rc->allSlotsCommand(commands::AllSlotsAction::Close);
    const QList<QJsonObject> sent = commandsOf(3);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().value(QStringLiteral("code")).toString(), QStringLiteral("ZA"));
    // The Close action gives the letter C; slotActionSendsTickedSlotsInOrder expects the same
    // letter for its action.
    QCOMPARE(sent.first().value(QStringLiteral("data")).toString(), QStringLiteral("099C"));
    // RACK-B shares the address: it gets nothing.
    for (int other : {0, 1, 2})
        QVERIFY2(commandsOf(other).isEmpty(), qPrintable(kNames[other]));

    // A name that matches no rack sends nothing and opens nothing.
    rc->setChosenRackName(QStringLiteral("RACK-X"));
    TfrmPwd::setNextEntry(QStringLiteral("pw"));
    rc->allSlotsCommand(commands::AllSlotsAction::Open);
    // Only RACK-D is rechecked. It still holds just the one Close sent above.
    QCOMPARE(commandsOf(3).size(), 1);
}

void TestRackView::slotActionSendsTickedSlotsInOrder()
{
    RackCommands *rc = m_main->rackCommands();
    rc->setChosenRackName(QStringLiteral("RACK-B"));
    bool shown = false;
    // The runner stands in for showing the dialog. It ticks the first and last of RACK-B's 20
    // slots, picks action 1 and saves.
    rc->setSlotActionRunner([&](TfrmSlotAction &dlg) {
        shown = true;
        QCOMPARE(dlg.clbSlot()->count(), 20);
        QCOMPARE(dlg.clbSlot()->item(19)->text(), QStringLiteral("Slot 20"));
        dlg.clbSlot()->item(0)->setCheckState(Qt::Checked);
        dlg.clbSlot()->item(19)->setCheckState(Qt::Checked);
        dlg.setAction(1);
        dlg.btnSaveClick();
    });
    TfrmPwd::setNextEntry(QStringLiteral("pw"));
    rc->options();
    // Confirms that the runner ran at all. A failed check inside the lambda returns only from the
    // lambda.
    QVERIFY(shown);
    const QList<QJsonObject> sent = commandsOf(1);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).value(QStringLiteral("data")).toString(), QStringLiteral("000C"));
    // Item 0 becomes "000" and item 19 becomes "019": the commands go out in list order, one per
    // ticked slot.
    QCOMPARE(sent.at(1).value(QStringLiteral("data")).toString(), QStringLiteral("019C"));
    QVERIFY(commandsOf(3).isEmpty());
}

void TestRackView::verificationRefusals_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("messages");
    // A null entry counts as an abandoned prompt: nothing is sent and no message is shown.
    QTest::newRow("empty entry abandons silently") << QString() << QStringList{};
    // Passwords are taken as typed: blanks are a wrong password, not an abandoned entry.
    QTest::newRow("blanks only are a wrong password")
        << QStringLiteral("   ") << QStringList{QStringLiteral("error: Invalid password!")};
    // The message does not repeat the entry, so "guess" must not appear in it.
    QTest::newRow("wrong password, not echoed") << QStringLiteral("guess")
                                                << QStringList{QStringLiteral("error: Invalid password!")};
}

void TestRackView::verificationRefusals()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, messages);
    m_main->rackView()->list()->setCurrentRow(1);
    TfrmPwd::setNextEntry(entry);
    // No slot is selected here, so the refusal comes from the password check alone, before any
    // rack is contacted.
    m_main->rackCommands()->slotCommand(commands::SlotAction::Open);
    QCOMPARE(MessageSeam::shown(), messages);
    for (int r = 0; r < kRackCount; ++r)
        QVERIFY(commandsOf(r).isEmpty());
}

void TestRackView::failingRackShowsFailureLines()
{
    // Makes rack 2 (RACK-C) answer with status 2, which the failure line must report as a refusal.
    m_sim->setStatusOverride(2, '2');
    m_main->rackView()->list()->setCurrentRow(2);
    RackCommands *rc = m_main->rackCommands();
    // Slot index 0 appears as "Slot [1]" in the failure text.
    rc->setSelectedSlot(0);
    TfrmPwd::setNextEntry(QStringLiteral("pw"));
    rc->slotCommand(commands::SlotAction::Open);
    const QStringList lines = TfrmSend::lastShownFailures();
    QCOMPARE(lines.size(), 1);
    // Only the end of the line is compared, so the text before " - Sending" is not fixed by this
    // test.
    QVERIFY2(lines.first().endsWith(QStringLiteral(" - Sending RACK-C (Rack 2) - Slot [1] Open - refused by the rack (status 2)")), qPrintable(lines.first()));
    // The send window's failure lines and the shared failure list must hold the same lines.
    QCOMPARE(m_common->failureList().lines(), lines);
}

QTEST_MAIN(TestRackView)
#include "tst_rackview.moc"
