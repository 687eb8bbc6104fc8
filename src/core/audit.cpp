#include "core/audit.h"

#include "core/clock.h"
#include "core/dbconnection.h"
#include "core/schema.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace vask::audit {

namespace {

// Any fixed number, the same for every program: the next AuditId is taken under it on
// PostgreSQL, so two consoles never take the same one.
constexpr qint64 kAuditIdLock = 0x5641534B415544;


bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

enum class FieldKind
{
    Plain,
    Secret, // shown as changed, never with a value
    Hidden  // never shown at all
};

FieldKind kindOf(const QString &name)
{
    const QString n = name.toLower();
    if (n.startsWith(QLatin1String("template")))
        return FieldKind::Hidden;
    if (n == QLatin1String("pin") || n.contains(QLatin1String("pwd")) || n.contains(QLatin1String("password")))
        return FieldKind::Secret;
    return FieldKind::Plain;
}

bool isBinary(const QVariant &v) { return v.metaType().id() == QMetaType::QByteArray; }

QString valueText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return {};
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return v.toString();
}

// An address keeps its user but not its password ("http://user:secret@host/" ->
// "http://user@host/"): a camera's address may carry one.
QString withoutPassword(const QString &text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme <= 0)
        return text;
    const qsizetype start = scheme + 3;
    qsizetype end = text.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(c, start);
        if (at >= 0 && at < end)
            end = at;
    }
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon) + text.mid(at);
}

// Quoted, on one line: a backslash, a quote and control characters escaped.
QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text.simplified();
}

QString schemaName(const QString &table, const QString &name)
{
    if (const TableDef *t = Schema::table(table))
        for (const ColumnDef &c : t->columns)
            if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
                return QLatin1String(c.name);
    return name;
}

} // namespace

QStringList action::all()
{
    return {kAdd,    kEdit,    kDelete,      kSlotCommand, kRackCommand,   kDownload, kBackup,
            kLogin,  kLogout,  kPreferences, kUpgradeDb,   kClockSync,     kAccessRenewal, kQualLapse,
            kDailyReport};
}

QString outcome(bool ok, const QString &error)
{
    if (ok)
        return kOk;
    const QString why = oneLine(error);
    return why.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + why;
}

QString outcomeOf(const QStringList &failureLines)
{
    QStringList lines;
    for (const QString &l : failureLines)
        if (!oneLine(l).isEmpty())
            lines << oneLine(l);
    return lines.isEmpty() ? kOk : QStringLiteral("failed: ") + lines.join(QStringLiteral("; "));
}

QString refused(const QString &why) { return QStringLiteral("refused: ") + oneLine(why); }

QString object(const QString &table, const QStringList &key)
{
    return table + QLatin1Char(':') + key.join(QLatin1Char('/'));
}

QString object(const QString &table, const QString &key) { return object(table, QStringList{key}); }

QString changeText(const QString &table, const Fields &before, const Fields &after)
{
    const bool editing = !before.isEmpty() && !after.isEmpty();
    struct Field
    {
        QString name;
        QVariant before;
        QVariant after;
    };
    QList<Field> fields;
    QHash<QString, qsizetype> at; // lower-case name -> place in fields
    for (const auto &[name, value] : after) {
        at.insert(name.toLower(), fields.size());
        fields.append({schemaName(table, name), QVariant(), value});
    }
    for (const auto &[name, value] : before) {
        const auto it = at.constFind(name.toLower());
        if (it != at.constEnd())
            fields[*it].before = value;
        else if (!editing) // a column the edit did not write has not changed
            fields.append({schemaName(table, name), value, QVariant()});
    }
    QStringList parts;
    for (const Field &f : std::as_const(fields)) {
        const FieldKind kind = kindOf(f.name);
        if (kind == FieldKind::Hidden)
            continue;
        if (isBinary(f.before) || isBinary(f.after)) {
            if (f.before.toByteArray() != f.after.toByteArray())
                parts << f.name + QStringLiteral(": changed");
            continue;
        }
        const QString b = valueText(f.before);
        const QString a = valueText(f.after);
        if (a == b)
            continue;
        const QString shownBefore = withoutPassword(b);
        const QString shownAfter = withoutPassword(a);
        if (kind == FieldKind::Secret || shownBefore == shownAfter)
            parts << f.name + QStringLiteral(": changed");
        else
            parts << QStringLiteral("%1: %2 -> %3").arg(f.name, quoted(shownBefore), quoted(shownAfter));
    }
    return parts.join(QStringLiteral("; "));
}

