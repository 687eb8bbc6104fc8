/*
 * Client helpers used by the tests to talk to the rack simulator over raw TCP sockets. Command
 * frames carry a XOR checksum and end at a 0x03 byte, and replies are cut out between the last
 * 0x02 and the first 0x03. Fingerprint reader packets are fixed 15-byte records with an additive
 * checksum. Connection wraps one blocking socket: send loops over partial writes and reads wait
 * per chunk with poll. exchange, poll and readerExchange open a fresh connection for a single
 * request, while ControlClient keeps one for newline-terminated text commands whose replies begin
 * with "OK ".
 */
#include "simclient.h"

#include <QJsonDocument>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simclient {

QByteArray commandFrame(const QByteArray &code, const QByteArray &data)
{
    QByteArray f;
    f.append('\x02').append('\x86').append('\x82').append('\x80').append(code).append(data);
    // The checksum is 0xAA XORed with every byte so far, with its top bit then forced on.
    quint8 c = 0xAA;
    for (char b : f)
        c ^= quint8(b);
    f.append(char(c | 0x80)).append('\x03').append('3');
    return f;
}

Reply parseReply(const QByteArray &raw)
{
    Reply r;
    r.raw = raw;
    // No 0x03 byte yet means the reply is incomplete; it is returned with complete and valid left
    // as constructed.
    const qsizetype etx = raw.indexOf('\x03');
    if (etx < 0)
        return r;
    r.complete = true;
    const QByteArray before = raw.left(etx);
    const qsizetype stx = before.lastIndexOf('\x02');
    // Starting from the last 0x02 before 0x03 skips any leading noise; the text keeps the checksum
    // byte.
    r.text = stx < 0 ? before : before.mid(stx);
    quint8 c = 0x55;
    for (char b : r.text)
        c ^= quint8(b);
    // XORing 0x55 with every byte of the text, checksum included, clears the low seven bits when
    // the checksum was built like commandFrame's but seeded with 0x55; the top bit is ignored
    // because the checksum byte has it forced on.
    r.valid = (c & 0x7F) == 0;
    return r;
}

PollReply parsePoll(const Reply &reply)
{
    PollReply p;
    p.reply = reply;
    if (!reply.valid || reply.text.size() < 6)
        return p;
    // The sixth byte is a single digit giving the number of records.
    const char n = reply.text[5];
    if (n < '0' || n > '9')
        return p;
    p.count = n - '0';
    // Records are 28 bytes from offset 6, so with a count of 2 they start at 6 and 34.
    for (int k = 0; k < p.count; ++k)
        p.records.append(reply.text.mid(6 + 28 * k, 28));
    // With no records the batch is the six bytes at offset 6; otherwise it is the six bytes before
    // the final checksum byte.
    p.batch = p.count == 0 ? reply.text.mid(6, 6) : reply.text.mid(reply.text.size() - 7, 6);
    return p;
}

Connection::Connection(const QHostAddress &address, quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address.toIPv4Address());
    // On failure the errno is kept and the descriptor is set to -1, so every later call sees a
    // closed connection.
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        m_connectErrno = errno;
        ::close(m_fd);
        m_fd = -1;
    }
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool Connection::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE, and the loop resends
        // what a partial write left over.
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return m_fd >= 0;
}

QByteArray Connection::readChunk(int timeoutMs)
{
    if (m_fd < 0 || m_closed)
        return {};
    pollfd p{m_fd, POLLIN, 0};
    // A timeout and a poll error both return empty, just as a closed peer does.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buf[4096];
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0)
        m_readErrno = errno;
    // After end of stream or an error the connection is marked closed, so later reads return at
    // once.
    if (n <= 0) {
        m_closed = true;
        return {};
    }
    return QByteArray(buf, n);
}

QByteArray Connection::readUntil(int timeoutMs, const std::function<bool(const QByteArray &)> &stop)
{
    QByteArray all;
    // The timeout applies to each chunk, not to the whole read, and a chunk that fails stops the
    // read with what has arrived so far.
    while (!stop(all)) {
        const QByteArray chunk = readChunk(timeoutMs);
        if (chunk.isEmpty())
            break;
        all += chunk;
    }
    return all;
}

