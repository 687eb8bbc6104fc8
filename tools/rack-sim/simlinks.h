#pragma once

// One accepted connection of a rack: the controller side (command frames) or
// the reader side (packets). Each reply goes out as its fault plan says.

#include "racksim_p.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace racksim {

class SimLink : public QObject
{
    Q_OBJECT
public:
    SimLink(RackSim::Private *d, int rack, QTcpSocket *socket, QObject *parent);

protected:
    virtual void process() = 0;
    // Writes the reply as planned; process() runs again once it is out.
    void deliver(const ReplyPlan &plan);
    void readAvailable(QByteArray *into);

    RackSim::Private *d;
    const int m_rack;
    QTcpSocket *m_socket;
    bool m_busy = false; // a reply is still going out: later frames wait

private:
    void writeNow(const QByteArray &bytes);
    void writeBytewise(const QByteArray &rest, int pauseMs);
    void resetAfter();
    void replyDone();

    QTimer m_idle;
};

class ControllerLink : public SimLink
{
    Q_OBJECT
public:
    using SimLink::SimLink;

protected:
    void process() override;

private:
    CommandParser m_parser;
};

class ReaderLink : public SimLink
{
    Q_OBJECT
public:
    using SimLink::SimLink;

protected:
    void process() override;

private:
    ReaderParser m_parser;
};

} // namespace racksim
