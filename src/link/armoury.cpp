/*
 * Elects one poller among programs sharing an armoury and publishes its liveness in the database.
 * PollerLock holds an exclusive lock: an flock on a file beside the SQLite database, or a
 * PostgreSQL session advisory lock on its own named connection. While the lock is held, each beat
 * rewrites TPoller and TRackState in one transaction. PollerElection runs a thread that loops,
 * either trying the lock every m_tryEvery or beating every kBeatEvery, and hands state changes to
 * waitForDecision and the listener. lastBeat and rackStates let any program read what the poller
 * last wrote.
 */
#include "link/armoury.h"

#include "core/dbconnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vask::armoury {

namespace {

// Any fixed numbers; the same in every program on the armoury.
constexpr qint64 kPollerLockKey = 0x5641534B504F4C4C;

// Copies the driver's error text only when the caller passed a place for it.
bool exec(QSqlQuery &q, QString *error)
{
    if (q.exec())
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

} // namespace

// Host name and process id together name a program, as stored in TPoller and in the lock's file or
// application_name.
ProgramId ProgramId::self() { return ProgramId{QHostInfo::localHostName(), QCoreApplication::applicationPid()}; }

// Both expressions give whole Unix seconds from the database's clock, so beat ages compare
// readings of one clock rather than each host's. PostgreSQL's clock_timestamp also advances within
// a transaction, unlike now().
QString nowSecondsSql(const QSqlDatabase &db)
{
    return isPostgres(db) ? QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS BIGINT)")
                          : QStringLiteral("CAST(strftime('%s', 'now') AS INTEGER)");
}

// The last column is the beat's age in seconds, now minus BeatNo; for example, BeatNo 1000 read at
// 1012 gives 12. *out is reset before reading, so a table with no row leaves it empty rather than
// stale.
bool lastBeat(QSqlDatabase db, std::optional<PollerBeat> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT Host, Pid, Started, %1 - BeatNo FROM TPoller WHERE PollerId = 1")
                       .arg(nowSecondsSql(db))) ||
        !exec(q, error))
        return false;
    out->reset();
    if (q.next())
        *out = PollerBeat{ProgramId{q.value(0).toString(), q.value(1).toLongLong()}, q.value(2).toString(),
                          q.value(3).toLongLong()};
    return true;
}

bool rackStates(QSqlDatabase db, QList<RackPollState> *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT CtrlName, Polling, Down, Failures FROM TRackState ORDER BY CtrlName")) ||
        !exec(q, error))
        return false;
    // The list is cleared only after the query ran, so a failed query leaves the caller's list as
    // it was.
    out->clear();
    while (q.next())
        *out << RackPollState{q.value(0).toString(), q.value(1).toInt() != 0, q.value(2).toInt() != 0,
                              q.value(3).toInt()};
    return true;
}

PollerLock::PollerLock(DbConfig config, ProgramId self) : m_config(std::move(config)), m_self(std::move(self))
{
    // A UUID in the name keeps this lock's connection apart from every other connection in the
    // process, so closing it touches no other user.
    m_connectionName = QStringLiteral("vask-poller-lock-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

PollerLock::~PollerLock() { release(); }

// Reuses the named connection while it is open; otherwise it removes the connection and opens it
// afresh.
bool PollerLock::openConnection(QString *error)
{
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            return true;
    }
    closeConnection();
    QSqlDatabase db = DbConnection::open(m_config, m_connectionName, false, error);
    if (!db.isOpen())
        return false;
    // Other programs find the holder of the lock by this name.
    if (isPostgres(db)) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT set_config('application_name', ?, false)"));
        q.addBindValue(QStringLiteral("vask ") + m_self.text());
        // The result is not checked, so other programs may then read a different application_name
        // for the holder.
        q.exec();
    }
    return true;
}

void PollerLock::closeConnection()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

// pg_locks shows a one-bigint advisory key with objsubid 1, classid set to its high 32 bits and
// objid to its low 32. For example, key 0x0000000100000002 shows as classid 1, objid 2. Returns
// the holder's name without its "vask " prefix, or an empty string when no holder is found or the
// query fails.
QString PollerLock::holderOnPostgres()
{
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    // A bigint key is held as two 32-bit halves.
    const quint64 key = static_cast<quint64>(kPollerLockKey);
    if (!q.exec(QStringLiteral("SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                               "WHERE l.locktype = 'advisory' AND l.granted AND l.classid = %1 AND l.objid = %2 "
                               "AND l.objsubid = 1")
                    .arg(key >> 32)
                    .arg(key & 0xFFFFFFFFu)) ||
        !q.next())
        return {};
    QString name = q.value(0).toString();
    return name.startsWith(QLatin1String("vask ")) ? name.mid(5) : name;
}