QByteArray Connection::readFrame(int timeoutMs)
{
    return readUntil(timeoutMs, [](const QByteArray &b) { return b.contains('\x03'); });
}

Reply exchange(const QHostAddress &address, quint16 port, const QByteArray &code, const QByteArray &data)
{
    Connection c(address, port);
    if (!c.connected() || !c.send(commandFrame(code, data)))
        return {};
    return parseReply(c.readFrame());
}

PollReply poll(const QHostAddress &address, quint16 port, const QByteArray &ack)
{
    return parsePoll(exchange(address, port, "M0", ack));
}

QByteArray readerPacket(quint16 terminal, quint8 command, quint32 parameter, quint32 size, quint8 flag)
{
    QByteArray p;
    // Terminal 1 goes out as 0x01 0x00: the terminal, the parameter and the size are all
    // little-endian.
    p.append('\x41').append(char(terminal & 0xFF)).append(char(terminal >> 8)).append(char(command));
    for (quint32 v : {parameter, size}) {
        for (int i = 0; i < 4; ++i)
            p.append(char((v >> (8 * i)) & 0xFF));
    }
    p.append(char(flag));
    quint32 sum = 0;
    for (char b : p)
        sum += quint8(b);
    // The checksum is the low byte of the sum of the 13 bytes before it, and 0x0A ends the packet.
    p.append(char(sum & 0xFF)).append('\x0A');
    return p;
}

ReaderReply parseReaderReply(const QByteArray &raw)
{
    ReaderReply r;
    r.raw = raw;
    const qsizetype start = raw.indexOf('\x41');
    // Fewer than 15 bytes from the first 0x41 leaves the reply as constructed.
    if (start < 0 || raw.size() - start < 15)
        return r;
    const QByteArray p = raw.mid(start, 15);
    r.complete = p[14] == '\x0A';
    quint32 sum = 0;
    for (int i = 0; i < 13; ++i)
        sum += quint8(p[i]);
    r.checksumOk = quint8(sum & 0xFF) == quint8(p[13]);
    r.terminal = quint16(quint8(p[1]) | quint8(p[2]) << 8);
    r.command = quint8(p[3]);
    auto le32 = [&p](int at) {
        return quint32(quint8(p[at])) | quint32(quint8(p[at + 1])) << 8 | quint32(quint8(p[at + 2])) << 16 |
               quint32(quint8(p[at + 3])) << 24;
    };
    r.parameter = le32(4);
    r.size = le32(8);
    r.flag = quint8(p[12]);
    return r;
}

ReaderReply readerExchange(const QHostAddress &address, quint16 port, const QByteArray &bytes, int timeoutMs)
{
    Connection c(address, port);
    if (!c.connected() || !c.send(bytes))
        return {};
    // Reads until 15 bytes have come or a chunk wait fails.
    return parseReaderReply(c.readUntil(timeoutMs, [](const QByteArray &b) { return b.size() >= 15; }));
}

QString ControlClient::sendRaw(const QByteArray &bytes)
{
    m_conn.send(bytes);
    // Bytes beyond the first newline stay in m_pending for the next call, and each chunk wait is
    // capped at 5000 ms.
    while (!m_pending.contains('\n')) {
        const QByteArray chunk = m_conn.readChunk(5000);
        // An empty string means no full line arrived before the wait ran out or the connection
        // closed.
        if (chunk.isEmpty())
            return QString();
        m_pending += chunk;
    }
    const qsizetype nl = m_pending.indexOf('\n');
    const QByteArray line = m_pending.left(nl);
    m_pending.remove(0, nl + 1);
    return QString::fromUtf8(line);
}

QString ControlClient::command(const QString &line)
{
    return sendRaw(line.toUtf8() + '\n');
}

QJsonObject ControlClient::jsonObject(const QString &line)
{
    const QString reply = command(line);
    // Any reply that does not start with "OK " gives an empty object, so callers cannot tell a
    // refusal from an empty result.
    if (!reply.startsWith(QLatin1String("OK ")))
        return {};
    return QJsonDocument::fromJson(reply.mid(3).toUtf8()).object();
}

} // namespace simclient
