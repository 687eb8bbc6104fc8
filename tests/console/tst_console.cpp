/*
 * Tests the console's main window, log-in and log-out dialogs and real-time grid model, each
 * through its own ConsoleFixture that offers the database through env() and, once started, the
 * main form and log-in dialog. A test may seed racks or table rows before start, then drives
 * widgets directly or finds them by object name, and checks widget state, the message seam, the
 * recorded system events and the tables. init turns on MessageSeam so each message box is recorded
 * in MessageSeam::shown() as "kind: text" and answered from the preset answer instead of waiting
 * for a user. cleanup turns the seam off again. Each data-driven test pairs a _data slot that adds
 * columns and rows with a slot that QFETCHes them.
 */
#include "console/frmabout.h"
#include "console/frmlogin.h"
#include "app/mainform.h"
#include "console/rackview.h"
#include "console/rtgridmodel.h"
#include "consolefixture.h"
#include "link/dmcommon.h"
#include "core/password.h"
#include "link/contthread.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

// A rack at a fixed address: nothing answers there, these tests never reach a rack.
RackRow rack(const QString &name, int type, const QString &ip)
{
    // The given ip fills both address fields of the row, paired with ports 4001 and 4002, and the
    // description is "desc " plus the name. An empty ip leaves the rack without a controller
    // address, which loginAndLogoutJournalled relies on.
    return {name, QStringLiteral("desc ") + name, type, ip, 4001, ip, 4002, 1};
}

// The console of these tests watches the system events instead of writing them.
bool start(ConsoleFixture &c)
{
    // On failure the caller's QVERIFY2 reports c.error(). Event watching is only set up on a
    // started console.
    if (!c.start())
        return false;
    // After this, tests compare c.systemEvents() with codes such as S4 and S5.
    // loginAndLogoutJournalled calls c.start() directly instead, so its events reach the journal
    // and TTrans.
    c.watchSystemEvents();
    return true;
}

} // namespace

// QtTest runs the private slots in declaration order, calling init before and cleanup after each
// one.
class TestConsole : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyRegisterShowsShortGunRack();
    void sixteenRacksListedAndRestLeftOut();
    void gridKeepsEmptyLastRowAndSelectsNewRow();
    void gridModelIsConsistent();
    void defaultUserInsertedOnlyIntoEmptyTable();
    void login_data();
    void login();
    void plainPasswordReplacedByHash();
    void closingLoginAsksBeforeTerminating_data();
    void closingLoginAsksBeforeTerminating();
    void logoutChecksPassword();
    void loginAndLogoutJournalled();
    void quitRefusals_data();
    void quitRefusals();
    void layoutFollowsResize();
    void consoleButtonsAndActions();
    void onlinePrintFollowsPreferences_data();
    void onlinePrintFollowsPreferences();
};

void TestConsole::init()
{
    // Done per test, so any message box raised by the code under test is captured and answered
    // without opening a modal loop.
    MessageSeam::activate();
    // Popups run their effects without pauses, so no test waits on them.
    ui::PopupWindow::setEffectPauses(false);
}

// QtTest calls cleanup after a failed test too, so the seam never stays active into the next one.
void TestConsole::cleanup() { MessageSeam::deactivate(); }

void TestConsole::emptyRegisterShowsShortGunRack()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // With an empty rack register the list is empty, yet all 20 slot labels are shown and none is
    // triggered.
    QCOMPARE(c.main()->rackView()->list()->count(), 0);
    int visible = 0;
    for (int n = 1; n <= 20; ++n) {
        SlotLabel *l = c.main()->rackView()->slotLabel(n);
        // isVisibleTo is relative to the image panel, so the check works without showing the main
        // window.
        visible += l->isVisibleTo(c.main()->rackView()->imagePanel()) ? 1 : 0;
        QVERIFY(!l->isTriggered());
    }
    QCOMPARE(visible, 20);
}

