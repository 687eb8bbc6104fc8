// The console's fit and finish: a window that fits small screens, exact formats, slot and
// rack commands an operator can find, readable windows and the keyboard.
#include "app/consoleactions.h"
#include "app/consoleapp.h"
#include "console/consolebutton.h"
#include "console/frmlogin.h"
#include "shell/frmpwd.h"
#include "shell/frmsend.h"
#include "console/frmslotaction.h"
#include "app/mainform.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "console/rtgridmodel.h"
#include "shell/sendwindows.h"
#include "core/password.h"
#include "core/tables.h"
#include "core/timestamp.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "simracks.h"
#include "testenv.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <mutex>

using namespace vask;
using vask::test::TestEnv;
using vask::ui::MessageSeam;

namespace {

void addRack(TestEnv &env, const QString &name, int type, int port)
{
    const QString host = QStringLiteral("127.0.0.1");
    // Registers one rack on the loopback host with ports `port` and `port + 1`.
    QVERIFY(test::registerRacks(env.db(), {RackRow{name, QStringLiteral("desc ") + name, type, host, port, host, port + 1, 1}}));
}

// Shows the main window at a size, as a window manager would leave it; the log-in that the
// first showing opens is closed at once.
void showAt(TMainForm &main, QSize size)
{
    // Rejects every dialog, so the log-in opened by the first showing closes at once. The runner
    // is cleared after activation, so later dialogs in the test are not rejected.
    ui::setModalRunner([](QDialog &) { return int(QDialog::Rejected); });
    // Clears any maximised or full-screen state so the resize to `size` takes effect.
    main.setWindowState(Qt::WindowNoState);
    main.resize(size);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QTRY_VERIFY(main.firstActivationDone());
    ui::setModalRunner({});
}

// The main window's page widget, found by its object name.
QTabWidget *pages(TMainForm &main) { return main.findChild<QTabWidget *>(QStringLiteral("advtpMain")); }

// The widgets that Tab reaches in a window, in order.
QStringList tabChain(QWidget *window)
{
    // Follows the focus chain from the window until it comes back round to it, or ends at null. It
    // keeps only widgets that take Tab focus, are visible and enabled, and belong to this window
    // rather than to a child window.
    QStringList names;
    QWidget *w = window->nextInFocusChain();
    while (w && w != window) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() && w->window() == window)
            names << w->objectName();
        w = w->nextInFocusChain();
    }
    return names;
}

void contextMenuAt(QWidget *w, QPoint pos)
{
    // A mouse-reason context menu event carrying the local position and its global position,
    // delivered synchronously.
    QContextMenuEvent e(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void timeFormatWithoutZone_data();
    void timeFormatWithoutZone();
    void clockAndFailureLinesShowNoZone();
    void passwordFieldsShowStars_data();
    void passwordFieldsShowStars();

    void windowFollowsTheResizeRule_data();
    void windowFollowsTheResizeRule();
    void windowShrinksToSmallScreen();
    void newestRowStaysInViewAfterResize();

    void rackCheckBoxAtTheRight();
    void slotListHasFourColumns_data();
    void slotListHasFourColumns();
    void slotMenuFromLabel_data();
    void slotMenuFromLabel();
    void rackMenuFromListingGoesToThatRack();

    void failureLinesNeverHidden_data();
    void failureLinesNeverHidden();
    void consoleCaptionsNeverCut_data();
    void consoleCaptionsNeverCut();

    void enterInUserIdMovesToPassword();
    void systemMenuHasMnemonics();
    void tabOrder_data();
    void tabOrder();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestLayout::init()
{
    MessageSeam::activate();
    // Each test starts from a fresh TestEnv with the message seam active.
    ui::PopupWindow::setEffectPauses(false);
    m_env = std::make_unique<TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
}

void TestLayout::cleanup()
{
    ui::setModalRunner({});
    MessageSeam::deactivate();
    m_env.reset();
}

void TestLayout::timeFormatWithoutZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // Long time formats as the locales give them.
    QTest::newRow("zone last") << QStringLiteral("HH:mm:ss t") << QStringLiteral("HH:mm:ss");
    // withoutZone drops the zone token "t" together with the brackets, comma or space around it,
    // but keeps quoted text. For example, "h:mm:ss AP, t" becomes "h:mm:ss AP".
    QTest::newRow("12 hours") << QStringLiteral("h:mm:ss AP t") << QStringLiteral("h:mm:ss AP");
    QTest::newRow("in brackets") << QStringLiteral("H:mm:ss (t)") << QStringLiteral("H:mm:ss");
    QTest::newRow("in square brackets") << QStringLiteral("APh:mm:ss [t]") << QStringLiteral("APh:mm:ss");
    QTest::newRow("after a comma") << QStringLiteral("h:mm:ss AP, t") << QStringLiteral("h:mm:ss AP");
    QTest::newRow("zone first") << QStringLiteral("t HH:mm:ss") << QStringLiteral("HH:mm:ss");
    QTest::newRow("quoted words kept") << QStringLiteral("HH 'h' mm 'min' ss 's' t")
                                       << QStringLiteral("HH 'h' mm 'min' ss 's'");
    QTest::newRow("t inside quotes kept") << QStringLiteral("'Klock' H.mm:ss (t)") << QStringLiteral("'Klock' H.mm:ss");
    // The trailing "." after the quoted word stays and only " t" goes, giving "H:mm:ss 'ch'.".
    QTest::newRow("quoted text before zone") << QStringLiteral("H:mm:ss 'ch'. t") << QStringLiteral("H:mm:ss 'ch'.");
    QTest::newRow("no zone") << QStringLiteral("HH:mm:ss") << QStringLiteral("HH:mm:ss");
}

void TestLayout::timeFormatWithoutZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(timestamp::withoutZone(format), expected);
}

