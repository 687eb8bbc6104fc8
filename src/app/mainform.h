#pragma once

#include "core/dmdb.h"
#include "core/preferences.h"
#include "link/armoury.h"
#include "link/journalsink.h"
#include "shell/consoleservices.h"
#include "link/sendrun.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTableView;
class QTimer;

namespace vask {

class AlarmPanel;
class ArmouryWatch;
class ContThread;
class MapView;
struct MenuRights;
class PollThreads;
class PollerDuties;
class RackCommands;
class RackView;
class RtGridModel;
class SendWindows;
class StatusBoard;
class StatusPanels;
class TdmCommon;
class TransactionHandOff;
class TfrmAbout;
class HandOffQueue;
class TfrmLogin;
class TfrmPhoto;
class TfrmPwd;

// The console's top-level window: it composes the header with the alarm, the four pages,
// the menus and actions of the action table, and the status bar.
class TMainForm : public QMainWindow, public IJournalSink, public ConsoleSession
{
    Q_OBJECT
public:
    TMainForm(TdmDB &db, TdmCommon &common, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The long-lived dialogs, created after the main window.
    void setDialogs(TfrmLogin *login, TfrmAbout *about, TfrmPwd *pwd = nullptr);
    TfrmLogin *loginDialog() const { return m_login; }
    TfrmAbout *aboutBox() const { return m_about; }
    RackCommands *rackCommands() const { return m_rackCommands; }

    TdmDB &dmDB() const { return m_db; }
    TdmCommon &dmCommon() const { return m_common; }
    SendWindows &sendWindows() const { return *m_send; }
    // What the windows opened from here get.
    ConsoleServices &services() const { return *m_services; }
    StatusPanels *statusPanels() const { return m_status; }
    // An action of the action table, or a menu item of it, by name.
    QAction *action(const QString &name) const { return m_actions.value(name); }

    // The poll threads, one per rack, polling off until a log-in.
    ContThread *pollThread(int rack) const;
    int pollThreadCount() const;
    QList<RackTarget> rackTargets() const;
    int rackIndexByName(const QString &rackName) const;
    // Sends the entries to one rack through a send window, shown modally.
    void sendToRack(int rack, const QStringList &entries, const QStringList &captions) override;

    // IJournalSink, on the UI thread, row after row in the order the racks reported them.
    void addGridRow(const GridRow &row) override;
    // Only the quick, ordered part (alarm, slot mark, flashing) runs here; the rest is
    // queued behind earlier hand-offs.
    void transactionHandOff(const HandOff &handOff) override;
    // Rows the poll threads decoded that the window has not shown yet.
    int liveRowsWaiting() const;
    HandOffQueue &handOffQueue() const { return *m_handOffs; }
    // Receipts on weapon movements (the report module sets this): rack name, slot number
    // from 1, taken or returned.
    using ReceiptPrinter = std::function<void(const QString &rackName, int slotNumber, bool taken)>;
    void setReceiptPrinter(ReceiptPrinter printer);
    TfrmPhoto *photoWindow() const { return m_photo; }
    QTabWidget *pages() const { return m_advtpMain; }
    // Shown in the header and the status bar until a journal write succeeds again.
    void setJournalWritable(bool writable);
    void journalWritableChanged(bool writable) override { setJournalWritable(writable); }
    void rowsStored(qint64 lastSeq) override;

    // The part this console plays on the armoury: it polls (it holds the poller lock) or
    // follows the journal the poller stores.
    armoury::PollerElection::State armouryRole() const { return m_role; }
    bool isPoller() const { return m_role == armoury::PollerElection::State::Poller; }
    ArmouryWatch *armouryWatch() const { return m_watch.get(); }
    // The watch's read rhythm and the election's retry, shorter in tests.
    armoury::PollerElection *election() const { return m_election.get(); }

    // The rack tables of the communication module.
    QStringList rackDescriptors() const;
    QStringList endpointList() const;
    QStringList leftOutRacks() const;
    QString slotStates(int rack) const;

    RtGridModel *gridModel() const { return m_grid; }
    QTableView *grid() const { return m_gridRT; }
    RackView *rackView() const { return m_rackView; }
    AlarmPanel *alarmPanel() const { return m_alarm; }
    MapView *mapView() const { return m_mapView; }
    StatusBoard *statusBoard() const { return m_board; }
    // Held by whoever must not be interrupted by a receipt; the poll threads never take it.
    std::timed_mutex &mainWindowMutex() { return m_mainMutex; }

    // Appends a real-time row (UI thread), selects it and brings it into view.
    int appendGridRow(const QStringList &cells, const QByteArray &raw = {});

    // Log-in state (set by the log-in dialog).
    void setOperator(const QString &userIdAsTyped, const QString &passwordHash) override;
    void clearOperator() override;
    QString operatorId() const override { return m_operatorId; }
    int selectedRack() const override;
    bool verifyOperatorPassword(const QString &typed) const override;
    bool isLoggedIn() const { return !m_operatorHash.isEmpty(); }

    // Writes S3, S4 or S5 (no rack) to the grid and the journal.
    void writeSystemEvent(const QString &code) override;
    // Tests may watch the events instead of writing them.
    void setSystemEventWriter(std::function<void(const QString &)> writer) { m_systemEventWriter = std::move(writer); }
    void enablePollingAtLogin() override;

    // The first activation: grid, settings, preferences, then the log-in dialog.
    void firstActivation();
    bool firstActivationDone() const { return m_firstActivationDone; }
    bool isAlarmRunning() const;
    const Preferences &preferences() const { return m_prefs; }

    // A request to end the application (log-in closed, quit); the application quits on it.
    void requestTerminate() override;
    bool terminateRequested() const { return m_terminateRequested; }

signals:
    void terminate();

protected:
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void scheduleFirstActivation();
    void buildPages(QWidget *central);
    void buildConsolePage();
    // Where console button n (from 1) stands on its page: eight to a row.
    static QPoint consoleButtonPlace(int n);
    void layoutControls();
    void showSelectedRack(int rack);
    void applyMenuRights(const MenuRights &rights);
    // On the UI thread, for every change the election reports.
    void applyElection(const armoury::PollerElection::Change &change);
    void applyBeat(const std::optional<armoury::PollerBeat> &beat, const QList<armoury::RackPollState> &racks);
    void showRole();
    void startDuties();
    void stopPolling(); // the duties, then the poll threads
    void writeAcknowledgement(qint64 upToSeq);
    ReceiptPrinter gatedReceipts(ReceiptPrinter printer);

    TdmDB &m_db;
    TdmCommon &m_common;
    TfrmLogin *m_login = nullptr;
    TfrmAbout *m_about = nullptr;
    RackCommands *m_rackCommands = nullptr;
    std::unique_ptr<SendWindows> m_send;
    std::unique_ptr<ConsoleServices> m_services;
    std::unique_ptr<PollThreads> m_polls;
    std::unique_ptr<ArmouryWatch> m_watch;
    std::unique_ptr<armoury::PollerElection> m_election;
    std::unique_ptr<PollerDuties> m_duties; // while this console polls
    armoury::PollerElection::State m_role = armoury::PollerElection::State::Starting;
    ConsoleRole m_configuredRole = ConsoleRole::Auto;
    QString m_holder;     // the poller's "HOST:PID" while this console does not poll
    QString m_roleError;  // why the election or the watch failed last; empty when fine
    bool m_beatStale = false;
    Preferences m_prefs;
    std::timed_mutex m_mainMutex;

    AlarmPanel *m_alarm = nullptr;
    QTabWidget *m_advtpMain = nullptr;
    QTableView *m_gridRT = nullptr;
    RtGridModel *m_grid = nullptr;
    QLabel *m_lblPwd = nullptr;
    RackView *m_rackView = nullptr;
    MapView *m_mapView = nullptr;
    StatusBoard *m_board = nullptr;
    HandOffQueue *m_handOffs = nullptr;
    TfrmPhoto *m_photo = nullptr;
    std::unique_ptr<TransactionHandOff> m_dispatch;
    QWidget *m_tsShortCut = nullptr;
    StatusPanels *m_status = nullptr;
    QHash<QString, QAction *> m_actions;

    std::function<void(const QString &)> m_systemEventWriter;
    QString m_operatorId;
    QString m_operatorHash;
    bool m_firstActivationDone = false;
    bool m_firstActivationQueued = false;
    bool m_terminateRequested = false;
};

} // namespace vask
