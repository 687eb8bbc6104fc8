/*
 * Simulates rack controllers and their fingerprint readers behind the RackSim API, keeping every
 * rack's state in Private under a single mutex. Socket work runs on the simulator's thread:
 * onSimThread hands calls to the worker there and blocks until they finish. Incoming controller
 * frames and reader packets reach handleCommand and handleReaderPacket, which update the rack's
 * store, batch queue, counters and log, then return a ReplyPlan with any configured fault applied.
 * Records join a rack's batch queue through inject, cardAction, system events from commands, auto
 * events and burst fill, and polls drain them. Racks must be added before start(), which marks the
 * simulator started so addRack refuses afterwards.
 */
#include "racksim.h"

#include "racksim_p.h"
#include "simnames.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// Upper bound on each rack's commandLog; appendToLog drops the oldest entry once it is exceeded.
constexpr int kCommandLogSize = 1000;
// Card field written into records that come from system events and from the 0x50 and 0x51 codes.
const QString kSystemCard = u"FFFFFF"_s;

// Accepts exactly kRecordLength bytes, each of them printable ASCII (0x20..0x7E).
bool isRecordText(const QByteArray &record)
{
    if (record.size() != kRecordLength)
        return false;
    for (char c : record) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- log

QJsonObject LogEntry::toJson() const
{
    // Controller entries hold the reply under "status", and reader entries hold it under "flag".
    if (link == Link::Controller)
        return QJsonObject{{u"link"_s, u"controller"_s}, {u"code"_s, code}, {u"data"_s, data}, {u"status"_s, reply}};
    QJsonObject out{{u"link"_s, u"reader"_s},
                    {u"code"_s, code},
                    {u"terminal"_s, terminal},
                    {u"user"_s, user},
                    {u"flag"_s, reply}};
    // Left out while zero, which is every entry except a kept reader install.
    if (templateNumber)
        out.insert(u"template"_s, templateNumber);
    return out;
}

QString LogEntry::text() const
{
    // Code "ZS" with data "006S" gives "ZS 006S".
    if (link == Link::Controller)
        return code + u' ' + data;
    QString out = u"reader "_s + code;
    // A clear carries no user, so no number is added.
    if (code != u"clear")
        out += u' ' + QString::number(user);
    if (templateNumber)
        out += u" template "_s + QString::number(templateNumber);
    return out;
}

// ---------------------------------------------------------------- private

RackSim::Private::Private(RackSim *q, quint32 seed) : q(q), seed(seed), autoRng(seed) {}

// From the simulator's thread f runs inline, since a blocking queued call to the same thread would
// deadlock. From any other thread the caller waits until the worker has run f, so lambdas that
// capture locals by reference stay valid.
void RackSim::Private::onSimThread(const std::function<void()> &f)
{
    if (QThread::currentThread() == &thread)
        f();
    else
        QMetaObject::invokeMethod(worker, f, Qt::BlockingQueuedConnection);
}

// The caller must already hold the mutex.
void RackSim::Private::appendToLog(Rack &rack, LogEntry entry)
{
    rack.commandLog.append(std::move(entry));
    if (rack.commandLog.size() > kCommandLogSize)
        rack.commandLog.removeFirst();
}

// The caller holds the mutex. With 3 racks, rack 5 gives "no rack 5 (racks 0..2)".
SimResult RackSim::Private::checkRack(int rack) const
{
    if (rack < 0 || size_t(rack) >= racks.size())
        return SimResult::failure(u"no rack %1 (racks 0..%2)"_s.arg(rack).arg(int(racks.size()) - 1));
    return {};
}

// Every choice comes from the rack's own rng, so one seed and one sequence of calls always give
// the same records.
QByteArray RackSim::Private::plausibleRecord(Rack &rack, const QDateTime &hostNow)
{
    static constexpr quint8 kCodes[] = {0x30, 0x53, 0x54, 0x50, 0x51, 0x32, 0x4A};
    const quint8 code = kCodes[rack.rng.bounded(int(std::size(kCodes)))];
    const QStringList cards = rack.store.knownCards();
    QString card;
    // Codes 0x50 and 0x51 use the system card. Code 0x32, and any code on a rack with no known
    // cards, gets a random zero-padded six-digit number: 42 becomes "000042".
    if (code == 0x50 || code == 0x51)
        card = kSystemCard;
    else if (code != 0x32 && !cards.isEmpty())
        card = cards[rack.rng.bounded(int(cards.size()))];
    else
        card = u"%1"_s.arg(rack.rng.bounded(1000000), 6, 10, QChar(u'0'));
    // Slots 0 to 9 exist on racks of both kinds.
    return formatRecord(rack.store.clock(hostNow), card, rack.rng.bounded(10), code);
}

// None and Refused return the bytes unchanged, since Refused is applied by not listening at all.
// Below probability 1.0 one double is drawn: at 0.25 the fault applies when the draw is under
// 0.25. At 1.0 nothing is drawn and the rng stream does not move.
ReplyPlan RackSim::Private::planFault(Rack &rack, QByteArray bytes)
{
    ReplyPlan plan{std::move(bytes)};
    const Fault &f = rack.fault;
    if (f.kind == FaultKind::None || f.kind == FaultKind::Refused)
        return plan;
    if (f.probability < 1.0 && rack.rng.generateDouble() >= f.probability)
        return plan;
    plan.fault = f.kind;
    switch (f.kind) {
    case FaultKind::BadSum:
        // Flips the lowest bit of the byte before the last one.
        plan.bytes[plan.bytes.size() - 2] = char(plan.bytes[plan.bytes.size() - 2] ^ 0x01);
        break;
    case FaultKind::Garbage: {
        // A positive arg gives the exact count; 0 or -1 draws 1..16.
        const int n = f.arg > 0 ? f.arg : 1 + rack.rng.bounded(16);
        QByteArray garbage;
        for (int i = 0; i < n; ++i) {
            char c = char(rack.rng.bounded(256));
            garbage.append(c == kEtx ? char(0x04) : c); // an ETX would end the console's scan early
        }
        plan.bytes.prepend(garbage);
        break;
    }
    case FaultKind::Split:
        // An arg of 0 is kept and means no pause; only a negative arg takes the default.
        plan.arg = f.arg >= 0 ? f.arg : 300;
        break;
    case FaultKind::Slow:
        plan.arg = f.arg >= 0 ? f.arg : 2000;
        break;
    case FaultKind::Reset:
        // Clamped so that at least one byte is written and at least one is held back: a 30-byte
        // reply with arg -1 resets after 15, and arg 100 gives 29.
        plan.arg = int(qBound(qsizetype(1), f.arg > 0 ? qsizetype(f.arg) : plan.bytes.size() / 2,
                              plan.bytes.size() - 1));
        break;
    case FaultKind::Bytewise:
        plan.arg = f.arg >= 0 ? f.arg : 20;
        break;
    case FaultKind::None:
    case FaultKind::Refused:
    case FaultKind::Silent:
        break;
    }
    return plan;
}

// Runs with the mutex held for the whole frame. Polls (M0) drain the batch queue; every other code
// goes to the store.
ReplyPlan RackSim::Private::handleCommand(int rackIndex, const CommandFrame &frame)
{
    QMutexLocker lock(&mutex);
    Rack &rack = *racks[rackIndex];
    const QDateTime now = QDateTime::currentDateTime();

    if (frame.code == "M0") {
        ++rack.counters.polls;
        // An acknowledge number that is not six digits acknowledges nothing.
        bool isNumber = frame.data.size() == 6 && std::all_of(frame.data.begin(), frame.data.end(),
                                                              [](char c) { return c >= '0' && c <= '9'; });
        const int ack = isNumber ? frame.data.toInt() : -1;
        std::function<QByteArray()> fill;
        // The fill lambda captures locals by reference, so it is valid only during this poll call.
        if (rack.burst)
            fill = [&] { return plausibleRecord(rack, now); };
        const BatchQueue::Reply reply = rack.batches.poll(ack, fill);
        rack.counters.recordsQueued = rack.batches.queuedTotal();
        rack.counters.recordsAcknowledged = rack.batches.acknowledged().size();

        // Payload is the record count in decimal, then the records, then the six-digit batch
        // number: 2 records in batch 17 give "2", both records and "000017".
        QByteArray payload = QByteArray::number(reply.records.size());
        for (const QByteArray &r : reply.records)
            payload += r;
        payload += QByteArray::number(reply.number).rightJustified(6, '0');
        ReplyPlan plan = planFault(rack, encodeReply(frame.address, frame.code, payload));
        // A silent reply puts nothing on the wire, so it is not counted; other faulted replies
        // are.
        if (plan.fault != FaultKind::Silent)
            rack.counters.recordsSent += reply.records.size();
        return plan;
    }

    ++rack.counters.commands;
    // A per-code override wins, then the empty-code override for all codes, and 0 means no
    // override.
    const char override = rack.statusOverride.value(frame.code, rack.statusOverride.value(QByteArray(), 0));
    char status = override;
    // An override that is not a success status for this code answers without touching the store.
    if (!override || RackStore::isSuccessStatus(frame.code, override)) {
        const RackStore::Applied applied = rack.store.apply(frame.code, frame.data, now);
        if (applied.ok) {
            for (const SystemEvent &e : applied.events)
                rack.batches.enqueue(formatRecord(rack.store.clock(now), kSystemCard, e.slot, e.code));
            rack.counters.recordsQueued = rack.batches.queuedTotal();
            if (!override)
                status = RackStore::successStatus(frame.code);
        } else {
            rack.lastError = applied.error;
            status = kFailedStatus; // a refused command fails whatever the override says
        }
    }
    LogEntry entry;
    entry.code = QString::fromLatin1(frame.code);
    entry.data = QString::fromLatin1(frame.data);
    // The log keeps the status that was actually sent.
    entry.reply = QString(QChar::fromLatin1(status));
    appendToLog(rack, std::move(entry));
    return planFault(rack, encodeReply(frame.address, frame.code, QByteArray(1, status)));
}

// Only counts the frame and records the error; nothing is logged or answered.
void RackSim::Private::noteRejectedFrame(int rackIndex, const QString &error)
{
    QMutexLocker lock(&mutex);
    Rack &rack = *racks[rackIndex];
    ++rack.counters.rejectedFrames;
    rack.lastError = u"frame rejected: "_s + error;
}

ReplyPlan RackSim::Private::handleReaderPacket(int rackIndex, const ReaderParser::Result &in)
{
    QMutexLocker lock(&mutex);
    Rack &rack = *racks[rackIndex];
    ++rack.counters.readerPackets;

    // Stays rejected when the packet could not be parsed and no Fail fault is set.
    quint8 flag = kReaderRejected;
    QString error = in.error;
    if (rack.readerFault.kind == ReaderFaultKind::Fail)
        flag = rack.readerFault.flag; // a failing reader keeps nothing
    else if (in.status == ReaderParser::Status::Packet)
        flag = rack.reader.apply(in.packet, in.data, &error);
    if (!error.isEmpty())
        rack.lastError = u"reader packet rejected: "_s + error;
    // A packet that could not be cut out of the stream is no step of anyone's; it only counts.
    if (in.status == ReaderParser::Status::Packet) {
        LogEntry entry;
        entry.link = LogEntry::Link::Reader;
        entry.code = readerCommandName(in.packet.command);
        entry.terminal = in.packet.terminal;
        entry.user = int(in.packet.parameter);
        // The template number is recorded only for an install the reader kept.
        if (in.packet.command == kReaderInstall && flag == kReaderOk)
            entry.templateNumber = rack.reader.templateCount(entry.user);
        // Flag 0x62 becomes "62".
        entry.reply = u"%1"_s.arg(uint(flag), 2, 16, QChar(u'0'));
        appendToLog(rack, std::move(entry));
    }

    ReaderPacket reply = in.packet;
    // The reply echoes the request's header with size 0 and the decided flag.
    reply.size = 0;
    reply.flag = flag;
    ReplyPlan plan{encodeReaderPacket(reply)};
    // Adds one to byte 13 of the encoded reply, wrapping as a char.
    if (rack.readerFault.kind == ReaderFaultKind::BadSum)
        plan.bytes[13] = char(plan.bytes[13] + 1);
    else if (rack.readerFault.kind == ReaderFaultKind::Silent)
        plan.fault = FaultKind::Silent;
    return plan;
}

void RackSim::Private::autoEvent()
{
    QMutexLocker lock(&mutex);
    if (racks.empty())
        return;
    // autoRng is separate from the per-rack rngs, so choosing a rack does not shift any rack's own
    // draws.
    Rack &rack = *racks[autoRng.bounded(int(racks.size()))];
    rack.batches.enqueue(plausibleRecord(rack, QDateTime::currentDateTime()));
    rack.counters.recordsQueued = rack.batches.queuedTotal();
}

// ---------------------------------------------------------------- public

RackSim::RackSim(quint32 seed) : d(std::make_unique<Private>(this, seed))
{
    // The worker lives on the simulator's thread and is deleted by deleteLater when that thread
    // finishes.
    d->worker = new SimWorker(d.get());
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.setObjectName(QStringLiteral("rack-sim"));
    d->thread.start();
}

RackSim::~RackSim()
{
    // Sockets are closed on the thread first; then the thread is quit and joined, which lets the
    // worker's deleteLater run.
    stop();
    d->thread.quit();
    d->thread.wait();
}

int RackSim::addRack()
{
    return addRack(RackConfig{});
}

int RackSim::addRack(const RackConfig &config)
{
    QMutexLocker lock(&d->mutex);
    if (d->started || d->racks.size() >= size_t(kMaxRacks))
        return -1;
    const int index = int(d->racks.size());
    auto rack = std::make_unique<Rack>();
    rack->config = config;
    if (rack->config.address.isNull())
        rack->config.address = QHostAddress(quint32(0x7F00000B + index)); // 127.0.0.(11 + rack)
    // Each rack draws from its own stream, so one rack's traffic does not shift another's faults.
    rack->rng.seed(d->seed ^ (0x9E3779B9u * quint32(index + 1)));
    d->racks.push_back(std::move(rack));
    return index;
}

int RackSim::rackCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->racks.size());
}

