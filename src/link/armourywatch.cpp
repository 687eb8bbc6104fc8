/*
 * Reads, on its own thread and connection, what other programs on the same database write: journal
 * rows in TTrans, alarm acknowledgements in TAlarmAck, and the poller's beat and rack states.
 * run() opens the connection and starts an event loop, where a one-second timer, PostgreSQL
 * notifications or wake() from other threads all lead to readAll(). readAll() reads rows only
 * while following or draining, then acknowledgements, then the beat at most every kBeatEvery, and
 * reports errors to the hooks only when they change. Rows are read in pages past m_lastSeq, which
 * only grows, so no row is handed over twice. writeAck() is the writing side that other consoles
 * read.
 */
#include "link/armourywatch.h"

#include "core/tables.h"
#include "link/journal.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

namespace vask {

namespace {

// Rows per query page; a page shorter than this ends the catch-up loop in readRows().
constexpr int kPage = 2000;
// Transaction lock key that makes concurrent writeAck() calls from different programs take the
// next AckId one at a time.
constexpr qint64 kAckLock = 0x5641534B41434B; // any fixed number; the same in every program


// Runs a single-value query such as a COALESCE(MAX(...), 0), so an empty table gives 0 rather than
// no row.
bool maxOf(QSqlDatabase db, const QString &sql, qint64 *out, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) {
        *error = q.lastError().text();
        return false;
    }
    *out = q.value(0).toLongLong();
    return true;
}

// The hand-off of a stored transaction row, as the poll thread made it from the record.
std::optional<HandOff> handOffOf(int rack, const QString &assetId, const QString &code, const QString &staffId,
                                 qint64 seq)
{
    // A code that is not hex fails here; only "S6" may still pass, through `overdue`.
    bool codeOk = false;
    const int value = code.toInt(&codeOk, 16);
    bool slotOk = false;
    // The journal's AssetId is a 1-based slot number; only 1..256 gives a hand-off.
    const int slotNo = assetId.toInt(&slotOk);
    // Weapon Overdue is the one system event with a hand-off: its alarm sounds on every console.
    const bool overdue = code.compare(QLatin1String("S6"), Qt::CaseInsensitive) == 0;
    // A negative rack means this console does not serve the rack, so the row is still published
    // but carries no hand-off.
    if (rack < 0 || code.size() != 2 || !(codeOk || overdue) || !slotOk || slotNo < 1 || slotNo > 256 ||
        (!overdue && journal::transactionDescription(value) == journal::kUnknownCode))
        return std::nullopt;
    // The slot is stored as a 0-based two-digit uppercase hex string. For example, AssetId "12"
    // becomes 11, which is "0B".
    HandOff h{rack, QStringLiteral("%1").arg(slotNo - 1, 2, 16, QLatin1Char('0')).toUpper(), code, staffId};
    h.seq = seq;
    return h;
}

} // namespace

ArmouryWatch::ArmouryWatch(DbConfig config, Hooks hooks, QObject *parent)
    : QThread(parent), m_config(std::move(config)), m_hooks(std::move(hooks))
{
}

// Stopping in the destructor ensures that run(), which uses the members, has returned before they
// go.
ArmouryWatch::~ArmouryWatch() { stop(); }

void ArmouryWatch::stop()
{
    // quit() ends exec() in run(); wait() then blocks until run() has done its final drain and
    // removed the connection.
    quit();
    wait();
}

// Turning on clears a pending drain and, only when not already following, asks readRows() to start
// from the current end. Turning off does not stop at once: it asks for one more complete read,
// which then clears m_following.
void ArmouryWatch::setFollowing(bool on)
{
    if (on) {
        m_drain.store(false);
        if (!m_following.exchange(true))
            m_restart.store(true);
    } else if (m_following.load()) {
        m_drain.store(true);
    }
    wake();
}

void ArmouryWatch::noteStored(qint64 seq)
{
    // Compare-exchange loop that keeps the maximum. A lower or equal seq leaves the value as is,
    // so reads here and the poll thread's own stores can race without the value going back.
    qint64 seen = m_lastSeq.load();
    while (seq > seen && !m_lastSeq.compare_exchange_weak(seen, seq)) {
    }
}

