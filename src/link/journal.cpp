/*
 * Decodes rack poll replies into grid and journal rows, builds system, overdue and release events,
 * and stores them through one JournalAppender per thread. decodePollReply runs on the polling
 * thread: it shows a batch once and checks the database only on a rack's first batch. It then
 * claims the batch key and appends the batch's rows in one transaction. Events are queued and
 * published under m_eventMutex, then drained in order by a jthread started in the constructor,
 * which retries every kEventRetry while the database fails. m_mutex guards the appenders, the
 * per-rack keys and the writable flag; m_hostMutex guards the host.
 */
#include "link/journal.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QThread>

#include <algorithm>

namespace vask {

namespace journal {

namespace {

// The card number that system event rows carry; lookupStaff names it "System".
const QString kSystemCard = QStringLiteral("FFFFFF");

// Empty text is not a number here, so an empty field fails rather than reading as 0.
bool digitsOnly(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Exactly two hex digits, either case: "1F" gives 31. Any other length or character gives 0 with
// *ok false.
int hexValue(QByteArrayView field, bool *ok)
{
    *ok = false;
    if (field.size() != 2)
        return 0;
    int v = 0;
    for (const char c : field) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        v = v * 16 + d;
    }
    *ok = true;
    return v;
}

// Only plain decimal digits pass, so a sign or a space fails the field; "07" gives 7.
int number(QByteArrayView field, bool *ok)
{
    *ok = digitsOnly(field);
    return *ok ? QByteArray(field.data(), field.size()).toInt() : 0;
}

QString latin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString transactionDescription(int code)
{
    static const QHash<int, QString> names{
        {0x30, QStringLiteral("Valid Access")},     {0x32, QStringLiteral("Unknown Card.No")},
        {0x35, QStringLiteral("Reader Up")},        {0x36, QStringLiteral("Reader Down")},
        {0x37, QStringLiteral("Controller Reset")}, {0x38, QStringLiteral("Enter Prog Mode")},
        {0x39, QStringLiteral("Exit Prog Mode")},   {0x4A, QStringLiteral("Wrong Time Zone")},
        {0x4B, QStringLiteral("Duress Alarm")},     {0x50, QStringLiteral("Slot Open")},
        {0x51, QStringLiteral("Slot Close")},       {0x52, QStringLiteral("Slot Error")},
        {0x53, QStringLiteral("Weapon Taken")},     {0x54, QStringLiteral("Weapon Placed")},
        {0x70, QStringLiteral("Emergency Open")},   {0x71, QStringLiteral("Emergency Close")},
        {0x73, QStringLiteral("Weapon Missing")},
    };
    // Codes not in the table give kUnknownCode, which decodeReply treats as a record to drop.
    return names.value(code, kUnknownCode);
}

QString systemEventDescription(const QString &code)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("S1"), QStringLiteral("Controller Down")},
        {QStringLiteral("S2"), QStringLiteral("Controller Up")},
        {QStringLiteral("S3"), QStringLiteral("Alarm Acknowledge")},
        {QStringLiteral("S4"), QStringLiteral("Login")},
        {QStringLiteral("S5"), QStringLiteral("Log Out")},
        {QStringLiteral("S6"), QStringLiteral("Weapon Overdue")},
        {QStringLiteral("S7"), QStringLiteral("Two-Person Release")},
    };
    // A code not in the table gives an empty description.
    return names.value(code);
}

// The system card is checked first. A card not in the staff list gets an empty id and the name
// "Unlisted User".
StaffEntry lookupStaff(const StaffList &staff, const QString &card)
{
    if (card == kSystemCard)
        return {QString(QLatin1String("")), QStringLiteral("System")};
    const auto it = staff.constFind(card);
    if (it != staff.constEnd())
        return *it;
    return {QString(QLatin1String("")), QStringLiteral("Unlisted User")};
}

// Seconds since 1970/01/01 00:00:00 of the given wall-clock time: 1970/01/02 00:00:10 gives 86410.
// An impossible date or time, such as February 30, gives nullopt.
std::optional<qint64> transDtNo(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Plain calendar arithmetic: the record's own wall-clock time, never shifted.
    return QDate(1970, 1, 1).daysTo(date) * 86400 + time.msecsSinceStartOfDay() / 1000;
}

