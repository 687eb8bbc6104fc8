/*
 * Builds the console's main window and ties it to the rack poll threads. The constructor reads the
 * rack register, builds a header with an alarm strip, a four-page tab pager, menus and console
 * buttons from the action tables, and a clock status bar, then starts one poll thread per rack,
 * with polling off, through a UiBridge. Journal rows and hand-offs come in through addGridRow and
 * transactionHandOff, which can start the flashing alarm that advtbAlarmClick acknowledges. Grid
 * columns, link settings, preferences and the log-in dialog wait for the first activation.
 * closeEvent gates quitting, and the destructor stops the threads.
 */
#include "console/mainform.h"

#include "console/frmabout.h"
#include "console/frmlogin.h"
#include "console/frmpwd.h"
#include "console/frmsend.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "console/rtgridmodel.h"
#include "core/password.h"
#include "core/rack.h"
#include "core/systemsettings.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/uibridge.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vask {

namespace {

// Pairs an action's object name, its key in m_actions and in kButtons, with the caption it shows
// in the menus.
struct ActionDef
{
    const char *name;
    const char *caption;
};

// The 18 actions; the windows they open arrive one by one.
const ActionDef kActions[] = {
    {"actLocation", "Location"},
    {"actMap", "Map"},
    {"actTimeSet", "Time Set"},
    {"actTimeZone", "Time Zone"},
    {"actHoliday", "Holiday"},
    {"actDept", "Departmental"},
    {"actDesignation", "Designation"},
    {"actUser", "User"},
    {"actSysUser", "System User"},
    {"actTzAcc", "TimeZone Accessibility"},
    {"actSlotAcc", "Slot Accessibility"},
    {"actMenu", "Menu Accessibility"},
    {"actRack", "Rack"},
    {"actSlotCfg", "Slot Configuration"},
    {"actDownload", "Download"},
    {"actQuery", "Query"},
    {"actPref", "Preferences"},
    {"actBackup", "Backup"},
};

// Describes one console tool button: its own caption, the name of the kActions entry it triggers,
// and a picture loaded through ui::picture.
struct ButtonDef
{
    const char *caption;
    const char *action;
    const char *picture;
};

// Thirteen buttons, named btn1 to btn13 in this order; layoutControls puts eight in a row, so btn9
// to btn13 form the second row.
const ButtonDef kButtons[] = {
    {"Device Settings", "actRack", "btn_device.png"},
    {"Slot Config", "actSlotCfg", "btn_slot.png"},
    {"Time Set", "actTimeSet", "btn_timeset.png"},
    {"Time Zone", "actTimeZone", "btn_timezone.png"},
    {"Holiday", "actHoliday", "btn_holiday.png"},
    {"Staff", "actUser", "btn_staff.png"},
    {"System User", "actSysUser", "btn_sysuser.png"},
    {"Department", "actDept", "btn_dept.png"},
    {"Designation", "actDesignation", "btn_job.png"},
    {"Preferences", "actPref", "btn_pref.png"},
    {"Accessibility", "actTzAcc", "btn_tzacc.png"},
    {"Accessibility [Slot]", "actSlotAcc", "btn_slotacc.png"},
    {"Backup", "actBackup", "btn_backup.png"},
};

// Twenty '0' characters, which slotStates hands out when the shared store has nothing for a rack,
// so the rack view always gets a non-empty state string.
const QString kNoSlotTriggered(20, QLatin1Char('0'));

} // namespace

