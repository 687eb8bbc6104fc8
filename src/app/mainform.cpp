/*
 * Builds and runs the console's main window: the alarm panel above a tab pager with the real-time
 * grid, status board, device listing, map and shortcut page, plus the poll threads, the armoury
 * watch and the poller election. The election decides, through queued applyElection calls, whether
 * this console polls the racks itself or follows rows that another poller stored. Beats from that
 * poller reach applyBeat. Layout and first-activation setup run deferred through zero-delay
 * timers. The destructor stops the duties and poll threads before the election, watch and threads
 * are released.
 */
#include "app/mainform.h"

#include "console/alarmpanel.h"
#include "app/consoleactions.h"
#include "console/consolebutton.h"
#include "console/frmabout.h"
#include "console/frmcamera.h"
#include "console/frmlogin.h"
#include "console/frmphoto.h"
#include "shell/frmpwd.h"
#include "shell/frmsend.h"
#include "console/handoffqueue.h"
#include "console/mapview.h"
#include "app/menurights.h"
#include "app/pollthreads.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "console/rtgridmodel.h"
#include "shell/sendwindows.h"
#include "console/statusboard.h"
#include "console/statuspanels.h"
#include "console/transactionhandoff.h"
#include "core/password.h"
#include "core/rack.h"
#include "core/systemsettings.h"
#include "link/armourywatch.h"
#include "core/qualification.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/download.h"
#include "link/pollerduties.h"
#include "link/uibridge.h"
#include "reporting/dailyreport.h"
#include "reporting/dmreport.h"
#include "reporting/receiptqueue.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vask {