// Refusal flags are copied under the lock and binding runs without it. Refused racks skip the
// controller listener but still get a reader listener. The first failure stops the loop, stopAll
// closes whatever opened, and started stays false.
SimResult RackSim::start()
{
    SimResult result;
    d->onSimThread([&] {
        QMutexLocker lock(&d->mutex);
        if (d->racks.empty()) {
            result = SimResult::failure(u"no racks to start"_s);
            return;
        }
        std::vector<bool> refused;
        for (const auto &rack : d->racks)
            refused.push_back(rack->fault.kind == FaultKind::Refused);
        lock.unlock();

        for (size_t i = 0; i < refused.size() && result.ok; ++i) {
            if (!refused[i])
                result = d->worker->listenController(int(i));
            if (result.ok)
                result = d->worker->listenReader(int(i));
        }
        if (!result.ok) {
            d->worker->stopAll();
            return;
        }
        lock.relock();
        d->started = true;
    });
    return result;
}

SimResult RackSim::startControl(const QHostAddress &address, quint16 port)
{
    SimResult result;
    d->onSimThread([&] { result = d->worker->startControl(address, port); });
    return result;
}

void RackSim::stop()
{
    d->onSimThread([&] { d->worker->stopAll(); });
}

RackEndpoint RackSim::endpoint(int rack) const
{
    QMutexLocker lock(&d->mutex);
    // An unknown rack gives a null address and zero ports.
    if (!d->checkRack(rack))
        return {};
    const RackConfig &c = d->racks[rack]->config;
    return {c.address, c.controllerPort, c.readerPort};
}

