#include "link/journal.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace vask {

namespace journal {

namespace {

const QString kSystemCard = QStringLiteral("FFFFFF");

bool digitsOnly(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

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
    };
    return names.value(code);
}

StaffEntry lookupStaff(const StaffList &staff, const QString &card)
{
    if (card == kSystemCard)
        return {QString(QLatin1String("")), QStringLiteral("System")};
    const auto it = staff.constFind(card);
    if (it != staff.constEnd())
        return *it;
    return {QString(QLatin1String("")), QStringLiteral("Unlisted User")};
}

std::optional<qint64> transDtNo(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Plain calendar arithmetic: the record's own wall-clock time, never shifted.
    return QDate(1970, 1, 1).daysTo(date) * 86400 + time.msecsSinceStartOfDay() / 1000;
}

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
    const char c = reply.size() >= 6 ? reply.at(5) : '\0';
    h.countIsNumber = c >= '0' && c <= '9';
    h.count = h.countIsNumber ? c - '0' : 0;
    const qsizetype len = reply.size();
    if (h.count <= 0)
        h.batchText = reply.mid(6, 6);
    else if (len >= 7)
        h.batchText = reply.mid(len - 7, 6);
    h.batchIsNumber = h.batchText.size() == 6 && digitsOnly(h.batchText);
    h.batchNumber = h.batchIsNumber ? h.batchText.toInt() : 0;
    return h;
}

DecodedBatch decodeReply(int rack, const QString &rackName, const QByteArray &reply, const StaffList &staff)
{
    DecodedBatch batch;
    const PollHeader head = readPollHeader(reply);
    batch.recordPart = reply.mid(6, kRecordPartLength);
    const QString recordPart = latin1(batch.recordPart);
    const QByteArrayView part(batch.recordPart);
    for (int k = 0; k < head.count; ++k) {
        const qsizetype at = qsizetype(k) * kRecordLength;
        if (at + kRecordLength > part.size()) {
            ++batch.dropped; // a record cut short by the end of the reply
            continue;
        }
        const QByteArrayView rec = part.sliced(at, kRecordLength);
        const QByteArrayView codeField = rec.sliced(26, 2);
        const QByteArrayView slotField = rec.sliced(24, 2);
        bool codeOk = false;
        bool slotOk = false;
        const int code = hexValue(codeField, &codeOk);
        const int slot = hexValue(slotField, &slotOk);
        const QString description = codeOk ? transactionDescription(code) : kUnknownCode;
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
            d.handOff = HandOff{rack, latin1(slotField), latin1(codeField), who.staffId};
        }
        batch.records << d;
    }
    const QByteArray records =
        reply.mid(6, qMin<qsizetype>(qsizetype(head.count) * kRecordLength, kRecordPartLength));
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
    const bool linkEvent = code == QLatin1String("S1") || code == QLatin1String("S2");
    const bool operatorEvent = code == QLatin1String("S4") || code == QLatin1String("S5");
    const QString empty(QLatin1String(""));
    e.grid[GridRow::DateTime] = when;
    e.grid[GridRow::Rack] = linkEvent ? rackName : empty;
    e.grid[GridRow::SlotNo] = empty;
    e.grid[GridRow::StaffId] = empty;
    e.grid[GridRow::Staff] = empty;
    e.grid.staffCellsKept = operatorEvent;
    e.grid[GridRow::CardNo] = kSystemCard;
    e.grid[GridRow::Code] = code;
    e.grid[GridRow::Description] = systemEventDescription(code);
    e.grid[GridRow::Record] = empty;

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

} // namespace journal

namespace {

// The main-window mutex for one journal operation.
class MainWindowLock
{
public:
    MainWindowLock(IPollHost *host, std::chrono::milliseconds wait) : m_host(host)
    {
        m_locked = m_host && m_host->lockMainWindow(wait);
    }
    ~MainWindowLock()
    {
        if (m_locked)
            m_host->unlockMainWindow();
    }
    MainWindowLock(const MainWindowLock &) = delete;
    MainWindowLock &operator=(const MainWindowLock &) = delete;
    explicit operator bool() const { return m_locked; }

private:
    IPollHost *m_host;
    bool m_locked = false;
};

} // namespace

Journal::Journal(ConnectionPool &pool, StaffSource staff)
    : m_pool(pool), m_staff(std::move(staff)), m_clock([] { return QDateTime::currentDateTime(); }),
      m_context(std::make_unique<QObject>())
{
}

Journal::~Journal()
{
    m_context.reset(); // no retry runs from here on
    // The poll threads and the UI are gone: what is still queued goes to the journal
    // alone, so a log-out written just before the end is kept.
    bool left = false;
    {
        QMutexLocker lock(&m_mutex);
        left = !m_events.empty();
    }
    if (left) {
        m_host = nullptr;
        writeQueuedEvents({});
        dropAppender();
    }
}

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

int Journal::queuedSystemEvents() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_events.size());
}

void Journal::setWritable(bool writable, std::stop_token stop)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_writable == writable)
            return;
        m_writable = writable;
    }
    if (m_host)
        m_host->journalWritableChanged(writable, std::move(stop));
}

