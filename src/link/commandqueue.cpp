/*
 * Keeps a database table of commands (TCommand) that a console which does not poll hands to the
 * poller, and runs the poller's side of it. PollerRelay enqueues one run of entries under a fresh
 * run id and then waits, re-reading the run, until every row is sent or failed. CommandRunner, on
 * the poller, takes queued rows one at a time: it marks each sending, sends it to its rack and
 * writes the outcome. Rows go from queued to sending to sent or failed. On PostgreSQL each change
 * notifies the run id on kNotifyChannel to wake the other side; otherwise both sides rely on timed
 * re-reads.
 */
#include "link/commandqueue.h"

#include "core/rack.h"
#include "link/armoury.h"
#include "link/failurelist.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHash>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace vask {

namespace commandqueue {

namespace {

// Transaction lock key that lets enqueue() on different consoles take MAX(CmdId)+1 one at a time,
// so ids stay unique and increase in enqueue order.
constexpr qint64 kCmdIdLock = 0x5641534B434D44; // any fixed number; the same for every console


// Local time as text, written into QueuedDT and DoneDT.
QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")); }

// Copies the query's error into `error` when one is given, and returns false so callers can return
// it in one line.
bool failed(const QSqlQuery &q, QString *error)
{
    if (error)
        *error = q.lastError().text();
    return false;
}

// Column positions follow kColumns; a query that selects kColumns must keep that order.
CommandRow rowFrom(const QSqlQuery &q)
{
    CommandRow r;
    r.cmdId = q.value(0).toLongLong();
    r.rackName = q.value(1).toString();
    r.entry = q.value(2).toString();
    r.caption = q.value(3).toString();
    r.state = q.value(4).toString();
    r.failLine = q.value(5).toString();
    return r;
}

const QString kColumns = QStringLiteral("CmdId, CtrlName, Entry, Caption, State, FailLine");


} // namespace

QString stoppedReason() { return QStringLiteral("not sent (stopped)"); }
QString noPollerReason() { return QStringLiteral("not sent (no poller is watching the racks)"); }
QString mayHaveReachedReason()
{
    return QStringLiteral("the poller stopped while sending it: it may or may not have reached the rack");
}

// All entries of a run are inserted in one transaction with one queue time. If any insert fails,
// commit is never reached. The notification is sent before commit, so on PostgreSQL the poller is
// woken only once the rows are visible.
bool enqueue(QSqlDatabase db, const QString &runId, const QList<QueuedEntry> &entries, const QString &operatorId,
             const QString &console, QString *error)
{
    WriteTransaction tx(db);
    if (!tx.isActive(error))
        return false;
    if (!lockForTransaction(db, kCmdIdLock, error))
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO TCommand (CmdId, RunId, CtrlName, Entry, Caption, Operator, Console, "
                                  "State, FailLine, QueuedDT, DoneDT) VALUES ((SELECT COALESCE(MAX(CmdId), 0) + 1 "
                                  "FROM TCommand), ?, ?, ?, ?, ?, ?, ?, '', ?, '')")))
        return failed(q, error);
    const QString queuedAt = now();
    for (const QueuedEntry &e : entries) {
        q.bindValue(0, runId);
        q.bindValue(1, e.rackName);
        q.bindValue(2, e.entry);
        q.bindValue(3, e.caption);
        q.bindValue(4, operatorId);
        q.bindValue(5, console);
        q.bindValue(6, QString(kQueued));
        q.bindValue(7, queuedAt);
        if (!q.exec())
            return failed(q, error);
    }
    if (!notify(db, runId, error))
        return false;
    return tx.commit(error);
}

// Ordered by CmdId, which follows insertion order under the lock, so row i matches entry i of the
// run as PollerRelay built it.
bool readRun(QSqlDatabase db, const QString &runId, QList<CommandRow> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM TCommand WHERE RunId = ? ORDER BY CmdId").arg(kColumns)))
        return failed(q, error);
    q.bindValue(0, runId);
    if (!q.exec())
        return failed(q, error);
    QList<CommandRow> rows;
    while (q.next())
        rows << rowFrom(q);
    *out = std::move(rows);
    return true;
}