QHostAddress RackSim::controlAddress() const
{
    QMutexLocker lock(&d->mutex);
    return d->controlAddress;
}

quint16 RackSim::controlPort() const
{
    QMutexLocker lock(&d->mutex);
    return d->controlPort;
}

QJsonObject RackSim::endpointsJson() const
{
    QMutexLocker lock(&d->mutex);
    QJsonArray racks;
    for (size_t i = 0; i < d->racks.size(); ++i) {
        const RackConfig &c = d->racks[i]->config;
        racks.append(QJsonObject{{u"rack"_s, int(i)},
                                 {u"host"_s, c.address.toString()},
                                 {u"ctrlPort"_s, c.controllerPort},
                                 {u"readerPort"_s, c.readerPort}});
    }
    QJsonObject out{{u"racks"_s, racks}};
    // Left out while the control port is 0, that is, before startControl has set it.
    if (d->controlPort)
        out.insert(u"control"_s,
                   QJsonObject{{u"host"_s, d->controlAddress.toString()}, {u"port"_s, d->controlPort}});
    return out;
}

// Slots are checked against 0..255, the range of two hex digits, not kSlotsPerRack. The lock is
// released before injectRecord, because QMutex is not recursive and injectRecord locks it again.
SimResult RackSim::inject(int rack, const QDateTime &when, const QString &card, int slot, quint8 code)
{
    if (card.size() != 6)
        return SimResult::failure(u"card \"%1\" is not six characters"_s.arg(card));
    if (slot < 0 || slot > 0xFF)
        return SimResult::failure(u"slot %1 does not fit two hex digits"_s.arg(slot));
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    const QDateTime at = when.isValid() ? when : d->racks[rack]->store.clock(QDateTime::currentDateTime());
    lock.unlock();
    return injectRecord(rack, formatRecord(at, card, slot, code));
}

