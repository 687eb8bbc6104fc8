/*
 * Fills the status board's starting state in one read transaction: the weapons out now come from
 * weaponsOutNow(), then movesPerHour() counts the day's codes 53 and 54 into 24 hourly slots. The
 * first failing step ends the read with that step's error.
 */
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
        // Whole hours since the day's first second: a row 7250 seconds in gives (7250)/3600 = 2.
        // Rows that fall outside 0..23 are skipped so they never index past the arrays.
        const qint64 hour = (q.value(0).toLongLong() - start) / 3600;
        if (hour < 0 || hour >= 24)
            continue;
        // Any code other than 53 counts as a return; the query admits only 53 and 54.
        auto &counts = q.value(1).toString() == QLatin1String("53") ? out->taken : out->returned;
        ++counts[static_cast<size_t>(hour)];
    }
    return true;
}

} // namespace

bool boardStart(QSqlDatabase db, QDate day, BoardStart *out, QString *error)
{
    *out = {};
    // One read transaction: on SQLite its statements see one snapshot.
    const bool tx = db.transaction();
    const bool ok = weaponsOutNow(db, &out->out, error) && movesPerHour(db, day, out, error);
    // Nothing was written, so the transaction is only rolled back. If it never began, the reads
    // still ran, without the shared snapshot.
    if (tx)
        db.rollback();
    return ok;
}

} // namespace vask::reports