// Accepts only the exact 19-character layout with its separators and all-digit fields, then leaves
// the calendar check to the other overload.
std::optional<qint64> transDtNo(const QString &text)
{
    // yyyy/MM/dd hh:nn:ss
    if (text.size() != 19 || text.at(4) != QLatin1Char('/') || text.at(7) != QLatin1Char('/') ||
        text.at(10) != QLatin1Char(' ') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
        return std::nullopt;
    const QByteArray b = text.toLatin1();
    const QByteArrayView v(b);
    bool ok[6];
    const int year = number(v.sliced(0, 4), &ok[0]);
    const int month = number(v.sliced(5, 2), &ok[1]);
    const int day = number(v.sliced(8, 2), &ok[2]);
    const int hour = number(v.sliced(11, 2), &ok[3]);
    const int minute = number(v.sliced(14, 2), &ok[4]);
    const int second = number(v.sliced(17, 2), &ok[5]);
    for (const bool o : ok)
        if (!o)
            return std::nullopt;
    return transDtNo(year, month, day, hour, minute, second);
}

QString dateText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

PollHeader readPollHeader(const QByteArray &reply)
{
    PollHeader h;
    // The sixth character is the record count, a single digit; any other character counts as zero
    // records.
    const char c = reply.size() >= 6 ? reply.at(5) : '\0';
    h.countIsNumber = c >= '0' && c <= '9';
    h.count = h.countIsNumber ? c - '0' : 0;
    const qsizetype len = reply.size();
    // With no records, the batch characters are the six after the count at offset 6. Otherwise
    // they are the six before the reply's last character: in a 100-byte reply, offsets 93 to 98.
    if (h.count <= 0)
        h.batchText = reply.mid(6, 6);
    else if (len >= 7)
        h.batchText = reply.mid(len - 7, 6);
    // batchNumber stays 0 unless all six characters are digits.
    h.batchIsNumber = h.batchText.size() == 6 && digitsOnly(h.batchText);
    h.batchNumber = h.batchIsNumber ? h.batchText.toInt() : 0;
    return h;
}

DecodedBatch decodeReply(int rack, const QString &rackName, const QByteArray &reply, const StaffList &staff)
{
    DecodedBatch batch;
    const PollHeader head = readPollHeader(reply);
    // Records start after the six-character header, and kRecordPartLength bounds the part kept.
    // The whole part goes into the Record cell of every grid row of the batch.
    batch.recordPart = reply.mid(6, kRecordPartLength);
    const QString recordPart = latin1(batch.recordPart);
    const QByteArrayView part(batch.recordPart);
    for (int k = 0; k < head.count; ++k) {
        const qsizetype at = qsizetype(k) * kRecordLength;
        // A count larger than the records present drops each missing record, one at a time,
        // instead of reading past the end.
        if (at + kRecordLength > part.size()) {
            ++batch.dropped; // a record cut short by the end of the reply
            continue;
        }
        // Fields as read here: date and time at 0 to 13 as yyyyMMddhhmmss, the card at 14 to 19,
        // the slot at 24 to 25 and the code at 26 to 27, the last two in hex.
        const QByteArrayView rec = part.sliced(at, kRecordLength);
        const QByteArrayView codeField = rec.sliced(26, 2);
        const QByteArrayView slotField = rec.sliced(24, 2);
        bool codeOk = false;
        bool slotOk = false;
        const int code = hexValue(codeField, &codeOk);
        const int slot = hexValue(slotField, &slotOk);
        const QString description = codeOk ? transactionDescription(code) : kUnknownCode;
        // A bad hex field or an unlisted code drops the record from both the grid and the journal.
        if (!codeOk || !slotOk || description == kUnknownCode) {
            ++batch.dropped;
            continue;
        }
        const QString card = latin1(rec.sliced(14, 6));
        const StaffEntry who = lookupStaff(staff, card);
        const QString when =
            QStringLiteral("%1/%2/%3 %4:%5:%6")
                .arg(latin1(rec.sliced(0, 4)), latin1(rec.sliced(4, 2)), latin1(rec.sliced(6, 2)),
                     latin1(rec.sliced(8, 2)), latin1(rec.sliced(10, 2)), latin1(rec.sliced(12, 2)));
        // The slot field counts from zero and the grid shows it from one, so "0A" becomes "11".
        const QString slotNo = twoDigits(slot + 1);

        DecodedRecord d;
        d.grid[GridRow::DateTime] = when;
        d.grid[GridRow::Rack] = rackName;
        d.grid[GridRow::SlotNo] = slotNo;
        d.grid[GridRow::StaffId] = who.staffId;
        d.grid[GridRow::Staff] = who.staffName;
        d.grid[GridRow::CardNo] = card;
        d.grid[GridRow::Code] = latin1(codeField);
        d.grid[GridRow::Description] = description;
        d.grid[GridRow::Record] = recordPart;

        // A record whose date fields are not digits, or not a real date, is still shown but is
        // neither journalled nor handed off.
        bool fieldOk[6];
        const int year = number(rec.sliced(0, 4), &fieldOk[0]);
        const int month = number(rec.sliced(4, 2), &fieldOk[1]);
        const int day = number(rec.sliced(6, 2), &fieldOk[2]);
        const int hour = number(rec.sliced(8, 2), &fieldOk[3]);
        const int minute = number(rec.sliced(10, 2), &fieldOk[4]);
        const int second = number(rec.sliced(12, 2), &fieldOk[5]);
        const bool fieldsOk = std::all_of(std::begin(fieldOk), std::end(fieldOk), [](bool b) { return b; });
        const std::optional<qint64> seconds =
            fieldsOk ? transDtNo(year, month, day, hour, minute, second) : std::nullopt;
        if (seconds) {
            d.journalled = true;
            d.row.transDtNo = *seconds;
            d.row.transDt = when;
            d.row.staffId = who.staffId;
            d.row.staffName = who.staffName;
            d.row.cardNo = card;
            d.row.ctrlId = rackName;
            d.row.assetId = slotNo;
            d.row.transCode = latin1(codeField);
            d.row.transDecs = description;
            // The hand-off keeps the raw hex slot and code, not the shown slot number.
            d.handOff = HandOff{rack, latin1(slotField), latin1(codeField), who.staffId};
        }
        batch.records << d;
    }
    // The key hashes only the records the count covers, capped at the record part, so bytes after
    // them do not change it. With a count of 0, the hashed text is empty.
    const QByteArray records =
        reply.mid(6, qMin<qsizetype>(qsizetype(head.count) * kRecordLength, kRecordPartLength));
    // The key joins the rack name, the six batch characters and the first 32 hex digits of the
    // SHA-256 with colons, so a resent batch gives the same key.
    const QByteArray digest = QCryptographicHash::hash(records, QCryptographicHash::Sha256).toHex().left(32);
    batch.key = rackName + QLatin1Char(':') + latin1(head.batchText) + QLatin1Char(':') + latin1(digest);
    for (DecodedRecord &d : batch.records)
        if (d.journalled)
            d.row.batchKey = batch.key;
    return batch;
}

SystemEvent systemEvent(const QString &code, const QString &rackName, const QDateTime &now)
{
    SystemEvent e;
    const QString when = dateText(now);
    // Only S1 and S2 name the rack; only S4 and S5 leave the staff columns NULL.
    const bool linkEvent = code == QLatin1String("S1") || code == QLatin1String("S2");
    const bool operatorEvent = code == QLatin1String("S4") || code == QLatin1String("S5");
    const QString empty(QLatin1String(""));
    e.grid[GridRow::DateTime] = when;
    e.grid[GridRow::Rack] = linkEvent ? rackName : empty;
    e.grid[GridRow::SlotNo] = empty;
    e.grid[GridRow::StaffId] = empty;
    e.grid[GridRow::Staff] = empty;
    // For log-in and log-out the grid marks its staff cells as kept, although they are set empty
    // here.
    e.grid.staffCellsKept = operatorEvent;
    e.grid[GridRow::CardNo] = kSystemCard;
    e.grid[GridRow::Code] = code;
    e.grid[GridRow::Description] = systemEventDescription(code);
    e.grid[GridRow::Record] = empty;

    // An invalid time gives an empty date text, and then 0 here.
    e.row.transDtNo = transDtNo(when).value_or(0);
    e.row.transDt = when;
    // Log-in and log-out leave the staff columns NULL; the others hold empty text.
    e.row.staffId = operatorEvent ? QVariant() : QVariant(empty);
    e.row.staffName = operatorEvent ? QVariant() : QVariant(empty);
    e.row.cardNo = kSystemCard;
    // The rack's own link events name the rack, so a query by rack finds its outages.
    e.row.ctrlId = linkEvent ? rackName : empty;
    e.row.assetId = empty;
    e.row.transCode = code;
    e.row.transDecs = e.grid[GridRow::Description];
    return e;
}

OverdueEvent overdueEvent(int rack, const QString &rackName, int slotNo, const Taker &taker, const QDateTime &now)
{
    OverdueEvent o;
    SystemEvent &e = o.event;
    const QString code = QStringLiteral("S6");
    const QString when = dateText(now);
    const QString slot = twoDigits(slotNo);
    e.grid[GridRow::DateTime] = when;
    e.grid[GridRow::Rack] = rackName;
    e.grid[GridRow::SlotNo] = slot;
    e.grid[GridRow::StaffId] = taker.staffId;
    e.grid[GridRow::Staff] = taker.staffName;
    e.grid[GridRow::CardNo] = taker.card;
    e.grid[GridRow::Code] = code;
    e.grid[GridRow::Description] = systemEventDescription(code);
    e.grid[GridRow::Record] = QString(QLatin1String(""));

    e.row.transDtNo = transDtNo(when).value_or(0);
    e.row.transDt = when;
    e.row.staffId = taker.staffId;
    e.row.staffName = taker.staffName;
    e.row.cardNo = taker.card;
    // Rack and slot as the taking has them, so queries by rack or slot find it.
    e.row.ctrlId = rackName;
    e.row.assetId = slot;
    e.row.transCode = code;
    e.row.transDecs = e.grid[GridRow::Description];
    // The hand-off slot goes back to the rack's zero-based hex form in upper case: slot 11 gives
    // "0A", and slot 0 or below gives "00".
    o.handOff = HandOff{rack, QStringLiteral("%1").arg(qMax(0, slotNo - 1), 2, 16, QLatin1Char('0')).toUpper(), code,
                        taker.staffId};
    return o;
}

SystemEvent releaseEvent(const QString &rackName, int slotNo, const QString &operatorId, const QString &secondId,
                         const QDateTime &now)
{
    const QString code = QStringLiteral("S7");
    SystemEvent e = systemEvent(code, rackName, now);
    // A slot of 0 or below leaves the slot cell and column empty.
    const QString slot = slotNo > 0 ? twoDigits(slotNo) : QString(QLatin1String(""));
    // Console users are not staff: the staff id stays empty, so a query by staff id never
    // takes them for a staff member.
    const QString names = operatorId + QStringLiteral(" / ") + secondId;
    // Unlike the other system events, the release names the rack in both grid and row and fills
    // the staff name with both ids, "operator / second".
    e.grid[GridRow::Rack] = rackName;
    e.grid[GridRow::SlotNo] = slot;
    e.grid[GridRow::Staff] = names;
    e.row.staffName = names;
    e.row.ctrlId = rackName;
    e.row.assetId = slot;
    return e;
}

} // namespace journal

