#pragma once

#include <QObject>

#include <functional>

class QLabel;
class QStatusBar;
class QTimer;

namespace vask {

// The status bar: who is logged in, whether the journal can be written, and the clock.
class StatusPanels : public QObject
{
    Q_OBJECT
public:
    explicit StatusPanels(QStatusBar *bar);

    void setOperator(const QString &userIdAsTyped); // empty: nobody
    void setJournalWarning(const QString &text);
    // Which part this console plays on the armoury: "Poller", "Viewer (poller is HOST:PID)"...
    void setRole(const QString &text);
    QString role() const;
    // Why the menu is locked down to the always-open actions; empty when it is not.
    void setRightsWarning(const QString &text);
    // A receipt that went to a PDF file because there is no printer.
    void showReceiptPdf(const QString &path);
    // The staff whose qualification ends soon, as one line; read at once, then every
    // ten minutes (an empty line hides the panel).
    void setQualificationSource(std::function<QString()> source);
    void refreshQualification();
    // The last line of the poller's daily jobs.
    void showDailyJobs(const QString &line);
    // "TTime": once a second.
    void tick();

private:
    QLabel *m_status0;
    QLabel *m_statusJournal;
    QLabel *m_statusRole;
    QLabel *m_statusRights;
    QLabel *m_statusReceipt;
    QLabel *m_statusQual;
    QLabel *m_statusDaily;
    QLabel *m_status1;
    std::function<QString()> m_qualSource;
    int m_ticks = 0;
    QTimer *m_TTime;
};

} // namespace vask