Fields fields(const QString &table, const QSqlRecord &row)
{
    Fields out;
    for (int i = 0; i < row.count(); ++i)
        out.append({schemaName(table, row.fieldName(i)), row.value(i)});
    return out;
}

bool readRow(const QSqlDatabase &db, const QString &table, const QString &keyColumn, const QVariant &key,
             Fields *out, QString *error)
{
    out->clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Table and column names come from the program, never from typed text.
    if (!q.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(table, keyColumn)))
        return fail(error, q.lastError().text());
    q.addBindValue(key);
    if (!q.exec())
        return fail(error, q.lastError().text());
    if (q.next())
        *out = fields(table, q.record());
    return true;
}

bool record(QSqlDatabase db, const Entry &e, QString *error)
{
    if (!db.isOpen())
        return fail(error, QStringLiteral("the database is not open"));
    // SQLite: the write lock first, so the highest AuditId read is still the highest when
    // the row goes in.
    WriteTransaction tx(db);
    QString why;
    if (!tx.isActive(&why) || !lockForTransaction(db, kAuditIdLock, &why))
        return fail(error, why);
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO TAudit (AuditId, AuditDT, UserId, Host, Action, Object, Change, "
                                  "Outcome, SecondUser) VALUES ((SELECT COALESCE(MAX(AuditId), 0) + 1 FROM TAudit), "
                                  "?, ?, ?, ?, ?, ?, ?, ?)")))
        return fail(error, q.lastError().text());
    const QDateTime when = e.at.isValid() ? e.at : clock::now();
    q.addBindValue(when.toString(kTimeFormat));
    q.addBindValue(e.userId.trimmed());
    q.addBindValue(e.host.isEmpty() ? thisHost() : e.host);
    q.addBindValue(e.action);
    q.addBindValue(e.object);
    q.addBindValue(e.change);
    q.addBindValue(e.outcome.isEmpty() ? kOk : e.outcome);
    q.addBindValue(e.secondUser.trimmed());
    if (!q.exec())
        return fail(error, q.lastError().text());
    q.finish();
    if (!tx.commit(&why))
        return fail(error, why);
    return true;
}

QString commandLineUser()
{
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("uid %1").arg(geteuid()) : user;
}

QString thisHost() { return QSysInfo::machineHostName(); }

QDate parseDate(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}/\\d{2}/\\d{2}$"));
    if (!shape.match(text).hasMatch())
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy/MM/dd"));
}

bool read(const QSqlDatabase &db, const Filter &f, const std::function<bool(const Row &)> &each, QString *error)
{
    QStringList where;
    QVariantList values;
    if (f.from.isValid()) {
        where << QStringLiteral("AuditDT >= ?");
        values << f.from.toString(QStringLiteral("yyyy/MM/dd 00:00:00"));
    }
    if (f.to.isValid()) {
        where << QStringLiteral("AuditDT <= ?");
        values << f.to.toString(QStringLiteral("yyyy/MM/dd 23:59:59"));
    }
    if (!f.userId.isEmpty()) {
        where << QStringLiteral("UserId = ?");
        values << f.userId;
    }
    if (!f.action.isEmpty()) {
        where << QStringLiteral("Action = ?");
        values << f.action;
    }
    QString sql = QStringLiteral("SELECT AuditId, AuditDT, UserId, Host, Action, Object, Change, Outcome, SecondUser "
                                 "FROM TAudit");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY AuditDT, AuditId");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return fail(error, q.lastError().text());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        Row r;
        r.id = q.value(0).toLongLong();
        r.at = q.value(1).toString();
        r.userId = q.value(2).toString();
        r.host = q.value(3).toString();
        r.action = q.value(4).toString();
        r.object = q.value(5).toString();
        r.change = q.value(6).toString();
        r.outcome = q.value(7).toString();
        r.secondUser = q.value(8).toString();
        if (!each(r))
            break;
    }
    if (q.lastError().isValid())
        return fail(error, q.lastError().text());
    return true;
}

bool users(const QSqlDatabase &db, QStringList *out, QString *error)
{
    out->clear();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT UserId FROM TAudit ORDER BY UserId")))
        return fail(error, q.lastError().text());
    while (q.next())
        if (const QString u = q.value(0).toString(); !u.isEmpty())
            *out << u;
    return true;
}

} // namespace vask::audit
