#pragma once

#include "core/dmdb.h"
#include "core/preferences.h"
#include "link/journalsink.h"
#include "link/sendrun.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>
#include <functional>
#include <mutex>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace vask {

class ContThread;
class RackCommands;
class RackView;
class RtGridModel;
class TdmCommon;
class TfrmLogin;
class TfrmAbout;
class TfrmPwd;
class UiBridge;

// The console's top-level window: header, the four pages, menus, actions and status bar.
class TMainForm : public QMainWindow, public IJournalSink
{
    Q_OBJECT
public:
    TMainForm(TdmDB &db, TdmCommon &common, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The long-lived dialogs, created after the main window.
    void setDialogs(TfrmLogin *login, TfrmAbout *about, TfrmPwd *pwd = nullptr);
    RackCommands *rackCommands() const { return m_rackCommands; }

    // The poll threads, one per rack, polling off until a log-in.
    ContThread *pollThread(int rack) const;
    int pollThreadCount() const { return static_cast<int>(m_threads.size()); }
    // The racks a send run may serve, with their controller endpoints and mutexes.
    QList<RackTarget> rackTargets() const;
    int rackIndexByName(const QString &rackName) const;
    // Sends the entries to one rack through a send window, shown modally.
    void sendToRack(int rack, const QStringList &entries, const QStringList &captions);

    // IJournalSink, on the UI thread.
    void addGridRow(const GridRow &row) override;
    void transactionHandOff(const HandOff &handOff) override;

    // Rack tables read from the register at creation.
    QStringList rackDescriptors() const { return m_descriptors; }
    QStringList endpointList() const { return m_endpoints; }
    QStringList leftOutRacks() const { return m_leftOut; }
    QString slotStates(int rack) const;

    RtGridModel *gridModel() const { return m_grid; }
    QTableView *grid() const { return m_gridRT; }
    RackView *rackView() const { return m_rackView; }
    std::timed_mutex &mainWindowMutex() { return m_mainMutex; }

    // Appends a real-time row (UI thread), selects it and brings it into view.
    int appendGridRow(const QStringList &cells, const QByteArray &raw = {});

    // Log-in state (set by the log-in dialog).
    void setOperator(const QString &userIdAsTyped, const QString &passwordHash);
    void clearOperator();
    QString operatorId() const { return m_operatorId; }
    bool verifyOperatorPassword(const QString &typed) const;
    bool isLoggedIn() const { return !m_operatorHash.isEmpty(); }

    // Writes S3, S4 or S5 (no rack) to the grid and the journal.
    void writeSystemEvent(const QString &code);
    // Tests may watch the events instead of writing them.
    void setSystemEventWriter(std::function<void(const QString &)> writer) { m_systemEventWriter = std::move(writer); }
    // Switches polling on for every rack with a controller address.
    void enablePollingAtLogin();

    // The first activation: grid, settings, preferences, then the log-in dialog.
    void firstActivation();
    bool firstActivationDone() const { return m_firstActivationDone; }
    bool isAlarmRunning() const;
    // The active preferences, read at the first activation.
    const Preferences &preferences() const { return m_prefs; }

    // A request to end the application (log-in closed, quit); the application quits on it.
    void requestTerminate();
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
    void buildHeader();
    void buildPages();
    void buildActions();
    void buildMenus();
    void buildConsolePage();
    void readRackRegister();
    void layoutControls();
    void TTimeTimer();
    void logoutClick();
    void aboutClick();
    void startPollThreads();
    void stopPollThreads();
    void advtbAlarmClick();
    void tmrAlarmTimer();
    void showSelectedRack(int rack);

    TdmDB &m_db;
    TdmCommon &m_common;
    TfrmLogin *m_login = nullptr;
    TfrmAbout *m_about = nullptr;
    TfrmPwd *m_pwd = nullptr;
    RackCommands *m_rackCommands = nullptr;
    std::unique_ptr<UiBridge> m_bridge;
    std::vector<std::unique_ptr<ContThread>> m_threads;
    bool m_alarmYellow = true;
    Preferences m_prefs;

    QStringList m_descriptors; // 16 entries, empty where no rack
    QStringList m_endpoints;
    QStringList m_leftOut;
    std::timed_mutex m_mainMutex;

    QFrame *m_pnlHeader = nullptr;
    QFrame *m_pnlNotify = nullptr;
    QPushButton *m_advtbAlarm = nullptr;
    QPushButton *m_advtbPrint = nullptr;
    QLabel *m_imgTolvar = nullptr;
    QTabWidget *m_advtpMain = nullptr;
    QTableView *m_gridRT = nullptr;
    RtGridModel *m_grid = nullptr;
    QLabel *m_lblPwd = nullptr;
    RackView *m_rackView = nullptr;
    QWidget *m_tsShortCut = nullptr;
    QLabel *m_status0 = nullptr;
    QLabel *m_status1 = nullptr;
    QTimer *m_TTime = nullptr;
    QTimer *m_tmrAlarm = nullptr;
    QTimer *m_tmrMap = nullptr;
    QHash<QString, QAction *> m_actions;

    std::function<void(const QString &)> m_systemEventWriter;
    QString m_operatorId;
    QString m_operatorHash;
    bool m_firstActivationDone = false;
    bool m_firstActivationQueued = false;
    bool m_mapsReady = false;
    bool m_terminateRequested = false;
    bool m_closing = false;
};

} // namespace vask