// Fails every row of the run that is still in `state`, each with its caption and `why` as the fail
// line.
bool failRows(QSqlDatabase db, const QString &runId, QLatin1String state, const QString &why, QString *error)
{
    WriteTransaction tx(db);
    if (!tx.isActive(error))
        return false;
    QSqlQuery pick(db);
    // PostgreSQL: rows the poller is taking right now are its own; the rest are ours.
    if (!pick.prepare(QStringLiteral("SELECT CmdId, Caption FROM TCommand WHERE RunId = ? AND State = ? ORDER BY CmdId%1")
                          .arg(isPostgres(db) ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString())))
        return failed(pick, error);
    pick.bindValue(0, runId);
    pick.bindValue(1, QString(state));
    if (!pick.exec())
        return failed(pick, error);
    QList<std::pair<qint64, QString>> rows;
    while (pick.next())
        rows.append({pick.value(0).toLongLong(), pick.value(1).toString()});
    QSqlQuery set(db);
    // The State check in the WHERE clause leaves alone a row that moved on since it was picked,
    // for instance one the poller has just finished.
    if (!set.prepare(QStringLiteral("UPDATE TCommand SET State = ?, FailLine = ?, DoneDT = ? WHERE CmdId = ? AND State = ?")))
        return failed(set, error);
    const QString doneAt = now();
    for (const auto &[cmdId, caption] : std::as_const(rows)) {
        set.bindValue(0, QString(kFailed));
        set.bindValue(1, FailureList::lineFor(caption + QStringLiteral(" - ") + why));
        set.bindValue(2, doneAt);
        set.bindValue(3, cmdId);
        set.bindValue(4, QString(state));
        if (!set.exec())
            return failed(set, error);
    }
    // Notifies only when something was picked to change; with no rows the run is left quiet.
    if (!rows.isEmpty() && !notify(db, runId, error))
        return false;
    return tx.commit(error);
}

// On SQLite this does nothing and succeeds; there the waiting side finds changes by its timed
// reads.
bool notify(QSqlDatabase db, const QString &payload, QString *error)
{
    if (!isPostgres(db))
        return true;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT pg_notify('%1', ?)").arg(QLatin1String(kNotifyChannel))))
        return failed(q, error);
    q.bindValue(0, payload);
    return q.exec() || failed(q, error);
}

// Claims the lowest queued row. On PostgreSQL, SKIP LOCKED lets failRows() and other takers pass
// over a row being claimed. `found` is set only after the claim is committed, so a row reported
// here is already stored as sending.
bool takeNext(QSqlDatabase db, CommandRow *out, bool *found, QString *error)
{
    *found = false;
    WriteTransaction tx(db);
    if (!tx.isActive(error))
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (isPostgres(db)) {
        if (!q.exec(QStringLiteral("SELECT %1 FROM TCommand WHERE State = '%2' ORDER BY CmdId LIMIT 1 "
                                   "FOR UPDATE SKIP LOCKED")
                        .arg(kColumns, kQueued)))
            return failed(q, error);
    } else {
        if (!q.exec(QStringLiteral("SELECT %1 FROM TCommand WHERE State = '%2' ORDER BY CmdId LIMIT 1")
                        .arg(kColumns, kQueued)))
            return failed(q, error);
    }
    // An empty queue is a success with `found` left false.
    if (!q.next())
        return true; // nothing queued; the transaction rolls back
    CommandRow row = rowFrom(q);
    // Releases the SELECT's result set before the UPDATE on the same connection.
    q.finish();
    QSqlQuery mark(db);
    if (!mark.prepare(QStringLiteral("UPDATE TCommand SET State = ? WHERE CmdId = ?")))
        return failed(mark, error);
    mark.bindValue(0, QString(kSending));
    mark.bindValue(1, row.cmdId);
    if (!mark.exec())
        return failed(mark, error);
    if (!tx.commit(error))
        return false;
    row.state = kSending;
    *out = row;
    *found = true;
    return true;
}

