/*
 * Provides non-blocking TCP client connections in which every wait ends at a deadline and checks a
 * stop token at least every 50 ms. Host resolution accepts an address literal directly. Otherwise
 * it hands the blocking lookup to a detached thread and waits on a shared PendingLookup that
 * outlives the caller if the caller gives up. A TcpLink opens by resolving, creating a
 * non-blocking socket and finishing connect through waitFor; write, readBurst and readWaiting then
 * move bytes, with waitFor's poll loop as their only way of waiting. Errors are kept as text and
 * become "stopped" once a stop was requested.
 */
#include "link/tcplink.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vask {

namespace {

using std::chrono::milliseconds;

// The longest a socket wait goes without looking at the stop token.
constexpr int kStopSliceMs = 50;
// Name lookups that were given up but still run; past this many, a lookup fails at once
// rather than piling up threads behind a dead name server.
constexpr int kMaxPendingLookups = 32;
// Counts lookup threads still running, whether or not a caller still waits for them; each thread
// decrements it when its lookup returns.
std::atomic_int g_pendingLookups{0};

// Milliseconds to hand to poll: the time left rounded up and capped at kStopSliceMs so the loop
// can recheck the stop token, or zero once the deadline has passed. For example, 130.2 ms left
// gives 50, 0.4 ms gives 1, and a passed deadline gives 0, so poll returns at once.
int msUntil(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? int(qMin<qint64>(left, kStopSliceMs)) : 0;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Builds a socket address for an IP literal without any lookup; returns false, leaving *out
// untouched, when host is not an address. Any literal that is not IPv4 is written as IPv6.
bool literalAddress(const QString &host, quint16 port, HostAddress *out)
{
    QHostAddress ip;
    if (!ip.setAddress(host))
        return false;
    *out = {};
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out->addr);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ip.toIPv4Address());
        out->len = sizeof(sockaddr_in);
        return true;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out->addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR v6 = ip.toIPv6Address();
    std::memcpy(&in6->sin6_addr, v6.c, sizeof(v6.c));
    out->len = sizeof(sockaddr_in6);
    return true;
}

// Shared through a shared_ptr by the waiting caller and the lookup thread, so a thread whose
// caller has given up still writes into live memory.
struct PendingLookup
{
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    bool ok = false;
    HostAddress address;
};

} // namespace

// Nothing ever notifies this private condition variable and its predicate is always false, so only
// the deadline or a stop request ends the wait.
bool sleepUntil(std::stop_token stop, SteadyClock::time_point deadline)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

bool systemLookup(const std::string &host, quint16 port, HostAddress *out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return false;
    // Only the first result of getaddrinfo is used, and one longer than sockaddr_storage is
    // refused rather than copied.
    const bool fits = found->ai_addrlen <= sizeof(out->addr);
    if (fits) {
        std::memcpy(&out->addr, found->ai_addr, found->ai_addrlen);
        out->len = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return fits;
}

bool resolveHost(const QString &host, quint16 port, SteadyClock::time_point deadline, std::stop_token stop,
                 HostAddress *out, const HostLookup &lookup)
{
    if (literalAddress(host, port, out))
        return true;
    // A name is trimmed before the lookup; an empty name or an empty lookup function fails without
    // starting a thread.
    const std::string name = host.trimmed().toStdString();
    if (name.empty() || !lookup)
        return false;
    // The system lookup has no deadline of its own, so it runs on a thread of its own;
    // one that is given up finishes there and drops its result.
    if (g_pendingLookups.fetch_add(1) >= kMaxPendingLookups) {
        --g_pendingLookups;
        return false;
    }
    auto pending = std::make_shared<PendingLookup>();
    try {
        // The thread captures copies of the name, port, lookup and shared state, so it touches
        // nothing on the caller's stack.
        std::thread([pending, name, port, lookup] {
            HostAddress found;
            const bool ok = lookup(name, port, &found);
            {
                std::lock_guard lock(pending->mutex);
                pending->ok = ok;
                pending->address = found;
                pending->finished = true;
            }
            pending->done.notify_all();
            --g_pendingLookups;
        }).detach();
    } catch (const std::system_error &) {
        --g_pendingLookups;
        return false;
    }
    std::unique_lock lock(pending->mutex);
    // With a stop token, wait_until returns the predicate's value, so it is false on a timeout or
    // stop before the lookup finished; any later result stays with the thread.
    if (!pending->done.wait_until(lock, stop, deadline, [&pending] { return pending->finished; }))
        return false;
    if (!pending->ok)
        return false;
    *out = pending->address;
    return true;
}

// Polls in slices of at most 50 ms and checks the stop token before each one. An interrupted poll,
// or an empty slice before the deadline, simply loops. Failed leaves poll's errno for the caller.
TcpLink::Wait TcpLink::waitFor(short events, SteadyClock::time_point deadline)
{
    for (;;) {
        if (m_stop.stop_requested())
            return Wait::Stopped;
        pollfd p{m_fd, events, 0};
        const int rc = ::poll(&p, 1, msUntil(deadline));
        if (rc > 0)
            return Wait::Ready;
        if (rc < 0 && errno != EINTR)
            return Wait::Failed;
        if (rc == 0 && SteadyClock::now() >= deadline)
            return Wait::TimedOut;
    }
}

void TcpLink::setError(const QString &error)
{
    // Once a stop is requested, every error is reported as "stopped", whatever the cause.
    m_error = m_stop.stop_requested() ? QStringLiteral("stopped") : error;
}

// Closing first lets a link be reopened. Resolution and connect share one deadline, so the timeout
// covers both together.
bool TcpLink::open(const QString &host, quint16 port, milliseconds timeout)
{
    close();
    m_error.clear();
    if (m_stop.stop_requested()) {
        setError({});
        return false;
    }
    const auto deadline = SteadyClock::now() + timeout;
    HostAddress address;
    if (!resolveHost(host, port, deadline, m_stop, &address)) {
        setError(QStringLiteral("host name not resolved"));
        return false;
    }
    // A non-blocking socket makes connect return EINPROGRESS, so the wait for it goes through
    // waitFor and stays stoppable.
    m_fd = ::socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        setError(systemError(errno));
        return false;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address.addr), address.len) == 0)
        return true;
    if (errno != EINPROGRESS) {
        setError(systemError(errno));
        close();
        return false;
    }
    const Wait w = waitFor(POLLOUT, deadline);
    if (w != Wait::Ready) {
        setError(w == Wait::TimedOut ? QStringLiteral("connection timed out") : systemError(errno));
        close();
        return false;
    }
    // A writable socket does not show that the connect succeeded; SO_ERROR holds the outcome.
    int error = 0;
    socklen_t errLen = sizeof(error);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &errLen) != 0 || error != 0) {
        setError(systemError(error ? error : errno));
        close();
        return false;
    }
    return true;
}