// Builds in dependency order. The pages exist before the hand-off dispatcher that holds references
// to them. The rack commands exist before the actions that use their pop-ups. The poll threads
// exist before the watch and election that read their bridge and rack states.
TMainForm::TMainForm(TdmDB &db, TdmCommon &common, QWidget *parent) : QMainWindow(parent), m_db(db), m_common(common)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("VASK Demo"));
    ui::setMainWindow(this);
    // Handed to TdmCommon before any view reads rack descriptors.
    m_common.setRackRegister(m_db.rackRegister());

    auto *central = new QWidget(this);
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_alarm = new AlarmPanel(m_common, central);
    m_alarm->setReceiptFactory([this](QObject *owner) {
        auto *q = new reports::ReceiptQueue(m_db.dataDir(), owner);
        // The queue counts the window as busy while anyone holds the main-window mutex. The
        // try_lock with an immediate unlock only probes the mutex and never keeps it.
        q->setBusyCheck([this] {
            std::timed_mutex &mutex = mainWindowMutex();
            if (!mutex.try_lock())
                return true;
            mutex.unlock();
            return false;
        });
        connect(q, &reports::ReceiptQueue::savedAsPdf, m_status, &StatusPanels::showReceiptPdf);
        return q;
    });
    v->addWidget(m_alarm);
    buildPages(central);
    v->addWidget(m_advtpMain, 1);
    setCentralWidget(central);

    m_handOffs = new HandOffQueue(this);
    m_photo = new TfrmPhoto(this);
    m_dispatch = std::make_unique<TransactionHandOff>(TransactionHandOff::Parts{
        m_db, m_common, *m_alarm, *m_mapView, *m_advtpMain, *m_handOffs, *m_photo, m_prefs, this,
        [this](int rack) { showSelectedRack(rack); }});
    // Receipts print in order on the UI thread once the main-window mutex is free.
    setReceiptPrinter([this](const QString &rack, int slotNumber, bool taken) {
        if (reports::ReceiptQueue *q = m_alarm->receipts())
            q->enqueue(reports::receiptParams(QDateTime::currentDateTime(), rack, slotNumber, taken));
    });
    m_rackCommands = new RackCommands(*this, m_common, this);
    // Targets are asked for at each send through rackTargets, which returns none while m_polls
    // does not exist.
    m_send = std::make_unique<SendWindows>(m_common, [this] { return rackTargets(); });
    // One services bundle for every window opened from the actions. The main window is passed
    // twice, and the openers cast the session back to it.
    m_services = std::make_unique<ConsoleServices>(ConsoleServices{m_db, m_common, *m_send, this, *this});
    menuBar()->setObjectName(QStringLiteral("mnuMain"));
    // The two rack pop-ups are registered under the names the action table uses, so its
    // "#pmnuSlot" and "#pmnuRack" entries land in them.
    m_actions = buildActions(menuBar(), {{QStringLiteral("#pmnuSlot"), m_rackCommands->pmnuSlot()},
                                         {QStringLiteral("#pmnuRack"), m_rackCommands->pmnuRack()}},
                             *m_services, this);
    // Must follow buildActions, because each button takes its action from m_actions.
    buildConsolePage();

    m_status = new StatusPanels(statusBar());
    m_status->setQualificationSource(
        [this] { return qualification::warningToday(m_db.adoDB(), m_db.dataDir().iniPath()); });

    // An acknowledgement is journaled as system event S3 and also written to the database up to
    // the given sequence, for the other consoles.
    connect(m_alarm, &AlarmPanel::acknowledged, this, [this](qint64 upToSeq) {
        writeSystemEvent(QStringLiteral("S3"));
        writeAcknowledgement(upToSeq);
    });
    connect(m_alarm, &AlarmPanel::showRack, this, &TMainForm::showSelectedRack);
    connect(m_alarm, &AlarmPanel::marksCleared, m_mapView, &MapView::steadyUpTo);
    connect(m_alarm, &AlarmPanel::marksCleared, m_board, &StatusBoard::refreshMarks);
    connect(m_mapView, &MapView::pointDoubleClicked, m_rackCommands, &RackCommands::rackPointDoubleClicked);
    connect(m_alarm, &AlarmPanel::onlinePrintChanged, this, [this](bool on) { m_prefs.olPrint = on; });
    connect(m_alarm, &AlarmPanel::journalWritableChanged, this, [this](bool writable) {
        m_status->setJournalWarning(writable ? QString() : AlarmPanel::journalWarning());
    });

    // The device listing and the first rack.
    m_rackView->setRacks(m_common.descriptors());
    showSelectedRack(0);
    m_board->setRacks(m_common.descriptors());
    m_board->setMarkSource([common = &m_common](int rack) { return common->slotStates(rack); });
    // What is out and today's counts, read before any row comes from polls or the watch.
    m_board->fillFrom(m_db.config());
    connect(m_rackView, &RackView::rackSelected, this,
            [this](int r) { m_rackView->showRack(r, m_common.descriptor(r), slotStates(r)); });
    // A ticked box disables polling of that rack; an unticked box enables it.
    connect(m_rackView, &RackView::pollingTicked, this, [this](int r, bool ticked) { m_polls->setPollEnabled(r, !ticked); });
    connect(m_rackView, &RackView::slotMenuRequested, m_rackCommands, &RackCommands::slotLabelDoubleClicked);
    // The rack commands of a map point, also from the rack's item; the rack is fixed here.
    connect(m_rackView, &RackView::rackMenuRequested, this, [this](int r, QPoint globalPos) {
        m_rackCommands->setChosenRackName(m_common.rackName(r));
        m_rackCommands->pmnuRack()->popup(globalPos);
    });

    // The tone starts on the poll thread that decodes an alarm, before the window shows it.
    m_polls = std::make_unique<PollThreads>(m_common, *this, [tone = &m_alarm->tone()] { tone->raise(); });
    m_polls->setRegister(m_common.rackRegister());

    // What the other consoles do: rows stored by the poller while this console does not
    // poll, acknowledgements, and the poller's beat. They come through the same bridge as
    // this console's own polls.
    ArmouryWatch::Hooks hooks;
    hooks.rackIndex = [common = &m_common](const QString &name) { return common->rackIndexByName(name); };
    hooks.host = &m_polls->bridge();
    // Each hook posts its work to the window as a queued call, copying the values it needs, so the
    // window's members are touched only on the window's own thread.
    hooks.acknowledged = [this](const ArmouryWatch::Ack &ack) {
        QMetaObject::invokeMethod(this, [this, upTo = ack.upToSeq] { m_alarm->acknowledgedElsewhere(upTo); },
                                  Qt::QueuedConnection);
    };
    hooks.beat = [this](const std::optional<armoury::PollerBeat> &beat, const QList<armoury::RackPollState> &racks) {
        QMetaObject::invokeMethod(this, [this, beat, racks] { applyBeat(beat, racks); }, Qt::QueuedConnection);
    };
    hooks.failed = [this](const QString &error) {
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                m_roleError = error;
                showRole();
            },
            Qt::QueuedConnection);
    };
    m_watch = std::make_unique<ArmouryWatch>(m_db.config(), std::move(hooks));
    // Every sequence the bridge stores is noted by the watch, and the alarm panel reads the latest
    // sequence back from it.
    m_polls->bridge().setStoredHook([watch = m_watch.get()](qint64 seq) { watch->noteStored(seq); });
    m_alarm->setSeqSource([watch = m_watch.get()] { return watch->lastSeq(); });
    m_watch->start();

    // Polls only with the armoury's poller lock; sends go through the poller otherwise.
    QString unknownRole;
    m_configuredRole = SystemSettings(m_db.dataDir().iniPath()).role(&unknownRole);
    if (!unknownRole.isEmpty())
        qWarning("vask: System.ini Role=%s is unknown; the console runs as auto", qPrintable(unknownRole));
    // Checked at each send: a console that is not the poller sends through the poller, under the
    // operator id current at that moment.
    m_send->setViaPoller([this] { return !isPoller(); }, m_db.config(), [this] { return m_operatorId; });
    m_election = std::make_unique<armoury::PollerElection>(m_db.config(), m_configuredRole);
    m_election->setRackStateSource([polls = m_polls.get()] { return polls->rackStates(); });
    m_election->setListener([this](const armoury::PollerElection::Change &change) {
        QMetaObject::invokeMethod(this, [this, change] { applyElection(change); }, Qt::QueuedConnection);
    });
    m_election->start();
    // The first try is quick (a file lock, or one statement): the window starts knowing
    // whether it polls. A slow database leaves the answer to the listener.
    if (m_election->waitForDecision(std::chrono::seconds(3)))
        applyElection(armoury::PollerElection::Change{m_election->state(), {}, {}});
    else
        showRole();

    // Maximised; the size also holds where no window manager maximises it.
    if (const QScreen *sc = screen())
        setGeometry(sc->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

// stopPolling ends the duties and poll threads first. The global main-window pointer is cleared
// only if it still names this window.
TMainForm::~TMainForm()
{
    // No exchange runs when the lock goes; every poll thread ends before the window it
    // reports to.
    stopPolling();
    m_election.reset();
    m_watch.reset();
    m_polls.reset();
    if (ui::mainWindow() == this)
        ui::setMainWindow(nullptr);
}

// These accessors answer null, zero, an empty list or -1 while the poll threads or the rack view
// do not exist.
ContThread *TMainForm::pollThread(int rack) const { return m_polls ? m_polls->thread(rack) : nullptr; }
int TMainForm::pollThreadCount() const { return m_polls ? m_polls->count() : 0; }
int TMainForm::liveRowsWaiting() const { return m_polls ? m_polls->rowsWaiting() : 0; }
QList<RackTarget> TMainForm::rackTargets() const { return m_polls ? m_polls->rackTargets() : QList<RackTarget>{}; }
int TMainForm::selectedRack() const { return m_rackView ? m_rackView->selectedRack() : -1; }

int TMainForm::rackIndexByName(const QString &rackName) const { return m_common.rackIndexByName(rackName); }
QStringList TMainForm::rackDescriptors() const { return m_common.descriptors(); }
QStringList TMainForm::endpointList() const { return m_common.endpointList(); }
QStringList TMainForm::leftOutRacks() const { return m_common.leftOutRacks(); }

// Does nothing when the rack has no send target. Otherwise one modal send window carries every
// entry. Each entry gets the caption at the same index, or an empty caption when captions is
// shorter.
void TMainForm::sendToRack(int rack, const QStringList &entries, const QStringList &captions)
{
    const std::optional<SendTarget> target = m_send->targetOf(rack);
    if (!target)
        return;
    const std::unique_ptr<TfrmSend> send = m_send->create(this);
    for (int i = 0; i < entries.size(); ++i)
        send->addEntry(entries.at(i), captions.value(i), *target);
    ui::execModal(*send);
}

void TMainForm::setDialogs(TfrmLogin *login, TfrmAbout *about, TfrmPwd *pwd)
{
    m_login = login;
    m_about = about;
    m_rackCommands->setPasswordDialog(pwd);
}

// A rack with no known states shows TdmCommon's empty-slot pattern instead of an empty string.
QString TMainForm::slotStates(int rack) const
{
    const QString s = m_common.slotStates(rack);
    return s.isEmpty() ? TdmCommon::emptySlotStates() : s;
}

void TMainForm::showSelectedRack(int rack)
{
    m_rackView->selectRack(rack);
    m_rackView->showRack(rack, m_common.descriptor(rack), slotStates(rack));
}

// The cells before the Record index go to the grid as text, the Record cell goes as Latin-1 bytes
// for the raw data, and the status board gets the whole row.
void TMainForm::addGridRow(const GridRow &row)
{
    QStringList cells;
    for (int c = 0; c < GridRow::Record; ++c)
        cells << row.cells[static_cast<size_t>(c)];
    appendGridRow(cells, row.cells[GridRow::Record].toLatin1());
    m_board->addRow(row);
}

void TMainForm::transactionHandOff(const HandOff &h)
{
    m_dispatch->handOff(h);
    if (h.isAlarm())
        m_board->refreshMarks();
}
void TMainForm::setReceiptPrinter(ReceiptPrinter printer) { m_dispatch->setReceiptPrinter(gatedReceipts(std::move(printer))); }

TMainForm::ReceiptPrinter TMainForm::gatedReceipts(ReceiptPrinter printer)
{
    // Every console sees every movement: a console that does not poll prints receipts only
    // where a receipt printer of its own is named, so one movement is not printed everywhere.
    return [this, printer = std::move(printer)](const QString &rack, int slotNumber, bool taken) {
        if (!printer)
            return;
        // Checked for each receipt, so a change of role or of the printer setting applies to the
        // next one.
        if (!isPoller() && reports::ReceiptQueue::printerSetting(m_db.dataDir()).isEmpty())
            return;
        printer(rack, slotNumber, taken);
    };
}

void TMainForm::rowsStored(qint64 lastSeq) { m_alarm->noteStored(lastSeq); }

// The queued change only supplies the holder and the error. Example: a change saying Poller that
// arrives after the election has fallen to Standby acts as Standby and keeps the holder it names.
// Without an error, the change clears the old error only when its state still matches the present
// one.
void TMainForm::applyElection(const armoury::PollerElection::Change &change)
{
    using State = armoury::PollerElection::State;
    // Changes are queued: the election's present state counts, the change tells who and why.
    const State now = m_election ? m_election->state() : change.state;
    if (now == State::Standby && !change.holder.isEmpty())
        m_holder = change.holder;
    if (!change.error.isEmpty())
        m_roleError = change.error;
    else if (change.state == now)
        m_roleError.clear();
    // Only the first Poller state starts the threads and duties. A repeat finds them running and
    // updates only the role shown.
    if (now == State::Poller && !m_polls->isRunning()) {
        // Rows stored up to now are read first, so a take-over shows each row once.
        m_watch->setFollowing(false);
        m_polls->start(m_common.rackRegister());
        startDuties();
        m_alarm->setWatchWarning(QString());
        // Per-rack states from another poller's beats are dropped, since this console now polls
        // itself.
        m_rackView->setPollStates({});
    } else if (now == State::Standby || now == State::Viewer) {
        if (m_polls->isRunning()) {
            // The lock went with a broken connection: another program may poll now.
            stopPolling();
        }
        if (!m_watch->isFollowing())
            m_watch->setFollowing(true);
    }
    m_role = now;
    showRole();
}

// A poller only clears the watch warning. A viewer marks the beat stale when isWatched rejects it
// and takes the holder only from a fresh beat. It maps each reported rack by name to its index,
// skipping racks unknown here or at kMaxRacks and beyond, whose labels stay empty.
void TMainForm::applyBeat(const std::optional<armoury::PollerBeat> &beat, const QList<armoury::RackPollState> &racks)
{
    if (isPoller()) {
        m_beatStale = false;
        m_alarm->setWatchWarning(QString());
        return;
    }
    m_beatStale = !armoury::isWatched(beat);
    m_alarm->setWatchWarning(m_beatStale ? QStringLiteral("No poller: the racks are not being watched") : QString());
    if (beat && !m_beatStale)
        m_holder = beat->who.text();
    QStringList states(kMaxRacks);
    for (const armoury::RackPollState &r : racks) {
        const int i = m_common.rackIndexByName(r.rackName);
        if (i < 0 || i >= kMaxRacks)
            continue;
        switch (armoury::rackWatch(r, !m_beatStale)) {
        case armoury::RackWatch::NotWatched:
            states[i] = QStringLiteral("not watched");
            break;
        case armoury::RackWatch::NotPolled:
            states[i] = QStringLiteral("not polled");
            break;
        case armoury::RackWatch::Down:
            states[i] = QStringLiteral("down");
            break;
        case armoury::RackWatch::Polling:
            states[i] = QStringLiteral("polling");
            break;
        }
    }
    m_rackView->setPollStates(states);
    m_board->setPollStates(racks, m_beatStale);
    showRole();
}

// Rebuilt from scratch on each call from the role, configured role, holder, staleness and error,
// so it can run after any of these changes. Example: a standby console configured as poller, with
// no holder and a stale beat, shows "Viewer: another poller holds the armoury (unknown); this
// console polls when it is free; no poller beats".
void TMainForm::showRole()
{
    using State = armoury::PollerElection::State;
    QString title = QStringLiteral("VASK Demo");
    QString status;
    const QString holder = m_holder.isEmpty() ? QStringLiteral("unknown") : m_holder;
    switch (m_role) {
    case State::Poller:
        title += QStringLiteral(" - Poller");
        status = QStringLiteral("Poller: this console polls the racks");
        break;
    case State::Standby:
        title += QStringLiteral(" - Viewer");
        status = m_configuredRole == ConsoleRole::Poller
                     ? QStringLiteral("Viewer: another poller holds the armoury (%1); this console polls when it is free")
                           .arg(holder)
                     : QStringLiteral("Viewer: the poller is %1").arg(holder);
        break;
    case State::Viewer:
        title += QStringLiteral(" - Viewer");
        status = QStringLiteral("Viewer: this console never polls");
        break;
    case State::Starting:
        status = QStringLiteral("Looking for the armoury's poller");
        break;
    }
    if (m_role != State::Poller && m_beatStale)
        status += QStringLiteral("; no poller beats");
    if (!m_roleError.isEmpty())
        status += QStringLiteral(" (") + m_roleError + QLatin1Char(')');
    setWindowTitle(title);
    m_status->setRole(status);
}

// A second call while duties exist returns at once. stopPolling resets the duties, so a later
// Poller state starts them again.
void TMainForm::startDuties()
{
    if (m_duties)
        return;
    // Under the poll threads' rack mutexes: commands other consoles queued, overdue weapons
    // and the daily routine.
    PollerDuties::Setup setup{m_db.config(),
                              m_db.dataDir().iniPath(),
                              &m_common.journal(),
                              [this](const QString &name) { return m_common.rackIndexByName(name); },
                              [polls = m_polls.get()] { return polls->rackTargets(); },
                              download::withFreshClock(commonExchanger(m_common)),
                              reports::daily::jobHook(m_db.dataDir())};
    // Each report is posted to the window. Commands and Overdue lines replace the role error, and
    // an empty line clears it. Daily lines are also logged at once, and update the status bar's
    // daily jobs and qualification warning.
    m_duties = std::make_unique<PollerDuties>(std::move(setup), [this](PollerDuties::Duty duty, const QString &line) {
        if (duty == PollerDuties::Duty::Daily)
            qInfo().noquote() << "daily jobs:" << line;
        QMetaObject::invokeMethod(
            this,
            [this, duty, line] {
                switch (duty) {
                case PollerDuties::Duty::Commands:
                    m_roleError = line.isEmpty() ? QString() : QStringLiteral("commands: ") + line;
                    showRole();
                    break;
                case PollerDuties::Duty::Overdue:
                    m_roleError = line.isEmpty() ? QString() : QStringLiteral("overdue weapons: ") + line;
                    showRole();
                    break;
                case PollerDuties::Duty::Daily:
                    m_status->showDailyJobs(line);
                    m_status->refreshQualification();
                    break;
                }
            },
            Qt::QueuedConnection);
    });
    for (const QString &warning : m_duties->warnings())
        qWarning("vask: %s", qPrintable(warning));
    m_duties->start();
}

// Asks the duties to stop before destroying them, then stops the poll threads. m_polls is used
// unchecked, so this runs only after the constructor has made it.
void TMainForm::stopPolling()
{
    if (m_duties)
        m_duties->requestStop();
    m_duties.reset();
    m_polls->stopThreads();
}

// A failed write is reported to the operator and not retried.
void TMainForm::writeAcknowledgement(qint64 upToSeq)
{
    QString error;
    if (!ArmouryWatch::writeAck(m_db.adoDB(), upToSeq, armoury::ProgramId::self().text(), m_operatorId, &error))
        ui::generalError(this, QStringLiteral("The acknowledgement did not reach the other consoles: ") + error);
}

void TMainForm::setJournalWritable(bool writable) { m_alarm->setJournalWritable(writable); }

bool TMainForm::isAlarmRunning() const { return m_alarm->isRunning(); }

// Builds the five pages in tab order: grid, status board, device listing, map, and the scrolling
// console page. The constructor's later wiring relies on these members existing.
void TMainForm::buildPages(QWidget *central)
{
    m_advtpMain = new QTabWidget(central);
    m_advtpMain->setObjectName(QStringLiteral("advtpMain"));
    // Tabs of 150 by 30 pixels, wider only where a caption would not fit.
    // On the tab bar only: a style sheet on the pager would restyle, and slow, every page under it.
    m_advtpMain->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 150px; height: 30px; }"));
    m_advtpMain->installEventFilter(this);
    // A page shown again gets the sizes of the window it is shown in now.
    connect(m_advtpMain, &QTabWidget::currentChanged, this,
            [this] { QTimer::singleShot(0, this, &TMainForm::layoutControls); });

    auto *tsOnline = new QWidget;
    tsOnline->setObjectName(QStringLiteral("tsOnline"));
    m_gridRT = new RtGridView(tsOnline);
    m_gridRT->setObjectName(QStringLiteral("gridRT"));
    m_grid = new RtGridModel(m_gridRT);
    m_gridRT->setModel(m_grid);
    m_gridRT->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridRT->setSelectionMode(QAbstractItemView::SingleSelection);
    m_gridRT->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_gridRT->verticalHeader()->hide();
    // Fixed row heights keep a grid of a million rows cheap to lay out.
    m_gridRT->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are fixed at 22 pixels.
    m_gridRT->verticalHeader()->setDefaultSectionSize(22);
    m_gridRT->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    QFont gridFont(QStringLiteral("Tahoma"));
    gridFont.setBold(true);
    m_gridRT->setFont(gridFont);
    m_gridRT->move(10, 10);
    m_lblPwd = new QLabel(QStringLiteral("Unknown"), tsOnline);
    m_lblPwd->setObjectName(QStringLiteral("lblPwd"));
    // Hidden. Its text says only whether an operator is in: "Unknown" until setOperator empties
    // it, and "Unknown" again after clearOperator.
    m_lblPwd->hide();
    m_advtpMain->addTab(tsOnline, QStringLiteral("Real-Time Transaction"));

    m_board = new StatusBoard;
    m_advtpMain->addTab(m_board, QStringLiteral("Status Board"));

    m_rackView = new RackView;
    m_rackView->setObjectName(QStringLiteral("tsDevice"));
    m_advtpMain->addTab(m_rackView, QStringLiteral("Device Listing "));

    m_mapView = new MapView(m_db);
    m_advtpMain->addTab(m_mapView, QStringLiteral("Map"));
    // The map list is read again each time its page comes up.
    connect(m_advtpMain, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_advtpMain->widget(index) == m_mapView)
            m_mapView->rebuild();
    });

    // The buttons keep their places; the page scrolls where the window is smaller.
    auto *scrShortCut = new QScrollArea;
    scrShortCut->setObjectName(QStringLiteral("scrShortCut"));
    scrShortCut->setFrameShape(QFrame::NoFrame);
    scrShortCut->setWidgetResizable(true);
    m_tsShortCut = new QWidget;
    m_tsShortCut->setObjectName(QStringLiteral("tsShortCut"));
    scrShortCut->setWidget(m_tsShortCut);
    m_advtpMain->addTab(scrShortCut, QStringLiteral("Console"));
}