// An empty failLine stores the row as sent; any other value stores it as failed with that line.
bool finish(QSqlDatabase db, qint64 cmdId, const QString &failLine, QString *error)
{
    WriteTransaction tx(db);
    if (!tx.isActive(error))
        return false;
    QSqlQuery q(db);
    // Only a row still sending: a console that gave up on a silent poller has failed it already.
    if (!q.prepare(QStringLiteral("UPDATE TCommand SET State = ?, FailLine = ?, DoneDT = ? WHERE CmdId = ? AND State = ?")))
        return failed(q, error);
    q.bindValue(0, QString(failLine.isEmpty() ? kSent : kFailed));
    q.bindValue(1, failLine);
    q.bindValue(2, now());
    q.bindValue(3, cmdId);
    q.bindValue(4, QString(kSending));
    if (!q.exec())
        return failed(q, error);
    QSqlQuery run(db);
    if (!run.prepare(QStringLiteral("SELECT RunId FROM TCommand WHERE CmdId = ?")))
        return failed(run, error);
    run.bindValue(0, cmdId);
    if (!run.exec())
        return failed(run, error);
    // The run id is looked up again so the waiting relay is woken. A row that cannot be found
    // leaves it null and sends no notification.
    const QString runId = run.next() ? run.value(0).toString() : QString();
    run.finish();
    if (!runId.isNull() && !notify(db, runId, error))
        return false;
    return tx.commit(error);
}

// Each run that still has rows in sending gets them failed with mayHaveReachedReason(), one run at
// a time; it stops at the first failure.
bool failLeftovers(QSqlDatabase db, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT RunId FROM TCommand WHERE State = '%1'").arg(kSending)))
        return failed(q, error);
    QStringList runs;
    while (q.next())
        runs << q.value(0).toString();
    for (const QString &runId : std::as_const(runs))
        if (!failRows(db, runId, kSending, mayHaveReachedReason(), error))
            return false;
    return true;
}

} // namespace commandqueue

// ---------------------------------------------------------------------------------------

PollerRelay::PollerRelay(DbConfig config, QString operatorId, QString console)
    : m_config(std::move(config)), m_operator(std::move(operatorId)), m_console(std::move(console)),
      m_alive(&PollerRelay::pollerBeats)
{
}

// Default liveness test used by relay() through m_alive.
bool PollerRelay::pollerBeats(QSqlDatabase db)
{
    std::optional<armoury::PollerBeat> beat;
    QString error;
    if (!armoury::lastBeat(db, &beat, &error))
        return true; // a read that failed says nothing of the poller; the wait has its own bound
    return armoury::isWatched(beat);
}

