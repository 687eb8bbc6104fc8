#pragma once

#include <QObject>

#include <deque>
#include <functional>

namespace vask {

// The slow steps of transaction hand-offs (waits, page switches, the camera viewer, the
// photo, receipts), run on the UI thread after the poll thread has released the
// main-window mutex. One step runs at a time, in the order the records came: a step
// calls its `done` when it is finished, at once or after timers or a modal window, and
// only then does the next one start.
class HandOffQueue : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Step = std::function<void(Done done)>;

    explicit HandOffQueue(QObject *parent = nullptr);

    void enqueue(Step step);
    // Runs `fn` after `ms` on this queue's thread: the waits of a step.
    void after(int ms, std::function<void()> fn);
    bool isIdle() const { return !m_running && m_steps.empty(); }
    int waiting() const { return static_cast<int>(m_steps.size()); }

signals:
    void idle();

private:
    void scheduleNext();
    void runNext();

    std::deque<Step> m_steps;
    bool m_running = false;
    bool m_scheduled = false;
};

} // namespace vask
