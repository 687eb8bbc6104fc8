#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include <sys/socket.h>

namespace vask {

using SteadyClock = std::chrono::steady_clock;

// Sleeps until the deadline unless a stop is requested first. False when stopped.
bool sleepUntil(std::stop_token stop, SteadyClock::time_point deadline);

// A socket address for one host and port.
struct HostAddress
{
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// The blocking name lookup; replaceable so a test can play a lookup that hangs.
using HostLookup = std::function<bool(const std::string &host, quint16 port, HostAddress *out)>;
bool systemLookup(const std::string &host, quint16 port, HostAddress *out);

// An address literal at once; a name through the lookup, given up at the deadline or on a
// stop request (the lookup itself is left to finish on its own thread).
bool resolveHost(const QString &host, quint16 port, SteadyClock::time_point deadline, std::stop_token stop,
                 HostAddress *out, const HostLookup &lookup = systemLookup);

// One TCP connection of a rack controller or reader client. Every wait ends at its
// deadline or, within a fraction of a second, at a stop request. Closed gracefully when it goes.
class TcpLink
{
public:
    explicit TcpLink(std::stop_token stop = {}) : m_stop(std::move(stop)) {}
    ~TcpLink() { close(); }
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;

    // Resolves and connects, both within the time-out.
    bool open(const QString &host, quint16 port, std::chrono::milliseconds timeout);
    bool write(const QByteArray &bytes, std::chrono::milliseconds timeout);

    // What take() is handed; it returns false once it wants no more.
    using Take = std::function<bool(const char *data, qsizetype size)>;
    // One burst of the reply: waits up to firstByte for data (without any, the reading still
    // ends only at the limit), then takes bytes while more are waiting, until take() has
    // enough or the limit, counted from the call, has passed. True when anything came.
    bool readBurst(std::chrono::milliseconds firstByte, std::chrono::milliseconds limit, const Take &take);
    // Takes what is waiting now, without waiting.
    void readWaiting(const Take &take);

    bool stopRequested() const { return m_stop.stop_requested(); }
    QString errorString() const { return m_error; }
    void close();

private:
    enum class Wait
    {
        Ready,
        TimedOut,
        Stopped,
        Failed
    };
    Wait waitFor(short events, SteadyClock::time_point deadline);
    void setError(const QString &error);

    std::stop_token m_stop;
    int m_fd = -1;
    QString m_error;
};

} // namespace vask
