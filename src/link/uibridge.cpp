#include "link/uibridge.h"

#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <deque>

namespace vask {

namespace {

struct Job
{
    std::function<void()> fn;
    bool done = false;
    bool cancelled = false; // its caller gave up waiting: never run it
};

} // namespace

struct UiBridge::State : std::enable_shared_from_this<UiBridge::State>
{
    // How long one turn of the UI's loop runs queued calls before it paints and answers again.
    static constexpr qint64 kSliceMs = 8;

    QObject *context = nullptr; // cleared when stopped
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopped = false;
    bool drainPosted = false;
    quint64 unlocks = 0; // main-window mutex releases, to wake a UI thread waiting for it

    // Caller holds the mutex.
    void postDrain()
    {
        if (drainPosted || stopped || !context)
            return;
        drainPosted = true;
        // The functor holds the state, not the bridge: a late drain finds it stopped.
        QMetaObject::invokeMethod(
            context, [state = shared_from_this()] { state->drain(true); }, Qt::QueuedConnection);
    }

    // UI thread: runs the queued calls in order. Sliced, it hands the rest to the next
    // turn of the loop once its slice is used, so rows streaming in never starve painting.
    void drain(bool sliced)
    {
        std::unique_lock lock(mutex);
        drainPosted = false;
        QElapsedTimer slice;
        slice.start();
        while (!queue.empty()) {
            if (sliced && slice.elapsed() >= kSliceMs) {
                postDrain();
                return;
            }
            std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            if (stopped)
                continue;
            if (job->cancelled)
                continue;
            lock.unlock();
            job->fn();
            lock.lock();
            job->done = true;
            changed.notify_all();
        }
    }
};

UiBridge::UiBridge(IJournalSink &sink, std::timed_mutex &mainWindowMutex)
    : m_sink(sink), m_mutex(mainWindowMutex), m_state(std::make_shared<State>()),
      m_context(std::make_unique<QObject>())
{
    m_state->context = m_context.get();
}

UiBridge::~UiBridge()
{
    stop();
}

void UiBridge::stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->context = nullptr;
    m_state->queue.clear();
    m_state->changed.notify_all();
}

bool UiBridge::isStopped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stopped;
}

bool UiBridge::onUiThread() const
{
    return QThread::currentThread() == m_context->thread();
}

bool UiBridge::call(std::function<void()> fn, std::stop_token stop)
{
    if (onUiThread()) {
        if (isStopped())
            return false;
        fn();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    const std::shared_ptr<State> state = m_state;
    std::unique_lock lock(state->mutex);
    if (state->stopped)
        return false;
    state->queue.push_back(job);
    state->postDrain();
    state->changed.wait(lock, stop, [&] { return job->done || state->stopped; });
    if (!job->done)
        job->cancelled = true;
    return job->done;
}

bool UiBridge::syncWithUi(std::stop_token stop)
{
    return call([] {}, std::move(stop));
}

bool UiBridge::lockMainWindow(std::chrono::milliseconds limit)
{
    if (!onUiThread())
        return m_mutex.try_lock_for(limit);
    // The holder may be a poll thread waiting for this very thread: serve it meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_mutex.try_lock())
            return true;
        m_state->drain(false);
        std::unique_lock lock(m_state->mutex);
        const quint64 seen = m_state->unlocks;
        // A holder that bypasses unlockMainWindow() is noticed on the next slice.
        const auto slice =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        m_state->changed.wait_until(lock, slice, [&] {
            return !m_state->queue.empty() || m_state->unlocks != seen || m_state->stopped;
        });
        lock.unlock();
        if (std::chrono::steady_clock::now() >= deadline)
            return m_mutex.try_lock();
        if (isStopped())
            return m_mutex.try_lock_until(deadline);
    }
}

void UiBridge::unlockMainWindow()
{
    m_mutex.unlock();
    std::lock_guard lock(m_state->mutex);
    ++m_state->unlocks;
    m_state->changed.notify_all();
}

void UiBridge::addGridRow(const GridRow &row, std::stop_token stop)
{
    call([this, row] { m_sink.addGridRow(row); }, std::move(stop));
}

void UiBridge::transactionHandOff(const HandOff &handOff, std::stop_token stop)
{
    call([this, handOff] { m_sink.transactionHandOff(handOff); }, std::move(stop));
}

void UiBridge::journalWritableChanged(bool writable, std::stop_token stop)
{
    call([this, writable] { m_sink.journalWritableChanged(writable); }, std::move(stop));
}

} // namespace vask
