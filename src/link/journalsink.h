#pragma once

// What the controller link hands to whoever plays the main window: real-time grid
// rows and transaction hand-offs, through a feed that never blocks the poll threads.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace vask {

// One row of the real-time grid.
struct GridRow
{
    enum Column
    {
        DateTime,
        Rack,
        SlotNo,
        StaffId,
        Staff,
        CardNo,
        Code,
        Description,
        Record,
        ColumnCount
    };

    std::array<QString, ColumnCount> cells;
    // Log-in and log-out leave the staff cells alone: the grid's empty last row keeps them.
    bool staffCellsKept = false;

    const QString &operator[](Column c) const { return cells[c]; }
    QString &operator[](Column c) { return cells[c]; }
    bool operator==(const GridRow &) const = default;
};

// A decoded transaction with a known code, for alarms, photos and receipts.
struct HandOff
{
    int rack = -1;
    QString slotField; // two hexadecimal characters as received
    QString codeField; // two hexadecimal characters as received, or "S6"
    QString staffId;
    qint64 seq = 0; // the row's TransSeq where it is known (a row read back from the journal)
    bool operator==(const HandOff &) const = default;

    // The system event of a weapon out longer than its slot allows or past the curfew: its
    // code is no hexadecimal field, and it marks its slot as Weapon Missing does.
    bool isOverdue() const { return codeField.compare(QLatin1String("S6"), Qt::CaseInsensitive) == 0; }

    // Weapon Missing, Duress Alarm and Weapon Overdue sound the alarm.
    bool isAlarm() const
    {
        return codeField.compare(QLatin1String("73"), Qt::CaseInsensitive) == 0 ||
               codeField.compare(QLatin1String("4B"), Qt::CaseInsensitive) == 0 || isOverdue();
    }
};

// One row for the window: its grid row and, for a journalled transaction, its hand-off.
struct LiveRow
{
    GridRow grid;
    std::optional<HandOff> handOff;
};

// The main window's side, called on the UI thread (see UiBridge).
class IJournalSink
{
public:
    virtual ~IJournalSink() = default;
    virtual void addGridRow(const GridRow &row) = 0;
    virtual void transactionHandOff(const HandOff &handOff) = 0;
    // The journal stopped taking writes (false), or took one again (true). While it is
    // not writable, rows are still shown and handed off but batches stay with the racks.
    virtual void journalWritableChanged(bool writable) { Q_UNUSED(writable); }
    // This program's polls stored rows up to this TransSeq: the rows handed over before
    // this call that were journalled have TransSeqs up to it.
    virtual void rowsStored(qint64 lastSeq) { Q_UNUSED(lastSeq); }
};

// Where the journal hands what it decodes, from any thread. Neither call waits for the
// window: the racks are never held back by what the window is doing.
class IPollHost
{
public:
    virtual ~IPollHost() = default;
    // The rows of one batch or one system event, in record order, once each.
    virtual void publish(QList<LiveRow> rows) = 0;
    virtual void journalWritableChanged(bool writable) = 0;
    // After a batch was committed, with the highest TransSeq then stored.
    virtual void rowsStored(qint64 lastSeq) { Q_UNUSED(lastSeq); }
};

} // namespace vask
