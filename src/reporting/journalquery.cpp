/*
 * Reads the journal table TTrans for reports and exports, either as a fixed opening page of 100
 * rows or as filtered pages in date order fetched by keyset paging through JournalCursor. Each
 * page is one SQL statement run by runStatement, which steps it directly with the sqlite3 API when
 * the connection is an open SQLite one and otherwise falls back to QSqlQuery; both hand each row
 * to a callback as UTF-8 byte views of its fields. JournalRecord keeps a row's fields in one
 * buffer with end offsets, and forEachRecord and forEachRow drive a cursor in pages of 5000. The
 * file also parses the command-line filter, holds the grid's columns and the code list, and builds
 * the list of weapons out now from the overdue module.
 */
#include "reporting/journalquery.h"

#include "link/journal.h"
#include "link/overdue.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace vask::reports {

namespace {

// The row's place in commit order, which also tells apart rows of the same second.
QString rowKey() { return QStringLiteral("TransSeq"); }

// Column 0 is the key and the journal fields follow in journalFields order; both readers rely on
// that offset of one when they read column i + 1 as field i.
QString selectList()
{
    return rowKey() + QStringLiteral(" AS row_key, ") + journalFields().join(QStringLiteral(", "));
}

// A condition and its named parameters, bound by name in either reader.
struct Bound
{
    QString sql;
    QList<std::pair<QString, QVariant>> values;
};

// The filter's conditions; `lower` and `upper` are the TransDTNo bounds actually used.
Bound filterSql(const JournalFilter &f, qint64 lower, qint64 upper)
{
    // The date range always applies; each optional condition is joined with AND, staff and card as
    // inclusive ranges of trimmed text.
    Bound b;
    b.sql = QStringLiteral("TransDTNo >= :lo AND TransDTNo <= :hi");
    b.values << std::pair{QStringLiteral(":lo"), QVariant(lower)} << std::pair{QStringLiteral(":hi"), QVariant(upper)};
    if (f.staff) {
        b.sql += QStringLiteral(" AND (StaffId >= :sf AND StaffId <= :st)");
        b.values << std::pair{QStringLiteral(":sf"), QVariant(f.staffFrom.trimmed())}
                 << std::pair{QStringLiteral(":st"), QVariant(f.staffTo.trimmed())};
    }
    if (f.card) {
        b.sql += QStringLiteral(" AND (CardNo >= :cf AND CardNo <= :ct)");
        b.values << std::pair{QStringLiteral(":cf"), QVariant(f.cardFrom.trimmed())}
                 << std::pair{QStringLiteral(":ct"), QVariant(f.cardTo.trimmed())};
    }
    if (f.slot) {
        b.sql += QStringLiteral(" AND (AssetId = :slot)");
        // The slot is matched as two-digit text, so slot 3 looks for "03".
        b.values << std::pair{QStringLiteral(":slot"), QVariant(QStringLiteral("%1").arg(f.slotNo, 2, 10, QLatin1Char('0')))};
    }
    // Each code gets its own parameter, :c0, :c1 and so on, and the OR terms are parenthesised so
    // they cannot escape the ANDs; the codes flag with an empty list adds no condition.
    if (f.codes && !f.codeList.isEmpty()) {
        QStringList terms;
        for (int i = 0; i < f.codeList.size(); ++i) {
            const QString name = QStringLiteral(":c%1").arg(i);
            terms << QStringLiteral("TransCode = ") + name;
            b.values << std::pair{name, QVariant(f.codeList.at(i))};
        }
        b.sql += QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    return b;
}

// Column 0 is the row's key (a number on SQLite, else the value), the fields follow. The
// callback returns false to stop.
struct RowKey
{
    // Set by the SQLite reader from column 0; the Qt reader leaves it 0 and fills value instead.
    qint64 id = 0;
    // Points to a QVariant that exists only while the callback runs, so a caller that keeps the
    // key must copy it.
    const QVariant *value = nullptr;
};
using RowSink = std::function<bool(const RowKey &key, const JournalRowView &fields)>;

// The driver's own connection when it is SQLite's, else null.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    // Only an open QSQLITE connection qualifies, and the handle's type name is checked before the
    // cast, so any other handle gives null and the QSqlQuery path.
    if (db.driverName() != QLatin1String("QSQLITE") || !db.isOpen())
        return nullptr;
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}

// On SQLite the rows are read straight from the statement: Qt SQL's QVariant and QString
// per value cost several times the statement itself. Same SQL and bound values.
bool runSqlite(sqlite3 *h, const QString &sql, const QList<std::pair<QString, QVariant>> &values, const RowSink &row,
               QString *error)
{
    // fail() reads the connection's last error message and finalizes the statement; finalizing a
    // null statement after a failed prepare is a no-op in SQLite.
    sqlite3_stmt *stmt = nullptr;
    auto fail = [&] {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(stmt);
        return false;
    };
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        return fail();
    for (const auto &[name, value] : values) {
        // Names keep their colon, matching SQLite's named-parameter form; a name not in the
        // statement gives index 0, which the bind rejects, ending in fail().
        const int at = sqlite3_bind_parameter_index(stmt, name.toUtf8().constData());
        int rc = SQLITE_OK;
        if (value.isNull()) {
            rc = sqlite3_bind_null(stmt, at);
        } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
            rc = sqlite3_bind_int64(stmt, at, value.toLongLong());
        } else {
            const QByteArray v = value.toString().toUtf8();
            rc = sqlite3_bind_text(stmt, at, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            return fail();
    }
    RowKey key;
    JournalRowView fields;
    int rc = SQLITE_ROW;
    // The views point into the statement's own memory and stay valid only until the next step, so
    // a callback that keeps a field must copy it; a NULL column gives a null pointer with zero
    // bytes, an empty view.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        key.id = sqlite3_column_int64(stmt, 0);
        for (int i = 0; i < JournalFieldCount; ++i) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i + 1));
            fields[i] = QByteArrayView(p, sqlite3_column_bytes(stmt, i + 1));
        }
        // A callback that stops is counted as done, so stopping early is not an error, while any
        // other result of step goes to fail().
        if (!row(key, fields)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE)
        return fail();
    sqlite3_finalize(stmt);
    return true;
}

