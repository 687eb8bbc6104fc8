#include "link/uibridge.h"

#include <QElapsedTimer>

#include <deque>
#include <mutex>

namespace vask {

namespace {

struct Item
{
    std::optional<LiveRow> row;
    std::optional<bool> writable;
    qint64 storedSeq = 0;
};

} // namespace

struct UiBridge::State : std::enable_shared_from_this<UiBridge::State>
{
    // How long one turn of the UI's loop runs rows before it paints and answers again.
    static constexpr qint64 kSliceMs = 8;

    explicit State(IJournalSink &s) : sink(s) {}

    IJournalSink &sink;
    QObject *context = nullptr; // cleared when stopped
    mutable std::mutex mutex;
    std::deque<Item> queue;
    std::function<void()> alarmHook;
    std::function<void(qint64)> storedHook;
    int storedMarks = 0; // queued rowsStored items, which are no rows
    bool stopped = false;
    bool drainPosted = false;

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

    // UI thread: runs the queued rows in order. Sliced, it hands the rest to the next turn
    // of the loop once its slice is used, so rows streaming in never starve painting. A
    // hand-off that opens a message box runs the rows after it from the box's own loop.
    void drain(bool sliced)
    {
        std::unique_lock lock(mutex);
        drainPosted = false;
        QElapsedTimer slice;
        slice.start();
        while (!queue.empty() && !stopped) {
            if (sliced && slice.elapsed() >= kSliceMs) {
                postDrain();
                break;
            }
            Item item = std::move(queue.front());
            queue.pop_front();
            if (item.storedSeq > 0)
                --storedMarks;
            lock.unlock();
            if (item.row) {
                sink.addGridRow(item.row->grid);
                if (item.row->handOff)
                    sink.transactionHandOff(*item.row->handOff);
            } else if (item.writable) {
                sink.journalWritableChanged(*item.writable);
            } else if (item.storedSeq > 0) {
                sink.rowsStored(item.storedSeq);
            }
            lock.lock();
        }
    }
};

UiBridge::UiBridge(IJournalSink &sink) : m_state(std::make_shared<State>(sink)), m_context(std::make_unique<QObject>())
{
    m_state->context = m_context.get();
}

UiBridge::~UiBridge()
{
    stop();
}

void UiBridge::setAlarmHook(std::function<void()> hook)
{
    std::lock_guard lock(m_state->mutex);
    m_state->alarmHook = std::move(hook);
}

void UiBridge::stop()
{
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->context = nullptr;
    m_state->queue.clear();
    m_state->storedMarks = 0;
    m_state->alarmHook = nullptr;
    m_state->storedHook = nullptr;
}

void UiBridge::setStoredHook(std::function<void(qint64)> hook)
{
    std::lock_guard lock(m_state->mutex);
    m_state->storedHook = std::move(hook);
}

void UiBridge::rowsStored(qint64 lastSeq)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopped || lastSeq <= 0)
        return;
    if (m_state->storedHook)
        m_state->storedHook(lastSeq);
    m_state->queue.push_back(Item{std::nullopt, std::nullopt, lastSeq});
    ++m_state->storedMarks;
    m_state->postDrain();
}

bool UiBridge::isStopped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stopped;
}

void UiBridge::publish(QList<LiveRow> rows)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopped)
        return;
    bool alarm = false;
    for (LiveRow &r : rows) {
        alarm = alarm || (r.handOff && r.handOff->isAlarm());
        m_state->queue.push_back(Item{std::move(r), std::nullopt, 0});
    }
    // The hook only starts the tone's own thread: quick, and it never calls back here.
    if (alarm && m_state->alarmHook)
        m_state->alarmHook();
    m_state->postDrain();
}

void UiBridge::journalWritableChanged(bool writable)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopped)
        return;
    m_state->queue.push_back(Item{std::nullopt, writable, 0});
    m_state->postDrain();
}

void UiBridge::drainAll()
{
    m_state->drain(false);
}

int UiBridge::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->queue.size()) - m_state->storedMarks;
}

} // namespace vask
