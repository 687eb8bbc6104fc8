#pragma once

// Inside of RackSim: the racks' state (guarded by one mutex) and the worker that
// owns every socket on the simulator's thread.

#include "batchqueue.h"
#include "racksim.h"
#include "rackstore.h"
#include "readerstore.h"
#include "simcodec.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpServer;

namespace racksim {

class ControlChannel;

struct Rack
{
    RackConfig config; // ports become the bound ones after the first start
    RackStore store;
    BatchQueue batches;
    ReaderStore reader;
    Fault fault;
    ReaderFault readerFault;
    QHash<QByteArray, char> statusOverride; // empty code = every command
    bool burst = false;
    RackCounters counters;
    QRandomGenerator rng;
    QString lastError;
    QList<LogEntry> commandLog; // controller commands and reader packets as received
};

// A reply and the way it goes out, decided under the lock.
struct ReplyPlan
{
    QByteArray bytes;
    FaultKind fault = FaultKind::None;
    int arg = 0;
};

class SimWorker;

struct RackSim::Private
{
    explicit Private(RackSim *q, quint32 seed);

    // Runs f on the simulator's thread and waits for it.
    void onSimThread(const std::function<void()> &f);

    ReplyPlan handleCommand(int rack, const CommandFrame &frame);
    void noteRejectedFrame(int rack, const QString &error);
    ReplyPlan handleReaderPacket(int rack, const ReaderParser::Result &packet);
    void autoEvent();

    SimResult checkRack(int rack) const; // caller holds the mutex
    static void appendToLog(Rack &rack, LogEntry entry);
    QByteArray plausibleRecord(Rack &rack, const QDateTime &hostNow);
    ReplyPlan planFault(Rack &rack, QByteArray bytes);

    RackSim *q;
    quint32 seed;
    mutable QMutex mutex;
    std::vector<std::unique_ptr<Rack>> racks; // fixed once started
    bool started = false;
    QRandomGenerator autoRng;
    QHostAddress controlAddress;
    quint16 controlPort = 0;
    std::function<void()> quitHandler;

    QThread thread;
    SimWorker *worker = nullptr; // lives on thread
};

// Owns the listening sockets, the connections and the auto-event timer.
class SimWorker : public QObject
{
    Q_OBJECT
public:
    explicit SimWorker(RackSim::Private *d);

    SimResult listenController(int rack);
    SimResult listenReader(int rack);
    void closeController(int rack);
    bool controllerListening(int rack) const;
    SimResult startControl(const QHostAddress &address, quint16 port);
    void stopAll();
    void setAutoInterval(int ms);

private:
    RackConfig config(int rack) const;
    void acceptController(int rack);
    void acceptReader(int rack);
    QTcpServer *server(std::vector<QTcpServer *> &list, int rack, void (SimWorker::*accept)(int));

    RackSim::Private *d;
    std::vector<QTcpServer *> m_controllers;
    std::vector<QTcpServer *> m_readers;
    ControlChannel *m_control = nullptr;
    QTimer m_auto;
};

} // namespace racksim