namespace {

// One row in a transaction of its own, numbered in commit order.
bool appendOne(JournalAppender &out, const JournalRow &row, QString *error, qint64 *lastSeq = nullptr)
{
    // appendOne serves the event writer; poll batches use storeBatch, which appends many rows in
    // one transaction.
    Transaction tx(out.database());
    if (!tx.isActive()) {
        *error = out.database().lastError().text();
        return false;
    }
    // The sequence lock comes before the append, and followers are notified inside the
    // transaction; any failure returns before the commit.
    if (!out.lockSequence(error) || !out.append(row, error) || !out.notifyFollowers(error, lastSeq))
        return false;
    if (tx.commit())
        return true;
    *error = out.database().lastError().text();
    return false;
}

// Only racks 0 to 15 get the per-rack key state. Other rack numbers are still decoded, shown and
// stored, with no resend tracking.
bool knownRack(int rack) { return rack >= 0 && rack < 16; }

} // namespace

Journal::Journal(ConnectionPool &pool, StaffSource staff)
    : m_pool(pool), m_staff(std::move(staff)), m_clock([] { return QDateTime::currentDateTime(); })
{
    // The writer starts here, after every member, m_clock included, has been initialised.
    m_writer = std::jthread([this](std::stop_token stop) { eventWriter(stop); });
}