void TestLayout::clockAndFailureLinesShowNoZone()
{
    const QDateTime when(QDate(2026, 12, 13), QTime(2, 26, 10), Qt::UTC);
    const QString stamp = timestamp::dateTime(when, QLocale::c());
    // In the C locale the stamp ends in a 24-hour time. In US English it is "12/13/26 2:26:10 AM",
    // with no zone in either.
    QVERIFY2(stamp.endsWith(QStringLiteral(" 02:26:10")), qPrintable(stamp));
    QCOMPARE(timestamp::dateTime(when, QLocale(QLocale::English, QLocale::UnitedStates)),
             QStringLiteral("12/13/26 2:26:10 AM"));

    // The clock and the failure lines use it, in the system's locale and zone.
    ConsoleApp app(m_env->dataDir());
    // First activation is run directly, without showing the window, with dialogs rejected. The
    // clock label is padded with five trailing spaces and, once trimmed, must end in a time with
    // an optional AM or PM but never the zone's abbreviation.
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    ui::setModalRunner([](QDialog &) { return int(QDialog::Rejected); });
    main.firstActivation();
    const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
    const QString clock = main.statusBar()->findChild<QLabel *>(QStringLiteral("StatusPanel1"))->text();
    QVERIFY(clock.endsWith(QStringLiteral("     ")));
    const QRegularExpression time(QStringLiteral("\\d:\\d\\d:\\d\\d( [AP]M)?$"));
    QVERIFY2(time.match(clock.trimmed()).hasMatch(), qPrintable(clock));
    QVERIFY2(zone.isEmpty() || !clock.contains(zone), qPrintable(clock));
    // Failure lines carry the same zone-free time, followed by " - " and the message.
    const QString line = FailureList::lineFor(QStringLiteral("Sending R1 - Slot [1] Open"));
    QVERIFY2(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d( [AP]M)? - Sending R1 - Slot \\[1\\] Open$"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
}

void TestLayout::passwordFieldsShowStars_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("log-in") << QStringLiteral("frmLogin");
    QTest::newRow("log-out") << QStringLiteral("frmLogout");
    QTest::newRow("verification") << QStringLiteral("frmPwd");
}

