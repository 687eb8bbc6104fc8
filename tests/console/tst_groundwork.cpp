// How windows plug into the console: the action table, the send-window factory, reader
// jobs in a worker, the one source of rack data, and the alarm acknowledgement.
#include "console/alarmpanel.h"
#include "app/consoleactions.h"
#include "app/consoleapp.h"
#include "console/frmlogin.h"
#include "shell/frmpwd.h"
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "shell/sendwindows.h"
#include "consolefixture.h"
#include "core/dmdb.h"
#include "core/password.h"
#include "core/tables.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <semaphore>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

// Builds a rack row on the loopback host. The first port is the ctrlPort that
// allRacksReadPastSixteen reads back, the second is port + 1, and the last field is 1. For
// example, rack("RA", 1, 4001) gives ports 4001 and 4002.
RackRow rack(const QString &name, int type, int port)
{
    const QString ip = QStringLiteral("127.0.0.1");
    return {name, QStringLiteral("desc ") + name, type, ip, port, ip, port + 1, 1};
}

// Builds a hand-off for a rack index and a 0-based slot, with the slot written as two upper-case
// hex digits: slot 2 gives "02" and slot 10 gives "0A".
HandOff weaponMissing(int rack, int slotIndex)
{
    return HandOff{rack, QStringLiteral("%1").arg(slotIndex, 2, 16, QLatin1Char('0')).toUpper(), QStringLiteral("73"),
                   QString()};
}

// One exchange seen by the fake exchanger: the rack's port and the code and data exactly as they
// were passed in.
struct SentCommand
{
    quint16 port;
    QByteArray code;
    QByteArray data;
};

} // namespace

class TestGroundwork : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyActionIsWiredThroughTheTable();
    void menusFollowTheTable();
    void acknowledgementKeepsLaterAlarms_data();
    void acknowledgementKeepsLaterAlarms();
    void slotCommandGoesToTheRackChosenAtTheMenu();
    void journalWarningShownUntilWritable();
    void readerJobRunsInAWorker();
    void failureWindowCanBeShownWithoutWaiting();
    void allRacksReadPastSixteen();
    void refreshReloadsStandingData();
    void loginAndLogoutWithTheSamePassword_data();
    void loginAndLogoutWithTheSamePassword();

private:
    // Recreated by init for every test and dropped in cleanup, only after the modal runner and
    // show hook that capture test locals have been cleared.
    std::unique_ptr<ConsoleFixture> m_console;
};

void TestGroundwork::init()
{
    m_console = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_console->isValid(), qPrintable(m_console->error()));
}

void TestGroundwork::cleanup()
{
    ui::setModalRunner({});
    MessageSeam::setOnShow({});
    m_console.reset();
}

// Walks the action table. Each named action must exist under that object name and be enabled
// exactly when the entry has an open function. Each enabled action is then triggered with dialogs
// recorded and rejected and any question answered No. It must either open the window named by
// `opens` or ask a confirmation logged as "confirm: " plus that name.
void TestGroundwork::everyActionIsWiredThroughTheTable()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    // System events go to a no-op writer, so triggering actions records nothing.
    main.setSystemEventWriter([](const QString &) {});
    QStringList opened;
    ui::setModalRunner([&](QDialog &d) {
        opened << d.objectName();
        return int(QDialog::Rejected);
    });
    int enabled = 0;
    for (const ActionDef &d : actionTable()) {
        const QString name = QLatin1String(d.name);
        QAction *a = main.action(name);
        QVERIFY2(a, qPrintable(name));
        QCOMPARE(a->objectName(), name);
        // Enabled exactly when its window exists.
        QCOMPARE(a->isEnabled(), d.open != nullptr);
        if (!a->isEnabled())
            continue;
        ++enabled;
        // The recorders are reset before each trigger, so the check sees only the windows and
        // messages that this one action caused.
        opened.clear();
        MessageSeam::clearShown();
        MessageSeam::setNextAnswer(QMessageBox::No);
        a->trigger();
        const QString opens = QLatin1String(d.opens);
        QVERIFY2(opened.contains(opens) || MessageSeam::shown().contains(QStringLiteral("confirm: ") + opens),
                 qPrintable(name + QStringLiteral(" opened ") + opened.join(u',') + QStringLiteral(" / ") +
                            MessageSeam::shown().join(u',')));
    }
    // At least about, log-out, quit and the six rack commands.
    QVERIFY(enabled >= 9);
    // The console buttons use the table's actions.
    for (const ButtonDef &b : consoleButtons())
        QVERIFY(main.action(QLatin1String(b.action)));
}

