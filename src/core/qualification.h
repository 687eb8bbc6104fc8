#pragma once

// Staff qualifications that run out: TUser.QualExpiry as yyyy/MM/dd, empty for none. The
// qualification holds up to the day before; on that day the card is switched off.

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace vask::qualification {

inline const QString kDateFormat = QStringLiteral("yyyy/MM/dd");

// Empty text (or blanks) is no expiry: true with a null date. Otherwise exactly yyyy/MM/dd
// naming a real day; false for anything else.
bool parseExpiry(const QString &text, QDate *out);
// True when the text names a day on or before `today`.
bool hasLapsed(const QString &expiry, const QDate &today);
// Whether a card goes to the racks as active: its staff row is enabled and the
// qualification has not lapsed. Every path that sends a card record asks this.
bool cardActive(bool enabled, const QString &expiry, const QDate &today);

struct Ending
{
    QString staffId;
    QString name;
    QString cardId;
    QDate expiry;
    int daysLeft = 0; // 0: it lapses today
};

// The staff whose qualification ends from today up to `warnDays` days on, soonest first
// (then by staff number). A stored text that is no date is left out. False with the
// database's error.
bool endingSoon(const QSqlDatabase &db, const QDate &today, int warnDays, QList<Ending> *out,
                QString *error = nullptr);
// One line for the status bar and the views; empty when nobody is listed.
QString warningLine(const QList<Ending> &ending);
// The line for today (vask::clock) and the site's QualWarnDays from System.ini at
// `iniPath`; empty, with `error` set, when the database cannot be read.
QString warningToday(const QSqlDatabase &db, const QString &iniPath, QString *error = nullptr);

} // namespace vask::qualification
