#include "console/handoffqueue.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace vask {

HandOffQueue::HandOffQueue(QObject *parent) : QObject(parent) {}

void HandOffQueue::enqueue(Step step)
{
    m_steps.push_back(std::move(step));
    scheduleNext();
}

void HandOffQueue::after(int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); }

void HandOffQueue::scheduleNext()
{
    if (m_running || m_scheduled || m_steps.empty())
        return;
    // Never inside the caller: that may be the hand-off still holding the mutex.
    m_scheduled = true;
    QTimer::singleShot(0, this, &HandOffQueue::runNext);
}

void HandOffQueue::runNext()
{
    m_scheduled = false;
    if (m_running)
        return;
    if (m_steps.empty()) {
        emit idle();
        return;
    }
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    m_running = true;
    auto finished = std::make_shared<bool>(false);
    QPointer<HandOffQueue> self(this);
    step([self, finished] {
        if (*finished || !self)
            return; // a step that reports twice does not start two more
        *finished = true;
        self->m_running = false;
        if (self->m_steps.empty())
            emit self->idle();
        else
            self->scheduleNext();
    });
}

} // namespace vask