// Checks the menu bar captions in order. In the listed texts a separator reads as "-". Indexes 2
// and 3 below are Data and User, by the order compared first.
void TestGroundwork::menusFollowTheTable()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    QStringList top;
    for (QAction *a : main.menuBar()->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{QStringLiteral("&System"), QStringLiteral("D&evice"), QStringLiteral("&Data"),
                               QStringLiteral("&User"), QStringLiteral("Download"), QStringLiteral("&Administration")}));
    const auto texts = [](QMenu *m) {
        QStringList t;
        for (QAction *a : m->actions())
            t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    };
    QMenu *data = main.menuBar()->actions().at(2)->menu();
    QCOMPARE(texts(data), (QStringList{QStringLiteral("Location"), QStringLiteral("Map"), QStringLiteral("-"),
                                       QStringLiteral("&Time Setting"), QStringLiteral("-"), QStringLiteral("Query"),
                                       QStringLiteral("Backup")}));
    QMenu *user = main.menuBar()->actions().at(3)->menu();
    // The User menu's first separator must come after exactly five entries.
    QCOMPARE(texts(user).indexOf(QStringLiteral("-")), 5);
    QCOMPARE(texts(main.rackCommands()->pmnuSlot()),
             (QStringList{QStringLiteral("Open Slot"), QStringLiteral("Close Slot"), QStringLiteral("Stop")}));
    QCOMPARE(texts(main.rackCommands()->pmnuRack()),
             (QStringList{QStringLiteral("Open All Slots"), QStringLiteral("Close All Slots"), QStringLiteral("Options")}));
}

void TestGroundwork::acknowledgementKeepsLaterAlarms_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("acknowledged") << true;
    QTest::newRow("not acknowledged") << false;
}

void TestGroundwork::acknowledgementKeepsLaterAlarms()
{
    QFETCH(bool, yes);
    QVERIFY(m_console->addRacks({rack(QStringLiteral("RA"), 1, 4001), rack(QStringLiteral("RB"), 1, 4011)}));
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    QStringList events;
    main.setSystemEventWriter([&](const QString &code) { events << code; });
    TdmCommon &common = app.dmCommon();

    // An alarm on rack 0, slot index 0, marks the first character of that rack's slot states with
    // '1'.
    main.transactionHandOff(weaponMissing(0, 0)); // slot 1 of RA
    QVERIFY(main.isAlarmRunning());
    QCOMPARE(common.slotStates(0).at(0), QLatin1Char('1'));
    // While the question is open, a Weapon Missing arrives on RB.
    MessageSeam::setOnShow([&](const QString &text) {
        // The hook fires while the acknowledgement question is showing, so a second alarm, on rack
        // 1 at slot index 2, lands between asking and answering.
        if (text == QLatin1String("Acknowledge alarm?"))
            main.transactionHandOff(weaponMissing(1, 2));
    });
    MessageSeam::setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    main.alarmPanel()->advtbAlarmClick();

    // Yes writes exactly one event, "S3". No writes none.
    QCOMPARE(events, yes ? QStringList{QStringLiteral("S3")} : QStringList{});
    // The later alarm keeps sounding and keeps its mark; the answered one is cleared.
    QVERIFY(main.isAlarmRunning());
    // In both rows the answered alarm on rack 0 is cleared. The alarm still runs because RB's
    // alarm arrived during the question, the view has moved to rack 1, and one alarm is still
    // pending.
    QCOMPARE(common.slotStates(0), TdmCommon::emptySlotStates());
    QCOMPARE(common.slotStates(1).at(2), QLatin1Char('1'));
    QCOMPARE(main.rackView()->selectedRack(), 1);
    QCOMPARE(main.alarmPanel()->pendingAlarms().size(), 1);

    // The next acknowledgement, with nothing arriving, ends it.
    MessageSeam::setOnShow({});
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    // A second Yes, with no hook, clears rack 1 and ends the alarm, and the view returns to rack
    // 0.
    main.alarmPanel()->advtbAlarmClick();
    QVERIFY(!main.isAlarmRunning());
    QCOMPARE(common.slotStates(1), TdmCommon::emptySlotStates());
    QCOMPARE(main.rackView()->selectedRack(), 0);
}

