/*
 * Runs a QTcpServer on its own thread on a free loopback port and serves one connection at a time.
 * For each connection it reads the request, records it, asks the test's Answer for a reply, writes
 * the reply and disconnects. The test thread reads the atomic port and the mutex-guarded request
 * list. Destroying the peer raises the stop flag, which the serving loop checks between its 50 ms
 * waits for a connection and between reads; the destructor then joins the thread.
 */
#pragma once

// A device on loopback that answers every connection with what the test's function
// returns for the bytes it received (one request per connection).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vask::test {

class ScriptedPeer
{
public:
    // answer(request, n): the reply to the n-th connection (from 0); empty sends nothing.
    using Answer = std::function<QByteArray(const QByteArray &request, int n)>;

    // Blocks until serve() has tried to listen, so port() and listening() are settled once this
    // returns; a failed listen leaves the port at 0 and the loop never runs. ready is captured by
    // reference, and serve() uses it only for set_value, before this wait ends.
    explicit ScriptedPeer(Answer answer, int quietMs = 100) : m_answer(std::move(answer)), m_quietMs(quietMs)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, &ready] { serve(&ready); });
        started.wait();
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool listening() const { return m_port != 0; }
    QHostAddress address() const { return QHostAddress(QHostAddress::LocalHost); }
    quint16 port() const { return m_port; }
    QList<QByteArray> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve(std::promise<void> *ready)
    {
        QTcpServer server;
        if (server.listen(QHostAddress(QHostAddress::LocalHost), 0))
            m_port = server.serverPort();
        ready->set_value();
        int n = 0;
        while (!m_stop && server.isListening()) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            if (!socket)
                continue;
            // A request is what arrives until the client falls quiet or closes.
            QByteArray request;
            while (!m_stop && socket->waitForReadyRead(m_quietMs))
                request += socket->readAll();
            // Takes anything still buffered when the read loop ends.
            request += socket->readAll();
            {
                std::lock_guard lock(m_mutex);
                // Stored before m_answer runs, so requests() already includes it while the reply
                // is being made.
                m_requests << request;
            }
            // n counts every accepted connection, including those answered with nothing.
            const QByteArray reply = m_answer(request, n++);
            if (!reply.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
                socket->write(reply);
                socket->waitForBytesWritten(1000);
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(1000);
        }
    }

    Answer m_answer;
    int m_quietMs;
    std::atomic_bool m_stop{false};
    std::atomic<quint16> m_port{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

} // namespace vask::test
