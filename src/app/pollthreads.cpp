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
    for (int i = 0; i < reg.racks.size() && i < kMaxRacks; ++i) {
        auto t = std::make_unique<ContThread>(m_common, i, reg.racks.at(i));
        t->setPollEnabled(false);
        t->start();
        m_threads.push_back(std::move(t));
    }
}

void PollThreads::stop()
{
    for (auto &t : m_threads)
        t->requestStop();
    for (auto &t : m_threads)
        t->stop();
    m_threads.clear();
    // The journal's event writer may still report: it no longer reaches the bridge after this.
    m_common.setPollHost(nullptr);
    if (m_bridge)
        m_bridge->stop();
}

int PollThreads::rowsWaiting() const { return m_bridge ? m_bridge->pending() : 0; }

ContThread *PollThreads::thread(int rack) const
{
    return rack >= 0 && rack < count() ? m_threads[static_cast<size_t>(rack)].get() : nullptr;
}

QList<RackTarget> PollThreads::rackTargets() const
{
    QList<RackTarget> racks;
    for (const auto &t : m_threads)
        racks << RackTarget{t->rackIndex(), m_common.descriptor(t->rackIndex()), t->controllerAddress().trimmed(),
                            static_cast<quint16>(t->controllerPort()), &t->rackMutex()};
    return racks;
}

void PollThreads::enableAll()
{
    for (auto &t : m_threads)
        if (!t->controllerAddress().isEmpty())
            t->setPollEnabled(true);
}

void PollThreads::setPollEnabled(int rack, bool on)
{
    if (ContThread *t = thread(rack))
        t->setPollEnabled(on);
}

} // namespace vask