void TestGroundwork::slotCommandGoesToTheRackChosenAtTheMenu()
{
    QVERIFY(m_console->addRacks({rack(QStringLiteral("RA"), 1, 4001), rack(QStringLiteral("RB"), 1, 4011),
                                 rack(QStringLiteral("RC"), 1, 4021)}));
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    // The operator's stored hash is of "Morvin", so the password entry queued below matches it.
    main.setOperator(QStringLiteral("Morvin"), password::hash(QStringLiteral("Morvin")));
    std::mutex sentMutex;
    QList<SentCommand> sent;
    // Stands in for the network. A mutex guards `sent`, and the test takes the same lock before
    // reading it. Each call returns success with a fixed reply.
    main.sendWindows().setExchanger([&](const RackTarget &rack, const QByteArray &code, const QByteArray &data, std::stop_token) {
        std::lock_guard lock(sentMutex);
        sent << SentCommand{rack.port, code, data};
        return ExchangeResult{true, QByteArrayLiteral("\x02") + QByteArray("00000") + "0"};
    });

    // The operator double-clicks slot 3 on RB...
    main.rackView()->list()->setCurrentRow(1);
    // Row 1 is RB and label index 2 is slot 3. The popup is then hidden because the test triggers
    // the menu's action directly.
    main.rackCommands()->slotLabelDoubleClicked(2, QPoint());
    main.rackCommands()->pmnuSlot()->hide();
    // ...and while the password is typed, a Weapon Missing on RC selects RC.
    TfrmPwd::setNextEntry(QStringLiteral("Morvin"));
    // When the password dialog shows, an alarm on rack 2 is injected before accepting, which moves
    // the view to RC. Any other dialog, the send window, runs its real exec.
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == QLatin1String("frmPwd")) {
            main.transactionHandOff(weaponMissing(2, 0));
            return int(QDialog::Accepted);
        }
        return d.QDialog::exec(); // the send window runs for real
    });
    main.action(QStringLiteral("mnuOpenSlot"))->trigger();
    // The view now shows RC, yet the single command went to RB's port 4011 with code "ZS": the
    // rack was fixed when the menu opened.
    QCOMPARE(main.rackView()->selectedRack(), 2);
    std::lock_guard lock(sentMutex);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).port, quint16(4011));
    QCOMPARE(sent.at(0).code, QByteArray("ZS"));
}

void TestGroundwork::journalWarningShownUntilWritable()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    auto *strip = main.findChild<QLabel *>(QStringLiteral("lblJournal"));
    auto *status = main.findChild<QLabel *>(QStringLiteral("StatusJournal"));
    QVERIFY(strip && status);
    // The warning strip starts hidden. Marking the journal unwritable shows the same warning text
    // on the strip and in the status label, and marking it writable hides the strip and empties
    // the label.
    QVERIFY(strip->isHidden());
    main.setJournalWritable(false);
    QVERIFY(!strip->isHidden());
    QCOMPARE(strip->text(), AlarmPanel::journalWarning());
    QCOMPARE(status->text(), AlarmPanel::journalWarning());
    main.setJournalWritable(true);
    QVERIFY(strip->isHidden());
    QVERIFY(status->text().isEmpty());
}

void TestGroundwork::readerJobRunsInAWorker()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    SendWindows &send = app.mainForm().sendWindows();
    // The failure list is cleared first, so lines() below holds only this job's lines.
    send.failureList().clear();
    // The first step blocks on this semaphore, and only the UI timer releases it. If runReaderJob
    // ran the steps on the UI thread without turning the event loop, the step would never be
    // released.
    std::binary_semaphore release(0);
    std::atomic_bool uiTicked{false};
    QList<ReaderStep> steps;
    steps << ReaderStep{QStringLiteral("Deleting R1"),
                        [&] {
                            release.acquire(); // held until the UI thread has shown it is free
                            return ReaderResult{true, 1, {}};
                        },
                        QStringLiteral("Deleting R1 - FP 000123 failed")};
    steps << ReaderStep{QStringLiteral("Deleting R2"), [] { return ReaderResult{false, 1, QStringLiteral("no reply")}; },
                        QStringLiteral("Deleting R2 - FP 000123 failed")};
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        // exchange(true) makes only the first tick release the semaphore. Later ticks do nothing.
        if (!uiTicked.exchange(true))
            release.release();
    });
    tick.start();
    const ReaderJobOutcome outcome = send.runReaderJob(&app.mainForm(), steps);
    QVERIFY(uiTicked);
    // The first step succeeded and the second failed, so there is one failure and two results, and
    // only the failing step's third field is added to the list.
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.results.size(), 2);
    QCOMPARE(send.failureList().lines(), QStringList{QStringLiteral("Deleting R2 - FP 000123 failed")});
}

void TestGroundwork::failureWindowCanBeShownWithoutWaiting()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    SendWindows &send = app.mainForm().sendWindows();
    send.failureList().clear();
    send.failureList().addLine(QStringLiteral("Deleting R1 - FP 000123 failed"));
    MessageSeam::deactivate();
    // The window is shown without a modal loop. The QPointer goes null once the window deletes
    // itself after close, and QTRY_VERIFY turns the event loop while it polls, so a deferred
    // deletion is processed.
    QPointer<TfrmFail> f = send.showFailuresWithoutWaiting(&app.mainForm());
    QVERIFY(f);
    QVERIFY(f->isVisible());
    QVERIFY(!f->isModal());
    QCOMPARE(f->listBox()->count(), 1);
    f->close();
    QTRY_VERIFY(!f); // deletes itself
}

