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
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

class QThread;

namespace vask {

namespace journal {

inline constexpr int kNoAcknowledge = 999999;
inline constexpr int kRecordLength = 28;
inline constexpr int kRecordPartLength = 255; // nine records and a little
inline const QString kUnknownCode = QStringLiteral("Unknown Trans Code");

QString transactionDescription(int code);
QString systemEventDescription(const QString &code); // empty for codes it does not know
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
// S7 "Two-Person Release": a rack's slot (from 1; 0: all its slots) opened from the console
// with a second console user's consent. Both console users are in the staff name column.
SystemEvent releaseEvent(const QString &rackName, int slotNo, const QString &operatorId, const QString &secondId,
                         const QDateTime &now);

// Who took a weapon, as the row of its taking names them.
struct Taker
{
    QString staffId, staffName, card;
};
// S6 "Weapon Overdue" for a rack's slot (from 1), naming the taker; `rack` goes into the hand-off.
struct OverdueEvent
{
    SystemEvent event;
    HandOff handOff;
};
OverdueEvent overdueEvent(int rack, const QString &rackName, int slotNo, const Taker &taker, const QDateTime &now);

} // namespace journal

enum class BatchOutcome
{
    Stored,        // journalled: acknowledge it
    AlreadyStored, // journalled before (a batch sent again): acknowledge without storing
    NotStored,     // nothing journalled: do not acknowledge (shown all the same)
};

// The journal writer and decoder. Each calling thread writes through its own database
// connection; a thread calls releaseThread() before it ends. Nothing here waits for the
// window: rows go to the host at once and are stored by the thread that decoded them.
class Journal
{
public:
    using StaffSource = std::function<std::shared_ptr<const StaffList>()>;
    using Clock = std::function<QDateTime()>;
    // A system event that could not be stored is tried again after this.
    static constexpr auto kEventRetry = std::chrono::milliseconds(1000);

    Journal(ConnectionPool &pool, StaffSource staff);
    // Stores what is still queued (one more try), then ends the event writer.
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Any thread; a host being removed is no longer called once this returns.
    void setHost(IPollHost *host);
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // A system event S1 to S5 (rack -1: none), stamped now: shown at once, and stored in
    // order by the journal's event writer, a thread with its own connection, which tries
    // again until the database takes it. Returns at once on any thread.
    void writeSystemEvent(int rack, const QString &rackName, const QString &code);
    // S6 for a weapon not back in time, stamped `now`: shown with its hand-off (the alarm) and
    // stored by the event writer like the other system events.
    void writeWeaponOverdue(int rack, const QString &rackName, int slotNo, const journal::Taker &taker,
                            const QDateTime &now);
    int queuedSystemEvents() const;
    // S7 for a slot (from 1; 0: all slots) of a rack, the same way.
    void writeRelease(const QString &rackName, int slotNo, const QString &operatorId, const QString &secondId);
    // Waits until every queued system event is stored; false when `limit` ran out first.
    bool waitForSystemEvents(std::chrono::milliseconds limit) const;

    // The records of a poll reply: handed to the host at once (once per batch key, and not
    // at all for a batch stored before this journal started), then stored with the batch
    // key in one transaction on the calling thread's connection. A failing journal still
    // shows them. `stop` is kept for callers; the store itself is bounded by the database.
    BatchOutcome decodePollReply(int rack, const QString &rackName, const QByteArray &reply,
                                 std::stop_token stop = {});

    // Before polls start again (a program that won the poller lock back): the first batch of
    // each rack is looked up again, since another program may have stored it meanwhile.
    void forgetBatches();

    // False from a failed write until a write succeeds.
    bool isWritable() const;
    void releaseThread();
    QString lastError() const;

private:
    enum class Store { Stored, AlreadyStored, Failed };

    JournalAppender *appender(QString *error);
    void dropAppender();
    void noteError(const QString &error);
    void publish(QList<LiveRow> rows);
    Store storeBatch(const journal::DecodedBatch &batch, QString *error);
    bool storedBefore(const QString &batchKey);
    void setWritable(bool writable);
    void eventWriter(std::stop_token stop);
    bool storeQueuedEvents();

    ConnectionPool &m_pool;
    StaffSource m_staff;
    Clock m_clock;

    QMutex m_hostMutex; // held around each call of the host, so removing it is safe
    IPollHost *m_host = nullptr;

    mutable QMutex m_mutex;
    QHash<QThread *, std::shared_ptr<JournalAppender>> m_appenders;
    bool m_writable = true;
    QString m_lastError;

    // Per rack: the last batch stored, the last batch shown (a batch the journal refused is
    // shown once, not at every retry), and whether its first batch was looked up.
    std::array<QString, 16> m_storedKeys;
    std::array<QString, 16> m_shownKeys;
    std::array<bool, 16> m_firstSeen{};

    // System events not yet stored, oldest first; the writer takes them in order. An alarm's
    // row tells the host its TransSeq once stored, so acknowledgements elsewhere reach it.
    struct QueuedEvent
    {
        JournalRow row;
        bool alarm = false;
    };
    std::deque<QueuedEvent> m_events;
    mutable std::condition_variable_any m_eventsChanged;
    mutable std::mutex m_eventMutex;
    std::jthread m_writer;
};

} // namespace vask