void TestLayout::passwordFieldsShowStars()
{
    QFETCH(QString, window);
    ConsoleApp app(m_env->dataDir());
    TfrmLogout logout(app.mainForm(), &app.mainForm(), TfrmLogout::Mode::Logout, &app.frmLogin());
    // The log-in and password dialogs are children of the main window. The log-out window is built
    // here.
    QWidget *w = window == QLatin1String("frmLogout") ? static_cast<QWidget *>(&logout)
                                                      : app.mainForm().findChild<QWidget *>(window);
    QVERIFY(w);
    auto *field = w->findChild<QLineEdit *>(QStringLiteral("txtPwd"));
    QVERIFY(field);
    // Seven characters, one of them a space, show as seven stars, while the text keeps the space.
    field->setText(QStringLiteral("Mor vin"));
    QCOMPARE(field->displayText(), QStringLiteral("*******"));
    QCOMPARE(field->text(), QStringLiteral("Mor vin"));
}

void TestLayout::windowFollowsTheResizeRule_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1920x1080") << QSize(1920, 1080);
    QTest::newRow("1024x700") << QSize(1024, 700);
    QTest::newRow("smaller than the rack") << QSize(800, 500);
}

void TestLayout::windowFollowsTheResizeRule()
{
    QFETCH(QSize, size);
    addRack(*m_env, QStringLiteral("R1"), 1, 4001);
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, size);
    pages(main)->setCurrentWidget(main.rackView());
    // 800x500 is smaller than the rack picture, which is why the scroll checks below exist.
    QTRY_COMPARE(main.size(), size);
    // Nothing is pinned larger than the window.
    QVERIFY(main.minimumSize().width() <= size.width() && main.minimumSize().height() <= size.height());
    // Neither the minimum size nor its hint may exceed the requested size, or the window could not
    // shrink to it.
    QVERIFY(main.minimumSizeHint().width() <= size.width() && main.minimumSizeHint().height() <= size.height());

    const int w = main.width();
    const int h = pages(main)->currentWidget()->height();
    RackView *rv = main.rackView();
    // Here h is the height of the current page, not of the window. For example, a 1024-wide window
    // with a 600-high page gives a 979x550 grid.
    QTRY_COMPARE(main.grid()->height(), h - 50);
    QCOMPARE(main.grid()->width(), w - 45);
    QVERIFY(rv->list()->height() <= h - 50);
    // The picture panel follows the rule and never cuts the rack: it scrolls instead.
    const QRect extent = rv->pictureExtent();
    // The picture panel starts at (w - 285, h - 50) and grows to cover the picture plus 10 px.
    // With the 600-high page above, the rule is 739x550, and a picture reaching y = 600 makes the
    // panel 610 high.
    const QSize rule(w - 285, h - 50);
    QCOMPARE(rv->imagePanel()->size(), rule.expandedTo(QSize(extent.right() + 10, extent.bottom() + 10)));
    QVERIFY(rv->imagePanel()->rect().contains(extent));
    const QSize view = rv->imageScroller()->viewport()->size();
    // A scroll bar appears on an axis exactly when the panel is larger than the viewport on that
    // axis. At 500 or less the vertical one must appear.
    QCOMPARE(rv->imageScroller()->verticalScrollBar()->maximum() > 0, rv->imagePanel()->height() > view.height());
    QCOMPARE(rv->imageScroller()->horizontalScrollBar()->maximum() > 0, rv->imagePanel()->width() > view.width());
    if (size.height() <= 500)
        QVERIFY(rv->imageScroller()->verticalScrollBar()->maximum() > 0);
    main.hide();
}

void TestLayout::windowShrinksToSmallScreen()
{
    addRack(*m_env, QStringLiteral("R1"), 1, 4001);
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, QSize(1600, 1000));
    // Every page is shown once so each has laid out, and the single resize below must then hold
    // through further events.
    for (int page = 0; page < pages(main)->count(); ++page) {
        pages(main)->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }
    // One request brings it down to a guard room's screen, from any page.
    main.resize(1024, 700);
    QTRY_COMPARE(main.size(), QSize(1024, 700));
    QCoreApplication::processEvents();
    QCOMPARE(main.size(), QSize(1024, 700));
    main.hide();
}

