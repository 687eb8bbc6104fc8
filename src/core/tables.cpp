/*
 * Reads standing data (staff by card, racks) and writes the TTrans journal and plain table rows
 * through bound statements. Each standing loader runs one forward-only query and assigns *out only
 * after the whole result was read, so a failed query leaves *out as it was. JournalAppender
 * prepares its two statements once on its connection. A caller opens a transaction, calls
 * lockSequence, then claimBatch for a rack batch, append for each row and notifyFollowers, and
 * then commits. The sql helpers paste caller-given column names into the text, bind every value,
 * and run nothing when Transaction::refuses answers true.
 */
#include "core/tables.h"

#include "core/dbconnection.h"

#include <QSqlError>
#include <QSqlRecord>

namespace vask {

namespace standing {

bool loadStaffList(const QSqlDatabase &db, StaffList *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT StaffId, StaffName, CardId FROM TUser ORDER BY StaffId"))) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    StaffList list;
    while (q.next()) {
        const QString card = q.value(2).toString();
        // Only the first row for each card is kept, so a card that two staff rows share maps to
        // the one that comes first in the query's StaffId order.
        if (!list.contains(card))
            list.insert(card, StaffEntry{q.value(0).toString(), q.value(1).toString()});
    }
    *out = std::move(list);
    return true;
}

bool loadAllRacks(const QSqlDatabase &db, QList<RackRow> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // SELECT * with columns found by name tolerates extra columns or another column order. A
    // missing column gives index -1, whose value is an invalid QVariant, so that field reads as
    // empty text or 0.
    if (!q.exec(QStringLiteral("SELECT * FROM TCtrl ORDER BY CtrlName"))) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    QList<RackRow> rows;
    // The indexes are taken once, before the loop, since they are the same for every row.
    const QSqlRecord rec = q.record();
    const int iName = rec.indexOf(QStringLiteral("CtrlName"));
    const int iDesc = rec.indexOf(QStringLiteral("CtrlDesc"));
    const int iType = rec.indexOf(QStringLiteral("CtrlType"));
    const int iIp = rec.indexOf(QStringLiteral("CtrlIp"));
    const int iPort = rec.indexOf(QStringLiteral("CtrlPort"));
    const int iRIp = rec.indexOf(QStringLiteral("RdrIp"));
    const int iRPort = rec.indexOf(QStringLiteral("RdrPort"));
    const int iRAddr = rec.indexOf(QStringLiteral("RdrAddr"));
    while (q.next()) {
        RackRow r;
        r.name = q.value(iName).toString();
        r.desc = q.value(iDesc).toString();
        r.type = q.value(iType).toInt();
        r.ctrlIp = q.value(iIp).toString();
        r.ctrlPort = q.value(iPort).toInt();
        r.rdrIp = q.value(iRIp).toString();
        r.rdrPort = q.value(iRPort).toInt();
        r.rdrAddr = q.value(iRAddr).toInt();
        rows << r;
    }
    *out = std::move(rows);
    return true;
}

bool loadRackRegister(const QSqlDatabase &db, RackRegister *out, QString *error)
{
    QList<RackRow> all;
    if (!loadAllRacks(db, &all, error))
        return false;
    *out = RackRegister::fromRows(all);
    return true;
}

} // namespace standing

// Both queries are bound to m_db in the initializer list, which works because m_db is declared
// before them. A failed prepare is only remembered in the flags; append and claimBatch report it
// later through the query's last error.
JournalAppender::JournalAppender(QSqlDatabase db) : m_db(std::move(db)), m_insert(m_db), m_claim(m_db)
{
    // TransSeq is computed inside the INSERT as one more than the highest stored value, so an
    // empty TTrans starts at 1. For example, with 41 as the highest value the next row gets 42.
    // lockSequence, taken first, keeps two connections from reading the same maximum. TransType is
    // always 0.
    m_insertPrepared =
        m_insert.prepare(QStringLiteral("INSERT INTO TTrans (TransDTNo, TransDT, StaffId, StaffName, CardNo, "
                                        "CtrlId, AssetId, TransCode, TransDecs, TransType, TransBatch, TransSeq) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, "
                                        "(SELECT COALESCE(MAX(TransSeq), 0) + 1 FROM TTrans))"));
    // A key another console holds in an open transaction makes this wait for its end.
    m_claimPrepared = m_claim.prepare(
        QStringLiteral("INSERT INTO TTransBatch (TransBatch) VALUES (?) ON CONFLICT (TransBatch) DO NOTHING"));
}

namespace {
constexpr qint64 kSequenceLock = 0x5641534B5345510; // any fixed number; the same for every console
} // namespace

bool JournalAppender::lockSequence(QString *error)
{
    return lockForTransaction(m_db, kSequenceLock, error);
}

bool JournalAppender::notifyFollowers(QString *error, qint64 *lastSeq)
{
    // On SQLite nothing is notified, so the query runs only when the caller wants lastSeq.
    // PostgreSQL always runs it, because pg_notify issued inside the transaction is delivered only
    // at commit.
    const bool pg = isPostgres(m_db);
    if (!pg && !lastSeq)
        return true;
    QSqlQuery q(m_db);
    // The maximum and the notification come from one statement, so the payload is the same number
    // the caller gets, as text. For example, after rows up to 57 the channel carries "57".
    const QString sql = pg ? QStringLiteral("SELECT MAX(TransSeq), pg_notify('%1', CAST(MAX(TransSeq) AS text)) FROM TTrans")
                                 .arg(QLatin1String(kNotifyChannel))
                           : QStringLiteral("SELECT MAX(TransSeq) FROM TTrans");
    if (!q.exec(sql) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // On an empty TTrans, MAX is NULL and toLongLong reads it as 0.
    if (lastSeq)
        *lastSeq = q.value(0).toLongLong();
    return true;
}

bool JournalAppender::append(const JournalRow &row, QString *error)
{
    // A failed prepare in the constructor makes every append fail with that prepare's error, and
    // no SQL is sent.
    if (!m_insertPrepared) {
        if (error)
            *error = m_insert.lastError().text();
        return false;
    }
    m_insert.bindValue(0, row.transDtNo);
    m_insert.bindValue(1, row.transDt);
    // An invalid variant is NULL; a text, even a null QString, is stored as text.
    auto text = [](const QVariant &v) {
        return v.isValid() ? QVariant(v.toString().isNull() ? QStringLiteral("") : v.toString())
                           : QVariant(QMetaType(QMetaType::QString));
    };
    m_insert.bindValue(2, text(row.staffId));
    m_insert.bindValue(3, text(row.staffName));
    m_insert.bindValue(4, row.cardNo);
    m_insert.bindValue(5, row.ctrlId);
    m_insert.bindValue(6, row.assetId);
    m_insert.bindValue(7, row.transCode);
    m_insert.bindValue(8, row.transDecs);
    // An empty batch key stores TransBatch as a NULL of string type. append itself never consults
    // TTransBatch; claimBatch does that.
    m_insert.bindValue(9, row.batchKey.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(row.batchKey));
    if (!m_insert.exec()) {
        if (error)
            *error = m_insert.lastError().text();
        return false;
    }
    return true;
}

// Uses its own query on the given connection rather than the appender's prepared statements, so it
// can run on any connection.
std::optional<bool> JournalAppender::isBatchStored(QSqlDatabase db, const QString &batchKey, QString *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM TTransBatch WHERE TransBatch = ?"));
    q.bindValue(0, batchKey);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    // next() is true only when a row matched, which means the key is recorded.
    return q.next();
}

BatchClaim JournalAppender::claimBatch(const QString &batchKey, QString *error)
{
    if (!m_claimPrepared) {
        if (error)
            *error = m_claim.lastError().text();
        return BatchClaim::Failed;
    }
    m_claim.bindValue(0, batchKey);
    if (!m_claim.exec()) {
        if (error)
            *error = m_claim.lastError().text();
        return BatchClaim::Failed;
    }
    // ON CONFLICT DO NOTHING turns a duplicate key into a successful insert of zero rows, so the
    // affected count separates the outcomes: 1 for a new key, 0 for one stored before.
    return m_claim.numRowsAffected() == 1 ? BatchClaim::Claimed : BatchClaim::AlreadyStored;
}

} // namespace vask

namespace vask::sql {

// Table and column names go into the SQL text while values are bound by position. For example,
// {{"A", 1}, {"B", "x"}} on T gives "INSERT INTO T (A, B) VALUES (?, ?)".
bool insertRow(const QSqlDatabase &db, const QString &table, const Values &values, QString *error)
{
    // This check runs before any SQL is built; when it answers true, the function returns false
    // and nothing runs.
    if (Transaction::refuses(db, error))
        return false;
    QStringList cols, marks;
    for (const auto &v : values) {
        cols << v.first;
        marks << QStringLiteral("?");
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i).second);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

namespace {
// Binds values by position in the order they were collected, which must match the order of the ?
// marks in the prepared text.
bool runBound(QSqlQuery &q, const QList<QVariant> &values, QString *error, int *affected)
{
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // A count of 0, when no row matched, still returns true.
    if (affected)
        *affected = q.numRowsAffected();
    return true;
}

// Each pair becomes "col = ?", joined with AND, and its value is appended to *values after any
// already there. For example, {{"Id", 7}, {"Kind", 2}} gives "Id = ? AND Kind = ?". A NULL value
// never matches under "=".
QString whereClause(const Values &where, QList<QVariant> *values)
{
    QStringList terms;
    for (const auto &w : where) {
        terms << w.first + QStringLiteral(" = ?");
        *values << w.second;
    }
    return terms.join(QStringLiteral(" AND "));
}

// Returns true when the caller must stop, having filled error when one was given.
bool refuseEmptyWhere(const Values &where, QString *error)
{
    if (!where.isEmpty())
        return false;
    if (error)
        *error = QStringLiteral("No row chosen: a change of every row is refused.");
    return true;
}
} // namespace

bool updateRows(const QSqlDatabase &db, const QString &table, const Values &values, const Values &where,
                QString *error, int *affected)
{
    // The empty-where check comes first, so an empty where is refused whatever the transaction
    // check would say.
    if (refuseEmptyWhere(where, error) || Transaction::refuses(db, error))
        return false;
    QStringList sets;
    QList<QVariant> bound;
    for (const auto &v : values) {
        sets << v.first + QStringLiteral(" = ?");
        bound << v.second;
    }
    // whereClause appends after the SET values, so for SET A, B WHERE Id the bound order is A, B,
    // Id, matching the text.
    const QString cond = whereClause(where, &bound);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(QStringLiteral(", ")), cond));
    return runBound(q, bound, error, affected);
}

bool deleteRows(const QSqlDatabase &db, const QString &table, const Values &where, QString *error, int *affected)
{
    if (refuseEmptyWhere(where, error) || Transaction::refuses(db, error))
        return false;
    QList<QVariant> bound;
    const QString cond = whereClause(where, &bound);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, cond));
    return runBound(q, bound, error, affected);
}

// Puts a backslash before each backslash, % and _, then wraps the result in %. For example,
// "50%_a" gives "%50\%\_a%". The reserve counts only the two wrapping %.
QString likeContains(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace vask::sql