void TestGroundwork::allRacksReadPastSixteen()
{
    QList<RackRow> racks;
    // Inserts R17 down to R00, so R17 is first and gets port 5000, and the rack type alternates
    // between 0 and 1.
    for (int i = 0; i < 18; ++i)
        racks << rack(QStringLiteral("R%1").arg(17 - i, 2, 10, QLatin1Char('0')), i % 2, 5000 + 10 * i);
    QVERIFY(m_console->addRacks(racks));
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    QList<RackRow> all;
    QString error;
    // allRacks returns all 18 in name order, ending with R17 on port 5000. Only 16 poll threads
    // start, R16 and R17 are reported as left out, and R16 has no index.
    QVERIFY2(app.dmCommon().allRacks(&all, &error), qPrintable(error));
    QCOMPARE(all.size(), 18);
    QCOMPARE(all.first().name, QStringLiteral("R00"));
    QCOMPARE(all.last().name, QStringLiteral("R17"));
    QCOMPARE(all.last().ctrlPort, 5000);
    QCOMPARE(app.mainForm().pollThreadCount(), 16);
    QCOMPARE(app.dmCommon().leftOutRacks(), (QStringList{QStringLiteral("R16"), QStringLiteral("R17")}));
    QCOMPARE(app.dmCommon().rackIndexByName(QStringLiteral("R15")), 15);
    QCOMPARE(app.dmCommon().rackIndexByName(QStringLiteral("R16")), -1);
}

void TestGroundwork::refreshReloadsStandingData()
{
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TdmCommon &common = app.dmCommon();
    int told = 0;
    common.addStandingDataListener([&] { ++told; });
    // Staff are looked up by card id. The row is written straight to the database behind the app,
    // so it is only visible after the refresh.
    QVERIFY(!app.dmDB().staffList()->contains(QStringLiteral("000777")));
    QVERIFY(sql::insertRow(m_console->env().db(), QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), QStringLiteral("S777")},
                            {QStringLiteral("StaffName"), QStringLiteral("New Hand")},
                            {QStringLiteral("CardId"), QStringLiteral("000777")}}));
    // One refresh notifies the listener exactly once and loads the new staff name.
    QVERIFY(common.refreshStandingData());
    QCOMPARE(told, 1);
    QCOMPARE(app.dmDB().staffList()->value(QStringLiteral("000777")).staffName, QStringLiteral("New Hand"));
}

void TestGroundwork::loginAndLogoutWithTheSamePassword_data()
{
    QTest::addColumn<QString>("pwd");
    QTest::newRow("plain") << QStringLiteral("Morvin");
    // The blanks are part of the hashed password. Trimming at either log-in or log-out would make
    // that step fail here.
    QTest::newRow("blanks around") << QStringLiteral(" se cret ");
}

void TestGroundwork::loginAndLogoutWithTheSamePassword()
{
    QFETCH(QString, pwd);
    QVERIFY(sql::insertRow(m_console->env().db(), QStringLiteral("TSysUser"),
                           {{QStringLiteral("SysUserId"), QStringLiteral("op")},
                            {QStringLiteral("SysUserPwd"), password::hash(pwd)},
                            {QStringLiteral("SysUserMnuLvl"), QStringLiteral("1")}}));
    QVERIFY2(m_console->start(), qPrintable(m_console->error()));
    ConsoleApp &app = m_console->app();
    TMainForm &main = app.mainForm();
    QStringList events;
    main.setSystemEventWriter([&](const QString &code) { events << code; });
    app.frmLogin().findChild<QLineEdit *>(QStringLiteral("txtSysId"))->setText(QStringLiteral("op"));
    app.frmLogin().findChild<QLineEdit *>(QStringLiteral("txtPwd"))->setText(pwd);
    app.frmLogin().advtbLoginClick();
    QVERIFY(main.isLoggedIn());
    QVERIFY(main.verifyOperatorPassword(pwd));
    // A log-out window in Quit mode is built directly. The same password must pass it, giving the
    // events S4 and S5 in that order.
    TfrmLogout logout(main, &main, TfrmLogout::Mode::Quit, &app.frmLogin());
    logout.txtPwd()->setText(pwd);
    logout.advtbLoginClick();
    QCOMPARE(events, (QStringList{QStringLiteral("S4"), QStringLiteral("S5")}));
}

QTEST_MAIN(TestGroundwork)
#include "tst_groundwork.moc"