void TestConsole::sixteenRacksListedAndRestLeftOut()
{
    ConsoleFixture c;
    QList<RackRow> racks;
    for (int i = 0; i < 17; ++i)
        racks << rack(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')), i % 2, QStringLiteral("127.0.0.%1").arg(11 + i));
    QVERIFY(c.addRacks(racks));
    QVERIFY2(start(c), qPrintable(c.error()));
    // Only sixteen are listed, endpointed and given a poll thread. The seventeenth, R16, is
    // reported as left out.
    QCOMPARE(c.main()->rackView()->list()->count(), 16);
    QCOMPARE(c.main()->rackView()->list()->item(0)->text(), QStringLiteral("R00 (desc R00)"));
    QCOMPARE(c.main()->leftOutRacks(), QStringList{QStringLiteral("R16")});
    QCOMPARE(c.main()->endpointList().size(), 16);
    QCOMPARE(c.main()->pollThreadCount(), 16);
    for (int i = 0; i < 16; ++i)
        QVERIFY(!c.main()->pollThread(i)->isPollEnabled()); // polling starts at log-in
    // With no dialogs set, firstActivation runs without a log-in. What remains is the single
    // warning about the racks that are not polled.
    c.main()->setDialogs(nullptr, nullptr);
    c.main()->firstActivation();
    QCOMPARE(MessageSeam::shown().size(), 1);
    QVERIFY(MessageSeam::shown().first().startsWith(QStringLiteral("warning: ")));
    QVERIFY(MessageSeam::shown().first().endsWith(QStringLiteral("not polled: R16")));
}

void TestConsole::gridKeepsEmptyLastRowAndSelectsNewRow()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    RtGridModel *m = c.main()->gridModel();
    // An empty model already has one row: the trailing empty row that appends keep last.
    QCOMPARE(m->rowCount(), 1);
    // appendGridRow returns the index of the new row, inserted ahead of the empty row. So r0 is 0,
    // r1 is 1, and rowCount becomes 3, with row 2 still empty.
    const int r0 = c.main()->appendGridRow({QStringLiteral("2026/12/12 10:00:00"), QString(), QString(), QString(), QString(),
                                       QStringLiteral("FFFFFF"), QStringLiteral("S4"), QStringLiteral("Login")});
    QCOMPARE(r0, 0);
    // The byte array given as second argument becomes the row's Raw cell.
    const int r1 = c.main()->appendGridRow({QStringLiteral("2026/12/12 10:00:01")}, QByteArray("raw"));
    QCOMPARE(r1, 1);
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->cell(0, RtGridModel::Description), QStringLiteral("Login"));
    QCOMPARE(m->cell(1, RtGridModel::Raw), QStringLiteral("raw"));
    for (int col = 0; col < RtGridModel::kColumns; ++col)
        QVERIFY(m->cell(2, col).isEmpty());
    // The grid's current index moves to the row just appended, not to the empty last row.
    QCOMPARE(c.main()->grid()->currentIndex().row(), 1);
    QCOMPARE(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Date/ Time"));
    QCOMPARE(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Slot.No"));
}

void TestConsole::gridModelIsConsistent()
{
    RtGridModel m;
    // The tester checks every index and change signal of the model against the model rules and
    // reports breaches as QtTest failures.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Fifty single appends give 51 rows with the empty row. A cell holding a \x1f control
    // character is returned unchanged.
    for (int i = 0; i < 50; ++i)
        m.appendRow({QString::number(i), QStringLiteral("R\x1fX")});
    QCOMPARE(m.rowCount(), 51);
    QCOMPARE(m.cell(49, 0), QStringLiteral("49"));
    QCOMPARE(m.cell(49, 1), QStringLiteral("R\x1fX"));

    // A reply's rows in one insertion: each keeps its own cells, all share the record text.
    QList<GridRow> batch(3);
    // One record text, built once and stored in all three rows of the batch.
    const QString record = QStringLiteral("20261212100000000102000001%1").arg(QString(229, QLatin1Char('0')));
    for (int i = 0; i < 3; ++i) {
        batch[i][GridRow::DateTime] = QStringLiteral("2026/12/12 10:00:0%1").arg(i);
        // Only the middle row gets a staff name, and it is non-ASCII. The other two keep an empty
        // Staff cell.
        batch[i][GridRow::Staff] = i == 1 ? QStringLiteral("Zo\u00eb \u0141ukasz") : QString();
        batch[i][GridRow::Description] = QStringLiteral("Weapon Taken");
        batch[i][GridRow::Record] = record;
    }
    // The batch fills rows 50 to 52, and appendRows returns the index of its last row (52). The
    // model then has 53 data rows plus the empty one, 54 in all.
    QCOMPARE(m.appendRows(std::span<const GridRow>(batch.constData(), size_t(batch.size()))), 52);
    QCOMPARE(m.rowCount(), 54);
    QCOMPARE(m.cell(50, RtGridModel::Staff), QString());
    QCOMPARE(m.cell(50, RtGridModel::Description), QStringLiteral("Weapon Taken"));
    QCOMPARE(m.cell(50, RtGridModel::Raw), record);
    QCOMPARE(m.cell(51, RtGridModel::Staff), QStringLiteral("Zo\u00eb \u0141ukasz"));
    QCOMPARE(m.cell(52, RtGridModel::Raw), record);
    QCOMPARE(m.cell(52, RtGridModel::DateTime), QStringLiteral("2026/12/12 10:00:02"));
    QVERIFY(m.cell(53, RtGridModel::DateTime).isEmpty());
    // An empty batch returns -1 and adds nothing. The next single append still lands at row 53.
    QCOMPARE(m.appendRows({}), -1);
    // A single row after the batch starts a new record text; the earlier rows keep theirs.
    QCOMPARE(m.appendRow({QStringLiteral("2026/12/12 10:00:03")}, QByteArray("raw")), 53);
    QCOMPARE(m.cell(53, RtGridModel::Raw), QStringLiteral("raw"));
    QCOMPARE(m.cell(52, RtGridModel::Raw), record);
    // Rows appended without raw bytes have an empty Raw cell.
    QCOMPARE(m.cell(10, RtGridModel::Raw), QString());
}

void TestConsole::defaultUserInsertedOnlyIntoEmptyTable()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // Called twice, ensureDefaultUser leaves a single TSysUser row, because it only inserts when
    // the table is empty.
    c.login()->ensureDefaultUser();
    c.login()->ensureDefaultUser();
    QCOMPARE(c.env().count(QStringLiteral("TSysUser")), 1);
    QSqlQuery q(c.env().db());
    QVERIFY(q.exec(QStringLiteral("SELECT SysUserId, SysUserPwd, SysUserMnuLvl FROM TSysUser")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Morvin"));
    // The default user's password is stored as a hash, and its menu level is "1".
    QVERIFY(password::isHash(q.value(1).toString()));
    QCOMPARE(q.value(2).toString(), QStringLiteral("1"));
}

void TestConsole::login_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::newRow("default user") << QStringLiteral("Morvin") << QStringLiteral("Morvin") << QString()
                                  << QStringLiteral("Current User: Morvin");
    // Blanks around the id still find the user, but the status bar shows the id exactly as typed.
    QTest::newRow("blanks around id") << QStringLiteral("  Morvin ") << QStringLiteral("Morvin") << QString()
                                      << QStringLiteral("Current User:   Morvin ");
    QTest::newRow("unknown id") << QStringLiteral("Nobody") << QStringLiteral("Morvin")
                                << QStringLiteral("error: User Id NOT found!") << QString();
    // An id is not matched by prefix.
    QTest::newRow("partial id") << QStringLiteral("Morv") << QStringLiteral("Morvin")
                                << QStringLiteral("error: User Id NOT found!") << QString();
    // Passwords are case-sensitive and are not trimmed.
    QTest::newRow("wrong password") << QStringLiteral("Morvin") << QStringLiteral("morvin")
                                    << QStringLiteral("error: Invalid Password!") << QString();
    QTest::newRow("password not trimmed") << QStringLiteral("Morvin") << QStringLiteral("Morvin ")
                                          << QStringLiteral("error: Invalid Password!") << QString();
}

void TestConsole::login()
{
    QFETCH(QString, id);
    QFETCH(QString, pwd);
    QFETCH(QString, message);
    QFETCH(QString, status);
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    c.login()->ensureDefaultUser();
    c.login()->txtSysId()->setText(id);
    c.login()->txtPwd()->setText(pwd);
    // The button is found by object name and clicked, as a user would.
    c.login()->findChild<QPushButton *>(QStringLiteral("advtbLogin"))->click();
    // The password box is cleared after every attempt, whether it succeeded or failed.
    QVERIFY(c.login()->txtPwd()->text().isEmpty());
    if (message.isEmpty()) {
        QVERIFY(MessageSeam::shown().isEmpty());
        QVERIFY(c.login()->isLoggedIn());
        // A successful log-in raises exactly one system event, S4.
        QCOMPARE(c.systemEvents(), QStringList{QStringLiteral("S4")});
        QCOMPARE(c.main()->statusBar()->findChild<QLabel *>(QStringLiteral("StatusPanel0"))->text(), status);
        QVERIFY(c.main()->verifyOperatorPassword(pwd));
        // The operator password can still be checked, but lblPwd never shows it in plain text.
        QVERIFY(c.main()->findChild<QLabel *>(QStringLiteral("lblPwd"))->text() != pwd);
    } else {
        QCOMPARE(MessageSeam::shown(), QStringList{message});
        QVERIFY(!c.login()->isLoggedIn());
        QVERIFY(c.systemEvents().isEmpty());
    }
}

void TestConsole::plainPasswordReplacedByHash()
{
    ConsoleFixture c;
    // isValid is checked before start because the plain-text user must be inserted before the
    // console starts.
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    QVERIFY(c.env().exec(QStringLiteral("INSERT INTO TSysUser (SysUserId, SysUserPwd, SysUserMnuLvl) VALUES ('op', 'secret', 'Full')")));
    QVERIFY2(start(c), qPrintable(c.error()));
    c.login()->txtSysId()->setText(QStringLiteral("op"));
    c.login()->txtPwd()->setText(QStringLiteral("secret"));
    c.login()->advtbLoginClick();
    // Logging in with a password stored in plain text works, and the stored value is then replaced
    // by a hash that verifies against the typed password.
    QVERIFY(c.login()->isLoggedIn());
    QSqlQuery q(c.env().db());
    QVERIFY(q.exec(QStringLiteral("SELECT SysUserPwd FROM TSysUser")) && q.next());
    QVERIFY(password::isHash(q.value(0).toString()));
    QVERIFY(password::verify(q.value(0).toString(), QStringLiteral("secret")));
}

void TestConsole::closingLoginAsksBeforeTerminating_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes ends") << true;
    QTest::newRow("no stays") << false;
}

