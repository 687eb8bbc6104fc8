#include "simlinks.h"

#include <QTcpSocket>

#include <sys/socket.h>

namespace racksim {

namespace {

// A peer that sends nothing for this long is dropped, so a silent rack leaks nothing.
constexpr int kIdleMs = 60000;
// Pause between the partial reply and the reset, so the part is on its way first.
constexpr int kResetPauseMs = 20;

} // namespace

SimLink::SimLink(RackSim::Private *d, int rack, QTcpSocket *socket, QObject *parent)
    : QObject(parent), d(d), m_rack(rack), m_socket(socket)
{
    m_socket->setParent(this);
    // Every write is its own segment, so split and bytewise replies really arrive in pieces.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleMs);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        m_socket->abort();
        deleteLater();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_idle.start();
        process();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.start();
}

void SimLink::readAvailable(QByteArray *into)
{
    // The peer may have gone while a delayed reply was on its way.
    *into = m_socket->isOpen() ? m_socket->readAll() : QByteArray();
}

void SimLink::deliver(const ReplyPlan &plan)
{
    const QByteArray &bytes = plan.bytes;
    switch (plan.fault) {
    case FaultKind::None:
    case FaultKind::Refused:
    case FaultKind::BadSum:
    case FaultKind::Garbage:
        writeNow(bytes); // the plan already holds the wrong checksum or the garbage
        return;
    case FaultKind::Silent:
        return;
    case FaultKind::Split: {
        m_busy = true;
        const qsizetype half = bytes.size() / 2;
        writeNow(bytes.left(half));
        const QByteArray rest = bytes.mid(half);
        QTimer::singleShot(plan.arg, this, [this, rest] {
            writeNow(rest);
            replyDone();
        });
        return;
    }
    case FaultKind::Slow:
        m_busy = true;
        QTimer::singleShot(plan.arg, this, [this, bytes] {
            writeNow(bytes);
            replyDone();
        });
        return;
    case FaultKind::Reset:
        m_busy = true;
        writeNow(bytes.left(plan.arg));
        QTimer::singleShot(kResetPauseMs, this, &SimLink::resetAfter);
        return;
    case FaultKind::Bytewise:
        m_busy = true;
        writeBytewise(bytes, plan.arg);
        return;
    }
}

void SimLink::writeNow(const QByteArray &bytes)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(bytes);
    m_socket->flush(); // one write, one burst: the console stops reading at the first gap
}

void SimLink::writeBytewise(const QByteArray &rest, int pauseMs)
{
    if (rest.isEmpty() || m_socket->state() != QAbstractSocket::ConnectedState) {
        replyDone();
        return;
    }
    writeNow(rest.left(1));
    const QByteArray tail = rest.mid(1);
    if (tail.isEmpty()) {
        replyDone();
        return;
    }
    QTimer::singleShot(pauseMs, this, [this, tail, pauseMs] { writeBytewise(tail, pauseMs); });
}

void SimLink::resetAfter()
{
    // Linger 0 makes the close a reset (RST) instead of an orderly FIN.
    const linger lg{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    m_socket->abort();
    deleteLater();
}

void SimLink::replyDone()
{
    m_busy = false;
    process(); // frames that arrived meanwhile
}

void ControllerLink::process()
{
    while (!m_busy) {
        QByteArray bytes;
        readAvailable(&bytes);
        m_parser.feed(bytes);
        const CommandParser::Result r = m_parser.next();
        if (r.status == CommandParser::Status::NeedMore)
            return;
        if (r.status == CommandParser::Status::Rejected) {
            d->noteRejectedFrame(m_rack, r.error); // no reply, as a controller drops a corrupt frame
            continue;
        }
        deliver(d->handleCommand(m_rack, r.frame));
    }
}

void ReaderLink::process()
{
    while (!m_busy) {
        QByteArray bytes;
        readAvailable(&bytes);
        m_parser.feed(bytes);
        const ReaderParser::Result r = m_parser.next();
        if (r.status == ReaderParser::Status::NeedMore)
            return;
        deliver(d->handleReaderPacket(m_rack, r));
    }
}

} // namespace racksim