TMainForm::TMainForm(TdmDB &db, TdmCommon &common, QWidget *parent) : QMainWindow(parent), m_db(db), m_common(common)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("VASK Demo"));
    ui::setMainWindow(this);

    // The order is needed: buildPages adds tabs to the pager that buildHeader creates, and
    // buildMenus and buildConsolePage look up actions that buildActions inserts, where an absent
    // key would give a null action.
    readRackRegister();
    buildHeader();
    buildPages();
    buildActions();
    buildMenus();
    buildConsolePage();

    // Panel 0 stretches and shows the current user; panel 1 stays 200 pixels wide on the right and
    // holds the clock.
    m_status0 = new QLabel(this);
    m_status0->setObjectName(QStringLiteral("StatusPanel0"));
    m_status1 = new QLabel(this);
    m_status1->setObjectName(QStringLiteral("StatusPanel1"));
    m_status1->setFixedWidth(200);
    m_status1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(m_status0, 1);
    statusBar()->addPermanentWidget(m_status1);

    m_TTime = new QTimer(this);
    m_TTime->setObjectName(QStringLiteral("TTime"));
    m_TTime->setInterval(1000);
    connect(m_TTime, &QTimer::timeout, this, &TMainForm::TTimeTimer);
    m_TTime->start();
    // Created but not started; transactionHandOff starts it, and while it runs it beeps and
    // flashes the strip once a second.
    m_tmrAlarm = new QTimer(this);
    m_tmrAlarm->setObjectName(QStringLiteral("tmrAlarm"));
    m_tmrAlarm->setInterval(1000);
    connect(m_tmrAlarm, &QTimer::timeout, this, &TMainForm::tmrAlarmTimer);
    connect(m_advtbAlarm, &QPushButton::clicked, this, &TMainForm::advtbAlarmClick);
    m_tmrMap = new QTimer(this);
    m_tmrMap->setObjectName(QStringLiteral("tmrMap"));
    m_tmrMap->setInterval(1000);
    m_tmrMap->start();

    // The device listing and the first rack.
    m_rackView->setRacks(m_descriptors);
    // The rack view first shows rack 0.
    showSelectedRack(0);
    // m_descriptors.value(r) gives an empty descriptor for an index outside the list, so an
    // unknown rack still shows.
    connect(m_rackView, &RackView::rackSelected, this, [this](int r) {
        m_rackView->showRack(r, m_descriptors.value(r), slotStates(r));
    });
    // A ticked box turns polling off for that rack; pollThread returns null for a rack with no
    // thread, and the tick is then ignored.
    connect(m_rackView, &RackView::pollingTicked, this, [this](int r, bool ticked) {
        if (ContThread *t = pollThread(r))
            t->setPollEnabled(!ticked);
    });

    // The bridge must exist before startPollThreads, which hands every thread a reference to it;
    // it shares m_mainMutex with anything that locks mainWindowMutex.
    m_bridge = std::make_unique<UiBridge>(*this, m_mainMutex);
    m_common.setPollHost(m_bridge.get());
    startPollThreads();

    // Maximised; the size also holds where no window manager maximises it.
    if (const QScreen *sc = screen())
        setGeometry(sc->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

TMainForm::~TMainForm()
{
    // The threads are stopped in the body, while m_bridge is still alive, because the member is
    // only destroyed after the destructor body ends.
    stopPollThreads();
    if (ui::mainWindow() == this)
        ui::setMainWindow(nullptr);
}

void TMainForm::startPollThreads()
{
    // Thread i serves register entry i, so a thread's rack index matches its descriptor index;
    // entries from kMaxRacks on get no thread.
    const RackRegister reg = m_db.rackRegister();
    for (int i = 0; i < reg.racks.size() && i < kMaxRacks; ++i) {
        auto t = std::make_unique<ContThread>(m_common, *m_bridge, i, reg.racks.at(i));
        // Polling stays off until enablePollingAtLogin or the rack view's polling box turns it on.
        t->setPollEnabled(false);
        t->start();
        m_threads.push_back(std::move(t));
    }
}

void TMainForm::stopPollThreads()
{
    // No poll thread may wait for this window any more; each finishes its cycle.
    for (auto &t : m_threads)
        t->requestStop();
    // Every thread is asked to stop before the bridge stops and before any thread is stopped, so
    // all of them wind down together.
    if (m_bridge)
        m_bridge->stop();
    for (auto &t : m_threads)
        t->stop();
    // After this pollThread returns null and rackTargets is empty; the poll host is then unset so
    // the shared state no longer reaches the bridge.
    m_threads.clear();
    m_common.setPollHost(nullptr);
}

ContThread *TMainForm::pollThread(int rack) const
{
    // With three threads, for example, racks 0 to 2 give a thread and 3 or -1 give null.
    return rack >= 0 && rack < static_cast<int>(m_threads.size()) ? m_threads[static_cast<size_t>(rack)].get() : nullptr;
}

QList<RackTarget> TMainForm::rackTargets() const
{
    QList<RackTarget> racks;
    // One target per running thread, with the address trimmed, the port narrowed to 16 bits and a
    // pointer to the thread's rack mutex, which is valid only while that thread is held here.
    for (const auto &t : m_threads)
        racks << RackTarget{t->rackIndex(), m_descriptors.value(t->rackIndex()), t->controllerAddress().trimmed(),
                            static_cast<quint16>(t->controllerPort()), &t->rackMutex()};
    return racks;
}

int TMainForm::rackIndexByName(const QString &rackName) const
{
    // Empty descriptors are skipped; the first rack whose name matches wins, and -1 means no rack
    // has that name.
    for (int i = 0; i < m_descriptors.size(); ++i)
        if (!m_descriptors.at(i).isEmpty() && descriptor::rackName(m_descriptors.at(i)) == rackName)
            return i;
    return -1;
}

void TMainForm::sendToRack(int rack, const QStringList &entries, const QStringList &captions)
{
    ContThread *t = pollThread(rack);
    // A rack with no poll thread gets nothing sent and no window.
    if (!t)
        return;
    TfrmSend send(m_common.failureList(), rackTargets(), frameExchanger(m_common.timing()), this);
    // The rack by its controller address and port: racks behind one gateway differ by port.
    const SendTarget target{t->controllerAddress().trimmed(), static_cast<quint16>(t->controllerPort())};
    // Entries and captions pair by index; if captions is shorter, the extra entries get an empty
    // caption.
    for (int i = 0; i < entries.size(); ++i)
        send.addEntry(entries.at(i), captions.value(i), target);
    send.exec();
}

void TMainForm::setDialogs(TfrmLogin *login, TfrmAbout *about, TfrmPwd *pwd)
{
    m_login = login;
    m_about = about;
    m_pwd = pwd;
    // RackCommands is made only once, and only when a password dialog is given; later calls
    // without one keep the existing commands.
    if (m_pwd && !m_rackCommands) {
        m_rackCommands = new RackCommands(*this, *m_pwd);
        connect(m_rackView, &RackView::slotDoubleClicked, m_rackCommands, &RackCommands::slotLabelDoubleClicked);
    }
}

QString TMainForm::slotStates(int rack) const
{
    const QString s = m_common.slotStates(rack);
    // An empty state string becomes kNoSlotTriggered, twenty '0' characters.
    return s.isEmpty() ? kNoSlotTriggered : s;
}

void TMainForm::showSelectedRack(int rack)
{
    // The list selection moves first, then the rack's picture is redrawn with its current slot
    // states.
    m_rackView->selectRack(rack);
    m_rackView->showRack(rack, m_descriptors.value(rack), slotStates(rack));
}

void TMainForm::addGridRow(const GridRow &row)
{
    QStringList cells;
    // The cells before index GridRow::Record become the visible columns; the cell at Record goes
    // in as the row's raw bytes, converted to Latin-1.
    for (int c = 0; c < GridRow::Record; ++c)
        cells << row.cells[static_cast<size_t>(c)];
    appendGridRow(cells, row.cells[GridRow::Record].toLatin1());
}

void TMainForm::transactionHandOff(const HandOff &h)
{
    bool ok = false;
    // The slot field is hexadecimal and zero-based: "0A" gives 10, so slot 11. The code is parsed
    // only if the slot field parsed.
    const int slotNumber = h.slotField.toInt(&ok, 16) + 1;
    const int code = ok ? h.codeField.toInt(&ok, 16) : 0;
    if (!ok)
        return; // a field that is no hexadecimal number ends the hand-off
    if (code == 0x73) { // Weapon Missing
        // start restarts a running timer, so a second missing weapon restarts the one-second
        // cycle; the slot is then marked and its rack shown.
        m_tmrAlarm->start();
        m_common.markSlot(h.rack, slotNumber);
        showSelectedRack(h.rack);
    } else if (code == 0x4B) { // Duress Alarm
        // Other codes do nothing here.
        if (!m_tmrAlarm->isActive())
            m_tmrAlarm->start();
    }
}

void TMainForm::tmrAlarmTimer()
{
    QApplication::beep();
    // Each tick beeps and swaps the strip's colour; the first tick shows yellow, since
    // m_alarmYellow starts true.
    m_pnlNotify->setStyleSheet(m_alarmYellow ? QStringLiteral("#pnlNotify { background: yellow; }")
                                             : QStringLiteral("#pnlNotify { background: red; }"));
    m_alarmYellow = !m_alarmYellow;
}

void TMainForm::advtbAlarmClick()
{
    // A click with no alarm running does nothing.
    if (!m_tmrAlarm->isActive())
        return;
    if (ui::confirm(this, QStringLiteral("Acknowledge alarm?"))) {
        m_tmrAlarm->stop();
        m_pnlNotify->setStyleSheet(QStringLiteral("#pnlNotify { background: white; }"));
        // S3 is logged only when the operator confirms the acknowledgement.
        writeSystemEvent(QStringLiteral("S3"));
    }
    // Slot marks are cleared and rack 0 shown even when the operator declines, while the alarm
    // keeps running.
    m_common.clearSlotStates();
    showSelectedRack(0);
}

void TMainForm::readRackRegister()
{
    const RackRegister reg = m_db.rackRegister();
    // Sixteen empty descriptors; register entry i fills index i, and the rest stay empty for
    // absent racks.
    m_descriptors = QStringList(16);
    for (int i = 0; i < reg.racks.size(); ++i) {
        m_descriptors[i] = reg.racks.at(i).descriptor();
        m_common.setDescriptor(i, m_descriptors[i]);
        // Endpoints are appended in register order, one line per rack.
        m_endpoints << reg.racks.at(i).endpointLine();
    }
    m_leftOut = reg.leftOut;
}

void TMainForm::buildHeader()
{
    auto *central = new QWidget(this);
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    m_pnlHeader = new QFrame(central);
    m_pnlHeader->setObjectName(QStringLiteral("pnlHeader"));
    // A 49-pixel white header sits above the pager, which takes the remaining height.
    m_pnlHeader->setFixedHeight(49);
    m_pnlHeader->setAutoFillBackground(true);
    m_pnlHeader->setStyleSheet(QStringLiteral("#pnlHeader { background: white; }"));
    m_pnlNotify = new QFrame(m_pnlHeader);
    m_pnlNotify->setObjectName(QStringLiteral("pnlNotify"));
    // A 9-pixel strip across the top of the header; layoutControls sets its width to the window's,
    // and the alarm colours it.
    m_pnlNotify->setGeometry(0, 0, 4000, 9);
    m_pnlNotify->setStyleSheet(QStringLiteral("#pnlNotify { background: white; }"));
    m_advtbAlarm = new QPushButton(QStringLiteral("Acknowledge"), m_pnlHeader);
    m_advtbAlarm->setObjectName(QStringLiteral("advtbAlarm"));
    m_advtbAlarm->setGeometry(8, 13, 120, 32);
    m_advtbPrint = new QPushButton(QStringLiteral("On-line Print"), m_pnlHeader);
    m_advtbPrint->setObjectName(QStringLiteral("advtbPrint"));
    m_advtbPrint->setCheckable(true);
    m_advtbPrint->setGeometry(136, 13, 120, 32);
    // Down while on-line printing is off; a click changes it for this run only.
    connect(m_advtbPrint, &QPushButton::toggled, this, [this](bool down) { m_prefs.olPrint = !down; });
    m_imgTolvar = new QLabel(m_pnlHeader);
    m_imgTolvar->setObjectName(QStringLiteral("imgTolvar"));
    m_imgTolvar->setPixmap(ui::picture(QStringLiteral("logo.png")));
    m_imgTolvar->setGeometry(0, 4, 110, 44);
    // The logo stays hidden until layoutControls moves it to the right edge.
    m_imgTolvar->hide();
    v->addWidget(m_pnlHeader);

    m_advtpMain = new QTabWidget(central);
    m_advtpMain->setObjectName(QStringLiteral("advtpMain"));
    // Tabs of 150 by 30 pixels, wider only where a caption would not fit.
    // On the tab bar only: a style sheet on the pager would restyle, and slow, every page under it.
    m_advtpMain->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 150px; height: 30px; }"));
    v->addWidget(m_advtpMain, 1);
    // The filter catches the pager's resize events, see eventFilter.
    m_advtpMain->installEventFilter(this);
    setCentralWidget(central);
}

