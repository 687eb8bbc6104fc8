#pragma once

#include "link/journalsink.h"

#include <QObject>

#include <functional>
#include <memory>

namespace vask {

// The live feed of a program with a UI thread. Poll threads and the journal publish rows
// from any thread and go on at once; the thread that created the bridge takes them in
// the order they came and runs the sink's grid row and hand-off for each. A UI thread that
// was busy catches up when it returns, skipping nothing.
//
// Create it on the UI thread; stop it before the sink goes.
class UiBridge final : public IPollHost
{
public:
    explicit UiBridge(IJournalSink &sink);
    ~UiBridge() override;
    UiBridge(const UiBridge &) = delete;
    UiBridge &operator=(const UiBridge &) = delete;

    // Called on the publishing thread for every alarm row, before the window sees it, so
    // the alarm tone does not wait for a busy window.
    void setAlarmHook(std::function<void()> hook);

    // From now on nothing reaches the sink. UI thread only.
    void stop();
    bool isStopped() const;

    void publish(QList<LiveRow> rows) override;
    void journalWritableChanged(bool writable) override;
    void rowsStored(qint64 lastSeq) override;
    // Called on the storing thread with every rowsStored, before the window hears of it.
    void setStoredHook(std::function<void(qint64 lastSeq)> hook);

    // Runs everything published so far on this (the UI) thread; a program ending calls it
    // once its poll threads have finished.
    void drainAll();
    // Rows and changes published but not yet run (not the notes of stored rows).
    int pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context; // lives on the UI thread; queued drains run there
};

} // namespace vask
