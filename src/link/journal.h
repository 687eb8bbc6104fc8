#pragma once

// The journal: decoding of poll replies into transactions, and the rows they and the
// console's own system events leave in the real-time grid and in TTrans.

#include "core/dbconnection.h"
#include "core/tables.h"
#include "link/journalsink.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QObject;
class QThread;

namespace vask {

namespace journal {

inline constexpr int kNoAcknowledge = 999999;
inline constexpr int kRecordLength = 28;
inline constexpr int kRecordPartLength = 255; // nine records and a little
inline constexpr auto kMainWindowWait = std::chrono::milliseconds(3000);
// Queued system events are tried again after this; longer after a database error, so a
// database that is down is not hammered from the UI thread.
inline constexpr auto kEventRetryBusy = std::chrono::milliseconds(250);
inline constexpr auto kEventRetryFailed = std::chrono::milliseconds(5000);
inline const QString kUnknownCode = QStringLiteral("Unknown Trans Code");

QString transactionDescription(int code);
QString systemEventDescription(const QString &code); // empty for codes other than S1 to S5
StaffEntry lookupStaff(const StaffList &staff, const QString &card);

// Seconds since 1970 of the fields as they are, with no time-zone or daylight-saving shift.
std::optional<qint64> transDtNo(int year, int month, int day, int hour, int minute, int second);
// The same from "yyyy/MM/dd hh:nn:ss" text; nullopt when a field is not a number or out of range.
std::optional<qint64> transDtNo(const QString &dateText);
QString dateText(const QDateTime &when);

// The head and tail of a poll reply, as the poll thread reads them.
struct PollHeader
{
    bool countIsNumber = false;
    int count = 0;
    QByteArray batchText; // six characters, or fewer when the reply is short
    bool batchIsNumber = false;
    int batchNumber = 0;
};
PollHeader readPollHeader(const QByteArray &reply);

struct DecodedRecord
{
    GridRow grid;
    bool journalled = false; // false: invalid date or time, the grid row only
    JournalRow row;
    HandOff handOff;
};

// The records of a reply that carries any; dropped records (unknown code, fields that
// are not hexadecimal, short records) are left out.
struct DecodedBatch
{
    QByteArray recordPart; // up to 255 characters from position 7
    QList<DecodedRecord> records;
    int dropped = 0;
    QString key; // "<rack name>:<batch number>:<digest of the records>"
};
DecodedBatch decodeReply(int rack, const QString &rackName, const QByteArray &reply, const StaffList &staff);

struct SystemEvent
{
    GridRow grid;
    JournalRow row;
};
SystemEvent systemEvent(const QString &code, const QString &rackName, const QDateTime &now);

} // namespace journal

enum class BatchOutcome
{
    Stored,        // journalled and shown: acknowledge it
    AlreadyStored, // journalled before (a batch sent again): acknowledge without storing
    NotStored,     // nothing journalled: do not acknowledge (shown unless the main window was busy)
};

enum class EventOutcome
{
    Written, // in the grid and the journal, with every event queued before it
    Queued,  // kept, in order, until the main window and the journal take it
};

// The journal writer and decoder. Each calling thread writes through its own database
// connection; a thread calls releaseThread() before it ends.
class Journal
{
public:
    using StaffSource = std::function<std::shared_ptr<const StaffList>()>;
    using Clock = std::function<QDateTime()>;

    Journal(ConnectionPool &pool, StaffSource staff);
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    void setHost(IPollHost *host) { m_host = host; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // A system event S1 to S5 (rack -1: none), stamped now. It joins the queue of events
    // not yet written and the queue is written in order under the main-window mutex; what
    // cannot be written now (mutex busy, database error) is tried again on the thread that
    // made the journal, and by any poll thread that holds the mutex meanwhile.
    EventOutcome writeSystemEvent(int rack, const QString &rackName, const QString &code, std::stop_token stop = {});
    // Writes the queued events if the main-window mutex can be had within `wait`.
    // True when none is left.
    bool flushSystemEvents(std::chrono::milliseconds wait, std::stop_token stop = {});
    int queuedSystemEvents() const;
    // How long a new event waits for the main-window mutex before it stays queued.
    void setSystemEventWait(std::chrono::milliseconds wait) { m_eventWait = wait; }

    // The records of a poll reply: stored in one transaction with the batch key, then
    // shown and handed off. A failing journal still shows them, once per batch.
    BatchOutcome decodePollReply(int rack, const QString &rackName, const QByteArray &reply,
                                 std::stop_token stop = {});

    // False from a failed write until a write succeeds.
    bool isWritable() const;
    void releaseThread();
    QString lastError() const;

private:
    struct QueuedEvent
    {
        journal::SystemEvent event;
        bool shown = false;
    };
    enum class Store { Stored, AlreadyStored, Failed };

    JournalAppender *appender(QString *error);
    void dropAppender();
    void noteError(const QString &error);
    Store storeBatch(const journal::DecodedBatch &batch, QString *error);
    // Caller holds the main-window mutex (or there is no host). True when none is left.
    bool writeQueuedEvents(std::stop_token stop);
    void scheduleRetry(std::chrono::milliseconds after);
    void setWritable(bool writable, std::stop_token stop);

    ConnectionPool &m_pool;
    StaffSource m_staff;
    Clock m_clock;
    IPollHost *m_host = nullptr;

    mutable QMutex m_mutex;
    QHash<QThread *, std::shared_ptr<JournalAppender>> m_appenders;
    std::deque<QueuedEvent> m_events; // appended by any thread, taken by the mutex holder
    bool m_retryPending = false;
    bool m_writable = true;
    QString m_lastError;
    std::chrono::milliseconds m_eventWait = journal::kMainWindowWait;

    // Per rack, guarded by the main-window mutex: the last batch stored, and the last
    // batch shown (a batch the journal refused is shown once, not at every retry).
    std::array<QString, 16> m_storedKeys;
    std::array<QString, 16> m_shownKeys;

    std::unique_ptr<QObject> m_context; // on the creating thread; retries run there
};

} // namespace vask
