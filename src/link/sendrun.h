#pragma once

#include "core/rack.h"
#include "link/frame.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

class QThread;

namespace vask {

class FailureList;
class TdmCommon;

// One rack the run may serve, as the console's poll threads know it.
struct RackTarget
{
    int rackIndex = 0;
    QString descriptor;                // an empty descriptor is never served
    QString host;                      // CtrlIp, trimmed
    quint16 port = 0;                  // CtrlPort; 0 when the row's port is invalid: never reached
    std::timed_mutex *mutex = nullptr; // the rack's mutex; null only where nothing else uses the rack

    Endpoint endpoint() const { return endpointOf(host, port); }
};

// Targets for rack rows that no poll thread shares (vaskctl, a download): the row's
// position is its index; an invalid port becomes 0, which the run never reaches.
QList<RackTarget> unsharedTargets(const QList<RackRow> &racks);

// The rack an entry is meant for: its controller address and port. Every rack at the
// address ("any port") only where the caller asks for it.
struct SendTarget
{
    QString host;
    quint16 port = 0; // without anyPort, 0 matches no rack
    bool anyPort = false;

    // The target of a valid endpoint (an invalid one matches no rack).
    static SendTarget of(const Endpoint &e) { return SendTarget{e.host, e.valid() ? e.port : quint16(0), false}; }
    static SendTarget anyPortAt(const QString &host) { return SendTarget{host, 0, true}; }
    // "host" (any port), "host:port" or "[v6-address]:port".
    static bool parse(const QString &text, SendTarget *out);
    bool matches(const RackTarget &rack) const;
};

struct SendEntry
{
    QString entry;
    QString caption;
    SendTarget target;
};

// What the window does once the run has finished.
enum class FinishAction
{
    CloseSoon,    // self-finish, no failure: close half a second later
    ShowFailures, // self-finish, failures: show the failure list
    CallerDecides // self-finish off
};

// The entries of a run that go to one rack, in their order.
struct RackJob
{
    RackTarget rack;
    QList<SendEntry> entries;
};

// Which rack gets which entry, rack by rack in rack-index order; the entries that reach no
// rack with the reason ("rack not served", "invalid port").
struct SendPlan
{
    QList<RackJob> jobs;
    QList<std::pair<SendEntry, QString>> unserved;

    static SendPlan of(const QList<SendEntry> &entries, QList<RackTarget> racks, bool allRacks);
};

struct SendOutcome
{
    int failureCount = 0;
    int sendsDone = 0;
    FinishAction finish = FinishAction::CallerDecides;
};

// Reports of a run. Called on the thread that runs it (the worker for start()); an
// implementation hands them to its own thread and must not block on it.
class ISendProgress
{
public:
    virtual ~ISendProgress() = default;
    virtual void captionChanged(const QString &caption) = 0;
    virtual void progressChanged(int percent) = 0;
    virtual void finished(const SendOutcome &outcome) = 0;
};

// One frame exchange with a rack; the run's only way to reach a controller. It ends
// early, as a failure, once the stop token is set.
using Exchanger = std::function<ExchangeResult(const RackTarget &rack, const QByteArray &code,
                                               const QByteArray &data, std::stop_token stop)>;
// The frame exchange with fixed timing, or with the communication module's current settings.
Exchanger frameExchanger(const ExchangeTiming &timing);
Exchanger commonExchanger(const TdmCommon &common);

// Sends a run's entries through another program (the armoury's poller) instead of this
// program's wire. Called on the run's thread.
class ISendRelay
{
public:
    struct Report
    {
        // The entry (by its place in the jobs, counted across them) is being sent.
        std::function<void(int entry)> sending;
        // The entry has its outcome: empty on success, else the whole failure line.
        std::function<void(int entry, const QString &failLine)> done;
        // The window asked to stop: the entries not yet taken are to be withdrawn.
        std::function<bool()> stopRequested;
    };
    virtual ~ISendRelay() = default;
    // Returns once every entry has had its done() call.
    virtual void relay(const QList<RackJob> &jobs, const Report &report) = 0;
};

// The command queue of one send window: filled by the caller, run once, rack by rack
// in rack-index order, each rack under its mutex.
class SendRun
{
public:
    // Empties the failure list, as a new send window does.
    SendRun(FailureList &failures, Exchanger exchanger);
    ~SendRun(); // waits for a run still working
    SendRun(const SendRun &) = delete;
    SendRun &operator=(const SendRun &) = delete;

    void addEntry(const QString &entry, const QString &caption, const SendTarget &target = {});
    void setAllRacks(bool on) { m_allRacks = on; }
    bool allRacks() const { return m_allRacks; }
    void setSelfFinish(bool on) { m_selfFinish = on; }
    bool selfFinish() const { return m_selfFinish; }
    // Serve the racks at the same time, each in a worker under its own mutex; each rack's
    // entries keep their order.
    void setParallel(bool on) { m_parallel = on; }
    bool parallel() const { return m_parallel; }
    // Entries go through the relay instead of the wire; null: this program sends them.
    void setRelay(std::shared_ptr<ISendRelay> relay) { m_relay = std::move(relay); }
    // How long a rack's mutex is waited for (3000 ms).
    void setRackWait(std::chrono::milliseconds wait) { m_rackWait = wait; }
    // Entries waiting; 0 once the run has finished. Safe while the worker runs.
    int queueLength() const { return m_queueLength; }

    // Runs on the calling thread. A run happens once; later calls do nothing and
    // return an empty outcome.
    SendOutcome run(const QList<RackTarget> &racks, ISendProgress *progress = nullptr);
    // Runs in a worker thread; false when a run has already started.
    bool start(const QList<RackTarget> &racks, ISendProgress *progress);
    bool isRunning() const;
    void wait();
    // Ends the exchange in progress and every wait of the run within a second; the entries
    // not sent get their failure lines. Safe from any thread.
    void requestStop() { m_stop.request_stop(); }
    // Stops the run after the entry in progress, which finishes or times out; the entries
    // not sent get "not sent (stopped)" lines and no rack mutex is waited for any more.
    // Safe from any thread.
    void stopAfterCurrent() { m_stopAfterCurrent = true; }
    bool stopRequested() const { return m_stopAfterCurrent || m_stop.stop_requested(); }

    // The line appended to "Test.txt" for an answered command.
    static QByteArray logLine(const QByteArray &code, const QByteArray &data, const QByteArray &reply);

private:
    SendOutcome runOnce(QList<RackTarget> racks, ISendProgress *progress);
    bool lockRack(std::unique_lock<std::timed_mutex> &lock);
    void fail(const SendEntry &e, SendOutcome &outcome, const QString &why = {});
    void relayJobs(const QList<RackJob> &jobs, qsizetype queueLength, ISendProgress *progress, SendOutcome &outcome);

    FailureList &m_failures;
    Exchanger m_exchanger;
    QList<SendEntry> m_queue;
    std::atomic_int m_queueLength{0};
    bool m_allRacks = false;
    bool m_selfFinish = true;
    bool m_parallel = false;
    std::chrono::milliseconds m_rackWait{3000};
    std::atomic_bool m_started{false};
    std::stop_source m_stop;
    std::atomic_bool m_stopAfterCurrent{false};
    std::unique_ptr<QThread> m_worker;
    std::shared_ptr<ISendRelay> m_relay;
};

} // namespace vask