Journal::~Journal()
{
    // Stop first, then wake: the writer's wait takes the stop token, and notify_all also releases
    // any waitForSystemEvents caller. join waits for the writer's final storeQueuedEvents.
    m_writer.request_stop();
    m_eventsChanged.notify_all();
    m_writer.join();
}

void Journal::setHost(IPollHost *host)
{
    QMutexLocker lock(&m_hostMutex);
    m_host = host;
}

// Publishing under m_hostMutex keeps the host from being swapped in mid-call. The event writers
// call this while holding m_eventMutex, so that lock is always taken before this one.
void Journal::publish(QList<LiveRow> rows)
{
    QMutexLocker lock(&m_hostMutex);
    if (m_host)
        m_host->publish(std::move(rows));
}

// One appender per thread, keyed by QThread. The lookup and the insert take the lock separately so
// that the pool connection opens outside it; only this thread inserts its own key.
JournalAppender *Journal::appender(QString *error)
{
    QThread *const self = QThread::currentThread();
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_appenders.constFind(self);
        if (it != m_appenders.constEnd())
            return it->get();
    }
    QSqlDatabase db = m_pool.connection(error);
    if (!db.isOpen())
        return nullptr;
    auto made = std::make_shared<JournalAppender>(db);
    QMutexLocker lock(&m_mutex);
    m_appenders.insert(self, made);
    return made.get();
}

