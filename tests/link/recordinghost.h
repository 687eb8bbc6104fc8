#pragma once

// A poll host without a UI thread: it keeps what the journal hands over, in order.

#include "link/journalsink.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <mutex>

namespace linktest {

class RecordingHost : public vask::IPollHost
{
public:
    bool syncWithUi(std::stop_token) override { return true; }
    bool lockMainWindow(std::chrono::milliseconds limit) override
    {
        // A busy main window without waiting the full limit in every test.
        return !refuseLock && mutex.try_lock_for(limit);
    }
    void unlockMainWindow() override { mutex.unlock(); }
    void addGridRow(const vask::GridRow &row, std::stop_token) override
    {
        if (onRow)
            onRow(row);
        QMutexLocker l(&m_lock);
        m_rows << row;
        m_events << QStringLiteral("row ") + row[vask::GridRow::Code];
    }
    void transactionHandOff(const vask::HandOff &h, std::stop_token) override
    {
        QMutexLocker l(&m_lock);
        m_handOffs << h;
        m_events << QStringLiteral("hand-off ") + h.codeField;
    }

    void journalWritableChanged(bool writable, std::stop_token) override
    {
        QMutexLocker l(&m_lock);
        m_events << (writable ? QStringLiteral("journal writable") : QStringLiteral("journal not writable"));
    }

    QList<vask::GridRow> rows() const
    {
        QMutexLocker l(&m_lock);
        return m_rows;
    }
    QList<vask::HandOff> handOffs() const
    {
        QMutexLocker l(&m_lock);
        return m_handOffs;
    }
    QStringList events() const
    {
        QMutexLocker l(&m_lock);
        return m_events;
    }
    QStringList codes() const
    {
        QStringList c;
        const QList<vask::GridRow> all = rows();
        for (const vask::GridRow &r : all)
            c << r[vask::GridRow::Code];
        return c;
    }

    std::timed_mutex mutex;
    std::atomic_bool refuseLock{false};
    std::function<void(const vask::GridRow &)> onRow; // on the writing thread, before the row is kept

private:
    mutable QMutex m_lock;
    QList<vask::GridRow> m_rows;
    QList<vask::HandOff> m_handOffs;
    QStringList m_events;
};

} // namespace linktest
