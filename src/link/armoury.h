#pragma once

// Several programs on one armoury (one database): the poller lock that lets one of them
// poll, its heartbeat, and what the others read of it.

#include "core/dbconnection.h"
#include "core/systemsettings.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vask::armoury {

// A program as the other consoles name it: "HOST:PID".
struct ProgramId
{
    QString host;
    qint64 pid = 0;

    QString text() const { return host + QLatin1Char(':') + QString::number(pid); }
    static ProgramId self();
};

// The poller's last beat, as a viewer reads it.
struct PollerBeat
{
    ProgramId who;
    QString started;         // "yyyy/MM/dd hh:mm:ss", the poller's local time
    qint64 ageSeconds = 0;   // by the database's clock
};

// A rack's poll state as the poller left it at its last beat.
struct RackPollState
{
    QString rackName;
    bool polling = false;
    bool down = true;
    int failures = 0;
};

inline constexpr auto kTryEvery = std::chrono::seconds(2);
inline constexpr auto kBeatEvery = std::chrono::seconds(2);
// A beat older than this: nobody is watching the racks.
inline constexpr qint64 kBeatStaleSeconds = 10;

// A poller watches the racks: it beat within kBeatStaleSeconds.
inline bool isWatched(const std::optional<PollerBeat> &beat) { return beat && beat->ageSeconds <= kBeatStaleSeconds; }

// What a program that does not poll shows of a rack, from the poller's last beat.
enum class RackWatch { NotWatched, NotPolled, Down, Polling };
inline RackWatch rackWatch(const RackPollState &s, bool watched)
{
    if (!watched)
        return RackWatch::NotWatched;
    if (!s.polling)
        return RackWatch::NotPolled;
    return s.down ? RackWatch::Down : RackWatch::Polling;
}

// "Now" in whole seconds since 1970 by the database's clock, as an SQL expression.
QString nowSecondsSql(const QSqlDatabase &db);

// The last beat; nullopt when no poller ever beat. False on a database error.
bool lastBeat(QSqlDatabase db, std::optional<PollerBeat> *out, QString *error);
bool rackStates(QSqlDatabase db, QList<RackPollState> *out, QString *error);

// The armoury's poller lock. PostgreSQL: a session advisory lock on a connection of its
// own; SQLite: an exclusive lock on a file beside the database (one machine). The system
// drops either when the process dies or its connection breaks. Use it on one thread.
class PollerLock
{
public:
    PollerLock(DbConfig config, ProgramId self);
    ~PollerLock(); // releases
    PollerLock(const PollerLock &) = delete;
    PollerLock &operator=(const PollerLock &) = delete;

    // True when this program now holds the lock (or held it already). False when another
    // program holds it (`holder` names it where it can be told) or on an error (`error`).
    bool tryAcquire(QString *holder, QString *error);
    bool isHeld() const { return m_held; }
    // Writes the heartbeat and the racks' poll states through the lock's own connection.
    // False when that failed; the lock counts as lost then (a broken connection has
    // dropped it) and is released.
    bool beat(const QList<RackPollState> &racks, QString *error);
    void release();

private:
    bool openConnection(QString *error);
    void closeConnection();
    QString holderOnPostgres();

    DbConfig m_config;
    ProgramId m_self;
    QString m_connectionName;
    QString m_started;
    int m_fd = -1; // SQLite: the lock file
    bool m_held = false;
};

// Runs the election on a thread of its own: tries the lock every 2 s while not holding it
// (unless the role is viewer) and beats every 2 s while holding it. The listener hears of
// every change of state, on that thread.
class PollerElection
{
public:
    enum class State
    {
        Starting,
        Poller,  // this program holds the lock: it polls
        Standby, // another program holds it: follow the journal, try again
        Viewer,  // the role says never to poll
    };
    struct Change
    {
        State state = State::Starting;
        QString holder; // Standby: "HOST:PID" of the poller when known
        QString error;  // a failure on the way, for the log or the status bar
    };
    using Listener = std::function<void(const Change &change)>;
    using RackStateSource = std::function<QList<RackPollState>()>;

    PollerElection(DbConfig config, ConsoleRole role, ProgramId self = ProgramId::self());
    ~PollerElection(); // stop()
    PollerElection(const PollerElection &) = delete;
    PollerElection &operator=(const PollerElection &) = delete;

    // Set before start().
    void setListener(Listener listener) { m_listener = std::move(listener); }
    void setRackStateSource(RackStateSource source) { m_racks = std::move(source); }
    void setTryEvery(std::chrono::milliseconds every) { m_tryEvery = every; }

    void start();
    // Ends the thread and releases the lock; no listener call after it returns.
    void stop();
    State state() const { return m_state.load(); }
    // Waits until the first try has a result (the state is no longer Starting); false
    // when it has none within `timeout`.
    bool waitForDecision(std::chrono::milliseconds timeout);
    ConsoleRole role() const { return m_role; }
    const ProgramId &self() const { return m_self; }

private:
    void run(std::stop_token stop);
    void announce(Change change);

    DbConfig m_config;
    ConsoleRole m_role;
    ProgramId m_self;
    Listener m_listener;
    RackStateSource m_racks;
    std::chrono::milliseconds m_tryEvery{kTryEvery};
    std::atomic<State> m_state{State::Starting};
    std::mutex m_waitMutex;
    std::condition_variable_any m_wake;
    std::mutex m_decidedMutex;
    std::condition_variable m_decided;
    std::jthread m_thread;
};

QString roleText(PollerElection::State state); // "poller", "standby", "viewer", "starting"

} // namespace vask::armoury