void Journal::dropAppender()
{
    // A failed statement may mean a broken connection: the next write opens a new one.
    std::shared_ptr<JournalAppender> gone;
    {
        QMutexLocker lock(&m_mutex);
        gone = m_appenders.take(QThread::currentThread());
    }
    // The appender is released before the pool connection, and outside m_mutex.
    gone.reset();
    m_pool.releaseConnection();
}

void Journal::releaseThread()
{
    dropAppender();
}

void Journal::noteError(const QString &error)
{
    QMutexLocker lock(&m_mutex);
    m_lastError = error;
}

QString Journal::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

bool Journal::isWritable() const
{
    QMutexLocker lock(&m_mutex);
    return m_writable;
}

// The host hears only of a change, not of every successful or failed write.
void Journal::setWritable(bool writable)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_writable == writable)
            return;
        m_writable = writable;
    }
    QMutexLocker lock(&m_hostMutex);
    if (m_host)
        m_host->journalWritableChanged(writable);
}

int Journal::queuedSystemEvents() const
{
    std::lock_guard lock(m_eventMutex);
    return int(m_events.size());
}

// True when the queue emptied within the limit, false on timeout.
bool Journal::waitForSystemEvents(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_eventMutex);
    return m_eventsChanged.wait_for(lock, limit, [this] { return m_events.empty(); });
}

void Journal::writeSystemEvent(int rack, const QString &rackName, const QString &code)
{
    Q_UNUSED(rack);
    const journal::SystemEvent e = journal::systemEvent(code, rackName, m_clock());
    {
        // Queued and shown under one lock, so the grid and the journal see the same order.
        std::lock_guard lock(m_eventMutex);
        // The flag marks an alarm row: only such rows tell the host their sequence number once
        // stored.
        m_events.push_back({e.row, false});
        publish({LiveRow{e.grid, std::nullopt}});
    }
    m_eventsChanged.notify_all();
}