// Numbers the buttons from 1 as they are made and sets each to its action; layoutControls moves
// them into place later. The minimum size is the union of all button rectangles plus a 25-pixel
// margin, so the scroll area scrolls on small windows. Example: button 13 sits at (505, 200), in
// the second row.
void TMainForm::buildConsolePage()
{
    int n = 0;
    QRect extent;
    for (const ButtonDef &b : consoleButtons()) {
        auto *btn = new ConsoleButton(m_tsShortCut);
        btn->setObjectName(QStringLiteral("btn%1").arg(++n));
        QAction *a = m_actions.value(QLatin1String(b.action));
        btn->setDefaultAction(a);
        // The button shows its own caption, not the action's.
        btn->setText(QLatin1String(b.caption));
        btn->setIcon(QIcon(ui::picture(QLatin1String(b.picture))));
        // A button with a default action takes the action's text whenever the action changes, so
        // its own caption is set again each time.
        connect(a, &QAction::changed, btn, [btn, caption = QLatin1String(b.caption)] { btn->setText(caption); });
        extent |= QRect(consoleButtonPlace(n), btn->size());
    }
    m_tsShortCut->setMinimumSize(extent.right() + 25, extent.bottom() + 25);
}

// Eight columns 120 pixels apart from x 25, and rows 150 pixels apart from y 50. n counts from 1,
// so button 9 starts the second row at (25, 200).
QPoint TMainForm::consoleButtonPlace(int n)
{
    return {25 + 120 * ((n - 1) % 8), 50 + 150 * ((n - 1) / 8)};
}