SimResult RackSim::injectRecord(int rack, const QByteArray &record)
{
    if (!isRecordText(record))
        return SimResult::failure(
            u"a record is 28 printable characters, not \"%1\""_s.arg(QString::fromLatin1(record)));
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    Rack &r = *d->racks[rack];
    r.batches.enqueue(record);
    r.counters.recordsQueued = r.batches.queuedTotal();
    return {};
}

SimResult RackSim::setBurst(int rack, bool on)
{
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    d->racks[rack]->burst = on;
    return {};
}

SimResult RackSim::setNextBatchNumber(int rack, int number)
{
    // Checked before the lock is taken; the range comes from kLastBatchNumber.
    if (number < 1 || number > kLastBatchNumber)
        return SimResult::failure(u"batch number %1 out of range 1..%2"_s.arg(number).arg(kLastBatchNumber));
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    d->racks[rack]->batches.setNextNumber(number);
    return {};
}

void RackSim::setAutoEvents(int intervalMs)
{
    d->onSimThread([&] { d->worker->setAutoInterval(intervalMs); });
}

SimResult RackSim::setFault(int rack, const Fault &fault)
{
    // Runs on the simulator's thread because it may open or close a listener. Before start() it
    // only stores the fault.
    if (fault.probability < 0.0 || fault.probability > 1.0)
        return SimResult::failure(u"probability %1 is not within 0..1"_s.arg(fault.probability));
    SimResult result;
    d->onSimThread([&] {
        QMutexLocker lock(&d->mutex);
        result = d->checkRack(rack);
        if (!result)
            return;
        d->racks[rack]->fault = fault;
        const bool started = d->started;
        lock.unlock();
        if (!started)
            return;
        // Refused means nobody listens; any other kind listens again on the same port.
        if (fault.kind == FaultKind::Refused)
            d->worker->closeController(rack);
        else if (!d->worker->controllerListening(rack))
            result = d->worker->listenController(rack);
    });
    return result;
}