bool runStatement(const QSqlDatabase &db, const QString &sql, const QList<std::pair<QString, QVariant>> &values,
                  const RowSink &row, QString *error)
{
    if (sqlite3 *h = sqliteHandle(db))
        return runSqlite(h, sql, values, row, error);
    // Forward-only, so the query does not keep the rows already read.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    for (const auto &[name, value] : values)
        q.bindValue(name, value);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // Reused for every row; they hold the bytes the views point at until the next row overwrites
    // them.
    std::array<QByteArray, JournalFieldCount> text;
    JournalRowView fields;
    while (q.next()) {
        for (int i = 0; i < JournalFieldCount; ++i) {
            text[i] = q.value(i + 1).toString().toUtf8();
            fields[i] = text[i];
        }
        const QVariant value = q.value(0);
        if (!row(RowKey{0, &value}, fields))
            break;
    }
    return true;
}

} // namespace

// The fields are appended one after another and each end offset is recorded; a field's start is
// the end of the one before it.
JournalRecord::JournalRecord(const JournalRowView &fields)
{
    for (qsizetype i = 0; i < JournalFieldCount; ++i) {
        m_text += fields[i];
        m_ends[i] = quint32(m_text.size());
    }
}

// Field i spans from the end of field i - 1 (or the record's start for field 0) to its own end:
// for a record whose text starts at 0, fields "ab", "" and "xyz" end at 2, 2 and 5, so field 1 is
// the empty slice 2..2 and field 2 is 2..5. An index outside the fields gives an empty view.
QByteArrayView JournalRecord::utf8(qsizetype field) const
{
    if (field < 0 || field >= JournalFieldCount)
        return {};
    const quint32 start = field == 0 ? m_start : m_ends[field - 1];
    return QByteArrayView(m_text).sliced(start, m_ends[field] - start);
}

QString JournalRecord::value(qsizetype field) const { return QString::fromUtf8(utf8(field)); }

// Compares field by field rather than whole buffers, so two records with the same fields are equal
// whatever buffer or offset holds them.
bool JournalRecord::operator==(const JournalRecord &other) const
{
    for (qsizetype i = 0; i < JournalFieldCount; ++i)
        if (utf8(i) != other.utf8(i))
            return false;
    return true;
}

// The order here is the SELECT order after the key and the order of the fields in each row view.
const QStringList &journalFields()
{
    static const QStringList fields{
        QStringLiteral("TransDTNo"), QStringLiteral("TransDT"),  QStringLiteral("StaffId"),
        QStringLiteral("StaffName"), QStringLiteral("CardNo"),   QStringLiteral("CtrlId"),
        QStringLiteral("AssetId"),   QStringLiteral("TransCode"), QStringLiteral("TransDecs"),
        QStringLiteral("TransType")};
    return fields;
}