// Callable from any thread. readAll() is queued onto the watch thread's context object. Before
// run() has set it, or after run() has cleared it, nothing happens.
void ArmouryWatch::wake()
{
    std::lock_guard<std::mutex> lock(m_contextMutex);
    if (m_context)
        QMetaObject::invokeMethod(m_context, [this] { readAll(); }, Qt::QueuedConnection);
}

void ArmouryWatch::run()
{
    // A unique connection name per run, because Qt connections are named per process and several
    // watches or restarts must not share one.
    const QString name = QStringLiteral("vask-watch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QString error;
        m_db = DbConnection::open(m_config, name, false, &error);
        if (!m_db.isOpen() && m_hooks.failed)
            m_hooks.failed(error);
        // Lives on this thread, so the notification, timer and wake() slots all run here, in the
        // same thread as m_db.
        QObject context;
        QSqlDriver *driver = m_db.isOpen() ? m_db.driver() : nullptr;
        // On SQLite there are no notifications; the timer below is then the only trigger besides
        // wake().
        if (driver && isPostgres(m_db)) {
            connect(driver, &QSqlDriver::notification, &context, [this](const QString &) { readAll(); });
            driver->subscribeToNotification(QLatin1String(JournalAppender::kNotifyChannel));
            driver->subscribeToNotification(QLatin1String(kAckChannel));
        }
        QTimer every;
        connect(&every, &QTimer::timeout, &context, [this] { readAll(); });
        every.start(kReadEvery);
        {
            std::lock_guard<std::mutex> lock(m_contextMutex);
            // Published only after the context is fully set up; wake() reads it under the same
            // mutex.
            m_context = &context;
        }
        readAll();
        exec();
        {
            std::lock_guard<std::mutex> lock(m_contextMutex);
            m_context = nullptr;
        }
        // A stop while draining still shows the rows stored so far.
        if (m_drain.load())
            readAll();
        // Dropping the last handle before removeDatabase(), which the inner scope also ensures for
        // the timer and context.
        m_db = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(name);
}

void ArmouryWatch::readAll()
{
    // After the connection has been closed on failure, each read tries to open it again. A
    // repeated error is reported only once.
    if (!m_db.isOpen()) {
        QString error;
        m_db.open();
        if (!m_db.isOpen()) {
            error = m_db.lastError().text();
            if (error != m_lastError && m_hooks.failed)
                m_hooks.failed(error);
            m_lastError = error;
            return;
        }
    }
    QString error;
    bool ok = true;
    if (m_following.load() || m_drain.load())
        ok = readRows(&error);
    if (ok)
        ok = readAcks(&error);
    const auto now = std::chrono::steady_clock::now();
    // The beat hook is throttled: with one-second reads and a two-second kBeatEvery, it fires
    // about every other read. A failed beat read does not update m_lastBeatRead, so it is tried
    // again at the next read.
    if (ok && m_hooks.beat && now - m_lastBeatRead >= armoury::kBeatEvery) {
        std::optional<armoury::PollerBeat> beat;
        QList<armoury::RackPollState> racks;
        ok = armoury::lastBeat(m_db, &beat, &error) && armoury::rackStates(m_db, &racks, &error);
        if (ok) {
            m_lastBeatRead = now;
            m_hooks.beat(beat, racks);
        }
    }
    // A success clears the error, so the failed hook hears an empty string once when reading works
    // again.
    if (ok)
        error.clear();
    if (error != m_lastError && m_hooks.failed)
        m_hooks.failed(error);
    m_lastError = error;
    // An SQL error on a healthy connection leaves it open; only when a trivial query also fails is
    // it closed, so the next readAll() reopens it.
    if (!ok) {
        // A broken connection is opened afresh at the next read.
        QSqlQuery probe(m_db);
        if (!probe.exec(QStringLiteral("SELECT 1")))
            m_db.close();
    }
}

bool ArmouryWatch::readRows(QString *error)
{
    // m_lastSeq is 0 only when this console has seen nothing yet. In that case following begins
    // after the current highest TransSeq, so old rows are not replayed. If the max cannot be read,
    // the restart flag is set again for the next read.
    if (m_restart.exchange(false) && m_lastSeq.load() == 0) {
        qint64 last = 0;
        if (!maxOf(m_db, QStringLiteral("SELECT COALESCE(MAX(TransSeq), 0) FROM TTrans"), &last, error)) {
            m_restart.store(true);
            return false;
        }
        noteStored(last);
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT TransSeq, TransDT, CtrlId, AssetId, StaffId, StaffName, CardNo, TransCode, "
                                  "TransDecs FROM TTrans WHERE TransSeq > ? ORDER BY TransSeq LIMIT %1")
                       .arg(kPage))) {
        *error = q.lastError().text();
        return false;
    }
    // Pages through until a short page. For example, 4,500 new rows give pages of 2,000, 2,000 and
    // 500, and the loop ends after the third. Each page is published before the next is read.
    for (;;) {
        q.bindValue(0, m_lastSeq.load());
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        QList<LiveRow> rows;
        qint64 last = m_lastSeq.load();
        while (q.next()) {
            last = q.value(0).toLongLong();
            LiveRow row;
            // Copies the selected columns after TransSeq into the grid cells in query order, so
            // the SELECT list must match GridRow up to Record.
            for (int c = 0; c < GridRow::Record; ++c)
                row.grid.cells[static_cast<size_t>(c)] = q.value(c + 1).toString();
            const int rack = m_hooks.rackIndex ? m_hooks.rackIndex(row.grid[GridRow::Rack]) : -1;
            row.handOff = handOffOf(rack, row.grid[GridRow::SlotNo], row.grid[GridRow::Code],
                                    row.grid[GridRow::StaffId], last);
            rows << std::move(row);
        }
        const auto got = rows.size();
        if (got > 0 && m_hooks.host)
            m_hooks.host->publish(std::move(rows));
        noteStored(last);
        if (got < kPage)
            break;
    }
    // A drain ends only after a read that reached the end without error. A failure leaves m_drain
    // set, so the next read tries again.
    if (m_drain.exchange(false))
        m_following.store(false);
    return true;
}

