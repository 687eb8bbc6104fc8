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
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QThread;

namespace vask {

namespace journal {

inline constexpr int kNoAcknowledge = 999999;
inline constexpr int kRecordLength = 28;
inline constexpr int kRecordPartLength = 255; // nine records and a little
inline constexpr auto kMainWindowWait = std::chrono::milliseconds(3000);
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
    NotStored,     // nothing journalled, nothing shown: do not acknowledge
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

    // A system event S1 to S5 (rack -1: none). False when the main-window mutex was
    // busy; a database error is ignored, the grid row stays.
    bool writeSystemEvent(int rack, const QString &rackName, const QString &code, std::stop_token stop = {});

    // The records of a poll reply: all stored in one transaction with the batch key, and
    // only then shown and handed off.
    BatchOutcome decodePollReply(int rack, const QString &rackName, const QByteArray &reply,
                                 std::stop_token stop = {});

    void releaseThread();
    QString lastError() const;

private:
    JournalAppender *appender(QString *error);
    void dropAppender();
    void noteError(const QString &error);

    ConnectionPool &m_pool;
    StaffSource m_staff;
    Clock m_clock;
    IPollHost *m_host = nullptr;

    mutable QMutex m_mutex;
    QHash<QThread *, std::shared_ptr<JournalAppender>> m_appenders;
    std::array<QString, 16> m_lastKeys; // per rack; guarded by the main-window mutex
    QString m_lastError;
};

} // namespace vask