// The export and grid order; TransDTNo and TransType are not among these columns.
const QList<GridColumn> &gridColumns()
{
    static const QList<GridColumn> columns{
        {QStringLiteral("Date/ Time"), fTransDT, 120}, {QStringLiteral("Staff.No"), fStaffId, 120},
        {QStringLiteral("Name"), fStaffName, 150},     {QStringLiteral("Card.No"), fCardNo, 80},
        {QStringLiteral("Rack"), fCtrlId, 50},         {QStringLiteral("Slot"), fAssetId, 80},
        {QStringLiteral("Code"), fTransCode, 50},      {QStringLiteral("Description"), fTransDecs, 120},
    };
    return columns;
}

// Each item begins with its two-character code; filterFromArguments matches --code against those
// first two characters.
const QStringList &transCodeItems()
{
    static const QStringList items{
        QStringLiteral("30 - Valid Access"),      QStringLiteral("32 - Unknown Card.No"),
        QStringLiteral("35 - Reader Up"),         QStringLiteral("36 - Reader Down"),
        QStringLiteral("37 - Controller Reset"),  QStringLiteral("38 - Enter Prog Mode"),
        QStringLiteral("39 - Exit Prog Mode"),    QStringLiteral("4A - Wrong Time Zone"),
        QStringLiteral("4B - Duress Alarm"),      QStringLiteral("50 - Slot Open"),
        QStringLiteral("51 - Slot Close"),        QStringLiteral("52 - Slot Error"),
        QStringLiteral("53 - Weapon Taken"),      QStringLiteral("54 - Weapon Placed"),
        QStringLiteral("70 - Emer Open"),         QStringLiteral("71 - Emer Close"),
        QStringLiteral("73 - Weapon Missing"),    QStringLiteral("S1 - Controller Down"),
        QStringLiteral("S2 - Controller Up"),     QStringLiteral("S3 - Alarm Acknowledge"),
        QStringLiteral("S4 - Login"),             QStringLiteral("S5 - Log Out"),
    };
    return items;
}

// If transDtNo yields no value the day maps to 0 or -1: an invalid end day makes the range end at
// -1, below any start, so the query matches no rows.
qint64 dayStart(QDate day) { return journal::transDtNo(day.year(), day.month(), day.day(), 0, 0, 0).value_or(0); }
qint64 dayEnd(QDate day) { return journal::transDtNo(day.year(), day.month(), day.day(), 23, 59, 59).value_or(-1); }

// Only the connection's name is kept; each fetch looks the connection up again without opening it.
JournalCursor::JournalCursor(QSqlDatabase db, bool opening, JournalFilter filter)
    : m_connection(db.connectionName()), m_opening(opening), m_filter(std::move(filter))
{
}

JournalCursor JournalCursor::opening(QSqlDatabase db) { return JournalCursor(db, true, {}); }

JournalCursor JournalCursor::find(QSqlDatabase db, const JournalFilter &filter) { return JournalCursor(db, false, filter); }

// A fresh cursor with the same mode and filter that starts again from the first row on the same
// named connection; restartedOn does the same on another connection.
JournalCursor JournalCursor::restarted() const
{
    return JournalCursor(QSqlDatabase::database(m_connection, false), m_opening, m_filter);
}

JournalCursor JournalCursor::restartedOn(QSqlDatabase db) const { return JournalCursor(db, m_opening, m_filter); }

// Bounds hold each row's start at index 0 and the end of field i at index i + 1, as 32-bit offsets
// into the page's text. Rows read before a failure are still appended, and the result reports the
// failure.
bool JournalCursor::fetch(int count, QList<JournalRecord> *rows, QString *error)
{
    // The page's text is gathered first and then shared by its rows: no allocation a row.
    QByteArray text;
    text.reserve(qsizetype(m_opening ? 100 : count) * 128);
    QList<std::array<quint32, JournalFieldCount + 1>> bounds;
    bounds.reserve(m_opening ? 100 : count);
    const bool ok = fetch(count, [&](const JournalRowView &r) {
        std::array<quint32, JournalFieldCount + 1> b;
        qsizetype at = text.size();
        qsizetype size = 0;
        for (const QByteArrayView f : r)
            size += f.size();
        text.resize(at + size);
        b[0] = quint32(at);
        for (qsizetype i = 0; i < JournalFieldCount; ++i) {
            // An empty view may have a null data pointer, which memcpy must not be given even for
            // zero bytes.
            if (!r[i].isEmpty())
                std::memcpy(text.data() + at, r[i].data(), size_t(r[i].size()));
            at += r[i].size();
            b[i + 1] = quint32(at);
        }
        bounds.append(b);
        return true;
    }, error);
    rows->reserve(rows->size() + bounds.size());
    for (const auto &b : std::as_const(bounds)) {
        std::array<quint32, JournalFieldCount> ends;
        std::copy(b.begin() + 1, b.end(), ends.begin());
        rows->append(JournalRecord(text, b[0], ends));
    }
    return ok;
}

