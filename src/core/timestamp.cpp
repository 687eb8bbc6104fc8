#include "core/timestamp.h"

#include <QRegularExpression>

namespace vask::timestamp {

QString withoutZone(const QString &format)
{
    // The zone is a run of 't' outside quotes, with its brackets or the comma before it
    // ("HH:mm:ss t", "H:mm:ss (t)", "h:mm:ss AP, t", "t HH:mm:ss"). Quoted text stays.
    static const QRegularExpression zone(QStringLiteral("\\s*,?\\s*[(\\[]?t+[)\\]]?\\s*"));
    QString out;
    QString plain;
    auto flushPlain = [&] {
        out += QString(plain).remove(zone);
        plain.clear();
    };
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            if (!quoted)
                flushPlain();
            quoted = !quoted;
            out += c;
        } else if (quoted) {
            out += c;
        } else {
            plain += c;
        }
    }
    flushPlain();
    return out.trimmed();
}

QString longTimeFormat(const QLocale &locale) { return withoutZone(locale.timeFormat(QLocale::LongFormat)); }

QString dateTime(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), longTimeFormat(locale));
}

} // namespace vask::timestamp
