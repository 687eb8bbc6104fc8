/*
 * Finds weapons taken from a slot (code 53) and not returned (54) in time, and has the journal
 * raise S6 once per taking. lastMoves ranks each slot's 53 and 54 rows by TransDTNo, then
 * TransSeq, and keeps the latest, together with the slot's newest S6 TransSeq to tell whether that
 * taking was already reported. OverdueChecker runs a timer on its own thread with its own
 * connection. The first check loads every slot into m_slots, keyed by slotKey, and later checks
 * read only the rows after m_lastSeq, page by page. Each open taking is then compared with its due
 * time from TSlot.SlotMaxOut and the curfew.
 */
#include "link/overdue.h"

#include "core/clock.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>

namespace vask {

namespace overdue {

namespace {

// Rows per page in readNew; a page shorter than this ends the reading.
constexpr int kPage = 2000;
const QString kTaken = QStringLiteral("53");
const QString kOverdue = QStringLiteral("S6");

// Returns false so callers can return it directly; `error` may be null.
bool fail(QSqlQuery &q, QString *error)
{
    if (error)
        *error = q.lastError().text();
    return false;
}

// The last take or return of every slot, with the last S6 of the slot; with `upTo`, of the
// rows recorded up to that time only.
bool lastMoves(QSqlDatabase db, bool outOnly, QList<Taking> *out, QString *error,
               std::optional<qint64> upTo = std::nullopt)
{
    // The bound goes into both subqueries, so `upTo` is bound twice below: first for the moves,
    // then for the S6 rows.
    const QString bound = upTo ? QStringLiteral(" AND TransDTNo <= ?") : QString();
    // Ranking happens before the outOnly filter, so a slot whose latest move is a return yields no
    // row, rather than an earlier taking.
    const QString sql =
        QStringLiteral(
            "SELECT m.CtrlId, m.AssetId, m.StaffId, m.StaffName, m.CardNo, m.TransDT, m.TransDTNo, m.rk, m.TransCode,"
            " s.s6 FROM ("
            " SELECT CtrlId, AssetId, StaffId, StaffName, CardNo, TransDT, TransDTNo, TransCode, rk,"
            "  ROW_NUMBER() OVER (PARTITION BY CtrlId, AssetId ORDER BY TransDTNo DESC, rk DESC) AS n"
            " FROM (SELECT CtrlId, AssetId, StaffId, StaffName, CardNo, TransDT, TransDTNo, TransCode,"
            "  TransSeq AS rk FROM TTrans WHERE TransCode IN ('53', '54')%1) AS moves"
            ") AS m LEFT JOIN (SELECT CtrlId, AssetId, MAX(TransSeq) AS s6 FROM TTrans WHERE TransCode = 'S6'%1"
            " GROUP BY CtrlId, AssetId) AS s ON s.CtrlId = m.CtrlId AND s.AssetId = m.AssetId"
            " WHERE m.n = 1%2 ORDER BY m.TransDTNo, m.rk")
            .arg(bound, outOnly ? QStringLiteral(" AND m.TransCode = '53'") : QString());
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    if (upTo) {
        q.addBindValue(*upTo);
        q.addBindValue(*upTo);
    }
    if (!q.exec())
        return fail(q, error);
    while (q.next()) {
        Taking t{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                 q.value(4).toString(),  q.value(5).toString(), q.value(6).toLongLong(), q.value(7).toLongLong()};
        t.out = q.value(8).toString() == kTaken;
        // Example: taking at TransSeq 120 with the slot's newest S6 at 130 is reported; a taking
        // at 140 with that same S6 is not, since the S6 belongs to an earlier taking.
        t.reported = t.out && !q.value(9).isNull() && q.value(9).toLongLong() > t.seq;
        out->append(t);
    }
    return true;
}

// An AssetId that is not an integer becomes 0, which checkOnce never raises for.
int slotNumber(const QString &assetId)
{
    bool ok = false;
    const int n = assetId.trimmed().toInt(&ok);
    return ok ? n : 0;
}

// The later move of one slot by the journal's order of moves: the rack's time, then TransSeq.
bool later(qint64 dtNo, qint64 seq, const Taking &than) { return std::pair(dtNo, seq) > std::pair(than.takenDtNo, than.seq); }

} // namespace

bool weaponsOut(QSqlDatabase db, QList<Taking> *out, QString *error, std::optional<qint64> upTo)
{
    return lastMoves(db, true, out, error, upTo);
}

// Trimming the rack name makes "R1 " and "R1" share a key; the newline separates the rack name
// from the number.
QString slotKey(const QString &rack, int slotNo) { return rack.trimmed() + QLatin1Char('\n') + QString::number(slotNo); }

bool readMaxOut(QSqlDatabase db, MaxOut *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Only slots with a positive limit get an entry; any other slot reads as 0 in dueOf, so only
    // the curfew can apply to it.
    if (!q.exec(QStringLiteral("SELECT SlotCtrl, SlotNo, SlotMaxOut FROM TSlot WHERE SlotMaxOut > 0")))
        return fail(q, error);
    // TSlot counts slots from 0, the journal from 1.
    while (q.next())
        out->insert(slotKey(q.value(0).toString(), q.value(1).toInt() + 1), q.value(2).toInt());
    return true;
}

// Formatting the clock and parsing it back puts now on TransDTNo's zone-free scale; 0 when the
// parse fails.
qint64 nowDtNo() { return journal::transDtNo(journal::dateText(clock::now())).value_or(0); }

QString dtText(qint64 dtNo)
{
    // Floor division, so negative values work too: -1 gives days -1 and time 86399 seconds, that
    // is 1969/12/31 23:59:59.
    const qint64 days = dtNo >= 0 ? dtNo / 86400 : (dtNo - 86399) / 86400;
    const QDate day = QDate(1970, 1, 1).addDays(days);
    const QTime time = QTime(0, 0).addSecs(int(dtNo - days * 86400));
    return journal::dateText(QDateTime(day, time));
}

std::optional<qint64> dueDtNo(qint64 takenDtNo, int maxOutMinutes, std::optional<QTime> curfew)
{
    std::optional<qint64> due;
    // Example: taken at 1000 with 30 minutes allowed gives due 2800.
    if (maxOutMinutes > 0)
        due = takenDtNo + qint64(maxOutMinutes) * 60;
    if (curfew) {
        // Floor to the day's start: 90000 gives 86400. With a 22:00 curfew (79200 seconds) this
        // gives 165600. A taking at 23:00 that day (169200) would get 252000 instead.
        const qint64 dayStart = takenDtNo - ((takenDtNo % 86400) + 86400) % 86400;
        qint64 at = dayStart + curfew->msecsSinceStartOfDay() / 1000;
        if (at <= takenDtNo) // taken at or after today's curfew: tomorrow's
            at += 86400;
        // The earlier of the two times wins; with neither, there is no due time, and the taking is
        // never overdue.
        due = due ? std::min(*due, at) : at;
    }
    return due;
}

Due dueOf(const Taking &t, const MaxOut &maxOut, std::optional<QTime> curfew, qint64 now)
{
    Due d;
    d.at = dueDtNo(t.takenDtNo, maxOut.value(slotKey(t.rack, slotNumber(t.slot)), 0), curfew);
    // Overdue from the due second itself on.
    d.overdue = d.at && now >= *d.at;
    return d;
}

} // namespace overdue

OverdueChecker::OverdueChecker(DbConfig config, Journal &journal, RackIndex rackIndex, std::optional<QTime> curfew,
                               std::chrono::milliseconds every, QObject *parent)
    : QThread(parent), m_config(std::move(config)), m_journal(journal), m_rackIndex(std::move(rackIndex)),
      m_curfew(curfew), m_every(every)
{
}

OverdueChecker::~OverdueChecker() { stop(); }

void OverdueChecker::stop()
{
    // quit() ends the event loop of run(); wait() blocks until run() returns. The destructor
    // relies on this.
    quit();
    wait();
}

void OverdueChecker::report(const QString &error)
{
    // The same text is passed on only once; a success passes an empty text after an error, so the
    // same error seen again later is passed on again.
    if (error == m_lastError)
        return;
    m_lastError = error;
    if (m_onError)
        m_onError(error);
}

bool OverdueChecker::load(QSqlDatabase db, QString *error)
{
    // An S6 this program raised before may still wait in the event writer.
    m_journal.waitForSystemEvents(std::chrono::seconds(2));
    QSqlQuery q(db);
    // COALESCE gives 0 on an empty TTrans, so readNew then starts from the first row.
    if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(TransSeq), 0) FROM TTrans")) || !q.next())
        return overdue::fail(q, error);
    const qint64 last = q.value(0).toLongLong();
    QList<overdue::Taking> moves;
    if (!overdue::lastMoves(db, false, &moves, error))
        return false;
    // Rebuilt from scratch; returns are kept too (outOnly false), so a returned slot's entry holds
    // its return.
    m_slots.clear();
    for (const overdue::Taking &t : std::as_const(moves))
        m_slots.insert(overdue::slotKey(t.rack, overdue::slotNumber(t.slot)), t);
    // Rows after `last` may be in the moves too; reading them again changes nothing.
    m_lastSeq = last;
    return true;
}