SimResult RackSim::setReaderFault(int rack, const ReaderFault &fault)
{
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    d->racks[rack]->readerFault = fault;
    return {};
}

SimResult RackSim::setStatusOverride(int rack, char status, const QByteArray &code)
{
    // Status 0 removes the override, and an empty code means all codes.
    if (status && (status < 0x20 || status > 0x7E))
        return SimResult::failure(u"status must be one printable character"_s);
    if (!code.isEmpty() && code.size() != 2)
        return SimResult::failure(
            u"command code \"%1\" is not two characters"_s.arg(QString::fromLatin1(code)));
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r)
        return r;
    if (status)
        d->racks[rack]->statusOverride.insert(code, status);
    else
        d->racks[rack]->statusOverride.remove(code);
    return {};
}

// The decision record is always queued. Only an allowed card (0x30) is followed by a take or
// return record on the same clock: taking from slot 3 queues 0x30, then 0x53.
CardOutcome RackSim::cardAction(int rack, const QString &card, int slot, CardAction action)
{
    CardOutcome out;
    if (slot < 0 || slot >= kSlotsPerRack) {
        out.error = u"slot %1 out of range 0..%2"_s.arg(slot).arg(kSlotsPerRack - 1);
        return out;
    }
    if (card.size() != 6) {
        out.error = u"card \"%1\" is not six characters"_s.arg(card);
        return out;
    }
    QMutexLocker lock(&d->mutex);
    if (SimResult r = d->checkRack(rack); !r) {
        out.error = r.error;
        return out;
    }
    Rack &r = *d->racks[rack];
    const QDateTime clock = r.store.clock(QDateTime::currentDateTime());
    const CardDecision decision = r.store.decide(card, slot, clock);
    r.batches.enqueue(formatRecord(clock, card, slot, decision.code));
    if (decision.code == 0x30) {
        const bool take = action == CardAction::Take;
        r.store.takeOrReturn(slot, take);
        r.batches.enqueue(formatRecord(clock, card, slot, take ? 0x53 : 0x54));
    }
    r.counters.recordsQueued = r.batches.queuedTotal();
    out.ok = true;
    out.code = decision.code;
    out.reason = decision.reason;
    return out;
}

