#pragma once

// Rack controller and fingerprint reader simulator, usable in-process.
//
// Every socket lives on the simulator's own thread, so a test may block on its
// own sockets while the simulator answers. All members are thread-safe.
// Racks are numbered 0.. in the order they were added; slots are 0-based.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace racksim {

class ControlChannel;

inline constexpr int kMaxRacks = 16;
inline constexpr int kSlotsPerRack = 24;

struct SimResult
{
    bool ok = true;
    QString error;

    static SimResult failure(const QString &error) { return {false, error}; }
    explicit operator bool() const { return ok; }
};

struct RackConfig
{
    QHostAddress address;       // default: 127.0.0.(11 + rack)
    quint16 controllerPort = 0; // 0 = ephemeral
    quint16 readerPort = 0;
};

struct RackEndpoint
{
    QHostAddress address;
    quint16 controllerPort = 0;
    quint16 readerPort = 0;
};

// How a rack's controller answers. arg is the kind's number, -1 for its default:
//   split    pause in ms between the two halves (300)
//   garbage  number of random bytes before the STX (1..16 at random)
//   slow     delay in ms before the reply (2000)
//   reset    bytes written before the connection is reset (half the reply)
//   bytewise pause in ms between single-byte writes (20)
// probability: the share of replies that get the fault (refused ignores it).
enum class FaultKind
{
    None,
    Silent,
    Refused,
    BadSum,
    Split,
    Garbage,
    Slow,
    Reset,
    Bytewise
};
struct Fault
{
    FaultKind kind = FaultKind::None;
    int arg = -1;
    double probability = 1.0;
};

enum class ReaderFaultKind
{
    None,
    Fail,
    BadSum,
    Silent
};
struct ReaderFault
{
    ReaderFaultKind kind = ReaderFaultKind::None;
    quint8 flag = 0x62; // reply flag of Fail
};

struct RackCounters
{
    qint64 recordsQueued = 0;
    qint64 recordsSent = 0; // in every reply put on the wire, repeats and faulted replies included
    qint64 recordsAcknowledged = 0;
    qint64 polls = 0;
    qint64 commands = 0;       // frames other than polls
    qint64 rejectedFrames = 0; // bad checksum or malformed: never answered
    qint64 readerPackets = 0;
};

enum class CardAction
{
    Take,
    Return
};
struct CardOutcome
{
    bool ok = false; // false: bad rack, card or slot (see error); no decision made
    QString error;
    quint8 code = 0; // 0x30 allowed (then 0x53/0x54 follows), 0x32 unknown card, 0x4A refused
    QString reason;
};

// One thing a rack was sent, controller command (polls left out) or reader packet, kept in
// the order of arrival so a test can check the order of a whole download on one rack.
struct LogEntry
{
    enum class Link
    {
        Controller,
        Reader
    };
    Link link = Link::Controller;
    // Controller: the command's two characters. Reader: install, delete, bypass, clear, or
    // the command byte as 0x.. for any other.
    QString code;
    QString data;           // controller: the command's data
    int terminal = 0;       // reader: the packet's terminal id
    int user = 0;           // reader: the user id (0 for clear)
    int templateNumber = 0; // reader install that was kept: its place on the reader, 1 or 2
    // Controller: the status character of the reply. Reader: the reply flag, two hex digits.
    QString reply;

    QJsonObject toJson() const;
    // "ZS 006S", "reader delete 123", "reader install 123 template 1", "reader clear".
    QString text() const;
};

class RackSim
{
public:
    explicit RackSim(quint32 seed = 1);
    ~RackSim();
    RackSim(const RackSim &) = delete;
    RackSim &operator=(const RackSim &) = delete;

    // Set-up, before start(). Returns the rack number, or -1 (16 racks, or already started).
    int addRack();
    int addRack(const RackConfig &config);
    int rackCount() const;

    SimResult start(); // binds every rack; the error names the address that could not be bound
    SimResult startControl(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                           quint16 port = 0);
    void stop();

    RackEndpoint endpoint(int rack) const;
    QHostAddress controlAddress() const;
    quint16 controlPort() const;
    QJsonObject endpointsJson() const; // {"control":{host,port},"racks":[{rack,host,ctrlPort,readerPort}]}

    // Records. An invalid `when` means the rack's clock now; card is six characters.
    SimResult inject(int rack, const QDateTime &when, const QString &card, int slot, quint8 code);
    SimResult injectRecord(int rack, const QByteArray &record); // 28 printable characters, sent as they are
    SimResult setBurst(int rack, bool on);
    SimResult setNextBatchNumber(int rack, int number); // 1..999998
    void setAutoEvents(int intervalMs);                 // 0 = off

    SimResult setFault(int rack, const Fault &fault);
    SimResult setReaderFault(int rack, const ReaderFault &fault);
    // Status character of command replies, for all codes (code empty) or one code;
    // status 0 removes the override. A command is only carried out when the
    // status it is answered with means success.
    SimResult setStatusOverride(int rack, char status, const QByteArray &code = {});

    CardOutcome cardAction(int rack, const QString &card, int slot, CardAction action);

    RackCounters counters(int rack) const;
    QList<QByteArray> acknowledgedRecords(int rack) const; // in acknowledgement order
    QJsonObject dump(int rack) const;                      // everything the rack holds
    QList<LogEntry> commandLog(int rack) const;            // the latest 1000 things it was sent, oldest first
    QDateTime rackClock(int rack) const;

    // Called on the simulator's thread when the control channel gets "quit".
    void setQuitHandler(std::function<void()> handler);

    struct Private;

private:
    friend class ControlChannel;
    std::unique_ptr<Private> d;
};

} // namespace racksim