void TMainForm::buildPages()
{
    auto *tsOnline = new QWidget;
    tsOnline->setObjectName(QStringLiteral("tsOnline"));
    // The grid has no layout; layoutControls sizes it from the page height, and the model belongs
    // to the view.
    m_gridRT = new QTableView(tsOnline);
    m_gridRT->setObjectName(QStringLiteral("gridRT"));
    m_grid = new RtGridModel(m_gridRT);
    m_gridRT->setModel(m_grid);
    m_gridRT->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridRT->setSelectionMode(QAbstractItemView::SingleSelection);
    m_gridRT->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_gridRT->verticalHeader()->hide();
    // Fixed row heights keep a grid of a million rows cheap to lay out.
    m_gridRT->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_gridRT->verticalHeader()->setDefaultSectionSize(22);
    m_gridRT->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QFont gridFont(QStringLiteral("Tahoma"));
    gridFont.setBold(true);
    m_gridRT->setFont(gridFont);
    m_gridRT->move(10, 10);
    // Hidden; its text is "Unknown" while no one is logged in and empty once someone is.
    m_lblPwd = new QLabel(QStringLiteral("Unknown"), tsOnline);
    m_lblPwd->setObjectName(QStringLiteral("lblPwd"));
    m_lblPwd->hide();
    // The tabs appear in this order: real-time grid, device listing, map, console.
    m_advtpMain->addTab(tsOnline, QStringLiteral("Real-Time Transaction"));

    m_rackView = new RackView;
    m_rackView->setObjectName(QStringLiteral("tsDevice"));
    m_advtpMain->addTab(m_rackView, QStringLiteral("Device Listing "));

    auto *tsLayout = new QWidget;
    tsLayout->setObjectName(QStringLiteral("tsLayout"));
    m_advtpMain->addTab(tsLayout, QStringLiteral("Map"));

    m_tsShortCut = new QWidget;
    m_tsShortCut->setObjectName(QStringLiteral("tsShortCut"));
    m_advtpMain->addTab(m_tsShortCut, QStringLiteral("Console"));
}