RackCounters RackSim::counters(int rack) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->checkRack(rack))
        return {};
    return d->racks[rack]->counters;
}

QList<QByteArray> RackSim::acknowledgedRecords(int rack) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->checkRack(rack))
        return {};
    return d->racks[rack]->batches.acknowledged();
}

QJsonObject RackSim::dump(int rack) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->checkRack(rack))
        return {};
    const Rack &r = *d->racks[rack];
    // Reader keys are merged into the top level, so a later insert of the same name overwrites
    // them.
    QJsonObject out = r.store.dump(QDateTime::currentDateTime());
    out.insert(u"rack"_s, rack);
    const QJsonObject reader = r.reader.dump();
    for (auto it = reader.begin(); it != reader.end(); ++it)
        out.insert(it.key(), it.value());
    out.insert(u"batches"_s, r.batches.dump());
    out.insert(u"burst"_s, r.burst);
    out.insert(u"fault"_s, faultJson(r.fault));
    out.insert(u"readerFault"_s, readerFaultJson(r.readerFault));
    QJsonObject overrides;
    for (auto it = r.statusOverride.cbegin(); it != r.statusOverride.cend(); ++it)
        overrides.insert(it.key().isEmpty() ? u"*"_s : QString::fromLatin1(it.key()),
                         QString(QChar::fromLatin1(*it)));
    out.insert(u"statusOverrides"_s, overrides);
    out.insert(u"counters"_s, countersJson(r.counters));
    out.insert(u"lastError"_s, r.lastError);
    QJsonArray log;
    for (const LogEntry &e : r.commandLog)
        log.append(e.toJson());
    out.insert(u"commands"_s, log);
    return out;
}

QList<LogEntry> RackSim::commandLog(int rack) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->checkRack(rack))
        return {};
    return d->racks[rack]->commandLog;
}

QDateTime RackSim::rackClock(int rack) const
{
    QMutexLocker lock(&d->mutex);
    if (!d->checkRack(rack))
        return {};
    return d->racks[rack]->store.clock(QDateTime::currentDateTime());
}

void RackSim::setQuitHandler(std::function<void()> handler)
{
    // Stored under the mutex because the simulator's thread reads it when "quit" arrives.
    QMutexLocker lock(&d->mutex);
    d->quitHandler = std::move(handler);
}

} // namespace racksim