void TestConsole::closingLoginAsksBeforeTerminating()
{
    QFETCH(bool, yes);
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // The seam answers the confirmation with the preset button.
    MessageSeam::setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    // Closing the log-in dialog asks once, and only a Yes answer asks the main window to
    // terminate. No system event is raised either way.
    c.login()->reject();
    QCOMPARE(MessageSeam::shown(),
             QStringList{QStringLiteral("confirm: Close without login will terminate application! Are you sure?")});
    QCOMPARE(c.main()->terminateRequested(), yes);
    QVERIFY(c.systemEvents().isEmpty());
}

void TestConsole::logoutChecksPassword()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // The operator's password is set as a hash, as after a log-in, so the Quit-mode log-out dialog
    // has something to check against.
    c.main()->setOperator(QStringLiteral("Morvin"), password::hash(QStringLiteral("Morvin")));
    TfrmLogout quit(*c.main(), c.main(), TfrmLogout::Mode::Quit, c.login());
    quit.txtPwd()->setText(QStringLiteral("wrong"));
    quit.advtbLoginClick();
    QCOMPARE(MessageSeam::shown(), QStringList{QStringLiteral("error: Invalid password!")});
    QVERIFY(c.systemEvents().isEmpty());
    // A wrong password shows an error, raises no event and leaves the dialog not accepted.
    QVERIFY(quit.result() != QDialog::Accepted);
    // Taken as typed, as at the log-in: blanks around it make another password.
    MessageSeam::clearShown();
    quit.txtPwd()->setText(QStringLiteral(" Morvin "));
    quit.advtbLoginClick();
    QCOMPARE(MessageSeam::shown(), QStringList{QStringLiteral("error: Invalid password!")});
    QVERIFY(c.systemEvents().isEmpty());
    quit.txtPwd()->setText(QStringLiteral("Morvin"));
    quit.advtbLoginClick();
    // Only the exact password raises S5 and accepts the dialog.
    QCOMPARE(c.systemEvents(), QStringList{QStringLiteral("S5")});
    QCOMPARE(quit.result(), int(QDialog::Accepted));
}