void TestLayout::newestRowStaysInViewAfterResize()
{
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, QSize(1600, 1000));
    int newest = -1;
    for (int i = 0; i < 200; ++i)
        newest = main.appendGridRow({QStringLiteral("2026/12/13 03:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
    QTableView *grid = main.grid();
    QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(main.gridModel()->index(newest, 0))));
    main.resize(1024, 700);
    QTRY_COMPARE(grid->height(), pages(main)->currentWidget()->height() - 50);
    // The newest row must be in view both before and after shrinking the window.
    QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(main.gridModel()->index(newest, 0))));
    main.hide();
}

void TestLayout::rackCheckBoxAtTheRight()
{
    addRack(*m_env, QStringLiteral("RA"), 1, 4001);
    addRack(*m_env, QStringLiteral("RB"), 0, 4011);
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, QSize(1024, 700));
    pages(main)->setCurrentWidget(main.rackView());
    QListWidget *list = main.rackView()->list();
    QTRY_VERIFY(list->isVisible());
    // Rack 1, RB, starts polled, so the later checks can see ticking turn polling off and back on.
    main.pollThread(1)->setPollEnabled(true);
    QListWidgetItem *item = list->item(1);
    const QRect r = list->visualItemRect(item);

    // The left end of the item is its caption: a click there only selects the rack.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 6, r.center().y()));
    // A click 6 px inside the item's left edge only selects the rack, leaving it unticked and
    // polled.
    QCOMPARE(item->checkState(), Qt::Unchecked);
    QCOMPARE(main.rackView()->selectedRack(), 1);
    QVERIFY(main.pollThread(1)->isPollEnabled());

    // The box at the right end ticks it, and a ticked rack is not polled.
    QStyleOptionViewItem opt;
    // Builds a style option like the list's so RightCheckDelegate::checkRect gives the box where
    // it is painted, which lies right of the item's centre.
    opt.initFrom(list);
    opt.widget = list;
    opt.rect = r;
    const QRect box = RightCheckDelegate::checkRect(opt);
    QVERIFY(box.left() > r.center().x());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(item->checkState(), Qt::Checked);
    QVERIFY(!main.pollThread(1)->isPollEnabled());
    // The space bar does the same without a mouse.
    list->setFocus();
    // Space unticks the rack again and polling resumes.
    QTest::keyClick(list->viewport(), Qt::Key_Space);
    QCOMPARE(item->checkState(), Qt::Unchecked);
    QVERIFY(main.pollThread(1)->isPollEnabled());

    // A tick meaning "stop" is said on the page.
    QLabel *hint = main.rackView()->hint();
    // The hint explaining that a ticked rack is not polled must be visible and must fit on a
    // single line.
    QVERIFY(hint->isVisible());
    QVERIFY(hint->text().contains(QStringLiteral("ticked rack is not polled")));
    QVERIFY(!hint->text().contains(QLatin1Char('\n')));
    main.hide();
}

void TestLayout::slotListHasFourColumns_data()
{
    QTest::addColumn<int>("rackType");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rows");
    // At width 688, a type 1 rack lays out in 5 rows and a type 0 rack in 3, whatever the window
    // height.
    QTest::newRow("short-gun rack") << 1 << 500 << 5;
    QTest::newRow("long-gun rack") << 0 << 500 << 3;
    QTest::newRow("short-gun rack, low window") << 1 << 300 << 5;
    QTest::newRow("short-gun rack, tall window") << 1 << 900 << 5;
}

void TestLayout::slotListHasFourColumns()
{
    QFETCH(int, rackType);
    QFETCH(int, height);
    QFETCH(int, rows);
    TfrmSlotAction w(0, rackType, QStringLiteral("R1"), [](const QStringList &, const QStringList &) {});
    w.resize(688, height);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QListWidget *clb = w.clbSlot();
    // Waits until the grid cell is at least a fifth of the viewport width, meaning the layout has
    // happened.
    QTRY_VERIFY(clb->gridSize().width() >= clb->viewport()->width() / 5);
    QSet<int> columns;
    QSet<int> rowTops;
    // Counts distinct item left edges as columns and top edges as rows. Every item must end inside
    // the viewport, so nothing scrolls sideways.
    for (int i = 0; i < clb->count(); ++i) {
        const QRect r = clb->visualItemRect(clb->item(i));
        columns << r.left();
        rowTops << r.top();
        QVERIFY(r.right() < clb->viewport()->width());
    }
    QCOMPARE(columns.size(), TfrmSlotAction::kColumns);
    QCOMPARE(rowTops.size(), rows);
    QCOMPARE(clb->horizontalScrollBar()->maximum(), 0);
    w.hide();
}