// Reports each entry exactly once through report.done, using the index into the flattened list of
// all jobs' entries; `reported` tracks which indexes are done. An empty list returns without
// touching the database.
void PollerRelay::relay(const QList<RackJob> &jobs, const Report &report)
{
    QList<commandqueue::QueuedEntry> entries;
    for (const RackJob &job : jobs)
        for (const SendEntry &e : job.entries)
            entries << commandqueue::QueuedEntry{descriptor::rackName(job.rack.descriptor), e.entry, e.caption};
    if (entries.isEmpty())
        return;
    QList<bool> reported(entries.size(), false);
    auto failAllLeft = [&](const QString &why) {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (!reported.at(i)) {
                reported[i] = true;
                report.done(int(i), FailureList::lineFor(entries.at(i).caption + QStringLiteral(" - ") + why));
            }
    };

    // A connection of its own, so the notifications and the wait loop below do not use the
    // caller's connection.
    OwnConnection own(m_config, QStringLiteral("vask-relay-"));
    if (!own.isOpen()) {
        failAllLeft(QStringLiteral("not sent (the database cannot be opened: %1)").arg(own.error()));
        return;
    }
    QSqlDatabase db = own.db();
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    if (!commandqueue::enqueue(db, runId, entries, m_operator, m_console, &error)) {
        failAllLeft(QStringLiteral("not sent (the command table refused it: %1)").arg(error));
        return;
    }

    const bool pg = m_config.isPostgres();
    QSqlDriver *driver = db.driver();
    // If subscribing fails, the loop falls back to the shorter 250 ms read interval.
    const bool notified = pg && driver->subscribeToNotification(QLatin1String(commandqueue::kNotifyChannel));
    QEventLoop loop;
    QObject::connect(driver, &QSqlDriver::notification, &loop, [&loop, runId](const QString &name, QSqlDriver::NotificationSource,
                                                                                const QVariant &payload) {
        // Only a notification carrying this run's id ends the wait early; other runs' traffic is
        // ignored.
        if (name == QLatin1String(commandqueue::kNotifyChannel) && payload.toString() == runId)
            loop.quit();
    });
    QTimer stopWatch;
    bool stopSeen = false;
    // Checks for a stop every 100 ms, so a stop request interrupts a long wait. After the stop has
    // been handled, the timer no longer ends the loop.
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&] {
        if (!stopSeen && report.stopRequested())
            loop.quit();
    });
    stopWatch.start(std::chrono::milliseconds(100));
    const auto readEvery = notified ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(250);
    constexpr auto kAliveEvery = std::chrono::seconds(2);
    // A run whose rows cannot be read for more than kBeatStaleSeconds, which is 10 s, is given up;
    // shorter outages are waited out.
    const auto readBound = std::chrono::seconds(armoury::kBeatStaleSeconds);

    int sendingShown = -1;
    auto lastAliveCheck = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> readFailingSince;
    for (;;) {
        QList<commandqueue::CommandRow> rows;
        if (commandqueue::readRun(db, runId, &rows, &error)) {
            readFailingSince.reset();
            // `sendingShown` makes report.sending fire once per row as the poller reaches it, even
            // though the loop re-reads the run many times.
            for (qsizetype i = 0; i < rows.size() && i < entries.size(); ++i) {
                const commandqueue::CommandRow &row = rows.at(i);
                if (row.isDone() && !reported.at(i)) {
                    reported[i] = true;
                    report.done(int(i), row.state == commandqueue::kSent ? QString() : row.failLine);
                } else if (row.state == commandqueue::kSending && sendingShown != int(i)) {
                    sendingShown = int(i);
                    report.sending(int(i));
                }
            }
            // Ends when every entry has an outcome, whether from the poller, a stop or a dead
            // poller.
            if (!reported.contains(false))
                break;
        } else if (!readFailingSince) {
            readFailingSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *readFailingSince > readBound) {
            failAllLeft(QStringLiteral("outcome not known (the command table cannot be read: %1)").arg(error));
            break;
        }
        // A stop fails only the rows still queued; a row already sending is left for the poller to
        // finish and is reported when read. This happens once, because stopSeen is then set.
        if (!stopSeen && report.stopRequested()) {
            stopSeen = true;
            commandqueue::failRows(db, runId, commandqueue::kQueued, commandqueue::stoppedReason(), &error);
            continue; // read the rows again at once
        }
        // Every 2 s the poller's beat is checked. A failed read of the beat counts as alive, so
        // this check does not give up during a database outage.
        if (std::chrono::steady_clock::now() - lastAliveCheck >= kAliveEvery) {
            lastAliveCheck = std::chrono::steady_clock::now();
            if (!m_alive(db)) {
                // Nobody will take the rows: what is queued is not sent, and what a dead
                // poller was sending may or may not have reached its rack.
                commandqueue::failRows(db, runId, commandqueue::kQueued, commandqueue::noPollerReason(), &error);
                commandqueue::failRows(db, runId, commandqueue::kSending, commandqueue::mayHaveReachedReason(),
                                       &error);
                // Re-reads at once, so the rows just failed are reported without waiting.
                continue;
            }
        }
        // The wait ends at whichever comes first: this timer, a matching notification or the stop
        // check.
        QTimer::singleShot(readEvery, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (notified)
        driver->unsubscribeFromNotification(QLatin1String(commandqueue::kNotifyChannel));
}

// ---------------------------------------------------------------------------------------

CommandRunner::CommandRunner(DbConfig config, TargetSource targets, Exchanger exchanger, QObject *parent)
    : QThread(parent), m_config(std::move(config)), m_targets(std::move(targets)), m_exchanger(std::move(exchanger))
{
    setObjectName(QStringLiteral("CommandRunner"));
}

CommandRunner::~CommandRunner() { stop(); }

// Sets the flag first so wake() and drain() see it, then ends the event loop in run(); it does not
// interrupt a send already under way.
void CommandRunner::requestStop()
{
    m_stopping = true;
    exit(0);
}

void CommandRunner::stop()
{
    requestStop();
    wait();
}

// Reports only changes, so repeated failures of the same kind are reported once and an empty
// string reports a recovery.
void CommandRunner::report(const QString &error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    if (m_onError)
        m_onError(error);
}

// Each wake drains the whole queue. Wakes come once from start-up, from the kReadEvery timer and,
// on PostgreSQL, from notifications. Notifications are queued back to the loop rather than handled
// inside the driver's signal.
void CommandRunner::run()
{
    std::optional<OwnConnection> own;
    bool leftoversDone = false;
    bool busy = false;
    QTimer every;
    std::function<void()> wake = [&] {
        // A wake that arrives while one is already running returns at once; the running drain
        // picks up any new rows anyway.
        if (m_stopping || busy)
            return;
        busy = true;
        const auto done = qScopeGuard([&busy] { busy = false; });
        // A missing or closed connection is replaced by a fresh one, and the notification
        // subscription is made again on it.
        if (!own || !own->isOpen()) {
            own.reset();
            own.emplace(m_config, QStringLiteral("vask-commands-"));
            if (!own->isOpen()) {
                report(QStringLiteral("cannot open the database: %1").arg(own->error()));
                own.reset();
                return;
            }
            QSqlDriver *driver = own->db().driver();
            if (m_config.isPostgres() &&
                driver->subscribeToNotification(QLatin1String(commandqueue::kNotifyChannel))) {
                connect(driver, &QSqlDriver::notification, &every, [&every, &wake](const QString &name) {
                    if (name == QLatin1String(commandqueue::kNotifyChannel))
                        QMetaObject::invokeMethod(&every, [&wake] { wake(); }, Qt::QueuedConnection);
                });
            }
        }
        QString error;
        // Runs once per runner, before any new row is taken. If it fails, the connection is
        // dropped and the next wake tries it again.
        if (!leftoversDone) {
            // A poller before this one may have died while sending.
            if (!commandqueue::failLeftovers(own->db(), &error)) {
                report(error);
                own.reset();
                return;
            }
            leftoversDone = true;
        }
        if (!drain(own->db()))
            own.reset(); // opened again at the next wake: a dropped connection does not heal
    };
    connect(&every, &QTimer::timeout, &every, [&wake] { wake(); });
    every.start(kReadEvery);
    wake();
    // A stop requested during the first wake skips the event loop altogether.
    if (!m_stopping)
        exec();
    every.stop();
    own.reset();
}

// Takes and sends rows until none is queued or a stop is requested. It returns false only when
// taking a row fails; a successful take clears any reported error.
bool CommandRunner::drain(QSqlDatabase db)
{
    while (!m_stopping) {
        commandqueue::CommandRow row;
        bool found = false;
        QString error;
        if (!commandqueue::takeNext(db, &row, &found, &error)) {
            report(error);
            return false;
        }
        report(QString());
        if (!found)
            return true;
        sendOne(db, row);
    }
    return true;
}

void CommandRunner::sendOne(QSqlDatabase db, const commandqueue::CommandRow &row)
{
    // Only racks whose name matches the row are collected, and only the first of them is given to
    // the run.
    QList<RackTarget> racks;
    for (const RackTarget &t : m_targets())
        if (!t.descriptor.isEmpty() && descriptor::rackName(t.descriptor) == row.rackName)
            racks << t;
    FailureList failures;
    {
        SendRun run(failures, m_exchanger);
        run.addEntry(row.entry, row.caption);
        run.setAllRacks(true); // the one rack the row names
        run.setSelfFinish(false);
        run.run(racks.mid(0, 1));
    }
    // The failure lines are joined with "; ", so no failures give an empty line, which finish()
    // stores as sent.
    const QStringList lines = failures.lines();
    QString error;
    // The outcome is written until it is stored: the entry has been sent, it is never sent again.
    for (int attempt = 0; !commandqueue::finish(db, row.cmdId, lines.join(QStringLiteral("; ")), &error); ++attempt) {
        report(error);
        // Up to 11 tries with 500 ms between them, about 5 s in all, unless a stop comes first.
        if (m_stopping || attempt >= 10)
            return; // left in sending: the next poller fails it with its line
        QThread::msleep(500);
    }
    // Counts only commands whose outcome was stored.
    ++m_done;
}

} // namespace vask