void TestConsole::loginAndLogoutJournalled()
{
    ConsoleFixture c;
    QVERIFY(c.addRacks({rack(QStringLiteral("R1"), 0, QStringLiteral("127.0.0.1")),
                        rack(QStringLiteral("R2"), 1, QString())})); // no controller address: never polled
    // Events are not watched here, so they go through the journal into TTrans.
    QVERIFY2(c.start(), qPrintable(c.error()));
    c.login()->ensureDefaultUser();
    c.login()->txtSysId()->setText(QStringLiteral("Morvin"));
    c.login()->txtPwd()->setText(QStringLiteral("Morvin"));
    c.login()->advtbLoginClick();
    QVERIFY(c.login()->isLoggedIn());
    QVERIFY(c.main()->pollThread(0)->isPollEnabled());
    QVERIFY(!c.main()->pollThread(1)->isPollEnabled());
    RtGridModel *m = c.main()->gridModel();
    // Shown from the live feed on the window's next turn, stored by the journal's writer.
    QTRY_COMPARE(m->cell(0, RtGridModel::Code), QStringLiteral("S4"));
    // Blocks for up to 30 seconds until the writer has stored the pending system events, so the
    // count below sees the row.
    QVERIFY(c.dmCommon().journal().waitForSystemEvents(std::chrono::seconds(30)));
    QCOMPARE(m->cell(0, RtGridModel::Description), QStringLiteral("Login"));
    QCOMPARE(m->cell(0, RtGridModel::CardNo), QStringLiteral("FFFFFF"));
    QVERIFY(m->cell(0, RtGridModel::Rack).isEmpty());
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = 'S4' AND StaffId IS NULL AND "
                                                              "CardNo = 'FFFFFF' AND TransDecs = 'Login'")),
             1);

    TfrmLogout quit(*c.main(), c.main(), TfrmLogout::Mode::Quit, c.login());
    quit.txtPwd()->setText(QStringLiteral("Morvin"));
    quit.advtbLoginClick();
    QVERIFY(c.dmCommon().journal().waitForSystemEvents(std::chrono::seconds(30)));
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = 'S5' AND TransDecs = 'Log Out'")), 1);
    // After the log-in; a rack's own link event may come between them.
    auto shownAfterLogin = [m](const QString &code) {
        for (int r = 1; r < m->rowCount(); ++r)
            if (m->cell(r, RtGridModel::Code) == code)
                return true;
        return false;
    };
    QTRY_VERIFY(shownAfterLogin(QStringLiteral("S5")));
    // Polling goes on after a log-out.
    QVERIFY(c.main()->pollThread(0)->isPollEnabled());
}