bool ArmouryWatch::readAcks(QString *error)
{
    // The first successful read only records the current highest AckId. Acknowledgements made
    // before this watch started are never reported.
    if (m_lastAck < 0) {
        qint64 last = 0;
        if (!maxOf(m_db, QStringLiteral("SELECT COALESCE(MAX(AckId), 0) FROM TAlarmAck"), &last, error))
            return false;
        m_lastAck = last;
        return true;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT AckId, UpToSeq, Console, Operator FROM TAlarmAck WHERE AckId > ? "
                                  "ORDER BY AckId"))) {
        *error = q.lastError().text();
        return false;
    }
    q.addBindValue(m_lastAck);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        const Ack ack{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString()};
        // Advanced row by row, so a later failure does not report the same acknowledgement again.
        m_lastAck = ack.ackId;
        if (m_hooks.acknowledged)
            m_hooks.acknowledged(ack);
    }
    return true;
}

bool ArmouryWatch::writeAck(QSqlDatabase db, qint64 upToSeq, const QString &console, const QString &operatorId,
                            QString *error)
{
    Transaction tx(db);
    if (!tx.isActive()) {
        *error = tx.error();
        return false;
    }
    // Serialises the MAX(AckId)+1 below between programs, so two writers cannot take the same id.
    if (!lockForTransaction(db, kAckLock, error))
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO TAlarmAck (AckId, UpToSeq, Operator, Console, AckDT) VALUES "
                                  "((SELECT COALESCE(MAX(AckId), 0) + 1 FROM TAlarmAck), ?, ?, ?, ?)"))) {
        *error = q.lastError().text();
        return false;
    }
    q.addBindValue(upToSeq);
    q.addBindValue(operatorId);
    q.addBindValue(console);
    q.addBindValue(journal::dateText(QDateTime::currentDateTime()));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    // In PostgreSQL a notification sent inside a transaction is delivered only at commit, so
    // readers woken by it already see the new row.
    if (isPostgres(db)) {
        QSqlQuery n(db);
        if (!n.exec(QStringLiteral("SELECT pg_notify('%1', '')").arg(QLatin1String(kAckChannel)))) {
            *error = n.lastError().text();
            return false;
        }
    }
    if (!tx.commit()) {
        *error = tx.error();
        return false;
    }
    return true;
}

} // namespace vask
