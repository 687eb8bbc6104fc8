#pragma once

// A tiny client of the simulator written from the wire rules alone: plain POSIX
// sockets and its own framing, so the tests do not lean on the code they test.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace simclient {

QByteArray commandFrame(const QByteArray &code, const QByteArray &data);

// Reply text (STX .. checksum) as the console takes it: from the last STX before
// the first ETX. valid: the 0x55 check holds.
struct Reply
{
    QByteArray raw;
    QByteArray text;
    bool complete = false; // an ETX arrived
    bool valid = false;
    char status() const { return text.size() >= 6 ? text[5] : '\0'; }
};
Reply parseReply(const QByteArray &raw);

struct PollReply
{
    Reply reply;
    int count = -1;
    QList<QByteArray> records;
    QByteArray batch;
};
PollReply parsePoll(const Reply &reply);

class Connection
{
public:
    Connection(const QHostAddress &address, quint16 port);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool connected() const { return m_fd >= 0; }
    int connectErrno() const { return m_connectErrno; }
    bool send(const QByteArray &bytes);
    // One read of whatever is waiting, after at most timeoutMs; empty on time-out or end.
    QByteArray readChunk(int timeoutMs);
    // Reads until stop(bytes so far) holds, the peer ends, or timeoutMs of silence.
    QByteArray readUntil(int timeoutMs, const std::function<bool(const QByteArray &)> &stop);
    QByteArray readFrame(int timeoutMs = 5000); // through the first ETX
    bool peerClosed() const { return m_closed; }
    int readErrno() const { return m_readErrno; }
    void close();

private:
    int m_fd = -1;
    int m_connectErrno = 0;
    int m_readErrno = 0;
    bool m_closed = false;
};

// One exchange as the console does it: connect, one frame, one reply, close.
Reply exchange(const QHostAddress &address, quint16 port, const QByteArray &code, const QByteArray &data);
PollReply poll(const QHostAddress &address, quint16 port, const QByteArray &ack);

// Reader packets.
QByteArray readerPacket(quint16 terminal, quint8 command, quint32 parameter, quint32 size, quint8 flag);
struct ReaderReply
{
    QByteArray raw;
    bool complete = false;
    bool checksumOk = false;
    quint16 terminal = 0;
    quint8 command = 0;
    quint32 parameter = 0;
    quint32 size = 0;
    quint8 flag = 0;
};
ReaderReply parseReaderReply(const QByteArray &raw);
ReaderReply readerExchange(const QHostAddress &address, quint16 port, const QByteArray &bytes,
                           int timeoutMs = 5000);

// Control channel: one line out, one line back.
class ControlClient
{
public:
    ControlClient(const QHostAddress &address, quint16 port) : m_conn(address, port) {}
    bool connected() const { return m_conn.connected(); }
    QString command(const QString &line);
    QString sendRaw(const QByteArray &bytes);    // bytes must end with a newline
    QJsonObject jsonObject(const QString &line); // command whose reply is "OK {json}"

private:
    Connection m_conn;
    QByteArray m_pending;
};

} // namespace simclient
