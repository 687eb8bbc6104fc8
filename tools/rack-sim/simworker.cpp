/*
 * Owns the simulator's listening sockets: one controller server and one reader server per rack,
 * kept in vectors indexed by rack number and created on first use, plus the control channel and
 * the auto-event timer. Each accepted socket becomes a ControllerLink or ReaderLink parented to
 * the worker, which lets stopAll find and delete the links. Rack configuration is read, and bound
 * ports are written back, under d->mutex, since that state lives in the shared private object.
 */
#include "controlchannel.h"
#include "racksim_p.h"
#include "simlinks.h"

#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

QString endpointText(const QHostAddress &address, quint16 port)
{
    return u"%1:%2"_s.arg(address.toString()).arg(port);
}

} // namespace

SimWorker::SimWorker(RackSim::Private *d) : d(d), m_auto(this) // a child, so it moves to the thread too
{
    // Each timeout runs autoEvent, at the interval given to setAutoInterval.
    connect(&m_auto, &QTimer::timeout, this, [this] { this->d->autoEvent(); });
}

// Grows the list with null slots, so racks need not be opened in order: rack 3 on an empty list
// resizes it to 4, leaving slots 0 to 2 null. The server is created and connected only once, with
// the rack number bound into the accept call, and later calls return the same server.
QTcpServer *SimWorker::server(std::vector<QTcpServer *> &list, int rack, void (SimWorker::*accept)(int))
{
    if (list.size() <= size_t(rack))
        list.resize(rack + 1, nullptr);
    if (!list[rack]) {
        list[rack] = new QTcpServer(this);
        connect(list[rack], &QTcpServer::newConnection, this,
                [this, rack, accept] { (this->*accept)(rack); });
    }
    return list[rack];
}

RackConfig SimWorker::config(int rack) const
{
    QMutexLocker lock(&d->mutex);
    // The rack must already exist in d->racks, because no bounds check is made here.
    return d->racks[rack]->config;
}

SimResult SimWorker::listenController(int rack)
{
    QTcpServer *s = server(m_controllers, rack, &SimWorker::acceptController);
    // A server that is already listening counts as success and is not rebound.
    if (s->isListening())
        return {};
    const RackConfig config = this->config(rack);
    if (!s->listen(config.address, config.controllerPort)) {
        return SimResult::failure(u"cannot listen on %1 (controller of rack %2): %3"_s
                                      .arg(endpointText(config.address, config.controllerPort))
                                      .arg(rack)
                                      .arg(s->errorString()));
    }
    {
        QMutexLocker lock(&d->mutex);
        // Writing back serverPort also replaces a configured port 0 with the port the system
        // chose.
        d->racks[rack]->config.controllerPort = s->serverPort(); // a reopened rack keeps its port
    }
    return {};
}

SimResult SimWorker::listenReader(int rack)
{
    QTcpServer *s = server(m_readers, rack, &SimWorker::acceptReader);
    if (s->isListening())
        return {};
    const RackConfig config = this->config(rack);
    if (!s->listen(config.address, config.readerPort)) {
        return SimResult::failure(u"cannot listen on %1 (reader of rack %2): %3"_s
                                      .arg(endpointText(config.address, config.readerPort))
                                      .arg(rack)
                                      .arg(s->errorString()));
    }
    {
        QMutexLocker lock(&d->mutex);
        d->racks[rack]->config.readerPort = s->serverPort();
    }
    return {};
}

void SimWorker::closeController(int rack)
{
    // QTcpServer::close stops accepting new connections but leaves links already accepted
    // connected.
    if (size_t(rack) < m_controllers.size() && m_controllers[rack])
        m_controllers[rack]->close();
}

bool SimWorker::controllerListening(int rack) const
{
    return size_t(rack) < m_controllers.size() && m_controllers[rack] && m_controllers[rack]->isListening();
}

void SimWorker::acceptController(int rack)
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_controllers[rack]->nextPendingConnection())
        new ControllerLink(d, rack, socket, this);
}

void SimWorker::acceptReader(int rack)
{
    while (QTcpSocket *socket = m_readers[rack]->nextPendingConnection())
        new ReaderLink(d, rack, socket, this);
}

SimResult SimWorker::startControl(const QHostAddress &address, quint16 port)
{
    if (!m_control)
        m_control = new ControlChannel(d->q, this);
    if (!m_control->listen(address, port)) {
        return SimResult::failure(u"cannot listen on %1 (control channel): %2"_s.arg(
            endpointText(address, port), m_control->errorString()));
    }
    QMutexLocker lock(&d->mutex);
    d->controlAddress = address;
    d->controlPort = m_control->port();
    return {};
}

void SimWorker::stopAll()
{
    m_auto.stop();
    for (QTcpServer *s : m_controllers) {
        if (s)
            s->close();
    }
    for (QTcpServer *s : m_readers) {
        if (s)
            s->close();
    }
    if (m_control)
        m_control->close();
    // Deleting a link also deletes its socket, which is the link's child.
    const QList<SimLink *> links = findChildren<SimLink *>(Qt::FindDirectChildrenOnly);
    for (SimLink *link : links)
        delete link;
}

void SimWorker::setAutoInterval(int ms)
{
    // An interval of zero or less stops automatic events.
    if (ms > 0)
        m_auto.start(ms);
    else
        m_auto.stop();
}

} // namespace racksim
