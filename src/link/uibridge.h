#pragma once

#include "link/journalsink.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace vask {

// The poll host of a program with a UI thread: calls from the poll threads are run
// on the thread that created the bridge, in the order they came, and waited for.
//
// Create it on the UI thread. Before destroying it, stop it and then wait for every
// poll thread. While the UI thread itself waits for the main-window mutex (a system
// event written by the UI), it keeps running the calls that poll threads holding the
// mutex are waiting for, so the two never block each other.
class UiBridge final : public IPollHost
{
public:
    UiBridge(IJournalSink &sink, std::timed_mutex &mainWindowMutex);
    ~UiBridge() override;
    UiBridge(const UiBridge &) = delete;
    UiBridge &operator=(const UiBridge &) = delete;

    // From now on no call waits for the UI and no sink call runs. UI thread only.
    void stop();
    bool isStopped() const;

    bool syncWithUi(std::stop_token stop) override;
    bool lockMainWindow(std::chrono::milliseconds limit) override;
    void unlockMainWindow() override;
    void addGridRow(const GridRow &row, std::stop_token stop) override;
    void transactionHandOff(const HandOff &handOff, std::stop_token stop) override;
    void journalWritableChanged(bool writable, std::stop_token stop) override;

    struct State;

private:
    bool call(std::function<void()> fn, std::stop_token stop);
    bool onUiThread() const;

    IJournalSink &m_sink;
    std::timed_mutex &m_mutex;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context; // lives on the UI thread; queued drains run there
};

} // namespace vask