void TestConsole::quitRefusals_data()
{
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("alarm running") << true << true
                                   << QStringList{QStringLiteral("warning: Kindly acknowledge alarm before quit!")};
    QTest::newRow("answer no") << false << false << QStringList{QStringLiteral("confirm: Are you want to quit?")};
}

void TestConsole::quitRefusals()
{
    QFETCH(bool, alarm);
    QFETCH(bool, answerYes);
    QFETCH(QStringList, messages);
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // Starting tmrAlarm alone is what makes the alarm count as running here.
    if (alarm)
        c.main()->findChild<QTimer *>(QStringLiteral("tmrAlarm"))->start();
    MessageSeam::setNextAnswer(answerYes ? QMessageBox::Yes : QMessageBox::No);
    // close() is refused in both cases. With an alarm running, only the warning is shown and no
    // quit confirmation is asked. Without one, a No to the confirmation keeps the window open.
    QVERIFY(!c.main()->close());
    QCOMPARE(MessageSeam::shown(), messages);
    QVERIFY(!c.main()->terminateRequested());
    QVERIFY(c.systemEvents().isEmpty());
}

void TestConsole::layoutFollowsResize()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    c.main()->setDialogs(nullptr, nullptr); // showing it runs the first activation: no log-in here
    // The window is put back to the normal state so that resize takes effect.
    c.main()->setWindowState(Qt::WindowNoState);
    c.main()->show();
    c.main()->resize(1200, 800);
    QCoreApplication::processEvents();
    // The actual width is read back instead of assuming 1200, because the window system may adjust
    // the size.
    const int w = c.main()->width();
    const auto *tabs = c.main()->findChild<QTabWidget *>(QStringLiteral("advtpMain"));
    const int h = tabs->currentWidget()->height();
    // QTRY is used because the layout may settle on later events. The grid keeps a 50 px margin
    // below the tab page height and 45 px across the window width.
    QTRY_COMPARE(c.main()->grid()->height(), h - 50);
    QCOMPARE(c.main()->grid()->width(), w - 45);
    // The image panel is 285 px narrower than the window, and the logo sits 120 px from its right
    // edge.
    QCOMPARE(c.main()->rackView()->imagePanel()->width(), w - 285);
    auto *logo = c.main()->findChild<QLabel *>(QStringLiteral("imgTolvar"));
    QCOMPARE(logo->x(), w - 120);
    QVERIFY(logo->isVisible());
    auto *btn9 = c.main()->findChild<QToolButton *>(QStringLiteral("btn9"));
    // Buttons keep fixed positions: btn9 at (25, 200), and btn8 at 25 + 120 * 7 = 865 across and
    // 50 down, which is seven 120 px steps from the first column.
    QCOMPARE(btn9->pos(), QPoint(25, 200));
    auto *btn8 = c.main()->findChild<QToolButton *>(QStringLiteral("btn8"));
    QCOMPARE(btn8->pos(), QPoint(25 + 120 * 7, 50));
    c.main()->hide();
}

