/*
 * Plays a rack controller on loopback from a script and builds the byte-exact replies such a
 * controller sends. The constructor binds an ephemeral port and starts one thread. That thread
 * accepts one connection at a time, reads a command frame, records it, and answers with the next
 * queued Step, or with the fallback once the queue is empty. After answering, it waits for the
 * client to close. The step queue, the fallback and the recorded frames are shared with the test
 * thread under m_mutex, while the stop flag and the connection count are atomic.
 */
#include "pollpeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linktest {

// The checksum is 0x55 XORed with every byte from STX through the body, with the high bit set. For
// an empty body: 0x55 ^ 0x02 = 0x57, giving the checksum 0xD7. The high bit keeps the checksum
// from ever equalling ETX.
QByteArray replyText(const QByteArray &body)
{
    QByteArray t(1, '\x02');
    t += body;
    uchar c = 0x55;
    for (const char ch : std::as_const(t))
        c ^= uchar(ch);
    t += char(c | 0x80);
    return t;
}

QByteArray replyFrame(const QByteArray &body)
{
    return replyText(body) + '\x03';
}

// The count is written as one character '0' + count, so only counts 0 to 9 give a digit. The batch
// is padded to six digits but never cut: a batch of 7 becomes "000007".
QByteArray pollBody(int count, const QList<QByteArray> &records, int batch)
{
    QByteArray b("0000");
    b += char('0' + count);
    for (const QByteArray &r : records)
        b += r;
    b += QByteArray::number(batch).rightJustified(6, '0');
    return b;
}

QByteArray pollFrame(const QList<QByteArray> &records, int batch)
{
    // The count comes from the list here; call pollBody directly to build a reply whose count
    // disagrees with its records.
    return replyFrame(pollBody(int(records.size()), records, batch));
}

QByteArray record(const char *when, const char *card, const char *slot, const char *code)
{
    // Plain concatenation: field lengths are not checked.
    return QByteArray(when) + card + "0000" + slot + code;
}

namespace {

sockaddr_in loopback(quint16 port)
{
    // Port 0 lets the kernel choose a free port; getsockname reads back the port it picked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // Any event counts, so a closed peer also reads as ready, and the following recv then returns
    // 0.
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

PollPeer::PollPeer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // On any failure there is no thread, the port stays 0 and isListening() is false.
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
    // The thread starts only after m_listen and m_port are set, because serve() reads m_listen.
    m_thread = std::thread([this] { serve(); });
}

PollPeer::~PollPeer()
{
    // The serve loop and handle() check the flag at least every 20 ms, so the join waits about
    // that long plus any Split pause.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // The listening socket is closed only after the join, so the thread never uses a closed
    // descriptor.
    if (m_listen >= 0)
        ::close(m_listen);
}

void PollPeer::push(const Step &step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(step);
}

void PollPeer::setFallback(const Step &step)
{
    std::lock_guard lock(m_mutex);
    m_fallback = step;
}

QList<QByteArray> PollPeer::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

Step PollPeer::next()
{
    std::lock_guard lock(m_mutex);
    // The fallback is returned by copy and never consumed, so it answers every later connection.
    if (m_steps.empty())
        return m_fallback;
    Step s = m_steps.front();
    m_steps.pop_front();
    return s;
}

void PollPeer::serve()
{
    while (!m_stop) {
        // Connections are handled one at a time; another client waits in the listen backlog until
        // handle() returns.
        if (!readable(m_listen, 20))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before handling, so connections that close early are included.
        ++m_connections;
        handle(fd);
        ::close(fd);
    }
}

void PollPeer::handle(int fd)
{
    // A command frame ends with ETX and one more byte; its checksum never reads as ETX.
    QByteArray frame;
    // If no complete frame arrives within 3 s, whatever was read, even nothing, is recorded and
    // answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        const qsizetype etx = frame.indexOf('\x03');
        if (etx >= 0 && frame.size() > etx + 1)
            break;
        if (!readable(fd, 20))
            continue;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        // A client that closes before sending a full frame records nothing and consumes no step.
        if (n <= 0)
            return;
        frame.append(buf, n);
    }
    {
        std::lock_guard lock(m_mutex);
        m_frames << frame;
    }
    // The frame is recorded before the step is taken, so frames() already lists it when the reply
    // goes out.
    const Step step = next();
    switch (step.kind) {
    case Step::Reply:
        ::send(fd, step.bytes.constData(), size_t(step.bytes.size()), MSG_NOSIGNAL);
        break;
    case Step::Split:
        ::send(fd, step.bytes.constData(), size_t(step.bytes.size()), MSG_NOSIGNAL);
        // The pause lets the client see a partial reply before the rest arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        ::send(fd, step.second.constData(), size_t(step.second.size()), MSG_NOSIGNAL);
        break;
    // A silent step holds the connection open, so the client's own read limit decides the outcome.
    case Step::Silent:
        break;
    case Step::Close:
        // Returns at once; serve() then closes the socket without replying.
        return;
    }
    // Until the console closes its side.
    const auto closeBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[64];
    while (!m_stop && std::chrono::steady_clock::now() < closeBy) {
        // Bytes the client sends after the reply are read and discarded; the wait ends when the
        // client closes, or after 10 s.
        if (readable(fd, 20) && ::recv(fd, buf, sizeof(buf), 0) <= 0)
            return;
    }
}

quint16 closedPort()
{
    // Binds to a kernel-chosen port only to learn its number, then closes the socket so that
    // nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace linktest