void TMainForm::layoutControls()
{
    const int w = width();
    const int h = m_advtpMain->currentWidget() ? m_advtpMain->currentWidget()->height() : height();
    m_alarm->placeLogo(w);
    // The newest row, selected by the journal writer, stays in view when the grid shrinks.
    const QModelIndex current = m_gridRT->currentIndex();
    // The view follows the newest rows when nothing is selected or the selection is within the
    // last two rows. Example: with 100 rows, a selection at row 98 or 99 follows and row 98 is
    // scrolled to; a selection at row 50 stays where it is.
    const bool followNewest = !current.isValid() || current.row() >= m_grid->rowCount() - 2;
    m_gridRT->resize(qMax(0, w - 45), qMax(0, h - 50));
    if (followNewest && m_grid->rowCount() > 1)
        m_gridRT->scrollTo(m_grid->index(m_grid->rowCount() - 2, 0));
    // The header above the list takes 30 of the list's H - 50.
    m_rackView->placeFor(h - 50 - 30, QSize(w - 285, h - 50));
    for (int n = 1; n <= 20; ++n) {
        if (auto *btn = m_tsShortCut->findChild<QToolButton *>(QStringLiteral("btn%1").arg(n)))
            btn->move(consoleButtonPlace(n));
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *e)
{
    // The pages get their final height only once the tab pager is laid out.
    if (watched == m_advtpMain && e->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &TMainForm::layoutControls);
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
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        scheduleFirstActivation();
}

void TMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Without a window manager the window may never become active; showing it is enough.
    scheduleFirstActivation();
}

