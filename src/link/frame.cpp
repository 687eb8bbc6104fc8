#include "link/frame.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vask {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// poll() on one descriptor, sleeping in the kernel until the event or the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, msLeft(deadline));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

bool resolve(const QString &host, quint16 port, sockaddr_storage *addr, socklen_t *len)
{
    std::memset(addr, 0, sizeof(*addr));
    QHostAddress ip;
    if (ip.setAddress(host)) {
        if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *in = reinterpret_cast<sockaddr_in *>(addr);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(ip.toIPv4Address());
            *len = sizeof(sockaddr_in);
            return true;
        }
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = ip.toIPv6Address();
        std::memcpy(&in6->sin6_addr, v6.c, sizeof(v6.c));
        *len = sizeof(sockaddr_in6);
        return true;
    }
    if (host.trimmed().isEmpty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0 || !found)
        return false;
    std::memcpy(addr, found->ai_addr, found->ai_addrlen);
    *len = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// One connection of the controller client; closed gracefully when it goes.
class Connection
{
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const QString &host, quint16 port, int timeoutMs)
    {
        sockaddr_storage addr;
        socklen_t len = 0;
        if (!resolve(host, port, &addr, &len))
            return false;
        m_fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), len) == 0)
            return true;
        if (errno != EINPROGRESS) {
            close();
            return false;
        }
        if (!waitFor(m_fd, POLLOUT, Clock::now() + milliseconds(timeoutMs))) {
            close();
            return false;
        }
        int error = 0;
        socklen_t errLen = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &errLen) != 0 || error != 0) {
            close();
            return false;
        }
        return true;
    }

    bool write(const QByteArray &bytes, int timeoutMs)
    {
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(m_fd, POLLOUT, deadline))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Reading the reply: the bytes that arrive in one burst after the reply delay.
    QByteArray readReply(const ExchangeTiming &t)
    {
        std::this_thread::sleep_for(milliseconds(qMax(0, t.replyDelayMs)));
        const auto start = Clock::now();
        const auto limit = start + milliseconds(t.replyLimitMs);
        if (!waitFor(m_fd, POLLIN, start + milliseconds(t.dataWaitMs))) {
            // Nothing within the first wait: the reading still ends only at the limit.
            std::this_thread::sleep_until(limit);
            return {};
        }
        QByteArray raw;
        char buf[4096];
        for (;;) {
            if (Clock::now() > limit)
                break;
            const ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                raw.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && raw.isEmpty()) {
                // A wake-up without a byte: keep waiting, but not past the limit.
                if (!waitFor(m_fd, POLLIN, limit))
                    break;
                continue;
            }
            // Nothing more waiting, the peer closed, or a read error (ignored): the burst is over.
            break;
        }
        return raw;
    }

    void close()
    {
        if (m_fd < 0)
            return;
        ::shutdown(m_fd, SHUT_WR);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

namespace frame {

QByteArray buildCommand(const QByteArray &code, const QByteArray &data, int rackAddress)
{
    QByteArray f;
    f.reserve(code.size() + data.size() + 7);
    f += kStx;
    f += char(0x86);
    f += char(0x82);
    f += char(0x80 | (rackAddress & 0x0F));
    f += code;
    f += data;
    uchar c = 0xAA;
    for (const char ch : std::as_const(f))
        c ^= uchar(ch);
    f += char(c | 0x80);
    f += kEtx;
    f += '3';
    return f;
}

bool checkReply(const QByteArray &text)
{
    uchar c = 0x55;
    for (const char ch : text)
        c ^= uchar(ch);
    return (c & 0x7F) == 0;
}

bool scanReply(const QByteArray &raw, QByteArray *replyText)
{
    QByteArray text;
    for (const char ch : raw) {
        if (ch == kStx) {
            text = QByteArray(1, kStx);
        } else if (ch == kEtx) {
            if (replyText)
                *replyText = text;
            return checkReply(text);
        } else {
            text += ch;
        }
    }
    if (replyText)
        *replyText = text;
    return false;
}

qsizetype scannedLength(const QByteArray &raw)
{
    const qsizetype etx = raw.indexOf(kEtx);
    return etx < 0 ? raw.size() : etx;
}

} // namespace frame

ExchangeResult exchangeFrame(const ExchangeTiming &timing, const QByteArray &code, const QByteArray &data,
                             const QString &host, quint16 port, int rackAddress)
{
    const QByteArray command = frame::buildCommand(code, data, rackAddress);
    const int attempts = code == "M0" ? 1 : timing.attempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Connection conn;
        if (!conn.open(host, port, timing.connectTimeoutMs))
            return {};
        if (!conn.write(command, timing.connectTimeoutMs))
            return {};
        const QByteArray raw = conn.readReply(timing);
        if (raw.isEmpty())
            continue;
        // The scan pauses after every character before the ETX; that time belongs to the protocol.
        const auto scanStart = Clock::now();
        QByteArray text;
        const bool valid = frame::scanReply(raw, &text);
        std::this_thread::sleep_until(scanStart +
                                      milliseconds(qint64(timing.scanPauseMs) * frame::scannedLength(raw)));
        if (valid)
            return {true, text};
    }
    return {};
}

} // namespace vask