void Journal::writeWeaponOverdue(int rack, const QString &rackName, int slotNo, const journal::Taker &taker,
                                 const QDateTime &now)
{
    const journal::OverdueEvent o = journal::overdueEvent(rack, rackName, slotNo, taker, now);
    {
        std::lock_guard lock(m_eventMutex);
        m_events.push_back({o.event.row, true});
        publish({LiveRow{o.event.grid, o.handOff}});
    }
    m_eventsChanged.notify_all();
}

void Journal::writeRelease(const QString &rackName, int slotNo, const QString &operatorId, const QString &secondId)
{
    const journal::SystemEvent e = journal::releaseEvent(rackName, slotNo, operatorId, secondId, m_clock());
    {
        std::lock_guard lock(m_eventMutex);
        m_events.push_back({e.row, false});
        publish({LiveRow{e.grid, std::nullopt}});
    }
    m_eventsChanged.notify_all();
}

// Stores queued events oldest first. Each event stays at the front until it is committed, so a
// failure leaves it to be retried in order. The database work runs without m_eventMutex, so
// callers can keep queuing meanwhile.
bool Journal::storeQueuedEvents()
{
    for (;;) {
        QueuedEvent event;
        {
            std::lock_guard lock(m_eventMutex);
            if (m_events.empty())
                return true;
            // Copied, not popped: it is removed only after its commit.
            event = m_events.front();
        }
        QString error;
        qint64 lastSeq = 0;
        JournalAppender *out = appender(&error);
        if (!out || !appendOne(*out, event.row, &error, &lastSeq)) {
            noteError(error);
            dropAppender();
            setWritable(false);
            return false;
        }
        // Each stored event marks the journal writable again.
        setWritable(true);
        if (event.alarm) {
            QMutexLocker lock(&m_hostMutex);
            if (m_host)
                m_host->rowsStored(lastSeq);
        }
        {
            std::lock_guard lock(m_eventMutex);
            m_events.pop_front();
        }
        m_eventsChanged.notify_all();
    }
}

void Journal::eventWriter(std::stop_token stop)
{
    // The window's events (acknowledge, log-in, log-out) and the racks' link events are
    // stored here, so neither the window nor a poll thread waits for the database, and a
    // database that is down is tried again by this thread alone.
    for (;;) {
        {
            std::unique_lock lock(m_eventMutex);
            // Wakes when an event is queued or a stop is requested; on a stop the predicate can
            // still be false.
            m_eventsChanged.wait(lock, stop, [this] { return !m_events.empty(); });
        }
        if (stop.stop_requested())
            break;
        if (!storeQueuedEvents()) {
            std::unique_lock lock(m_eventMutex);
            // The predicate is never true, so this waits the whole kEventRetry or until a stop;
            // newly queued events do not bring the retry forward.
            m_eventsChanged.wait_for(lock, stop, kEventRetry, [] { return false; });
        }
    }
    // A log-out written just before the end is kept: one more try.
    storeQueuedEvents();
    // The writer's own connection goes back to the pool before its thread ends.
    dropAppender();
}

// Clears every rack's keys, so each rack's next batch is shown again and looked up in the
// database.
void Journal::forgetBatches()
{
    QMutexLocker lock(&m_mutex);
    m_storedKeys.fill(QString());
    m_shownKeys.fill(QString());
    m_firstSeen.fill(false);
}