bool PollerLock::tryAcquire(QString *holder, QString *error)
{
    if (m_held)
        return true;
    if (m_config.isSqlite()) {
        const QString path = m_config.sqlitePath + QStringLiteral(".poller");
        // The descriptor stays open between tries, so only flock is repeated.
        if (m_fd < 0) {
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
            if (m_fd < 0) {
                *error = QStringLiteral("cannot open the poller lock %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
        }
        // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK; that case reads the
        // holder's name from the file, and any other errno is reported as a failure.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                *error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            QFile f(path);
            if (holder && f.open(QIODevice::ReadOnly))
                *holder = QString::fromUtf8(f.readAll()).trimmed();
            return false;
        }
        // The holder's name, for the programs that wait.
        const QByteArray me = m_self.text().toUtf8() + '\n';
        // Truncating first keeps a shorter name from leaving the tail of a longer one behind.
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, me.constData(), size_t(me.size()), 0) != me.size()) {
            // Only the name is missing; the lock itself holds.
        }
        // Beats need the database connection, so without one the flock is let go and another
        // program can take it.
        if (!openConnection(error)) {
            ::flock(m_fd, LOCK_UN);
            return false;
        }
    } else {
        if (!openConnection(error))
            return false;
        QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
        // pg_try_advisory_lock answers true or false at once. The session lock lasts until it is
        // unlocked or the connection ends, which is why it has a connection of its own.
        if (!q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(kPollerLockKey)) || !q.next()) {
            *error = q.lastError().text();
            closeConnection(); // a broken connection is opened afresh next time
            return false;
        }
        if (!q.value(0).toBool()) {
            if (holder)
                *holder = holderOnPostgres();
            return false;
        }
    }
    m_held = true;
    // Time of taking the lock, on the local clock, sent with every beat until the next
    // acquisition.
    m_started = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    return true;
}

// Replaces the one TPoller row (PollerId 1) and every TRackState row inside one transaction.
// Returns false without writing when the lock is not held.
bool PollerLock::beat(const QList<RackPollState> &racks, QString *error)
{
    if (!m_held)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    bool ok = db.isOpen();
    if (ok) {
        Transaction tx(db);
        QSqlQuery del(db);
        QSqlQuery ins(db);
        // DELETE then INSERT leaves exactly one row whether or not an earlier poller left one.
        ok = tx.isActive() && del.exec(QStringLiteral("DELETE FROM TPoller")) &&
             ins.prepare(QStringLiteral("INSERT INTO TPoller (PollerId, Host, Pid, Started, BeatNo) VALUES (1, ?, ?, ?, %1)")
                             .arg(nowSecondsSql(db)));
        if (ok) {
            ins.addBindValue(m_self.host);
            ins.addBindValue(m_self.pid);
            ins.addBindValue(m_started);
            ok = exec(ins, error);
        } else if (error) {
            *error = tx.isActive() ? del.lastError().text() + ins.lastError().text() : tx.error();
        }
        QSqlQuery clear(db);
        QSqlQuery rack(db);
        if (ok)
            ok = clear.exec(QStringLiteral("DELETE FROM TRackState")) &&
                 rack.prepare(QStringLiteral("INSERT INTO TRackState (CtrlName, Polling, Down, Failures, BeatNo) "
                                             "VALUES (?, ?, ?, ?, %1)")
                                  .arg(nowSecondsSql(db)));
        // The loop and the commit below are skipped as soon as ok turns false.
        for (int i = 0; ok && i < racks.size(); ++i) {
            const RackPollState &r = racks.at(i);
            rack.addBindValue(r.rackName);
            rack.addBindValue(r.polling ? 1 : 0);
            rack.addBindValue(r.down ? 1 : 0);
            rack.addBindValue(r.failures);
            ok = exec(rack, error);
        }
        if (ok && !tx.commit()) {
            ok = false;
            if (error)
                *error = tx.error();
        }
    } else if (error) {
        *error = QStringLiteral("the poller lock's connection is closed");
    }
    if (!ok && m_config.isPostgres()) {
        // A session that still answers still holds its lock; one that does not has lost it,
        // or soon will: give it up, so two programs never both poll, and try again.
        QSqlQuery probe(db);
        // On SQLite the lock is the file's flock, which a failed beat does not touch, so it stays
        // held.
        if (!db.isOpen() || !probe.exec(QStringLiteral("SELECT 1")))
            release();
    }
    return ok;
}

