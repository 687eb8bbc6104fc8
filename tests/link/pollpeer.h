#pragma once

// A rack controller on loopback that answers each connection from a script, for the
// byte-exact cases of the frame exchange and the poll; and builders of the replies a
// controller sends.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace linktest {

// The reply text (STX through checksum) with a checksum that passes the reply check.
QByteArray replyText(const QByteArray &body);
// Reply text plus ETX, as the controller puts it on the wire.
QByteArray replyFrame(const QByteArray &body);
// A poll reply: four bytes not interpreted, the count, the records, the batch number.
QByteArray pollBody(int count, const QList<QByteArray> &records, int batch);
QByteArray pollFrame(const QList<QByteArray> &records, int batch);
// yyyyMMddhhmmss, card, "0000", slot and code, as given.
QByteArray record(const char *when, const char *card, const char *slot, const char *code);

struct Step
{
    enum Kind
    {
        Reply,
        Split,
        Silent,
        Close
    };
    Kind kind = Reply;
    QByteArray bytes;
    QByteArray second; // Split: sent after pauseMs
    int pauseMs = 0;

    static Step reply(const QByteArray &bytes) { return {Reply, bytes, {}, 0}; }
    static Step split(const QByteArray &first, const QByteArray &second, int pauseMs)
    {
        return {Split, first, second, pauseMs};
    }
    static Step silent() { return {Silent, {}, {}, 0}; }
    static Step close() { return {Close, {}, {}, 0}; }
};

class PollPeer
{
public:
    PollPeer();
    ~PollPeer();
    PollPeer(const PollPeer &) = delete;
    PollPeer &operator=(const PollPeer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    bool isListening() const { return m_listen >= 0; }

    // One step per connection, in order; when none is left, the fallback answers.
    void push(const Step &step);
    void setFallback(const Step &step);

    QList<QByteArray> frames() const; // the command frames received, in order
    int connections() const { return m_connections.load(); }

private:
    void serve();
    void handle(int fd);
    Step next();

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::atomic_int m_connections{0};
    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    Step m_fallback = Step::silent();
    QList<QByteArray> m_frames;
    std::thread m_thread;
};

// A loopback port on which nothing listens.
quint16 closedPort();

} // namespace linktest
