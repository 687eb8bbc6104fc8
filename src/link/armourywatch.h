#pragma once

// What a console reads of the armoury it shares with others, on a thread of its own: the
// journal rows another program stored (while it does not poll itself), acknowledgements
// answered on other consoles, and the poller's heartbeat.

#include "core/dbconnection.h"
#include "link/armoury.h"
#include "link/journalsink.h"

#include <QSqlDatabase>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

namespace vask {

class ArmouryWatch : public QThread
{
    Q_OBJECT
public:
    // PostgreSQL tells the other consoles of a new acknowledgement on this channel.
    static constexpr const char *kAckChannel = "vask_acks";
    static constexpr auto kReadEvery = std::chrono::seconds(1);

    struct Ack
    {
        qint64 ackId = 0;
        qint64 upToSeq = 0; // the alarms of journal rows up to this TransSeq are answered
        QString console;    // "HOST:PID" of the console that answered
        QString operatorId;
    };
    struct Hooks
    {
        // The rack index of a rack name (-1 when this console does not serve it); any thread.
        std::function<int(const QString &rackName)> rackIndex;
        // Rows another program stored, in TransSeq order, as the poller's window gets them.
        IPollHost *host = nullptr;
        // An acknowledgement answered on any console, this one included, after start.
        std::function<void(const Ack &ack)> acknowledged;
        // Every 2 s: the poller's last beat (nullopt: never) and the racks' poll states.
        std::function<void(const std::optional<armoury::PollerBeat> &beat,
                           const QList<armoury::RackPollState> &racks)>
            beat;
        // A read failed (empty: reading works again).
        std::function<void(const QString &error)> failed;
    };

    ArmouryWatch(DbConfig config, Hooks hooks, QObject *parent = nullptr);
    ~ArmouryWatch() override; // stop()

    // Rows are handed to the host only while following. Following starts after the last
    // row stored at that moment (nothing old is replayed); stopping reads up to the last
    // row stored first, so a take-over shows every row once.
    void setFollowing(bool on);
    bool isFollowing() const { return m_following.load(); }
    // The highest TransSeq this console has seen: read here, or stored by its own polls.
    qint64 lastSeq() const { return m_lastSeq.load(); }
    void noteStored(qint64 seq);

    // Writes an acknowledgement (and wakes the others). Any thread, own connection.
    static bool writeAck(QSqlDatabase db, qint64 upToSeq, const QString &console, const QString &operatorId,
                         QString *error);

    void stop();

protected:
    void run() override;

private:
    void wake();
    void readAll();
    bool readRows(QString *error);
    bool readAcks(QString *error);

    DbConfig m_config;
    Hooks m_hooks;
    std::atomic_bool m_following{false};
    std::atomic_bool m_drain{false};   // following ends after one more read
    std::atomic_bool m_restart{false}; // following was switched on
    std::atomic<qint64> m_lastSeq{0};
    std::mutex m_contextMutex;
    QObject *m_context = nullptr; // lives on the watch's thread while it runs
    // The watch thread's own.
    QSqlDatabase m_db;
    qint64 m_lastAck = -1; // -1: not read yet
    QString m_lastError;
    std::chrono::steady_clock::time_point m_lastBeatRead{};
};

} // namespace vask
