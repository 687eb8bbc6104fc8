/*
 * Collects timestamped failure lines behind one mutex, so threads can add lines while another
 * reads them. lines() returns a copy taken under the lock, and lineFor builds the same text that
 * add stores, without touching the list.
 */
#include "link/failurelist.h"

#include "core/timestamp.h"

#include <QDateTime>
#include <QLocale>

namespace vask {

QString FailureList::lineFor(const QString &caption)
{
    return timestamp::dateTime(QDateTime::currentDateTime()) + QStringLiteral(" - ") + caption;
}

void FailureList::clear()
{
    QMutexLocker l(&m_mutex);
    m_lines.clear();
}

void FailureList::add(const QString &caption) { addLine(lineFor(caption)); }

void FailureList::addLine(const QString &line)
{
    QMutexLocker l(&m_mutex);
    m_lines << line;
}

QStringList FailureList::lines() const
{
    QMutexLocker l(&m_mutex);
    return m_lines;
}

bool FailureList::isEmpty() const
{
    QMutexLocker l(&m_mutex);
    return m_lines.isEmpty();
}

} // namespace vask