// The claim, the sequence lock and every journalled row share one transaction, so a batch is
// stored whole or not at all.
Journal::Store Journal::storeBatch(const journal::DecodedBatch &batch, QString *error)
{
    JournalAppender *out = appender(error);
    if (!out)
        return Store::Failed;
    Store result = Store::Failed;
    {
        Transaction tx(out->database());
        if (!tx.isActive()) {
            *error = out->database().lastError().text();
        } else {
            // The key first: a console that finds it taken stores nothing.
            const BatchClaim claim = out->claimBatch(batch.key, error);
            if (claim == BatchClaim::AlreadyStored) {
                result = Store::AlreadyStored;
            } else if (claim == BatchClaim::Claimed) {
                bool written = out->lockSequence(error);
                // Once a step fails, the remaining rows are skipped.
                for (const journal::DecodedRecord &d : batch.records)
                    if (written && d.journalled)
                        written = out->append(d.row, error);
                qint64 lastSeq = 0;
                // The commit comes before the host is told the last sequence number. On any
                // failure the first error set is kept, and the database's text fills in only when
                // none was set.
                if (written && out->notifyFollowers(error, &lastSeq) && tx.commit()) {
                    result = Store::Stored;
                    QMutexLocker lock(&m_hostMutex);
                    if (m_host)
                        m_host->rowsStored(lastSeq);
                }
                else if (error->isEmpty())
                    *error = out->database().lastError().text();
            }
        }
    }
    // Any failure, a failed claim included, drops this thread's appender so that the next write
    // reconnects.
    if (result == Store::Failed)
        dropAppender();
    return result;
}

// A failed lookup drops the thread's appender and returns false.
bool Journal::storedBefore(const QString &batchKey)
{
    QString error;
    const QSqlDatabase db = m_pool.connection(&error);
    const std::optional<bool> stored =
        db.isOpen() ? JournalAppender::isBatchStored(db, batchKey, &error) : std::nullopt;
    if (!stored) {
        dropAppender();
        return false; // unknown: shown, for a failing journal never hides an alarm
    }
    return *stored;
}

BatchOutcome Journal::decodePollReply(int rack, const QString &rackName, const QByteArray &reply,
                                      std::stop_token stop)
{
    Q_UNUSED(stop);
    // With no staff list, every card except the system card comes out as "Unlisted User".
    const std::shared_ptr<const StaffList> staff = m_staff ? m_staff() : nullptr;
    const journal::DecodedBatch batch =
        journal::decodeReply(rack, rackName, reply, staff ? *staff : StaffList());
    const bool known = knownRack(rack);
    bool show = true;
    bool lookUp = false;
    if (known) {
        QMutexLocker lock(&m_mutex);
        // The same key as the rack's last stored batch means a resend: it is neither shown nor
        // stored again.
        if (m_storedKeys[rack] == batch.key)
            return BatchOutcome::AlreadyStored;
        // The rack sends a batch again until it is acknowledged: show it the first time only.
        show = m_shownKeys[rack] != batch.key;
        // Only the first batch after a start can be one stored before it but not acknowledged.
        lookUp = !m_firstSeen[rack];
        m_firstSeen[rack] = true;
    }
    const bool anyRow = std::any_of(batch.records.cbegin(), batch.records.cend(),
                                    [](const journal::DecodedRecord &d) { return d.journalled; });
    // The database is asked only when the batch would be shown, is the rack's first since start or
    // since forgetBatches, and has rows to journal.
    if (show && lookUp && anyRow && storedBefore(batch.key))
        show = false;
    if (show) {
        if (known) {
            QMutexLocker lock(&m_mutex);
            m_shownKeys[rack] = batch.key;
        }
        QList<LiveRow> rows;
        rows.reserve(batch.records.size());
        // Records that were not journalled carry no hand-off.
        for (const journal::DecodedRecord &d : batch.records)
            rows << LiveRow{d.grid, d.journalled ? std::optional<HandOff>(d.handOff) : std::nullopt};
        publish(std::move(rows));
    }

    QString error;
    // A batch with no journalled rows counts as stored without touching the database, and it
    // leaves the writable flag as it was.
    const Store stored = anyRow ? storeBatch(batch, &error) : Store::Stored;
    // An already stored batch also records its key, so the next resend returns early.
    if (stored != Store::Failed && known) {
        QMutexLocker lock(&m_mutex);
        m_storedKeys[rack] = batch.key;
    }
    switch (stored) {
    case Store::AlreadyStored:
        return BatchOutcome::AlreadyStored;
    case Store::Stored:
        if (anyRow)
            setWritable(true);
        return BatchOutcome::Stored;
    case Store::Failed:
        break;
    }
    noteError(error);
    setWritable(false);
    return BatchOutcome::NotStored;
}

} // namespace vask