void TestLayout::slotMenuFromLabel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click") << QStringLiteral("double-click");
    QTest::newRow("right-click") << QStringLiteral("right-click");
    QTest::newRow("Enter key") << QStringLiteral("enter");
    QTest::newRow("menu key") << QStringLiteral("menu");
}

void TestLayout::slotMenuFromLabel()
{
    QFETCH(QString, how);
    addRack(*m_env, QStringLiteral("RA"), 1, 4001);
    addRack(*m_env, QStringLiteral("RB"), 1, 4011);
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, QSize(1024, 700));
    pages(main)->setCurrentWidget(main.rackView());
    main.rackView()->list()->setCurrentRow(1);
    // Label 7 on RB, the current row, is expected to select slot 6 on rack 1 whichever way the
    // menu is opened. Its tooltip names the right-click.
    SlotLabel *label = main.rackView()->slotLabel(7);
    QTRY_VERIFY(label->isVisible());
    QVERIFY(label->toolTip().contains(QStringLiteral("right-click")));
    if (how == QLatin1String("double-click")) {
        QTest::mouseDClick(label, Qt::LeftButton);
    } else if (how == QLatin1String("right-click")) {
        contextMenuAt(label, QPoint(5, 5));
    } else {
        label->setFocus(Qt::TabFocusReason);
        QTest::keyClick(label, how == QLatin1String("menu") ? Qt::Key_Menu : Qt::Key_Return);
    }
    QMenu *menu = main.rackCommands()->pmnuSlot();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(main.rackCommands()->selectedSlot(), 6);
    QCOMPARE(main.rackCommands()->chosenRack(), 1);
    menu->hide();
    main.hide();
}

void TestLayout::rackMenuFromListingGoesToThatRack()
{
    addRack(*m_env, QStringLiteral("RA"), 1, 4001);
    addRack(*m_env, QStringLiteral("RB"), 1, 4011);
    addRack(*m_env, QStringLiteral("RC"), 1, 4021);
    ConsoleApp app(m_env->dataDir());
    TMainForm &main = app.mainForm();
    main.setSystemEventWriter([](const QString &) {});
    showAt(main, QSize(1024, 700));
    main.setOperator(QStringLiteral("Morvin"), password::hash(QStringLiteral("Morvin")));
    std::mutex sentMutex;
    QList<QPair<quint16, QByteArray>> sent;
    main.sendWindows().setExchanger([&](const RackTarget &rack, const QByteArray &code, const QByteArray &data, std::stop_token) {
        std::lock_guard lock(sentMutex);
        sent << qMakePair(rack.port, code + data);
        return ExchangeResult{true, QByteArrayLiteral("\x02") + QByteArray("00000") + "0"};
    });
    pages(main)->setCurrentWidget(main.rackView());
    QListWidget *list = main.rackView()->list();
    QTRY_VERIFY(list->isVisible());
    QMenu *menu = main.rackCommands()->pmnuRack();

    // Below the last item there is no rack: no menu.
    contextMenuAt(list->viewport(), QPoint(10, list->visualItemRect(list->item(2)).bottom() + 20));
    QVERIFY(!menu->isVisible());

    // The menu key on the current rack.
    list->setCurrentRow(2);
    // The menu key chooses the current rack, RC.
    QTest::keyClick(list, Qt::Key_Menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(main.rackCommands()->chosenRackName(), QStringLiteral("RC"));
    menu->hide();

    // A right-click on RB while RA is the rack shown.
    list->setCurrentRow(0);
    // A right-click chooses the rack under the pointer, RB, even though RA is the one shown.
    contextMenuAt(list->viewport(), list->visualItemRect(list->item(1)).center());
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(main.rackCommands()->chosenRackName(), QStringLiteral("RB"));
    menu->hide();
    // The rack is fixed when the menu opens: showing another rack changes nothing.
    list->setCurrentRow(2);
    // Switching the view to RC afterwards does not change the target. The single exchange goes to
    // port 4011 with code and data "ZA099C".
    TfrmPwd::setNextEntry(QStringLiteral("Morvin"));
    ui::setModalRunner([](QDialog &d) {
        if (d.objectName() == QLatin1String("frmPwd"))
            return int(QDialog::Accepted);
        return d.QDialog::exec(); // the send window runs for real
    });
    main.action(QStringLiteral("mnuCloseAllSlots"))->trigger();
    std::lock_guard lock(sentMutex);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).first, quint16(4011));
    QCOMPARE(sent.at(0).second, QByteArray("ZA099C"));
    main.hide();
}