void TMainForm::buildActions()
{
    for (const ActionDef &d : kActions) {
        auto *a = new QAction(QLatin1String(d.caption), this);
        a->setObjectName(QLatin1String(d.name));
        // Enabled once the window it opens exists.
        a->setEnabled(false);
        // The actions belong to the window and are found by object name.
        m_actions.insert(QLatin1String(d.name), a);
    }
}

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("mnuMain"));
    QMenu *system = bar->addMenu(QStringLiteral("&System"));
    system->addAction(m_actions.value(QStringLiteral("actPref")));
    QAction *about = system->addAction(QStringLiteral("&About..."));
    about->setObjectName(QStringLiteral("mnuAbout"));
    connect(about, &QAction::triggered, this, &TMainForm::aboutClick);
    QAction *logout = system->addAction(QStringLiteral("Logout"));
    logout->setObjectName(QStringLiteral("mnuLogout"));
    connect(logout, &QAction::triggered, this, &TMainForm::logoutClick);
    QAction *quit = system->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("mnuQuit"));
    // Quit goes through close(), so closeEvent's alarm and confirmation checks apply to it.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu *device = bar->addMenu(QStringLiteral("D&evice"));
    device->addAction(m_actions.value(QStringLiteral("actRack")));
    device->addAction(m_actions.value(QStringLiteral("actSlotCfg")));

    QMenu *data = bar->addMenu(QStringLiteral("&Data"));
    data->addAction(m_actions.value(QStringLiteral("actLocation")));
    data->addAction(m_actions.value(QStringLiteral("actMap")));
    data->addSeparator();
    QMenu *time = data->addMenu(QStringLiteral("&Time Setting"));
    time->addAction(m_actions.value(QStringLiteral("actTimeSet")));
    time->addAction(m_actions.value(QStringLiteral("actTimeZone")));
    time->addAction(m_actions.value(QStringLiteral("actHoliday")));
    data->addSeparator();
    data->addAction(m_actions.value(QStringLiteral("actQuery")));
    data->addAction(m_actions.value(QStringLiteral("actBackup")));

    QMenu *user = bar->addMenu(QStringLiteral("&User"));
    for (const char *n : {"actDept", "actDesignation", "actTzAcc", "actSlotAcc", "actUser"})
        user->addAction(m_actions.value(QLatin1String(n)));
    user->addSeparator();
    user->addAction(m_actions.value(QStringLiteral("actMenu")));
    user->addAction(m_actions.value(QStringLiteral("actSysUser")));

    // Download sits on the menu bar itself rather than in a menu.
    bar->addAction(m_actions.value(QStringLiteral("actDownload")));
}