void Journal::scheduleRetry(std::chrono::milliseconds after)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_retryPending || !m_context)
            return;
        m_retryPending = true;
    }
    // Armed on the creating thread (the UI's), whichever thread queued the event.
    QObject *const context = m_context.get();
    QMetaObject::invokeMethod(
        context,
        [this, context, after] {
            QTimer::singleShot(after, context, [this] {
                {
                    QMutexLocker lock(&m_mutex);
                    m_retryPending = false;
                }
                // A short wait: the UI thread must not stall on a busy main window.
                flushSystemEvents(journal::kEventRetryBusy / 5);
            });
        },
        Qt::QueuedConnection);
}

bool Journal::writeQueuedEvents(std::stop_token stop)
{
    // Only the main-window mutex holder takes from the queue, so positions stay put
    // while others append. Grid rows first, all of them: a failing journal hides nothing.
    for (size_t i = 0;; ++i) {
        journal::SystemEvent e;
        {
            QMutexLocker lock(&m_mutex);
            if (i >= m_events.size())
                break;
            if (m_events[i].shown)
                continue;
            m_events[i].shown = true;
            e = m_events[i].event;
        }
        if (m_host)
            m_host->addGridRow(e.grid, stop);
    }
    for (;;) {
        JournalRow row;
        {
            QMutexLocker lock(&m_mutex);
            if (m_events.empty())
                break;
            row = m_events.front().event.row;
        }
        QString error;
        JournalAppender *out = appender(&error);
        if (!out || !out->append(row, &error)) {
            noteError(error);
            if (out)
                dropAppender();
            setWritable(false, stop);
            return false;
        }
        setWritable(true, stop);
        QMutexLocker lock(&m_mutex);
        m_events.pop_front();
    }
    return true;
}

bool Journal::flushSystemEvents(std::chrono::milliseconds wait, std::stop_token stop)
{
    if (queuedSystemEvents() == 0)
        return true;
    bool done = false;
    bool busy = false;
    {
        MainWindowLock lock(m_host, wait);
        if (lock || !m_host)
            done = writeQueuedEvents(stop);
        else
            busy = true;
    }
    if (!done)
        scheduleRetry(busy ? journal::kEventRetryBusy : journal::kEventRetryFailed);
    return done;
}

EventOutcome Journal::writeSystemEvent(int rack, const QString &rackName, const QString &code, std::stop_token stop)
{
    Q_UNUSED(rack);
    {
        QMutexLocker lock(&m_mutex);
        m_events.push_back(QueuedEvent{journal::systemEvent(code, rackName, m_clock()), false});
    }
    return flushSystemEvents(m_eventWait, std::move(stop)) ? EventOutcome::Written : EventOutcome::Queued;
}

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
                bool written = true;
                for (const journal::DecodedRecord &d : batch.records)
                    if (written && d.journalled)
                        written = out->append(d.row, error);
                if (written && tx.commit())
                    result = Store::Stored;
                else if (error->isEmpty())
                    *error = out->database().lastError().text();
            }
        }
    }
    if (result == Store::Failed)
        dropAppender();
    return result;
}

BatchOutcome Journal::decodePollReply(int rack, const QString &rackName, const QByteArray &reply,
                                      std::stop_token stop)
{
    MainWindowLock lock(m_host, journal::kMainWindowWait);
    if (!lock)
        return BatchOutcome::NotStored;
    // Events queued while the mutex was busy come first: they happened before.
    writeQueuedEvents(stop);

    const std::shared_ptr<const StaffList> staff = m_staff ? m_staff() : nullptr;
    const journal::DecodedBatch batch =
        journal::decodeReply(rack, rackName, reply, staff ? *staff : StaffList());
    const bool knownRack = rack >= 0 && rack < int(m_storedKeys.size());
    if (knownRack && m_storedKeys[rack] == batch.key)
        return BatchOutcome::AlreadyStored;

    const bool anyRow = std::any_of(batch.records.cbegin(), batch.records.cend(),
                                    [](const journal::DecodedRecord &d) { return d.journalled; });
    QString error;
    const Store stored = anyRow ? storeBatch(batch, &error) : Store::Stored;
    if (stored != Store::Failed && knownRack)
        m_storedKeys[rack] = batch.key;
    if (stored == Store::AlreadyStored)
        return BatchOutcome::AlreadyStored;
    if (stored == Store::Stored) {
        if (anyRow)
            setWritable(true, stop);
    } else {
        noteError(error);
        setWritable(false, stop);
    }

    // The rack sends a batch again until it is acknowledged: show it the first time only.
    if (!knownRack || m_shownKeys[rack] != batch.key) {
        if (knownRack)
            m_shownKeys[rack] = batch.key;
        for (const journal::DecodedRecord &d : batch.records) {
            m_host->addGridRow(d.grid, stop);
            if (d.journalled)
                m_host->transactionHandOff(d.handOff, stop);
        }
    }
    return stored == Store::Stored ? BatchOutcome::Stored : BatchOutcome::NotStored;
}

} // namespace vask