// Both the first activation and the first show come here. The queued flag keeps at most one timer
// pending, and the check inside the timer skips the work if it has already run.
void TMainForm::scheduleFirstActivation()
{
    if (m_firstActivationDone || m_firstActivationQueued)
        return;
    m_firstActivationQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_firstActivationDone)
            firstActivation();
    });
}

// Runs once the window is up. It sizes the grid columns, hiding columns 3 and 8, applies the link
// settings from System.ini and loads the preferences. It then places the photo window, warns of
// racks beyond the console's limit and shows the log-in dialog modally. Maps are marked ready only
// after that dialog returns.
void TMainForm::firstActivation()
{
    if (m_firstActivationDone)
        return;
    const int widths[] = {150, 120, 100, 0, 150, 80, 50, 150, 0}; // 0: hidden
    for (int c = 0; c < 9; ++c) {
        m_gridRT->setColumnHidden(c, widths[c] == 0);
        if (widths[c] > 0)
            m_gridRT->setColumnWidth(c, widths[c]);
    }
    QFont f(QStringLiteral("Tahoma"), 8);
    f.setBold(true);
    statusBar()->setFont(f);
    m_status->tick();
    m_common.setLinkSettings(SystemSettings(m_db.dataDir().iniPath()).applyLinkStartup());
    Preferences::load(m_db.adoDB(), &m_prefs); // a closed database leaves the defaults
    m_alarm->setOnlinePrint(m_prefs.olPrint);
    // The photo window takes its place and, with auto-hide, starts its clock.
    m_photo->move(m_prefs.olpX, m_prefs.olpY);
    m_photo->setAutoHide(m_prefs.olpHide);
    m_photo->show();
    m_photo->hide();
    // To the map page and back: that builds the map list.
    const int page = m_advtpMain->currentIndex();
    m_advtpMain->setCurrentWidget(m_mapView);
    m_advtpMain->setCurrentIndex(page);
    m_firstActivationDone = true;
    const QStringList leftOut = m_common.leftOutRacks();
    if (!leftOut.isEmpty())
        ui::warning(this, QStringLiteral("The console serves %1 racks; these racks of the rack register are left out "
                                         "and not polled: %2")
                              .arg(kMaxRacks)
                              .arg(leftOut.join(QStringLiteral(", "))));
    if (m_login)
        ui::execModal(*m_login);
    m_mapView->setMapsReady(true);
}

