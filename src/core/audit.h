#pragma once

// The audit trail TAudit: who did what to which row, from which machine, and how it
// ended. Only the programs write it, and only by adding rows: nothing here updates or
// deletes one, so a database role limited to SELECT and INSERT on the table is enough.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace vask::audit {

// The actions the trail names.
namespace action {
inline const QString kAdd = QStringLiteral("add");
inline const QString kEdit = QStringLiteral("edit");
inline const QString kDelete = QStringLiteral("delete");
inline const QString kSlotCommand = QStringLiteral("slot-command");
inline const QString kRackCommand = QStringLiteral("rack-command");
inline const QString kDownload = QStringLiteral("download");
inline const QString kBackup = QStringLiteral("backup");
inline const QString kLogin = QStringLiteral("login");
inline const QString kLogout = QStringLiteral("logout");
inline const QString kPreferences = QStringLiteral("preferences");
inline const QString kUpgradeDb = QStringLiteral("upgrade-db");
// The poller's daily jobs.
inline const QString kClockSync = QStringLiteral("daily-clock-sync");
inline const QString kAccessRenewal = QStringLiteral("daily-access-renewal");
inline const QString kQualLapse = QStringLiteral("daily-qual-lapse");
inline const QString kDailyReport = QStringLiteral("daily-report");
// Every one of them, for the listing's choice.
QStringList all();
} // namespace action

// The outcome of an action that went through.
inline const QString kOk = QStringLiteral("ok");
// "ok", or "failed: " and the error on one line.
QString outcome(bool ok, const QString &error);
// "ok" when there is no failure line, else "failed: " and the lines.
QString outcomeOf(const QStringList &failureLines);
// "refused: " and the reason (a wrong password, ...).
QString refused(const QString &why);

// One row of the trail.
struct Entry
{
    QString userId;     // the console's operator, or the login name of a command-line user
    QString action;
    QString object;     // "TABLE:key"
    QString change;     // see changeText()
    QString outcome = kOk;
    QString secondUser; // the second person who confirmed a command, when one did
    QString host;       // empty: this machine
    QDateTime at;       // invalid: now, by the armoury's clock
};

// "TABLE:key"; a key of several columns joins them with "/".
QString object(const QString &table, const QStringList &key);
QString object(const QString &table, const QString &key);

// Column values of one row, named as in the code or as the database returns them.
using Fields = QList<QPair<QString, QVariant>>;

// The change of one row as one line of text: `Name: "before" -> "after"` for each field
// whose value changed, joined by "; ", in the order of `after` (then of `before`).
// Editing (both given) compares only the fields of `after`, which are those written; an
// added row (`before` empty) or a deleted one (`after` empty) shows its non-empty fields.
// Passwords and PINs show as `Name: changed` and never with a value or a hash, pictures
// likewise; fingerprint templates never appear; an address keeps its user but loses its
// password. Names are written as the schema spells them.
QString changeText(const QString &table, const Fields &before, const Fields &after);

// A row as read, its columns named as the schema spells them.
Fields fields(const QString &table, const QSqlRecord &row);
// The stored row of `table` whose `keyColumn` equals `key`; empty when there is none.
bool readRow(const QSqlDatabase &db, const QString &table, const QString &keyColumn, const QVariant &key,
             Fields *out, QString *error = nullptr);

// Adds the row in a short transaction of its own (so call it outside any transaction of
// the connection). False with the database's message when it could not be written.
bool record(QSqlDatabase db, const Entry &entry, QString *error = nullptr);

// The name a command-line program writes as its user: the login name of the process.
QString commandLineUser();
QString thisHost();

// The time text the trail stores and filters on.
inline const QString kTimeFormat = QStringLiteral("yyyy/MM/dd hh:mm:ss");
// A date as the trail's filters take it: exactly yyyy/MM/dd; invalid otherwise.
QDate parseDate(const QString &text);

struct Filter
{
    QDate from; // both days included
    QDate to;
    QString userId; // empty: everyone
    QString action; // empty: every action
};

struct Row
{
    qint64 id = 0;
    QString at;
    QString userId;
    QString host;
    QString action;
    QString object;
    QString change;
    QString outcome;
    QString secondUser;
};

// The rows of the filter, oldest first (then in the order they were written); the
// callback returns false to stop. False with the database's message.
bool read(const QSqlDatabase &db, const Filter &filter, const std::function<bool(const Row &)> &each,
          QString *error = nullptr);
// The users named in the trail, in order, for the listing's choice.
bool users(const QSqlDatabase &db, QStringList *out, QString *error = nullptr);

} // namespace vask::audit
