#pragma once

#include "core/rack.h"
#include "link/journal.h"

#include <QThread>

#include <atomic>
#include <mutex>
#include <stop_token>

namespace vask {

class TdmCommon;

// The link state of one rack as its polls drive it.
struct PollLinkState
{
    static constexpr int kFailuresForDown = 10;

    int ackNumber = journal::kNoAcknowledge;
    quint16 failures = 0; // polls failed in a row; wraps from 65535 to 0
    bool down = true;

    // A failed poll. True when the rack now counts as down: write "Controller Down".
    bool failed();
    // A good poll. True when the rack comes up: write "Controller Up".
    bool succeeded();
    // The number the next poll acknowledges. A batch that was not stored is not
    // acknowledged, so the rack sends it again.
    static int nextAck(const journal::PollHeader &reply, int sentAck, BatchOutcome outcome);
};

// The poll thread of one rack: polls its controller without pause while polling is
// enabled, hands the records to the journal and watches the link. It never waits for the
// window: what it decodes goes to the window through the journal's host at once.
//
// Start it with start() once the host is set on the communication module. To stop:
// requestStop() on every thread, then stop() or destroy them; stop() returns when the
// thread has ended. Either ends an exchange in progress.
class ContThread : public QThread
{
    Q_OBJECT
public:
    static constexpr auto kRackMutexWait = std::chrono::milliseconds(3000);

    ContThread(TdmCommon &common, int rackIndex, const RackRow &rack, QObject *parent = nullptr);
    ~ContThread() override;

    int rackIndex() const { return m_rack; }
    QString controllerAddress() const { return m_ctrlIp; }
    int controllerPort() const { return m_ctrlPort; }
    QString readerAddress() const { return m_rdrIp; }
    int readerPort() const { return m_rdrPort; }
    int readerNumber() const { return m_rdrAddr; }

    // Written by the UI thread at any time, read once per cycle.
    void setPollEnabled(bool on) { m_enabled.store(on); }
    bool isPollEnabled() const { return m_enabled.load(); }

    // Held around every use of the rack's controller: by the poll and by a send run.
    std::timed_mutex &rackMutex() { return m_rackMutex; }

    void requestStop();
    void stop();

    int ackNumber() const { return m_ack.load(); }
    quint16 failureCount() const { return m_failures.load(); }
    bool isDown() const { return m_down.load(); }
    quint64 cycles() const { return m_cycles.load(); } // completed cycles

    // One poll on the calling thread; the caller holds the rack mutex.
    void pollOnce();

protected:
    void run() override;

private:
    void publish();

    TdmCommon &m_common;
    const int m_rack;
    const QString m_ctrlIp;
    const int m_ctrlPort;
    const QString m_rdrIp;
    const int m_rdrPort;
    const int m_rdrAddr;

    std::timed_mutex m_rackMutex;
    std::atomic_bool m_enabled{false};
    std::atomic_bool m_finish{false};
    std::stop_source m_stopLink; // ends the exchange in progress

    PollLinkState m_state; // the poll thread's own
    std::atomic_int m_ack{journal::kNoAcknowledge};
    std::atomic<quint16> m_failures{0};
    std::atomic_bool m_down{true};
    std::atomic<quint64> m_cycles{0};
};

} // namespace vask