// Selecting and scrolling to each new row is what lets layoutControls keep following the newest
// row.
int TMainForm::appendGridRow(const QStringList &cells, const QByteArray &raw)
{
    const int row = m_grid->appendRow(cells, raw);
    m_gridRT->selectRow(row);
    m_gridRT->scrollTo(m_grid->index(row, 0));
    return row;
}

// Keeps the id as typed and the password hash for later checks. Menu rights are narrowed only when
// System.ini enforces menu levels; otherwise the actions keep their present state.
void TMainForm::setOperator(const QString &userIdAsTyped, const QString &passwordHash)
{
    m_operatorId = userIdAsTyped;
    m_operatorHash = passwordHash;
    m_status->setOperator(userIdAsTyped);
    // The caption no longer carries the password; it only tells whether someone is in.
    m_lblPwd->setText(QString());
    const SystemSettings ini(m_db.dataDir().iniPath());
    if (ini.enforceMenuLevels())
        applyMenuRights(MenuRights::of(m_db.adoDB(), userIdAsTyped, ini.defaultUserId()));
}

// An action is enabled only when it has an opener and the rights allow its object name.
// clearOperator passes default-constructed rights.
void TMainForm::applyMenuRights(const MenuRights &rights)
{
    for (const ActionDef &d : actionTable())
        if (QAction *a = m_actions.value(QLatin1String(d.name)))
            a->setEnabled(d.open != nullptr && rights.allows(a->objectName()));
    m_status->setRightsWarning(rights.lockedDown);
}

