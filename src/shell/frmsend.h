#pragma once

#include "link/sendrun.h"
#include "ui/popupwindow.h"

#include <QStringList>

class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;

namespace vask {

class FailureList;

// The look of the windows that show work going on in a worker: a caption and a bar.
class ProgressWindow : public ui::PopupWindow
{
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget *parent);
    QLabel *lblMsg() const { return m_lblMsg; }
    QProgressBar *pbar() const { return m_pbar; }

protected:
    QLabel *m_lblMsg;
    QProgressBar *m_pbar;
};

// Shows a send run: the caption of the entry being sent and the progress. The run works
// in a worker, so the window and the poll threads of other racks go on meanwhile.
// Windows get one from SendWindows, never by assembling its parts.
class TfrmSend : public ProgressWindow
{
    Q_OBJECT
public:
    // Creating the window empties the failure list.
    TfrmSend(FailureList &failures, QList<RackTarget> racks, Exchanger exchanger, QWidget *parent = nullptr);
    ~TfrmSend() override;

    void addEntry(const QString &entry, const QString &caption, const SendTarget &target = {});
    void setAllRacks(bool on) { m_run.setAllRacks(on); }
    void setSelfFinish(bool on) { m_run.setSelfFinish(on); }
    void setParallel(bool on) { m_run.setParallel(on); }
    void setRackWait(std::chrono::milliseconds wait) { m_run.setRackWait(wait); }
    // The entries go to the poller through the command table (a console that does not poll).
    void setRelay(std::shared_ptr<ISendRelay> relay) { m_run.setRelay(std::move(relay)); }
    SendRun &sendRun() { return m_run; }

    bool hasRun() const { return m_finished; }
    SendOutcome outcome() const { return m_outcome; }
    QTimer *timer1() const { return m_timer1; }

    // The failure window that the last failures were shown in (tests read it).
    static QStringList lastShownFailures();

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override;

private:
    class Progress;
    void startRun();
    void runFinished(const SendOutcome &outcome);

    FailureList &m_failures;
    QList<RackTarget> m_racks;
    SendRun m_run;
    std::unique_ptr<Progress> m_progress;
    QTimer *m_timer1;
    bool m_started = false;
    bool m_finished = false;
    bool m_closeAsked = false;
    SendOutcome m_outcome;
};

// "Result List": one failure line a row.
class TfrmFail : public ui::PopupWindow
{
    Q_OBJECT
public:
    TfrmFail(const QStringList &lines, QWidget *parent = nullptr);
    QListWidget *listBox() const { return m_list; }

    // Shows the lines modally (or records them while message boxes are answered by tests).
    static void showLines(const QStringList &lines, QWidget *parent = nullptr);
    // Shows the lines and returns at once; the window deletes itself when closed. Null
    // while message boxes are answered by tests (the lines are recorded).
    static TfrmFail *showLinesWithoutWaiting(const QStringList &lines, QWidget *parent = nullptr);

private:
    void widenToLongestLine(const QStringList &lines);

    QListWidget *m_list;
};

} // namespace vask
