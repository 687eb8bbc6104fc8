/*
 * Runs one rack's poll loop. In each cycle it takes the rack mutex, sends a poll that acknowledges
 * the last batch, hands any records to the communication module and moves the link state on.
 * PollLinkState holds counters that only this thread touches, and publish() copies them into
 * atomics that other threads read.
 */
#include "link/contthread.h"

#include "link/dmcommon.h"

#include <thread>

namespace vask {

bool PollLinkState::failed()
{
    ++failures;
    // Only the tenth failure in a row reports the rack as down, so the down event is written once
    // per outage. Because the counter wraps, it reports again 65536 failures later.
    if (failures != kFailuresForDown)
        return false;
    down = true;
    return true;
}

bool PollLinkState::succeeded()
{
    failures = 0;
    // down starts true, so the first good poll after start also counts as the rack coming up.
    const bool cameUp = down;
    down = false;
    return cameUp;
}

int PollLinkState::nextAck(const journal::PollHeader &reply, int sentAck, BatchOutcome outcome)
{
    if (!reply.countIsNumber || !reply.batchIsNumber)
        return journal::kNoAcknowledge;
    if (reply.count > 0 && outcome == BatchOutcome::NotStored)
        return journal::kNoAcknowledge;
    // A reply that repeats the number just acknowledged needs no acknowledgement: with 5 sent,
    // reply batch 5 gives kNoAcknowledge and reply batch 6 gives 6 for the next poll.
    return reply.batchNumber == sentAck ? journal::kNoAcknowledge : reply.batchNumber;
}

ContThread::ContThread(TdmCommon &common, int rackIndex, const RackRow &rack, QObject *parent)
    : QThread(parent), m_common(common), m_rack(rackIndex), m_ctrlIp(rack.ctrlIp),
      m_ctrlPort(rack.controller().port), m_rdrIp(rack.rdrIp), m_rdrPort(rack.rdrPort), m_rdrAddr(rack.rdrAddr)
{
}

ContThread::~ContThread()
{
    stop();
}

void ContThread::requestStop()
{
    m_finish.store(true);
    m_stopLink.request_stop();
}

void ContThread::stop()
{
    requestStop();
    wait();
}

void ContThread::run()
{
    while (!m_finish.load()) {
        // When polling is off, or a send run holds the mutex for the whole wait, the cycle passes
        // without a poll but is still counted.
        if (m_enabled.load() && m_rackMutex.try_lock_for(kRackMutexWait)) {
            pollOnce();
            m_rackMutex.unlock();
        }
        ++m_cycles;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Runs once on this thread after the loop ends.
    m_common.releaseThreadResources();
}

void ContThread::pollOnce()
{
    const std::stop_token stopLink = m_stopLink.get_token();
    const int sent = m_state.ackNumber;
    // The acknowledgement goes out as six digits: 42 becomes "000042".
    const QByteArray data = QByteArray::number(sent).rightJustified(6, '0');
    const bool portOk = m_ctrlPort != 0; // 0: the row's port is invalid, so nothing is polled
    const ExchangeResult r =
        portOk ? m_common.exchange(m_rack, 0, "M0", data, m_ctrlIp, quint16(m_ctrlPort), stopLink)
               : ExchangeResult{};
    // A poll cut short by stopping says nothing about the rack.
    if (!r.ok && stopLink.stop_requested())
        return;
    if (r.ok) {
        if (m_state.succeeded())
            m_common.writeSystemEvent(m_rack, QStringLiteral("S2"));
        const journal::PollHeader head = journal::readPollHeader(r.reply);
        BatchOutcome outcome = BatchOutcome::Stored;
        // Records are decoded only when the header gives a numeric count above zero; otherwise the
        // batch counts as stored.
        if (head.countIsNumber && head.count > 0)
            outcome = m_common.decodePollReply(m_rack, r.reply, stopLink);
        m_state.ackNumber = PollLinkState::nextAck(head, sent, outcome);
    } else if (m_state.failed()) {
        m_common.writeSystemEvent(m_rack, QStringLiteral("S1"));
    }
    // Reached after both success and failure, but not after a poll cut short by stopping.
    publish();
}

void ContThread::publish()
{
    m_ack.store(m_state.ackNumber);
    m_failures.store(m_state.failures);
    m_down.store(m_state.down);
}

} // namespace vask
