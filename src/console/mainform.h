#pragma once

#include "core/dmdb.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <array>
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

class RackView;
class RtGridModel;
class TfrmLogin;
class TfrmAbout;

// The console's top-level window: header, the four pages, menus, actions and status bar.
class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainForm(TdmDB &db, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The long-lived dialogs, created after the main window.
    void setDialogs(TfrmLogin *login, TfrmAbout *about);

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
    int addGridRow(const QStringList &cells, const QByteArray &raw = {});

    // Log-in state (set by the log-in dialog).
    void setOperator(const QString &userIdAsTyped, const QString &passwordHash);
    void clearOperator();
    QString operatorId() const { return m_operatorId; }
    bool verifyOperatorPassword(const QString &typed) const;
    bool isLoggedIn() const { return !m_operatorHash.isEmpty(); }

    // Writes S3, S4 or S5 (no rack) to the grid and the journal.
    void writeSystemEvent(const QString &code);
    void setSystemEventWriter(std::function<void(const QString &)> writer) { m_systemEventWriter = std::move(writer); }
    // Switches polling on for every rack with a controller address.
    void enablePollingAtLogin();

    // The first activation: grid, settings, preferences, then the log-in dialog.
    void firstActivation();
    bool firstActivationDone() const { return m_firstActivationDone; }
    bool isAlarmRunning() const;

    // A request to end the application (log-in closed, quit); the application quits on it.
    void requestTerminate();
    bool terminateRequested() const { return m_terminateRequested; }

signals:
    void terminate();

protected:
    void changeEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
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

    TdmDB &m_db;
    TfrmLogin *m_login = nullptr;
    TfrmAbout *m_about = nullptr;

    QStringList m_descriptors; // 16 entries, empty where no rack
    QStringList m_endpoints;
    QStringList m_leftOut;
    std::array<QString, 16> m_slotStates;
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
    bool m_mapsReady = false;
    bool m_terminateRequested = false;
    bool m_closing = false;
};

} // namespace vask