bool OverdueChecker::readNew(QSqlDatabase db, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // One prepared statement serves every page; only the lower TransSeq bound changes between
    // pages.
    if (!q.prepare(QStringLiteral("SELECT TransSeq, TransDTNo, TransDT, CtrlId, AssetId, StaffId, StaffName, CardNo, "
                                  "TransCode FROM TTrans WHERE TransSeq > ? AND TransCode IN ('53', '54', 'S6') "
                                  "ORDER BY TransSeq LIMIT %1")
                       .arg(overdue::kPage)))
        return overdue::fail(q, error);
    for (;;) {
        q.bindValue(0, m_lastSeq);
        if (!q.exec())
            return overdue::fail(q, error);
        int got = 0;
        while (q.next()) {
            ++got;
            const qint64 seq = q.value(0).toLongLong();
            const qint64 dtNo = q.value(1).toLongLong();
            const QString rack = q.value(3).toString();
            const QString slot = q.value(4).toString();
            const QString code = q.value(8).toString();
            // Every row read moves the bound on, even S6 rows and skipped rows, so the next page
            // starts after all of them.
            m_lastSeq = std::max(m_lastSeq, seq);
            const QString key = overdue::slotKey(rack, overdue::slotNumber(slot));
            const auto it = m_slots.find(key);
            // An S6 counts only for a slot whose known move is a taking older than it. Any other
            // S6 is ignored.
            if (code == overdue::kOverdue) {
                if (it != m_slots.end() && it->out && seq > it->seq)
                    it->reported = true;
                continue;
            }
            // Example: a known taking at TransDTNo 500, TransSeq 10 and a return at TransDTNo 400,
            // TransSeq 11: the return is skipped, because the rack's time comes first in the
            // order.
            if (it != m_slots.end() && !overdue::later(dtNo, seq, *it))
                continue;
            overdue::Taking t{rack, slot, q.value(5).toString(), q.value(6).toString(), q.value(7).toString(),
                              q.value(2).toString(), dtNo, seq};
            t.out = code == overdue::kTaken;
            m_slots.insert(key, t);
        }
        // Releases the result set before the statement runs again for the next page.
        q.finish();
        if (got < overdue::kPage)
            return true;
    }
}

