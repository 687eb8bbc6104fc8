/*
 * Runs one ContThread per served rack, up to kMaxRacks, and passes their output to the UI through
 * a UiBridge that is made at construction and installed as TdmCommon's poll host. start() builds
 * and starts the threads, stopThreads() ends them and keeps the bridge, and stop() also detaches
 * the bridge from TdmCommon. Which racks poll comes from a default plus per-rack wishes; these
 * outlive the threads and are applied to each thread before it starts. m_threadsMutex guards the
 * vector against rackStates(), which is read from another thread.
 */
#include "app/pollthreads.h"

#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/uibridge.h"

namespace vask {

PollThreads::PollThreads(TdmCommon &common, IJournalSink &sink, std::function<void()> alarm)
    : m_common(common), m_bridge(std::make_unique<UiBridge>(sink))
{
    m_bridge->setAlarmHook(std::move(alarm));
    m_common.setPollHost(m_bridge.get());
}

PollThreads::~PollThreads() { stop(); }

void PollThreads::start(const RackRegister &reg)
{
    if (isRunning())
        return;
    m_reg = reg;
    m_common.journal().forgetBatches();
    std::lock_guard guard(m_threadsMutex);
    // The vector position equals the rack index i, which thread(rack) relies on.
    for (int i = 0; i < reg.racks.size() && i < kMaxRacks; ++i) {
        auto t = std::make_unique<ContThread>(m_common, i, reg.racks.at(i));
        // Poll enabling is applied before start(), so each thread starts with its enable state
        // already set.
        apply(*t);
        t->start();
        m_threads.push_back(std::move(t));
    }
}

void PollThreads::stopThreads()
{
    // Every thread is asked to stop before the first stop() call, so the requests are not held up
    // behind one another.
    for (auto &t : m_threads)
        t->requestStop();
    for (auto &t : m_threads)
        t->stop();
    std::lock_guard guard(m_threadsMutex);
    m_threads.clear();
}

void PollThreads::stop()
{
    stopThreads();
    // The journal's event writer may still report: it no longer reaches the bridge after this.
    m_common.setPollHost(nullptr);
    if (m_bridge)
        m_bridge->stop();
}

bool PollThreads::isRunning() const { return !m_threads.empty(); }
int PollThreads::count() const { return static_cast<int>(m_threads.size()); }
int PollThreads::rowsWaiting() const { return m_bridge ? m_bridge->pending() : 0; }

ContThread *PollThreads::thread(int rack) const
{
    return rack >= 0 && rack < count() ? m_threads[static_cast<size_t>(rack)].get() : nullptr;
}

QList<RackTarget> PollThreads::rackTargets() const
{
    if (m_threads.empty()) {
        // Not polling: a send goes through the poller, which holds the mutexes.
        return unsharedTargets(m_reg.racks.mid(0, kMaxRacks));
    }
    QList<RackTarget> racks;
    for (const auto &t : m_threads)
        racks << RackTarget{t->rackIndex(), m_common.descriptor(t->rackIndex()), t->controllerAddress().trimmed(),
                            static_cast<quint16>(t->controllerPort()), &t->rackMutex()};
    return racks;
}

void PollThreads::apply(ContThread &t) const
{
    // An explicit wish for the rack wins over m_allEnabled. For example, with m_allEnabled false
    // and m_wanted {2: true}, only rack 2 polls, and only if it has a controller address.
    t.setPollEnabled(m_wanted.value(t.rackIndex(), m_allEnabled) && !t.controllerAddress().isEmpty());
}

void PollThreads::enableAll()
{
    m_allEnabled = true;
    m_wanted.clear();
    for (auto &t : m_threads)
        apply(*t);
}

void PollThreads::setPollEnabled(int rack, bool on)
{
    m_wanted.insert(rack, on);
    if (ContThread *t = thread(rack))
        t->setPollEnabled(on);
}

QList<armoury::RackPollState> PollThreads::rackStates() const
{
    std::lock_guard guard(m_threadsMutex);
    QList<armoury::RackPollState> out;
    for (const auto &t : m_threads)
        out << armoury::RackPollState{m_reg.racks.value(t->rackIndex()).name, t->isPollEnabled(), t->isDown(),
                                      int(t->failureCount())};
    return out;
}

} // namespace vask
