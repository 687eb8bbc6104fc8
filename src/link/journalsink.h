#pragma once

// What the controller link hands to whoever plays the main window: real-time grid
// rows, transaction hand-offs and the per-cycle hand-over of the poll threads.

#include <QString>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <stop_token>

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
    QString codeField; // two hexadecimal characters as received
    QString staffId;
    bool operator==(const HandOff &) const = default;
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
};

// What the poll threads and the journal call, from any thread. The calls that wait
// for the UI return early once `stop` is requested or the host is stopping, so a
// thread being stopped never hangs on a UI that no longer serves it.
class IPollHost
{
public:
    virtual ~IPollHost() = default;

    // An empty call run on the UI thread and waited for. False when it did not run.
    virtual bool syncWithUi(std::stop_token stop) = 0;

    // The main-window mutex, around every grid row, journal row and hand-off.
    virtual bool lockMainWindow(std::chrono::milliseconds limit) = 0;
    virtual void unlockMainWindow() = 0;

    // In order, under the main-window mutex; each returns once the UI has finished it.
    virtual void addGridRow(const GridRow &row, std::stop_token stop) = 0;
    virtual void transactionHandOff(const HandOff &handOff, std::stop_token stop) = 0;
    // Under the main-window mutex, when the journal's writability changes.
    virtual void journalWritableChanged(bool writable, std::stop_token stop)
    {
        Q_UNUSED(writable);
        Q_UNUSED(stop);
    }
};

} // namespace vask