// Sends until every byte has gone, with one deadline counted from the call across all partial
// sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A closed link returns
// false without setting an error; an empty array on an open link returns true.
bool TcpLink::write(const QByteArray &bytes, milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait w = waitFor(POLLOUT, deadline);
            if (w != Wait::Ready) {
                setError(w == Wait::TimedOut ? QStringLiteral("writing timed out") : systemError(errno));
                return false;
            }
        } else {
            setError(systemError(errno));
            return false;
        }
    }
    return m_fd >= 0;
}

bool TcpLink::readBurst(milliseconds firstByte, milliseconds limit, const Take &take)
{
    if (m_fd < 0)
        return false;
    // Both waits count from this moment. For example, with firstByte 200 ms and limit 1000 ms: if
    // nothing arrives by 200 ms, the call sleeps until 1000 ms and returns false; a byte at 150 ms
    // starts reading until 1000 ms or until take() refuses.
    const auto start = SteadyClock::now();
    const auto end = start + limit;
    const Wait first = waitFor(POLLIN, start + firstByte);
    if (first != Wait::Ready) {
        // Nothing within the first wait: the reading still ends only at the limit.
        if (first == Wait::TimedOut)
            sleepUntil(m_stop, end);
        return false;
    }
    bool any = false;
    char buf[4096];
    for (;;) {
        if (m_stop.stop_requested() || SteadyClock::now() > end)
            break;
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            any = true;
            if (!take(buf, n))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Once data has arrived, an empty socket ends the burst at once rather than waiting until
        // the limit.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !any) {
            // A wake-up without a byte: keep waiting, but not past the limit.
            if (waitFor(POLLIN, end) != Wait::Ready)
                break;
            continue;
        }
        // Nothing more waiting, the peer closed, or a read error (ignored): the burst is over.
        break;
    }
    return any;
}

// Ends at the first empty read, peer close, read error, stop request or refusal by take().
void TcpLink::readWaiting(const Take &take)
{
    char buf[4096];
    while (m_fd >= 0 && !m_stop.stop_requested()) {
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !take(buf, n))
            return;
    }
}

void TcpLink::close()
{
    if (m_fd < 0)
        return;
    // Bytes left unread (what a peer sent after the ETX) would turn the close into a reset;
    // what is already here is dropped first, within a bound, without waiting for more.
    char buf[4096];
    // Drops at most 16 reads of 4096 bytes, so the close never waits on a peer that keeps sending.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::shutdown(m_fd, SHUT_WR);
    ::close(m_fd);
    // Setting -1 makes a second close do nothing, and makes write and readBurst fail afterwards.
    m_fd = -1;
}

} // namespace vask
