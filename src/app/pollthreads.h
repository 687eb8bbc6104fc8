#pragma once

#include "core/rack.h"
#include "link/sendrun.h"

#include <functional>
#include <memory>
#include <vector>

namespace vask {

class ContThread;
class IJournalSink;
class TdmCommon;
class UiBridge;

// The poll threads of the served racks, one per rack, and the bridge that carries their
// grid rows and hand-offs to the UI thread. Made at start with polling off.
class PollThreads
{
public:
    // `alarm` runs on a poll thread as soon as it decodes an alarm row.
    PollThreads(TdmCommon &common, IJournalSink &sink, std::function<void()> alarm = {});
    ~PollThreads(); // stops every thread
    PollThreads(const PollThreads &) = delete;
    PollThreads &operator=(const PollThreads &) = delete;

    void start(const RackRegister &reg);
    // Each thread finishes its cycle; no thread waits for the UI any more.
    void stop();

    ContThread *thread(int rack) const;
    int count() const { return static_cast<int>(m_threads.size()); }
    // The racks a send run may serve, with their controller endpoints and mutexes.
    QList<RackTarget> rackTargets() const;
    // Polling on for every rack with a controller address.
    void enableAll();
    void setPollEnabled(int rack, bool on);
    // Rows decoded but not yet shown by the window.
    int rowsWaiting() const;

private:
    TdmCommon &m_common;
    std::unique_ptr<UiBridge> m_bridge;
    std::vector<std::unique_ptr<ContThread>> m_threads;
};

} // namespace vask