void TestConsole::consoleButtonsAndActions()
{
    ConsoleFixture c;
    QVERIFY2(start(c), qPrintable(c.error()));
    // A console alone on its armoury polls, and says so.
    QCOMPARE(c.main()->windowTitle(), QStringLiteral("VASK Demo - Poller"));
    // Nineteen actions have object names starting with "act". btn12 shows actSlotAcc, and no btn14
    // exists.
    QCOMPARE(c.main()->findChildren<QAction *>(QRegularExpression(QStringLiteral("^act"))).size(), 19);
    auto *btn12 = c.main()->findChild<QToolButton *>(QStringLiteral("btn12"));
    QVERIFY(btn12);
    QCOMPARE(btn12->text(), QStringLiteral("Accessibility [Slot]"));
    QCOMPARE(btn12->defaultAction()->objectName(), QStringLiteral("actSlotAcc"));
    QVERIFY(!c.main()->findChild<QToolButton *>(QStringLiteral("btn14")));
    const auto *tabs = c.main()->findChild<QTabWidget *>(QStringLiteral("advtpMain"));
    // The tab text keeps its trailing blank.
    QCOMPARE(tabs->tabText(tabs->indexOf(c.main()->rackView())), QStringLiteral("Device Listing "));
}

void TestConsole::onlinePrintFollowsPreferences_data()
{
    QTest::addColumn<QString>("row"); // empty: no TPref row
    QTest::addColumn<bool>("down");
    QTest::newRow("printing on") << QStringLiteral("1") << false;
    // Printing is off both when TPref stores 0 and when TPref has no row at all.
    QTest::newRow("printing off") << QStringLiteral("0") << true;
    QTest::newRow("no preferences row") << QString() << true;
}

void TestConsole::onlinePrintFollowsPreferences()
{
    QFETCH(QString, row);
    QFETCH(bool, down);
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    if (!row.isEmpty())
        QVERIFY(c.env().exec(QStringLiteral("INSERT INTO TPref (OLPrint, OLPhoto) VALUES (%1, 0)").arg(row)));
    QVERIFY2(start(c), qPrintable(c.error()));
    c.main()->setDialogs(nullptr, nullptr);
    c.main()->firstActivation();
    auto *print = c.main()->findChild<QPushButton *>(QStringLiteral("advtbPrint"));
    // A checked (down) button means online printing is off.
    QCOMPARE(print->isChecked(), down);
    QCOMPARE(c.main()->preferences().olPrint, !down);
    print->click();
    // Each click flips the in-memory olPrint.
    QCOMPARE(c.main()->preferences().olPrint, down);
    // TPref is expected unchanged by the click: only a row inserted here with OLPrint = 1 can
    // match.
    QCOMPARE(c.env().count(QStringLiteral("TPref"), QStringLiteral("WHERE OLPrint = 1")), row == QLatin1String("1") ? 1 : 0);
}

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because
// TestConsole, a Q_OBJECT class, is declared in this .cpp file.
QTEST_MAIN(TestConsole)
#include "tst_console.moc"
