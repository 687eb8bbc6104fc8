#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace vask {

// The failure lines of the last send run and of the reader operations around it.
class FailureList
{
public:
    void clear();
    // Adds "<short date> <long time> - <caption>" with the current local time.
    void add(const QString &caption);
    void addLine(const QString &line);
    QStringList lines() const;
    bool isEmpty() const;
    static QString lineFor(const QString &caption);

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace vask