void TMainForm::clearOperator()
{
    m_operatorId.clear();
    m_operatorHash.clear();
    m_status->setOperator(QString());
    m_lblPwd->setText(QStringLiteral("Unknown"));
    applyMenuRights(MenuRights{});
}

// An empty hash, as after clearOperator, fails every password without calling verify.
bool TMainForm::verifyOperatorPassword(const QString &typed) const
{
    return !m_operatorHash.isEmpty() && password::verify(m_operatorHash, typed);
}

// Uses the writer set on the window when there is one; otherwise it journals through TdmCommon
// with -1 as the rack argument.
void TMainForm::writeSystemEvent(const QString &code)
{
    if (m_systemEventWriter)
        m_systemEventWriter(code);
    else
        m_common.writeSystemEvent(-1, code);
}

void TMainForm::enablePollingAtLogin() { m_polls->enableAll(); }

// The flag lets closeEvent accept without questions. terminate is connected, queued, to the
// application's quit.
void TMainForm::requestTerminate()
{
    m_terminateRequested = true;
    emit terminate();
}

// A requested terminate, as from a stop signal, closes at once. Otherwise a running alarm refuses
// the close with a warning. Then the user must confirm and accept the logout dialog in Quit mode
// before the window closes and terminate is requested.
void TMainForm::closeEvent(QCloseEvent *e)
{
    if (m_terminateRequested) {
        e->accept();
        return;
    }
    if (isAlarmRunning()) {
        ui::warning(this, QStringLiteral("Kindly acknowledge alarm before quit!"));
        e->ignore();
        return;
    }
    if (!ui::confirm(this, QStringLiteral("Are you want to quit?"))) {
        e->ignore();
        return;
    }
    TfrmLogout dlg(*this, this, TfrmLogout::Mode::Quit, m_login);
    if (ui::execModal(dlg) == QDialog::Accepted) {
        e->accept();
        requestTerminate();
        return;
    }
    e->ignore();
}

} // namespace vask
