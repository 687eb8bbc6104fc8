#pragma once

// A rack controller or fingerprint reader on loopback for the command tests: each
// connection gets the reply a function gives for its request, on the peer's own
// thread, so the code under test may block on its socket meanwhile. An empty reply
// keeps the peer silent with the connection open until the client closes it.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

namespace vask::test {

class CommandPeer : public QThread
{
public:
    using Replier = std::function<QByteArray(const QByteArray &request, int connection)>;

    explicit CommandPeer(Replier replier) : m_replier(std::move(replier))
    {
        start();
        m_ready.acquire();
    }
    ~CommandPeer() override
    {
        m_stop = true;
        wait();
    }

    quint16 port() const { return m_port; }
    QHostAddress address() const { return QHostAddress(QHostAddress::LocalHost); }
    bool listening() const { return m_port != 0; }
    QList<QByteArray> requests() const
    {
        QMutexLocker l(&m_mutex);
        return m_requests;
    }

protected:
    void run() override
    {
        QTcpServer server;
        if (server.listen(address(), 0))
            m_port = server.serverPort();
        m_ready.release();
        if (!m_port)
            return;
        int connection = 0;
        while (!m_stop) {
            if (!server.waitForNewConnection(20))
                continue;
            while (QTcpSocket *sock = server.nextPendingConnection()) {
                serve(sock, connection++);
                delete sock;
            }
        }
    }

private:
    void serve(QTcpSocket *sock, int connection)
    {
        // A request is complete when the client has paused for a moment.
        QByteArray request;
        while (!m_stop && sock->state() == QAbstractSocket::ConnectedState) {
            if (sock->waitForReadyRead(request.isEmpty() ? 1000 : 30))
                request += sock->readAll();
            else if (!request.isEmpty() || sock->state() != QAbstractSocket::ConnectedState)
                break;
        }
        {
            QMutexLocker l(&m_mutex);
            m_requests << request;
        }
        const QByteArray reply = m_replier(request, connection);
        if (!reply.isEmpty()) {
            sock->write(reply);
            sock->waitForBytesWritten(1000);
        }
        while (!m_stop && sock->state() == QAbstractSocket::ConnectedState &&
               !sock->waitForDisconnected(20)) {
        }
    }

    Replier m_replier;
    std::atomic<quint16> m_port{0};
    std::atomic_bool m_stop{false};
    QSemaphore m_ready;
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
};

} // namespace vask::test