void TestLayout::failureLinesNeverHidden_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("widens");
    const QString stamp = QStringLiteral("13/12/2026 02:26:10 - ");
    QTest::newRow("short lines") << QStringList{stamp + QStringLiteral("Sending R1 - Slot [1] Open")} << false;
    QTest::newRow("wider than the window")
        << QStringList{stamp + QStringLiteral("Sending Armoury-North (Ground floor) - Slot [1] Open"),
                       stamp + QStringLiteral("Sending R2 - Slots Close")}
        << true;
    QString endless = stamp;
    for (int i = 1; i <= 12; ++i)
        endless += QStringLiteral("Deleting Armoury-%1 - FP 000123 failed; ").arg(i);
    QTest::newRow("wider than the screen")
        << QStringList{endless, stamp + QStringLiteral("Sending R3 - Slot [1] Open")} << true;
}

void TestLayout::failureLinesNeverHidden()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, widens);
    TfrmFail f(lines);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QListWidget *list = f.listBox();
    const QRect screen = f.screen()->availableGeometry();
    // As wide as the longest line needs, from 688 up to the screen.
    QCOMPARE(f.width() > 688, widens);
    // The window is wider than 688 exactly when a row expects it to widen, never wider than the
    // screen, and has no horizontal scroll bar.
    QVERIFY(f.width() <= screen.width());
    QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);
    const QFontMetrics fm(list->font());
    const int textMargin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        // Each item is measured with word wrap at its width minus twice the text margin, the
        // focus-frame margin plus 1. Its height must hold the whole text.
        QVERIFY(r.right() < list->viewport()->width() + 1);
        // Each line is whole: on one line where it fits, else over as many as it needs.
        const QRect needed =
            fm.boundingRect(QRect(0, 0, r.width() - 2 * textMargin, 100000), Qt::TextWordWrap, lines.at(i));
        QVERIFY2(needed.height() <= r.height(), qPrintable(lines.at(i)));
        // A line narrower than the screen by more than 200 px must need no more height than
        // unwrapped text, which means it sits on one line.
        if (fm.horizontalAdvance(lines.at(i)) + 200 < screen.width())
            QCOMPARE(needed.height(), fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextWordWrap, lines.at(i)).height());
    }
}

void TestLayout::consoleCaptionsNeverCut_data()
{
    QTest::addColumn<int>("n");
    int n = 0;
    // n counts from 1, matching the object names btn1, btn2 and so on, and each row is named after
    // the button's caption.
    for (const ButtonDef &b : consoleButtons()) {
        ++n;
        QTest::newRow(b.caption) << n;
    }
}

void TestLayout::consoleCaptionsNeverCut()
{
    QFETCH(int, n);
    ConsoleApp app(m_env->dataDir());
    auto *btn = app.mainForm().findChild<ConsoleButton *>(QStringLiteral("btn%1").arg(n));
    QVERIFY(btn);
    // Each button is 100x100. Its caption, drawn with kCaptionFlags in the caption font, must fit
    // inside the caption rectangle, which lies within the button, at 7 points or more and with an
    // icon set.
    QCOMPARE(btn->size(), QSize(100, 100));
    const QRect room = btn->captionRect();
    QVERIFY(btn->rect().contains(room));
    const QFont f = btn->captionFont();
    const QRect needed = QFontMetrics(f).boundingRect(room, ConsoleButton::kCaptionFlags, btn->text());
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(), qPrintable(btn->text()));
    QVERIFY(f.pointSizeF() >= 7); // still readable
    QVERIFY(!btn->icon().isNull());
}

