#include "reporting/boardquery.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vask::reports {

namespace {

bool fail(const QSqlQuery &q, QString *error)
{
    if (error)
        *error = q.lastError().text();
    return false;
}

// The slots whose last take, return or overdue event (in commit order) is the overdue event.
bool overdueSlots(QSqlDatabase db, QList<std::pair<QString, QString>> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT CtrlId, AssetId FROM ("
                               " SELECT CtrlId, AssetId, TransCode,"
                               "  ROW_NUMBER() OVER (PARTITION BY CtrlId, AssetId ORDER BY TransSeq DESC) AS n"
                               " FROM TTrans WHERE TransCode IN ('53', '54', 'S6')"
                               ") AS last_rows WHERE n = 1 AND TransCode = 'S6'")))
        return fail(q, error);
    while (q.next())
        out->append({q.value(0).toString(), q.value(1).toString()});
    return true;
}

bool movesPerHour(QSqlDatabase db, QDate day, BoardStart *out, QString *error)
{
    const qint64 start = dayStart(day);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT TransDTNo, TransCode FROM TTrans"
                             " WHERE TransDTNo >= ? AND TransDTNo <= ? AND TransCode IN ('53', '54')"));
    q.addBindValue(start);
    q.addBindValue(dayEnd(day));
    if (!q.exec())
        return fail(q, error);
    while (q.next()) {
        const qint64 hour = (q.value(0).toLongLong() - start) / 3600;
        if (hour < 0 || hour >= 24)
            continue;
        auto &counts = q.value(1).toString() == QLatin1String("53") ? out->taken : out->returned;
        ++counts[static_cast<size_t>(hour)];
    }
    return true;
}

} // namespace

bool boardStart(QSqlDatabase db, QDate day, BoardStart *out, QString *error)
{
    *out = {};
    // One read transaction: on SQLite the three statements see one snapshot.
    const bool tx = db.transaction();
    QList<std::pair<QString, QString>> overdue;
    const bool ok = weaponsOutNow(db, &out->out, error) && overdueSlots(db, &overdue, error) &&
                    movesPerHour(db, day, out, error);
    if (tx)
        db.rollback();
    if (!ok)
        return false;
    for (const WeaponOut &w : std::as_const(out->out))
        if (overdue.contains({w.rack, w.slot}))
            out->overdue.append({w.rack, w.slot});
    return true;
}

} // namespace vask::reports