// Can run more than once, since the destructor calls it after an explicit release; once m_held is
// false, only what is still open gets closed.
void PollerLock::release()
{
    if (m_held && QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        // A poller that ends cleanly leaves no beat that looks alive for another 10 s.
        QSqlQuery gone(db);
        gone.prepare(QStringLiteral("DELETE FROM TPoller WHERE Host = ? AND Pid = ?"));
        gone.addBindValue(m_self.host);
        gone.addBindValue(m_self.pid);
        gone.exec();
        // Frees the key at once; closing the connection just after would also free it.
        if (m_config.isPostgres()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kPollerLockKey));
        }
    }
    m_held = false;
    closeConnection();
    // Unlocking and closing the file lets a waiting program's flock succeed; the file keeps the
    // last holder's name.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

PollerElection::PollerElection(DbConfig config, ConsoleRole role, ProgramId self)
    : m_config(std::move(config)), m_role(role), m_self(std::move(self))
{
}

PollerElection::~PollerElection() { stop(); }

void PollerElection::start()
{
    // A second start while the thread runs does nothing.
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void PollerElection::stop()
{
    if (!m_thread.joinable())
        return;
    // Stopping through the stop_token ends the wait in run, and join returns only after run has
    // released the lock.
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
    m_thread = {};
}

// Returns false if the state is still Starting when the timeout ends. Sharing m_decidedMutex with
// announce means a change between the check and the wait is not missed.
bool PollerElection::waitForDecision(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_decidedMutex);
    return m_decided.wait_for(guard, timeout, [this] { return m_state.load() != State::Starting; });
}

// The state is stored under the mutex that waitForDecision waits on, then waiters are woken, then
// the listener runs on the election thread outside the lock.
void PollerElection::announce(Change change)
{
    {
        std::lock_guard guard(m_decidedMutex);
        m_state.store(change.state);
    }
    m_decided.notify_all();
    if (m_listener)
        m_listener(change);
}

void PollerElection::run(std::stop_token stop)
{
    // A Viewer announces once and the thread ends without ever opening a lock connection.
    if (m_role == ConsoleRole::Viewer) {
        announce(Change{State::Viewer, {}, {}});
        return;
    }
    PollerLock lock(m_config, m_self);
    QString lastHolder;
    QString lastError;
    bool announced = false;
    while (!stop.stop_requested()) {
        if (!lock.isHeld()) {
            QString holder;
            QString error;
            if (lock.tryAcquire(&holder, &error)) {
                QString beatError;
                // The first beat runs right after the lock is taken. A failed beat on a dead
                // PostgreSQL session releases the lock, so Poller is announced only if it is still
                // held.
                lock.beat(m_racks ? m_racks() : QList<RackPollState>{}, &beatError);
                if (lock.isHeld()) {
                    announce(Change{State::Poller, m_self.text(), beatError});
                    announced = true;
                    lastHolder.clear();
                    lastError.clear();
                }
            } else if (!announced || state() != State::Standby || holder != lastHolder || error != lastError) {
                announce(Change{State::Standby, holder, error});
                announced = true;
                lastHolder = holder;
                lastError = error;
            }
        } else {
            QString error;
            // A failed beat that kept the lock (an SQL error on a live session, or any SQLite
            // failure) stays Poller and is tried again at the next beat.
            if (!lock.beat(m_racks ? m_racks() : QList<RackPollState>{}, &error) && !lock.isHeld()) {
                announce(Change{State::Standby, {}, error});
                lastError = error;
                lastHolder.clear();
                continue; // try again at once: a broken connection may open again
            }
        }
        // Waits kBeatEvery while holding the lock and m_tryEvery otherwise. The predicate is
        // always false, so only the timeout or a stop request ends the wait.
        std::unique_lock<std::mutex> guard(m_waitMutex);
        m_wake.wait_for(guard, stop, lock.isHeld() ? std::chrono::milliseconds(kBeatEvery) : m_tryEvery,
                        [] { return false; });
    }
    // Releasing here keeps the lock's database connection on the thread that opened it, as Qt
    // requires.
    lock.release();
}

QString roleText(PollerElection::State state)
{
    switch (state) {
    case PollerElection::State::Poller:
        return QStringLiteral("poller");
    case PollerElection::State::Standby:
        return QStringLiteral("standby");
    case PollerElection::State::Viewer:
        return QStringLiteral("viewer");
    case PollerElection::State::Starting:
        break;
    }
    // Starting, and any value the switch does not list, gives "starting".
    return QStringLiteral("starting");
}

} // namespace vask::armoury