void TestLayout::enterInUserIdMovesToPassword()
{
    ConsoleApp app(m_env->dataDir());
    app.mainForm().setSystemEventWriter([](const QString &) {});
    TfrmLogin &login = app.frmLogin();
    login.show();
    login.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&login));
    login.txtSysId()->setFocus();
    QTRY_VERIFY(login.txtSysId()->hasFocus());
    QTest::keyClicks(login.txtSysId(), QStringLiteral("Morvin"));
    // Return in the user id field only moves focus to the password: no message is shown and no one
    // is logged in. Return in the password field then logs in.
    QTest::keyClick(login.txtSysId(), Qt::Key_Return);
    QTRY_VERIFY(login.txtPwd()->hasFocus());
    QVERIFY(MessageSeam::shown().isEmpty()); // no log-in attempt yet
    QVERIFY(!login.isLoggedIn());
    QTest::keyClicks(login.txtPwd(), QStringLiteral("Morvin"));
    QTest::keyClick(login.txtPwd(), Qt::Key_Return);
    QVERIFY(login.isLoggedIn());
    login.hide();
}

void TestLayout::systemMenuHasMnemonics()
{
    ConsoleApp app(m_env->dataDir());
    QMenu *system = app.mainForm().menuBar()->actions().at(0)->menu();
    QVERIFY(system);
    QSet<QKeySequence> keys;
    // About, Logout and Quit must each sit in the System menu with a mnemonic, and the three keys
    // must differ.
    for (const QString &name : {QStringLiteral("mnuAbout"), QStringLiteral("mnuLogout"), QStringLiteral("mnuQuit")}) {
        QAction *a = app.mainForm().action(name);
        QVERIFY(system->actions().contains(a));
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        QVERIFY2(!key.isEmpty(), qPrintable(name));
        keys << key;
    }
    QCOMPARE(keys.size(), 3);
    QCOMPARE(app.mainForm().action(QStringLiteral("mnuLogout"))->text().remove(QLatin1Char('&')),
             QStringLiteral("Logout"));
    QCOMPARE(app.mainForm().action(QStringLiteral("mnuQuit"))->text().remove(QLatin1Char('&')), QStringLiteral("Quit"));
}

void TestLayout::tabOrder_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("log-in") << QStringLiteral("frmLogin")
                            << QStringList{QStringLiteral("txtSysId"), QStringLiteral("txtPwd"),
                                           QStringLiteral("advtbLogin")};
    QTest::newRow("log-out") << QStringLiteral("frmLogout")
                             << QStringList{QStringLiteral("txtPwd"), QStringLiteral("advtbLogin")};
    QTest::newRow("verification") << QStringLiteral("frmPwd")
                                   << QStringList{QStringLiteral("txtPwd"), QStringLiteral("btnVerify")};
    QTest::newRow("slot options") << QStringLiteral("frmSlotAction")
                                  << QStringList{QStringLiteral("clbSlot"), QStringLiteral("rbSlotOpen"),
                                                 QStringLiteral("rbSlotClose"), QStringLiteral("rbSlotStop"),
                                                 QStringLiteral("btnSave"), QStringLiteral("btnCancel")};
}

void TestLayout::tabOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    ConsoleApp app(m_env->dataDir());
    // Both the log-out window and a slot window for a type 1 rack are built, and only the one
    // named by the row is compared.
    TfrmLogout logout(app.mainForm(), &app.mainForm(), TfrmLogout::Mode::Logout, &app.frmLogin());
    TfrmSlotAction slotWindow(0, 1, QStringLiteral("R1"), [](const QStringList &, const QStringList &) {});
    QWidget *w = window == QLatin1String("frmLogout")       ? static_cast<QWidget *>(&logout)
                 : window == QLatin1String("frmSlotAction") ? static_cast<QWidget *>(&slotWindow)
                                                            : app.mainForm().findChild<QWidget *>(window);
    QVERIFY(w);
    // Compares the Tab order of the visible, enabled widgets in this window with the row's
    // expected order.
    QCOMPARE(tabChain(w), order);
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
