/*
 * Runs the senders' look-ups against TCtrl, TSlotAccDet and TTzAccDet on the connection the caller
 * passes, with positional bound values. Each public function fills a Result whose error is set
 * only by a failed prepare or exec, or by an integer column that does not parse. When no row
 * matches, found stays false and the value keeps its default, or twenty zeros for slot rights.
 * cardRecordEntry chains rackTimeZone and slotRights and hands their values to
 * commands::cardRecord.
 */
#include "link/lookups.h"

#include "link/commands.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vask::lookups {

namespace {
// The SlotDet given back when the slot profile has no row on the rack.
QString noSlots()
{
    return QString(20, QLatin1Char('0'));
}

// Never empty: an empty error would read as success.
QString errorOf(const QSqlQuery &q, const QSqlDatabase &db)
{
    // The driver's text comes first; the fallbacks keep the error non-empty, so Result::ok() reads
    // false after a failure.
    const QString text = q.lastError().text().trimmed();
    if (!text.isEmpty())
        return text;
    return db.isOpen() ? QStringLiteral("the database query failed")
                       : QStringLiteral("the database is not open");
}

bool run(QSqlQuery &q, const QSqlDatabase &db, const QString &sql, const QVariantList &values, QString *error)
{
    // Forward-only: every caller reads the rows once, in order.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = errorOf(q, db);
        return false;
    }
    // Bound in list order to the ? placeholders of the statement.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = errorOf(q, db);
        return false;
    }
    return true;
}

// An integer column: empty reads as 0, anything else that is no integer is an error.
bool intOf(const QVariant &v, const char *column, int *out, QString *error)
{
    // Null or blank text reads as 0 and succeeds; " 12 " reads as 12 after trimming; "12a" fails
    // with a message naming the column.
    if (v.isNull() || v.toString().trimmed().isEmpty()) {
        *out = 0;
        return true;
    }
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    if (!ok) {
        *error =
            QStringLiteral("%1 holds \"%2\", which is no integer").arg(QLatin1String(column), v.toString());
        return false;
    }
    *out = n;
    return true;
}

Result<QStringList> names(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    Result<QStringList> r;
    QSqlQuery q(db);
    if (!run(q, db, sql, values, &r.error))
        return r;
    // Only the first column is read, trimmed; found is true when at least one row came back.
    while (q.next())
        r.value << q.value(0).toString().trimmed();
    r.found = !r.value.isEmpty();
    return r;
}
} // namespace

Result<RackEndpoints> rackEndpoints(const QSqlDatabase &db, const QString &rackName)
{
    Result<RackEndpoints> r;
    QSqlQuery q(db);
    if (!run(q, db,
             QStringLiteral("SELECT CtrlIp, CtrlPort, RdrIp, RdrPort, RdrAddr FROM TCtrl WHERE CtrlName = ? "
                            "LIMIT 1"),
             {rackName}, &r.error))
        return r;
    // No matching rack: found stays false and the error stays empty.
    if (!q.next())
        return r;
    RackEndpoints e;
    e.ctrlIp = q.value(0).toString().trimmed();
    e.rdrIp = q.value(2).toString().trimmed();
    // Ports and address come from columns 1, 3 and 4. The first column that fails stops here: the
    // error is set, found stays false and the value stays default.
    if (!intOf(q.value(1), "TCtrl.CtrlPort", &e.ctrlPort, &r.error) ||
        !intOf(q.value(3), "TCtrl.RdrPort", &e.rdrPort, &r.error) ||
        !intOf(q.value(4), "TCtrl.RdrAddr", &e.rdrAddr, &r.error))
        return r;
    r.value = e;
    r.found = true;
    return r;
}

Result<QString> slotRights(const QSqlDatabase &db, const QString &slotProfile, const QString &rackName)
{
    Result<QString> r;
    // Set before the query, so a missing row and a failed query both leave twenty zeros in the
    // value.
    r.value = noSlots();
    QSqlQuery q(db);
    if (!run(q, db,
             QStringLiteral("SELECT SlotDet FROM TSlotAccDet WHERE SlotAccName = ? AND CtrlName = ? LIMIT 1"),
             {slotProfile, rackName}, &r.error))
        return r;
    if (q.next()) {
        // Unlike the other text columns, SlotDet is kept untrimmed.
        r.value = q.value(0).toString();
        r.found = true;
    }
    return r;
}

Result<int> rackTimeZone(const QSqlDatabase &db, const QString &tzProfile, const QString &rackName)
{
    Result<int> r;
    QSqlQuery q(db);
    if (!run(q, db, QStringLiteral("SELECT Tz FROM TTzAccDet WHERE TzAccName = ? AND CtrlName = ? LIMIT 1"),
             {tzProfile, rackName}, &r.error))
        return r;
    if (q.next()) {
        // With no row, the value stays 0 and found stays false.
        int tz = 0;
        if (!intOf(q.value(0), "TTzAccDet.Tz", &tz, &r.error))
            return r;
        r.value = tz;
        r.found = true;
    }
    return r;
}

Result<QStringList> racksOfProfile(const QSqlDatabase &db, const QString &tzProfile)
{
    return names(db, QStringLiteral("SELECT CtrlName FROM TTzAccDet WHERE TzAccName = ? ORDER BY CtrlName"),
                 {tzProfile});
}

Result<QStringList> allRacks(const QSqlDatabase &db)
{
    return names(db, QStringLiteral("SELECT CtrlName FROM TCtrl ORDER BY CtrlName"), {});
}

Result<QString> cardRecordEntry(const QSqlDatabase &db, const StaffValues &staff, const QString &rackName,
                                const QString &pin)
{
    Result<QString> r;
    // A profile with no row on the rack is no error: the record is then built with time zone 0 and
    // twenty zero slots. Only database errors stop it here.
    const Result<int> tz = rackTimeZone(db, staff.tzProfile, rackName);
    if (!tz.ok()) {
        r.error = tz.error;
        return r;
    }
    const Result<QString> rights = slotRights(db, staff.slotProfile, rackName);
    if (!rights.ok()) {
        r.error = rights.error;
        return r;
    }
    commands::CardRecordValues v;
    v.cardId = staff.cardId;
    v.pin = pin;
    v.timeZone = tz.value;
    v.active = staff.active;
    v.slotDet = rights.value;
    // cardRecord may set the error itself; found is true only when a non-empty record came back.
    r.value = commands::cardRecord(v, &r.error);
    r.found = !r.value.isEmpty();
    return r;
}

} // namespace vask::lookups