void TMainForm::buildConsolePage()
{
    int n = 0;
    for (const ButtonDef &b : kButtons) {
        ++n;
        auto *btn = new QToolButton(m_tsShortCut);
        btn->setObjectName(QStringLiteral("btn%1").arg(n));
        btn->setFixedSize(100, 100);
        btn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        btn->setIconSize(QSize(48, 48));
        QAction *a = m_actions.value(QLatin1String(b.action));
        // With a default action, a click triggers the action and the button follows its enabled
        // state.
        btn->setDefaultAction(a);
        // The button shows its own caption, not the action's.
        btn->setText(QLatin1String(b.caption));
        btn->setIcon(QIcon(ui::picture(QLatin1String(b.picture))));
        // A default action copies its text to the button whenever it changes, for example when it
        // is enabled, so the button's own caption is put back after each change.
        connect(a, &QAction::changed, btn, [btn, caption = QLatin1String(b.caption)] { btn->setText(caption); });
    }
}

void TMainForm::layoutControls()
{
    const int w = width();
    // The current page's height is used where there is one, otherwise the window's.
    const int h = m_advtpMain->currentWidget() ? m_advtpMain->currentWidget()->height() : height();
    m_imgTolvar->move(w - 120, m_imgTolvar->y());
    m_imgTolvar->show();
    m_pnlNotify->setFixedWidth(qMax(w, 1));
    // Sizes are clamped at zero for very small windows.
    m_gridRT->resize(qMax(0, w - 45), qMax(0, h - 50));
    m_rackView->list()->setFixedHeight(qMax(0, h - 50 - 30));
    m_rackView->imagePanel()->setFixedSize(qMax(0, w - 285), qMax(0, h - 50));
    // Eight buttons per row, 120 pixels apart across and 150 down from (25, 50): btn9 goes to (25,
    // 200), btn13 to (505, 200). Names with no button are skipped.
    for (int n = 1; n <= 20; ++n) {
        if (auto *btn = m_tsShortCut->findChild<QToolButton *>(QStringLiteral("btn%1").arg(n)))
            btn->move(25 + 120 * ((n - 1) % 8), 50 + 150 * ((n - 1) / 8));
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *e)
{
    // The pages get their final height only once the tab pager is laid out.
    if (watched == m_advtpMain && e->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &TMainForm::layoutControls);
    // The event is passed on, so the pager still gets its resize.
    return QMainWindow::eventFilter(watched, e);
}

void TMainForm::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    layoutControls();
}