// After the end a call returns true and delivers nothing.
bool JournalCursor::fetch(int count, const std::function<bool(const JournalRowView &)> &row, QString *error)
{
    if (m_atEnd)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The opening page is marked as the end before it runs, so count is ignored and any later
    // fetch delivers nothing.
    if (m_opening) {
        // One page: the first 100 rows by TransDT.
        m_atEnd = true;
        return runStatement(db, QStringLiteral("SELECT %1 FROM TTrans ORDER BY TransDT, %2 LIMIT 100").arg(selectList(), rowKey()),
                            {}, [&row](const RowKey &, const JournalRowView &f) { return row(f); }, error);
    }

    // The bounds start as the filter's whole days, the first second of from to the last second of
    // to.
    const bool desc = m_filter.newestFirst;
    qint64 lower = dayStart(m_filter.from);
    qint64 upper = dayEnd(m_filter.to);
    // Keyset paging: the bound moves to the last row read, so each page starts in the
    // index where the one before ended, and rows of the same second are told apart by key.
    if (m_started) {
        if (desc)
            upper = qMin(upper, m_lastDtNo);
        else
            lower = qMax(lower, m_lastDtNo);
    }
    Bound b = filterSql(m_filter, lower, upper);
    QString sql = QStringLiteral("SELECT %1 FROM TTrans WHERE ").arg(selectList()) + b.sql;
    // Rows of the last second that were already read are excluded by key: ascending, if the last
    // page ended at TransDTNo N with key 42, the next one takes TransDTNo >= N but skips N rows
    // with key <= 42, so key 43 of that second still comes. Descending mirrors it with <= N and
    // key >= 42.
    if (m_started) {
        sql += QStringLiteral(" AND NOT (TransDTNo = :kd AND %1 %2 %3)")
                   .arg(rowKey(), desc ? QStringLiteral(">=") : QStringLiteral("<="), QStringLiteral(":rk"));
        b.values << std::pair{QStringLiteral(":kd"), QVariant(m_lastDtNo)} << std::pair{QStringLiteral(":rk"), m_lastKey};
    }
    const QString dir = desc ? QStringLiteral(" DESC") : QString();
    // Both columns sort in the same direction, so the key exclusion above follows the same order
    // as the paging.
    sql += QStringLiteral(" ORDER BY TransDTNo%1, %2%1 LIMIT %3").arg(dir, rowKey()).arg(count);
    int got = 0;
    bool stopped = false;
    RowKey last;
    QVariant lastValue;
    // The last DTNo is taken from every row handed out, including one whose callback stops, since
    // that row counts as read and must not come again.
    const bool ok = runStatement(db, sql, b.values, [&](const RowKey &key, const JournalRowView &f) {
        ++got;
        last.id = key.id;
        if (key.value)
            lastValue = *key.value;
        m_lastDtNo = f[fTransDTNo].toLongLong();
        stopped = !row(f);
        return !stopped;
    }, error);
    // A failed statement ends the cursor, so the paging loops stop instead of retrying.
    if (!ok) {
        m_atEnd = true;
        return false;
    }
    // An empty page keeps the previous key, leaving the next page where it was.
    if (got > 0)
        m_lastKey = lastValue.isValid() ? lastValue : QVariant(last.id);
    m_started = m_started || got > 0;
    // A short page means the range is used up; a page cut short by the callback is not the end, so
    // a later fetch resumes after the last row handed out.
    if (got < count && !stopped)
        m_atEnd = true;
    return true;
}

