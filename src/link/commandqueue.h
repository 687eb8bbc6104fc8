#pragma once

// Commands through the poller: a console that does not poll writes its entries to TCommand,
// the program that polls sends them under the racks' mutexes and writes the outcome back.

#include "core/dbconnection.h"
#include "link/sendrun.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

namespace vask {

namespace commandqueue {

// PostgreSQL wakes the poller (a new run) and the waiting consoles (an outcome) on this channel.
inline constexpr const char *kNotifyChannel = "vask_commands";

inline constexpr QLatin1String kQueued("queued");
inline constexpr QLatin1String kSending("sending");
inline constexpr QLatin1String kSent("sent");
inline constexpr QLatin1String kFailed("failed");

// What reaches the console's failure list for an entry that never got its answer.
QString stoppedReason();   // the window was closed before the poller took it
QString noPollerReason();  // nobody polls: no poller took it
QString mayHaveReachedReason(); // the poller stopped while sending it

struct QueuedEntry
{
    QString rackName; // CtrlName
    QString entry;
    QString caption;
};

struct CommandRow
{
    qint64 cmdId = 0;
    QString rackName;
    QString entry;
    QString caption;
    QString state;
    QString failLine;

    bool isDone() const { return state == kSent || state == kFailed; }
};

// Writes a run's entries as queued rows, one transaction, CmdIds in the entries' order,
// and wakes the poller.
bool enqueue(QSqlDatabase db, const QString &runId, const QList<QueuedEntry> &entries, const QString &operatorId,
             const QString &console, QString *error);
// A run's rows in CmdId order.
bool readRun(QSqlDatabase db, const QString &runId, QList<CommandRow> *out, QString *error);
// The run's rows still in `state` become failed, each with its caption and `why`.
bool failRows(QSqlDatabase db, const QString &runId, QLatin1String state, const QString &why, QString *error);
bool notify(QSqlDatabase db, const QString &payload, QString *error);

// Poller side. The oldest queued row, now marked sending; found false when none is queued.
bool takeNext(QSqlDatabase db, CommandRow *out, bool *found, QString *error);
// The outcome of a row this poller took: sent (empty line) or failed with the line.
bool finish(QSqlDatabase db, qint64 cmdId, const QString &failLine, QString *error);
// Rows a poller left in sending (it died or lost its connection) are failed.
bool failLeftovers(QSqlDatabase db, QString *error);

} // namespace commandqueue

// A send run's entries through the poller: queued in TCommand, the outcome read back. The
// wait ends when every entry has its outcome, or when no poller beats any more.
class PollerRelay final : public ISendRelay
{
public:
    PollerRelay(DbConfig config, QString operatorId, QString console);

    void relay(const QList<RackJob> &jobs, const Report &report) override;

    // The poller beats (default: a beat in TPoller younger than 10 s). Tests put in their own.
    void setPollerAlive(std::function<bool(QSqlDatabase db)> alive) { m_alive = std::move(alive); }
    static bool pollerBeats(QSqlDatabase db);

private:
    DbConfig m_config;
    QString m_operator;
    QString m_console;
    std::function<bool(QSqlDatabase)> m_alive;
};

// The poller's side: takes queued rows in CmdId order and sends each under its rack's
// mutex, as the poller's own send window would. Its own thread and connection; woken by
// the notification on PostgreSQL and every second in any case.
class CommandRunner : public QThread
{
    Q_OBJECT
public:
    using TargetSource = std::function<QList<RackTarget>()>;
    using ErrorListener = std::function<void(const QString &error)>; // empty: works again

    static constexpr auto kReadEvery = std::chrono::seconds(1);

    CommandRunner(DbConfig config, TargetSource targets, Exchanger exchanger, QObject *parent = nullptr);
    ~CommandRunner() override; // stop()

    // Set before start(); called on the runner's thread.
    void setErrorListener(ErrorListener listener) { m_onError = std::move(listener); }
    // Ends after the entry in progress has its outcome; stop() also waits for that.
    void requestStop();
    void stop();
    quint64 entriesDone() const { return m_done.load(); }

protected:
    void run() override;

private:
    bool drain(QSqlDatabase db); // false on a database error
    void sendOne(QSqlDatabase db, const commandqueue::CommandRow &row);
    void report(const QString &error);

    DbConfig m_config;
    TargetSource m_targets;
    Exchanger m_exchanger;
    ErrorListener m_onError;
    QString m_lastError;
    std::atomic_bool m_stopping{false};
    std::atomic<quint64> m_done{0};
};

} // namespace vask
