#pragma once

// Reading the journal TTrans for the query window, its printed log, the CSV export and
// vaskctl: the filters as bound values, and rows streamed page by page in journal order
// (TransDTNo, then insertion), so ten million rows never sit in memory at once.

#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>

namespace vask::reports {

// The fields of a journal row as the reports see them, in this order.
const QStringList &journalFields();
enum JournalField
{
    fTransDTNo,
    fTransDT,
    fStaffId,
    fStaffName,
    fCardNo,
    fCtrlId,
    fAssetId,
    fTransCode,
    fTransDecs,
    fTransType,
    JournalFieldCount
};

// The query grid's columns: title, field, width in pixels.
struct GridColumn
{
    QString title;
    JournalField field;
    int width;
};
const QList<GridColumn> &gridColumns();

// The 22 items of the code list; an item's code is its first two characters.
const QStringList &transCodeItems();

struct JournalFilter
{
    QDate from;
    QDate to;
    bool staff = false;
    QString staffFrom, staffTo;
    bool card = false;
    QString cardFrom, cardTo;
    bool slot = false;
    int slotNo = 1;
    // Ticked with no code: the code filter is left out.
    bool codes = false;
    QStringList codeList;
    bool newestFirst = false;
};

// Seconds since 1970 of the day's first and last second, with no time-zone shift.
qint64 dayStart(QDate day);
qint64 dayEnd(QDate day);

// A row as the database gives it: each field's text in UTF-8, journalFields() order, valid
// only during the call it is handed to. Writers that want bytes skip the QString per field.
using JournalRowView = std::array<QByteArrayView, JournalFieldCount>;

// A row of the journal, journalFields() order. The fields are kept as one UTF-8 text and
// become a QString only when asked for: a page is read in one allocation a row, and the
// grid asks only for the cells it shows.
class JournalRecord
{
public:
    JournalRecord() = default;
    explicit JournalRecord(const JournalRowView &fields);
    // Empty for a field out of range, as QStringList::value.
    QString value(qsizetype field) const;
    QString at(qsizetype field) const { return value(field); }
    QByteArrayView utf8(qsizetype field) const;
    bool operator==(const JournalRecord &other) const;

private:
    friend class JournalCursor;
    // The rows of one page share one text; a row holds where its fields end in it.
    JournalRecord(const QByteArray &text, quint32 start, const std::array<quint32, JournalFieldCount> &ends)
        : m_text(text), m_start(start), m_ends(ends)
    {
    }
    QByteArray m_text;
    quint32 m_start = 0;
    std::array<quint32, JournalFieldCount> m_ends{};
};

// Rows of one query, in pages. Each page is its own statement, so no read stays open
// between pages and writers and checkpoints are never held up by an open grid.
class JournalCursor
{
public:
    // The opening query: the first 100 rows by TransDT.
    static JournalCursor opening(QSqlDatabase db);
    static JournalCursor find(QSqlDatabase db, const JournalFilter &filter);

    // Appends up to `count` rows. False on a database error (the cursor then ends).
    bool fetch(int count, QList<JournalRecord> *rows, QString *error);
    // The same rows handed one by one; the callback returns false to stop (the next
    // fetch goes on after the last row it took).
    bool fetch(int count, const std::function<bool(const JournalRowView &)> &row, QString *error);
    bool atEnd() const { return m_atEnd; }
    // A fresh cursor on the same query, from its first row.
    JournalCursor restarted() const;
    // The same, read through another connection (a worker's own).
    JournalCursor restartedOn(QSqlDatabase db) const;

private:
    JournalCursor(QSqlDatabase db, bool opening, JournalFilter filter);
    QString connectionName() const;

    QString m_connection;
    bool m_opening = false;
    JournalFilter m_filter;
    bool m_atEnd = false;
    bool m_started = false;
    qint64 m_lastDtNo = 0;
    QVariant m_lastKey;
};

// The filter options of vaskctl, taken out of args: --from yyyy/MM/dd --to yyyy/MM/dd
// [--staff FROM TO] [--card FROM TO] [--slot N] [(--code CODE)...] [--newest].
// nullopt with a message on a missing or malformed option; other options stay in args.
std::optional<JournalFilter> filterFromArguments(QStringList &args, QString *error);

// Streams every row of a cursor; the callback returns false to stop. False on a database error.
bool forEachRecord(JournalCursor cursor, const std::function<bool(const JournalRecord &)> &row, QString *error);
bool forEachRow(JournalCursor cursor, const std::function<bool(const JournalRowView &)> &row, QString *error);

// One line per weapon out now: rack, slot, staff id, staff name, card, taken at; oldest first.
// dueAt: when it is due back ("yyyy/MM/dd HH:mm:ss", empty when never), by the slot's longest
// time out and the curfew; overdue once that time is reached.
struct WeaponOut
{
    QString rack, slot, staffId, staffName, card, takenAt;
    QString dueAt;
    bool overdue = false;
    bool reported = false; // a "Weapon Overdue" event followed the take
};
// With `asOf` (TransDTNo), the weapons out at that time and their due state then.
bool weaponsOutNow(QSqlDatabase db, QList<WeaponOut> *out, QString *error,
                   std::optional<QTime> curfew = std::nullopt, std::optional<qint64> asOf = std::nullopt);

} // namespace vask::reports
