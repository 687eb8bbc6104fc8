#pragma once

// The armoury's daily routine, run only by the program that polls: at its start and each
// day at DailyAt. The racks' clocks set again, access levels sent again before they run
// out, and the cards of staff whose qualification has lapsed switched off. Each entry goes
// to a rack under the rack's mutex, as the poller's own sends do.

#include "core/audit.h"
#include "core/dbconnection.h"
#include "link/commands.h"
#include "link/sendrun.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <functional>

namespace vask {

namespace dailyjobs {

// Access levels go again a year before they run out.
inline constexpr int kRenewAfterDays = commands::kAccessValidDays - 365;

// The actions the jobs write to the audit trail.
inline const QString &kClockSync = audit::action::kClockSync;
inline const QString &kAccessRenewal = audit::action::kAccessRenewal;
inline const QString &kQualLapse = audit::action::kQualLapse;
inline const QString &kDailyReport = audit::action::kDailyReport;
// The user the trail names for them.
inline const QString kAuditUser = QStringLiteral("poller");

inline const QString &kSentFormat = audit::kTimeFormat;

// What one job did.
struct JobReport
{
    QString action;
    QStringList sent;   // the caption of each entry a rack took
    QStringList failed; // the failure line of each entry that did not go
    QString error;      // a database error that stopped the job
    // "clock sync: 2 sent, 1 failed" for the status bar and stderr.
    QString summary() const;
    // The audit row's change: what was sent and what failed.
    QString change() const;
    // "ok", or "failed: " and the lines.
    QString outcome() const;
};

struct Context
{
    QSqlDatabase db;          // the jobs' own connection
    QList<RackTarget> racks;  // the racks the poller serves, with their mutexes
    Exchanger exchanger;
    QString pin;              // the PIN of card records
    std::chrono::milliseconds rackWait{3000};
    const std::atomic_bool *stopping = nullptr; // set: no further rack is served
};

// "00" to every rack, its time taken as it is sent.
JobReport syncClocks(const Context &c);
// The access levels of every time zone to each rack whose last send is due (see levelsDue).
JobReport renewAccess(const Context &c);
// The card switched off on every rack (inactive, time zone 000, no slot) for each staff
// member whose qualification has lapsed and not yet gone out; marked once every rack took it.
JobReport lapseQualifications(const Context &c);

// A rack's last send of its levels (TAccSent.SentDT) calls for a new one: none known, not
// a time, or older than kRenewAfterDays.
bool levelsDue(const QString &sentDT, const QDate &today);
// The rack took its access levels at `at`: renewal counts from here.
bool recordLevelsSent(QSqlDatabase db, const QString &rackName, const QDateTime &at, QString *error);

// The job's audit row: user kAuditUser, the job's action, the table it keeps, what was sent
// and what failed.
bool recordAudit(QSqlDatabase db, const JobReport &report, QString *error);

// After a run at `last`, the next one is at DailyAt on the following day: never twice a day.
QDateTime nextRun(const QDateTime &last, const QTime &at);

} // namespace dailyjobs

// Runs the jobs on a thread and connection of its own: at once when started, then at each
// day's DailyAt by vask::clock::now(). Started and stopped with polling.
class DailyJobs : public QThread
{
    Q_OBJECT
public:
    using TargetSource = std::function<QList<RackTarget>()>;
    // One line per job, and a line for a database that cannot be opened; on the jobs' thread.
    using Reporter = std::function<void(const QString &line)>;
    // Writes the report of `day` (the day before the run) on the jobs' connection; gives the
    // file it wrote, or why it could not. The layer that prints sets it.
    using DailyReport = std::function<bool(QSqlDatabase db, const QDate &day, QString *fileOrError)>;

    DailyJobs(DbConfig config, TargetSource targets, Exchanger exchanger, QString pin, QTime at,
              QObject *parent = nullptr);
    ~DailyJobs() override; // stop()

    // Set before start().
    void setReporter(Reporter reporter) { m_report = std::move(reporter); }
    void setDailyReport(DailyReport report) { m_dailyReport = std::move(report); }
    void setCheckEvery(std::chrono::milliseconds every) { m_every = every; }
    void setRackWait(std::chrono::milliseconds wait) { m_rackWait = wait; }

    // Ends after the entry in progress; stop() also waits for that.
    void requestStop();
    void stop();
    quint64 runsDone() const { return m_runs.load(); }

protected:
    void run() override;

private:
    bool runJobs(); // false when the database could not be opened
    void writeDailyReport(QSqlDatabase db);

    DbConfig m_config;
    TargetSource m_targets;
    Exchanger m_exchanger;
    QString m_pin;
    QTime m_at;
    Reporter m_report;
    DailyReport m_dailyReport;
    std::chrono::milliseconds m_every{std::chrono::seconds(20)};
    std::chrono::milliseconds m_rackWait{3000};
    std::atomic_bool m_stopping{false};
    std::atomic<quint64> m_runs{0};
};

} // namespace vask
