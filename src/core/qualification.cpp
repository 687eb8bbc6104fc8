/*
 * Reads and judges qualification expiry dates kept as text in TUser. parseExpiry() is the one
 * parser; hasLapsed() and cardActive() build on it for a single card, while endingSoon() scans
 * every dated row, keeps those inside the warning window and sorts them, and warningLine() and
 * warningToday() turn that list into the status text.
 */
#include "core/qualification.h"

#include "core/clock.h"
#include "core/systemsettings.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace vask::qualification {

bool parseExpiry(const QString &text, QDate *out)
{
    const QString t = text.trimmed();
    *out = QDate();
    if (t.isEmpty())
        return true;
    // Ten characters exactly, so the text also sorts as the date does.
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}/[0-9]{2}/[0-9]{2}$"));
    if (!shape.match(t).hasMatch())
        return false;
    *out = QDate::fromString(t, kDateFormat);
    // The pattern checks only the shape; fromString() still refuses a month 13 or a day 32.
    return out->isValid();
}

bool hasLapsed(const QString &expiry, const QDate &today)
{
    QDate d;
    // Empty or malformed text never counts as lapsed; a date equal to today does.
    return parseExpiry(expiry, &d) && d.isValid() && d <= today;
}

bool cardActive(bool enabled, const QString &expiry, const QDate &today)
{
    return enabled && !hasLapsed(expiry, today);
}

bool endingSoon(const QSqlDatabase &db, const QDate &today, int warnDays, QList<Ending> *out, QString *error)
{
    out->clear();
    // A negative warnDays is clamped to 0, leaving only today. Example with 7: an expiry three
    // days on is listed with daysLeft 3, while one eight days on or already past is skipped.
    const QDate last = today.addDays(qMax(0, warnDays));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A staff register is small: every stored date is read and checked here, so a text
    // that no engine's collation sorts as a date cannot hide anyone.
    q.prepare(QStringLiteral("SELECT StaffId, StaffName, CardId, QualExpiry FROM TUser "
                             "WHERE QualExpiry IS NOT NULL AND QualExpiry <> ''"));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        QDate expiry;
        if (!parseExpiry(q.value(3).toString(), &expiry) || !expiry.isValid() || expiry < today || expiry > last)
            continue;
        out->append(Ending{q.value(0).toString().trimmed(), q.value(1).toString().trimmed(),
                           q.value(2).toString().trimmed(), expiry, int(today.daysTo(expiry))});
    }
    std::sort(out->begin(), out->end(), [](const Ending &a, const Ending &b) {
        return a.expiry != b.expiry ? a.expiry < b.expiry : a.staffId < b.staffId;
    });
    return true;
}

QString warningLine(const QList<Ending> &ending)
{
    if (ending.isEmpty())
        return {};
    QStringList who;
    for (const Ending &e : ending)
        who << QStringLiteral("%1 %2 (%3)").arg(e.staffId, e.name, e.expiry.toString(kDateFormat));
    return QStringLiteral("Qualification ending: ") + who.join(QStringLiteral(", "));
}

QString warningToday(const QSqlDatabase &db, const QString &iniPath, QString *error)
{
    QList<Ending> ending;
    if (!endingSoon(db, clock::now().date(), SystemSettings(iniPath).qualWarnDays(), &ending, error))
        return {};
    return warningLine(ending);
}

} // namespace vask::qualification
