#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace vask::timestamp {

// A time format without its time-zone name ("h:mm:ss AP t" gives "h:mm:ss AP").
QString withoutZone(const QString &timeFormat);
// The locale's long time format (hours, minutes, seconds) without the time-zone name
// that Qt's long format adds.
QString longTimeFormat(const QLocale &locale);

// Short date and long time, as the clock, the failure lines and the command log show them.
QString dateTime(const QDateTime &when, const QLocale &locale = QLocale::system());

} // namespace vask::timestamp