bool OverdueChecker::checkOnce(QSqlDatabase db, QString *error)
{
    // Loads only while m_lastSeq is negative, that is, at the first check; a failed load ends the
    // check.
    if (m_lastSeq < 0 && !load(db, error))
        return false;
    if (!readNew(db, error))
        return false;
    overdue::MaxOut maxOut;
    if (!overdue::readMaxOut(db, &maxOut, error))
        return false;
    const QDateTime now = clock::now();
    const qint64 nowNo = journal::transDtNo(journal::dateText(now)).value_or(0);
    for (overdue::Taking &t : m_slots) {
        // Returned, already reported or not yet due: nothing to raise.
        if (!t.out || t.reported || !overdue::dueOf(t, maxOut, m_curfew, nowNo).overdue)
            continue;
        const int slotNo = overdue::slotNumber(t.slot);
        // Slot numbers below 1, from an AssetId that is 0 or not an integer, raise nothing.
        if (slotNo < 1)
            continue;
        // Marked at once: the row reaches the journal through the event writer, later.
        t.reported = true;
        // Without a rack index function, the hand-off gets rack -1.
        const int rack = m_rackIndex ? m_rackIndex(t.rack) : -1;
        m_journal.writeWeaponOverdue(rack, t.rack, slotNo, {t.staffId, t.staffName, t.card}, now);
        ++m_raised;
    }
    return true;
}

void OverdueChecker::run()
{
    // Opened inside run(), so the connection belongs to the checker's own thread.
    std::optional<OwnConnection> own;
    QTimer every;
    auto check = [&] {
        if (!own || !own->isOpen()) {
            own.reset();
            own.emplace(m_config, QStringLiteral("vask-overdue-"));
            if (!own->isOpen()) {
                report(QStringLiteral("cannot open the database: %1").arg(own->error()));
                return;
            }
        }
        QString error;
        if (checkOnce(own->db(), &error)) {
            report(QString());
            return;
        }
        report(error);
        // Opened again at the next check: a dropped connection does not heal.
        own.reset();
    };
    // The timer is its own context object and lives on this thread, so each check runs here; one
    // check runs at once, before the loop starts.
    connect(&every, &QTimer::timeout, &every, check);
    every.start(m_every);
    check();
    // Runs until stop() calls quit().
    exec();
}

} // namespace vask
