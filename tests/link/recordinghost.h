/*
 * Records, under one mutex, what a journal follower hands to its poll host: the grid rows, the
 * hand-offs some rows carry, and one event line per row, hand-off or writability change, in
 * arrival order. Getters return copies and may be called from any thread. writability() and
 * shown() split the single event list by its "journal" prefix, so events() still gives the order
 * of rows relative to writability changes.
 */
#pragma once

// A poll host without a UI thread: it keeps what the journal publishes, in order.

#include "link/journalsink.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

namespace linktest {

class RecordingHost : public vask::IPollHost
{
public:
    // onRow runs before the lock is taken, so the callback may call rows() or events() itself;
    // QMutex is not recursive, so a getter called while the lock is held would deadlock. Each row
    // adds "row <code>", followed by "hand-off <code>" when it carries one.
    void publish(QList<vask::LiveRow> rows) override
    {
        for (const vask::LiveRow &r : rows) {
            if (onRow)
                onRow(r.grid);
            QMutexLocker l(&m_lock);
            m_rows << r.grid;
            m_events << QStringLiteral("row ") + r.grid[vask::GridRow::Code];
            if (r.handOff) {
                m_handOffs << *r.handOff;
                m_events << QStringLiteral("hand-off ") + r.handOff->codeField;
            }
        }
    }

    void journalWritableChanged(bool writable) override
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
        // rows() copies the list under the lock, so the codes are gathered without holding it.
        const QList<vask::GridRow> all = rows();
        for (const vask::GridRow &r : all)
            c << r[vask::GridRow::Code];
        return c;
    }

    // The journal's changes of writability only, in order.
    QStringList writability() const
    {
        QStringList out;
        for (const QString &e : events())
            if (e.startsWith(QLatin1String("journal")))
                out << e;
        return out;
    }
    // Rows and hand-offs only, in order.
    QStringList shown() const
    {
        QStringList out;
        for (const QString &e : events())
            if (!e.startsWith(QLatin1String("journal")))
                out << e;
        return out;
    }

    std::function<void(const vask::GridRow &)> onRow; // on the publishing thread, before the row is kept

private:
    mutable QMutex m_lock;
    QList<vask::GridRow> m_rows;
    QList<vask::HandOff> m_handOffs;
    QStringList m_events;
};

} // namespace linktest