// Recognised options and their values are removed, and the other arguments are written back to
// args in their order, but only on success; on an error args is left as it was. --from and --to
// take yyyy/MM/dd and repeating one keeps the last, --staff and --card take the next two arguments
// whatever they look like, and --code may repeat, each code added.
std::optional<JournalFilter> filterFromArguments(QStringList &args, QString *error)
{
    JournalFilter f;
    bool haveFrom = false, haveTo = false;
    QStringList rest;
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    auto date = [](const QString &text) { return QDate::fromString(text, QStringLiteral("yyyy/MM/dd")); };
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        auto value = [&](int n) { return i + n < args.size() ? args.at(i + n) : QString(); };
        auto needs = [&](int n) { return i + n < args.size(); };
        if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
            const QDate d = date(value(1));
            // A missing value reads as an empty string, which is already an invalid date; needs(1)
            // makes that case explicit.
            if (!needs(1) || !d.isValid())
                return fail(QStringLiteral("%1 needs a date yyyy/MM/dd").arg(a));
            (a == QLatin1String("--from") ? f.from : f.to) = d;
            (a == QLatin1String("--from") ? haveFrom : haveTo) = true;
            i += 1;
        } else if (a == QLatin1String("--staff") || a == QLatin1String("--card")) {
            if (!needs(2))
                return fail(QStringLiteral("%1 needs FROM and TO").arg(a));
            if (a == QLatin1String("--staff")) {
                f.staff = true;
                f.staffFrom = value(1);
                f.staffTo = value(2);
            } else {
                f.card = true;
                f.cardFrom = value(1);
                f.cardTo = value(2);
            }
            i += 2;
        } else if (a == QLatin1String("--slot")) {
            bool ok = false;
            const int n = value(1).toInt(&ok);
            if (!ok || n < 1 || n > 20)
                return fail(QStringLiteral("--slot needs a number from 1 to 20"));
            f.slot = true;
            f.slotNo = n;
            i += 1;
        } else if (a == QLatin1String("--code")) {
            // The code is upper-cased and must be exactly two characters matching the start of an
            // item: "s4" becomes "S4" and matches "S4 - Login", while "5" fails the length check.
            const QString code = value(1).toUpper();
            bool known = false;
            for (const QString &item : transCodeItems())
                known = known || (code.size() == 2 && item.startsWith(code));
            if (!known)
                return fail(QStringLiteral("--code needs one of the codes of the code list, such as 53 or S4"));
            f.codes = true;
            f.codeList << code;
            i += 1;
        } else if (a == QLatin1String("--newest")) {
            f.newestFirst = true;
        } else {
            rest << a;
        }
    }
    if (!haveFrom || !haveTo)
        return fail(QStringLiteral("--from and --to are needed"));
    args = rest;
    return f;
}

// A callback returning false ends the walk with true, since stopping is not a failure; only a
// failed fetch returns false.
bool forEachRecord(JournalCursor cursor, const std::function<bool(const JournalRecord &)> &row, QString *error)
{
    QList<JournalRecord> page;
    while (!cursor.atEnd()) {
        page.clear();
        if (!cursor.fetch(5000, &page, error))
            return false;
        for (const JournalRecord &r : std::as_const(page))
            if (!row(r))
                return true;
    }
    return true;
}

// The views are valid only during the callback; the cursor's own stop makes fetch return at once,
// so this loop ends after that page.
bool forEachRow(JournalCursor cursor, const std::function<bool(const JournalRowView &)> &row, QString *error)
{
    bool stopped = false;
    while (!cursor.atEnd() && !stopped)
        if (!cursor.fetch(5000, [&](const JournalRowView &r) {
                stopped = !row(r);
                return !stopped;
            }, error))
            return false;
    return true;
}

// asOf sets both which takings count and the time their due times are judged against, else the
// overdue module's current time; the rows are appended to out without clearing it, with an empty
// due text when no due time exists.
bool weaponsOutNow(QSqlDatabase db, QList<WeaponOut> *out, QString *error, std::optional<QTime> curfew,
                   std::optional<qint64> asOf)
{
    QList<overdue::Taking> takings;
    overdue::MaxOut maxOut;
    if (!overdue::weaponsOut(db, &takings, error, asOf) || !overdue::readMaxOut(db, &maxOut, error))
        return false;
    const qint64 now = asOf ? *asOf : overdue::nowDtNo();
    for (const overdue::Taking &t : std::as_const(takings)) {
        const overdue::Due due = overdue::dueOf(t, maxOut, curfew, now);
        out->append({t.rack, t.slot, t.staffId, t.staffName, t.card, t.takenAt,
                     due.at ? overdue::dtText(*due.at) : QString(), due.overdue, t.reported});
    }
    return true;
}

} // namespace vask::reports