void TMainForm::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    // Only the change that leaves the window active counts.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        scheduleFirstActivation();
}

void TMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Without a window manager the window may never become active; showing it is enough.
    scheduleFirstActivation();
}

void TMainForm::scheduleFirstActivation()
{
    // The two flags let any number of show and activation events queue at most one call.
    if (m_firstActivationDone || m_firstActivationQueued)
        return;
    m_firstActivationQueued = true;
    // Deferred to the event loop so that showing or activating finishes first.
    QTimer::singleShot(0, this, [this] {
        if (!m_firstActivationDone)
            firstActivation();
    });
}

void TMainForm::firstActivation()
{
    // Also public, so a direct call followed by the queued one runs only once.
    if (m_firstActivationDone)
        return;
    m_gridRT->setColumnWidth(0, 150);
    m_gridRT->setColumnWidth(1, 120);
    m_gridRT->setColumnWidth(2, 100);
    // Columns 3 and 8 are hidden.
    m_gridRT->setColumnHidden(3, true);
    m_gridRT->setColumnWidth(4, 150);
    m_gridRT->setColumnWidth(5, 80);
    m_gridRT->setColumnWidth(6, 50);
    m_gridRT->setColumnWidth(7, 150);
    m_gridRT->setColumnHidden(8, true);
    QFont f(QStringLiteral("Tahoma"), 8);
    f.setBold(true);
    statusBar()->setFont(f);
    // One tick at once, so the clock shows without waiting a second.
    TTimeTimer();
    m_common.setLinkSettings(SystemSettings(m_db.dataDir().iniPath()).applyLinkStartup());
    Preferences::load(m_db.adoDB(), &m_prefs); // a closed database leaves the defaults
    // The button is down while on-line printing is off; its toggled handler writes back the same
    // value.
    m_advtbPrint->setChecked(!m_prefs.olPrint);
    // Marked done before the modal dialogs below, which run their own event loops, so this setup
    // is not repeated while they are open.
    m_firstActivationDone = true;
    if (!m_leftOut.isEmpty())
        ui::warning(this, QStringLiteral("The console serves %1 racks; these racks of the rack register are left out "
                                         "and not polled: %2")
                              .arg(kMaxRacks)
                              .arg(m_leftOut.join(QStringLiteral(", "))));
    if (m_login)
        m_login->exec();
    m_mapsReady = true;
}

