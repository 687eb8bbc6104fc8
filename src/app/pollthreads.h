#pragma once

#include "core/rack.h"
#include "link/armoury.h"
#include "link/sendrun.h"

#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vask {

class ContThread;
class IJournalSink;
class TdmCommon;
class UiBridge;

// The poll threads of the served racks, one per rack, and the bridge that carries their
// grid rows and hand-offs to the UI thread. The threads exist only while this console
// holds the armoury's poller lock; which racks poll is kept across a loss and a take-over.
class PollThreads
{
public:
    // `alarm` runs on a poll thread as soon as it decodes an alarm row.
    PollThreads(TdmCommon &common, IJournalSink &sink, std::function<void()> alarm = {});
    ~PollThreads(); // stops every thread
    PollThreads(const PollThreads &) = delete;
    PollThreads &operator=(const PollThreads &) = delete;

    // The racks served, for the targets while no thread runs; start() sets it too.
    void setRegister(const RackRegister &reg) { m_reg = reg; }
    // Makes the threads (after taking the poller lock). Batches another program may have
    // taken meanwhile are forgotten, so nothing is held back as already seen.
    void start(const RackRegister &reg);
    // Each thread finishes its exchange and ends; the bridge stays for the next start.
    void stopThreads();
    // stopThreads(), then nothing reaches the window any more.
    void stop();
    bool isRunning() const;

    // Rows another program stored reach the window through the same bridge.
    UiBridge &bridge() const { return *m_bridge; }

    ContThread *thread(int rack) const;
    int count() const;
    // The racks a send run may serve, with their controller endpoints and, while the
    // threads run, their mutexes.
    QList<RackTarget> rackTargets() const;
    // Polling on for every rack with a controller address.
    void enableAll();
    void setPollEnabled(int rack, bool on);
    // Rows decoded but not yet shown by the window.
    int rowsWaiting() const;
    // For the heartbeat; any thread.
    QList<armoury::RackPollState> rackStates() const;

private:
    void apply(ContThread &t) const;

    TdmCommon &m_common;
    std::unique_ptr<UiBridge> m_bridge;
    RackRegister m_reg;
    bool m_allEnabled = false;
    QHash<int, bool> m_wanted; // racks ticked on or off by hand since
    mutable std::mutex m_threadsMutex; // the heartbeat reads the threads from its own thread
    std::vector<std::unique_ptr<ContThread>> m_threads;
};

} // namespace vask