bool TMainForm::isAlarmRunning() const { return m_tmrAlarm->isActive(); }

void TMainForm::TTimeTimer()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale loc = QLocale::system();
    // Short date and long time in the system locale; the trailing spaces keep the text clear of
    // the right edge.
    m_status1->setText(loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       loc.toString(now.time(), QLocale::LongFormat) + QStringLiteral("     "));
}

int TMainForm::appendGridRow(const QStringList &cells, const QByteArray &raw)
{
    // The new row is selected and scrolled into view, so the grid follows the latest transaction.
    const int row = m_grid->appendRow(cells, raw);
    m_gridRT->selectRow(row);
    m_gridRT->scrollTo(m_grid->index(row, 0));
    return row;
}

void TMainForm::setOperator(const QString &userIdAsTyped, const QString &passwordHash)
{
    m_operatorId = userIdAsTyped;
    m_operatorHash = passwordHash;
    m_status0->setText(QStringLiteral("Current User: %1").arg(userIdAsTyped));
    // The caption no longer carries the password; it only tells whether someone is in.
    m_lblPwd->setText(QString());
}

void TMainForm::clearOperator()
{
    m_operatorId.clear();
    m_operatorHash.clear();
    m_status0->clear();
    m_lblPwd->setText(QStringLiteral("Unknown"));
}

bool TMainForm::verifyOperatorPassword(const QString &typed) const
{
    // With no stored hash it is always false, even for an empty password.
    return !m_operatorHash.isEmpty() && password::verify(m_operatorHash, typed);
}

void TMainForm::writeSystemEvent(const QString &code)
{
    // A set writer replaces the journal write; otherwise the event goes to the shared store with
    // rack -1.
    if (m_systemEventWriter)
        m_systemEventWriter(code);
    else
        m_common.writeSystemEvent(-1, code);
}

void TMainForm::enablePollingAtLogin()
{
    // Racks without a controller address stay unpolled.
    for (auto &t : m_threads)
        if (!t->controllerAddress().isEmpty())
            t->setPollEnabled(true);
}

void TMainForm::requestTerminate()
{
    // The flag is set before the signal, so a close that the signal causes is accepted without
    // questions.
    m_terminateRequested = true;
    emit terminate();
}

void TMainForm::logoutClick()
{
    // Modal; m_login may be null.
    TfrmLogout dlg(*this, TfrmLogout::Mode::Logout, m_login);
    dlg.exec();
}

void TMainForm::aboutClick()
{
    if (m_about)
        m_about->exec();
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    // A close after requestTerminate is let through at once.
    if (m_terminateRequested) {
        e->accept();
        return;
    }
    // While the alarm runs the window cannot close; it must be acknowledged first.
    if (isAlarmRunning()) {
        ui::warning(this, QStringLiteral("Kindly acknowledge alarm before quit!"));
        e->ignore();
        return;
    }
    if (!ui::confirm(this, QStringLiteral("Are you want to quit?"))) {
        e->ignore();
        return;
    }
    TfrmLogout dlg(*this, TfrmLogout::Mode::Quit, m_login);
    // Only an accepted quit dialog closes the window and asks the application to end; otherwise
    // the close is refused.
    if (dlg.exec() == QDialog::Accepted) {
        e->accept();
        requestTerminate();
        return;
    }
    e->ignore();
}

} // namespace vask
