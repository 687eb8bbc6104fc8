/*
 * Serves a line-based TCP control channel for the rack simulator. accept makes each client socket
 * read complete lines. execute splits a line into words, checks the argument count against the
 * kCommands table and dispatches to the matching handler. Each handler validates its words before
 * calling into RackSim and returns one reply line: "OK", "OK <text>" or "ERR <reason>", with
 * structured data as compact JSON. Every rack argument passes through rackArg, and overlong input
 * is thrown away per socket up to its next newline.
 */
#include "controlchannel.h"

#include "racksim.h"
#include "racksim_p.h"
#include "rackstore.h"
#include "simnames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// Longest accepted line in bytes, counting its newline. It is also the buffered size at which a
// line still lacking a newline gets discarded.
constexpr qsizetype kMaxLine = 4096;
// Upper bound for millisecond arguments (a fault's ARG and auto): 600000 ms is ten minutes.
constexpr int kMaxArgMs = 600000;

QString ok(const QString &text = {})
{
    return text.isEmpty() ? u"OK"_s : u"OK "_s + text;
}

QString err(const QString &reason)
{
    return u"ERR "_s + reason;
}

QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString json(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// A decimal number within [min, max], digits only (no sign, no blanks).
std::optional<int> number(const QString &text, int min, int max)
{
    // Nine digits at most keeps the value below 1,000,000,000, so toInt cannot overflow int.
    // Rejecting non-digits also rules out signs and blanks.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int n = text.toInt();
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

std::optional<int> hexNumber(const QString &text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    bool good = false;
    const int n = text.toInt(&good, 16);
    // toInt would accept a leading sign, so "+F" or "-1" are refused here by hand.
    if (!good || text.startsWith(u'+') || text.startsWith(u'-'))
        return std::nullopt;
    return n;
}

bool isCardText(const QString &card)
{
    // Exactly six characters, each a digit or an A-Z/a-z letter; callers upper-case the card
    // afterwards.
    if (card.size() != 6)
        return false;
    for (QChar c : card) {
        if (!(c.isDigit() || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

QString result(const SimResult &r, const QString &okText = {})
{
    // SimResult tests true on success; on failure its error text becomes the ERR reason.
    return r ? ok(okText) : err(r.error);
}

} // namespace

// Commands, their arguments and the number of them.
const ControlChannel::Command ControlChannel::kCommands[] = {
    {u"inject", u"RACK yyyyMMddhhmmss|now CARD SLOTHEX CODEHEX", 5, 5, &ControlChannel::inject},
    {u"injectraw", u"RACK RECORD28", 2, 2, &ControlChannel::injectRaw},
    {u"burst", u"RACK on|off", 2, 2, &ControlChannel::burst},
    {u"fault", u"RACK KIND [ARG] [PROB]", 2, 4, &ControlChannel::fault},
    {u"readerfault", u"RACK none|fail|badsum|silent [FLAGHEX]", 2, 3, &ControlChannel::readerFault},
    {u"status", u"RACK CHAR|auto [CODE]", 2, 3, &ControlChannel::status},
    {u"card", u"RACK CARD take|return SLOT", 4, 4, &ControlChannel::card},
    {u"counters", u"RACK", 1, 1, &ControlChannel::counters},
    {u"acked", u"RACK", 1, 1, &ControlChannel::acked},
    {u"dump", u"RACK", 1, 1, &ControlChannel::dump},
    {u"clock", u"RACK", 1, 1, &ControlChannel::clock},
    {u"batchno", u"RACK NUMBER", 2, 2, &ControlChannel::batchNumber},
    {u"racks", u"", 0, 0, &ControlChannel::racks},
    {u"auto", u"MS", 1, 1, &ControlChannel::autoEvents},
    {u"help", u"", 0, 0, &ControlChannel::help},
    {u"quit", u"", 0, 0, &ControlChannel::quit},
};

ControlChannel::ControlChannel(RackSim *sim, QObject *parent)
    : QObject(parent), m_sim(sim), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ControlChannel::accept);
}

bool ControlChannel::listen(const QHostAddress &address, quint16 port)
{
    // Calling listen again while already listening succeeds without rebinding, keeping the first
    // address and port.
    return m_server->isListening() || m_server->listen(address, port);
}

quint16 ControlChannel::port() const
{
    return m_server->serverPort();
}

QString ControlChannel::errorString() const
{
    return m_server->errorString();
}

void ControlChannel::close()
{
    m_server->close();
    // Accepted sockets are parented to this channel, so findChildren reaches every connected
    // client; abort drops each one at once.
    const QList<QTcpSocket *> clients = findChildren<QTcpSocket *>();
    for (QTcpSocket *c : clients)
        c->abort();
}

void ControlChannel::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // A line that outgrew the limit is skipped up to its newline.
        auto skipping = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, skipping] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                // This line is the tail of input already answered with an error when its first
                // part was discarded, so it gets no second reply.
                if (*skipping) {
                    *skipping = false;
                    continue;
                }
                // A line that arrives complete but too long is answered with the error instead of
                // being run; the size includes the newline.
                const QString reply = line.size() > kMaxLine
                                          ? err(u"line longer than %1 bytes"_s.arg(kMaxLine))
                                          : execute(QString::fromUtf8(line));
                socket->write((reply + u'\n').toUtf8());
                socket->flush();
            }
            // More than kMaxLine bytes are buffered with no full line. The bytes are dropped and
            // the rest of that line, up to its newline, will be skipped. The error goes out only
            // on the first discard, so one endless line yields one reply.
            if (socket->bytesAvailable() > kMaxLine) {
                socket->readAll();
                if (!*skipping)
                    socket->write((err(u"line longer than %1 bytes"_s.arg(kMaxLine)) + u'\n').toUtf8());
                *skipping = true;
            }
        });
        // The socket deletes itself after disconnecting, once control returns to the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

QString ControlChannel::execute(const QString &line)
{
    // simplified() folds runs of whitespace, including the trailing newline or CR, into single
    // spaces, so no word holds a blank.
    const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return err(u"empty command"_s);
    // Command names match case-insensitively; arguments keep their case for the handlers.
    const QString name = words.first().toLower();
    for (const Command &c : kCommands) {
        if (c.name != name)
            continue;
        const QStringList args = words.mid(1);
        // For example, "inject 0 now" has 2 arguments against a minimum of 5 and gets "ERR usage:
        // inject RACK yyyyMMddhhmmss|now CARD SLOTHEX CODEHEX". trimmed drops the trailing space
        // for commands with an empty usage.
        if (args.size() < c.minArgs || args.size() > c.maxArgs)
            return err(u"usage: %1 %2"_s.arg(c.name, c.usage).trimmed());
        return (this->*c.run)(args);
    }
    // The unknown name is echoed as typed, cut to 40 characters.
    return err(u"unknown command \"%1\" (try help)"_s.arg(words.first().left(40)));
}

// Every rack argument goes through here, so an unknown rack reads the same everywhere.
static std::optional<int> rackArg(RackSim *sim, const QString &text, QString *error)
{
    // The fixed bound kMaxRacks-1 is checked first, then the live rackCount. Both failures give
    // the same message, listing 0..rackCount-1.
    const std::optional<int> rack = number(text, 0, kMaxRacks - 1);
    if (!rack || *rack >= sim->rackCount()) {
        *error = err(u"no rack \"%1\" (racks 0..%2)"_s.arg(text.left(20)).arg(sim->rackCount() - 1));
        return std::nullopt;
    }
    return rack;
}

QString ControlChannel::inject(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    QDateTime when; // invalid: the rack's clock
    if (args[1].compare(u"now"_s, Qt::CaseInsensitive) != 0) {
        when = QDateTime::fromString(args[1], u"yyyyMMddHHmmss"_s);
        // Besides a valid parse, the text must be exactly 14 characters with an all-digit date
        // part.
        if (args[1].size() != 14 || !number(args[1].left(8), 0, 99999999) || !when.isValid())
            return err(u"time \"%1\" is not yyyyMMddhhmmss or now"_s.arg(args[1].left(20)));
    }
    if (!isCardText(args[2]))
        return err(u"card \"%1\" is not six letters or digits"_s.arg(args[2].left(20)));
    // The slot takes one or two hex digits (0..FF), while the code must be exactly two, so "7" is
    // refused and "07" accepted.
    const auto slot = hexNumber(args[3], 2);
    if (!slot)
        return err(u"slot \"%1\" is not one or two hex digits"_s.arg(args[3].left(20)));
    const auto code = hexNumber(args[4], 2);
    if (!code || args[4].size() != 2)
        return err(u"code \"%1\" is not two hex digits"_s.arg(args[4].left(20)));
    return result(m_sim->inject(*rack, when, args[2].toUpper(), *slot, quint8(*code)));
}

QString ControlChannel::injectRaw(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    return result(m_sim->injectRecord(*rack, args[1].toLatin1()));
}

QString ControlChannel::burst(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    const QString mode = args[1].toLower();
    if (mode != u"on"_s && mode != u"off"_s)
        return err(u"burst takes on or off, not \"%1\""_s.arg(args[1].left(20)));
    return result(m_sim->setBurst(*rack, mode == u"on"_s));
}

QString ControlChannel::fault(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    const auto kind = faultKindFromName(args[1]);
    if (!kind)
        return err(
            u"fault \"%1\" is not none, silent, refused, badsum, split, garbage, slow, reset or bytewise"_s
                .arg(args[1].left(20)));
    Fault f;
    f.kind = *kind;
    QStringList rest = args.mid(2);
    // ARG is taken only for kinds that use one. For any other kind, the first word after KIND is
    // read as the probability.
    if (faultKindTakesArg(f.kind) && !rest.isEmpty()) {
        const auto arg = number(rest.takeFirst(), 0, kMaxArgMs);
        if (!arg)
            return err(u"%1 takes a whole number 0..%2 as ARG"_s.arg(args[1]).arg(kMaxArgMs));
        f.arg = *arg;
    }
    if (!rest.isEmpty()) {
        bool good = false;
        f.probability = rest.first().toDouble(&good);
        // The negated range test also rejects NaN, which fails both comparisons.
        if (!good || !(f.probability >= 0.0 && f.probability <= 1.0))
            return err(u"probability \"%1\" is not a number within 0..1"_s.arg(rest.first().left(20)));
    }
    return result(m_sim->setFault(*rack, f));
}

QString ControlChannel::readerFault(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    const auto kind = readerFaultKindFromName(args[1]);
    if (!kind)
        return err(u"reader fault \"%1\" is not none, fail, badsum or silent"_s.arg(args[1].left(20)));
    ReaderFault f;
    f.kind = *kind;
    if (args.size() > 2) {
        const auto flag = hexNumber(args[2], 2);
        // A flag given with any kind but fail, or one that is not one or two hex digits, gets the
        // same error.
        if (!flag || f.kind != ReaderFaultKind::Fail)
            return err(u"only fail takes a flag, as two hex digits"_s);
        f.flag = quint8(*flag);
    }
    return result(m_sim->setReaderFault(*rack, f));
}

QString ControlChannel::status(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    // status stays 0 when auto is given.
    char status = 0;
    if (args[1].compare(u"auto"_s, Qt::CaseInsensitive) != 0) {
        // Only printable ASCII 0x21..0x7E is allowed, so a space or control character is refused.
        if (args[1].size() != 1 || args[1][0].unicode() < 0x21 || args[1][0].unicode() > 0x7E)
            return err(u"status \"%1\" is not one printable character or auto"_s.arg(args[1].left(20)));
        status = char(args[1][0].unicode());
    }
    QByteArray code;
    if (args.size() > 2) {
        code = args[2].toLatin1();
        if (args[2].size() != 2)
            return err(u"command code \"%1\" is not two characters"_s.arg(args[2].left(20)));
    }
    return result(m_sim->setStatusOverride(*rack, status, code));
}

QString ControlChannel::card(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    if (!isCardText(args[1]))
        return err(u"card \"%1\" is not six letters or digits"_s.arg(args[1].left(20)));
    const QString action = args[2].toLower();
    if (action != u"take"_s && action != u"return"_s)
        return err(u"card takes take or return, not \"%1\""_s.arg(args[2].left(20)));
    // Unlike inject's hex slot, this slot is decimal, from 0 (first slot) to kSlotsPerRack-1.
    const auto slot = number(args[3], 0, kSlotsPerRack - 1);
    if (!slot)
        return err(
            u"slot \"%1\" is not 0..%2 (0 = first slot)"_s.arg(args[3].left(20)).arg(kSlotsPerRack - 1));
    const CardOutcome outcome = m_sim->cardAction(
        *rack, args[1].toUpper(), *slot, action == u"take"_s ? CardAction::Take : CardAction::Return);
    if (!outcome.ok)
        return err(outcome.error);
    // The reply is the outcome code as two upper-case hex digits, then the reason; code 5 gives
    // "OK 05 <reason>".
    return ok(QString::number(outcome.code, 16).toUpper().rightJustified(2, u'0') + u' ' + outcome.reason);
}

QString ControlChannel::counters(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    return ok(json(countersJson(m_sim->counters(*rack))));
}

QString ControlChannel::acked(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    QJsonArray list;
    for (const QByteArray &r : m_sim->acknowledgedRecords(*rack))
        list.append(QString::fromLatin1(r));
    return ok(json(list));
}

QString ControlChannel::dump(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    return ok(json(m_sim->dump(*rack)));
}

QString ControlChannel::clock(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    return ok(m_sim->rackClock(*rack).toString(u"yyyyMMddHHmmss"_s));
}

QString ControlChannel::batchNumber(const QStringList &args)
{
    QString error;
    const auto rack = rackArg(m_sim, args[0], &error);
    if (!rack)
        return error;
    // The range is the one batch numbers wrap within: they start at 1, and 999999 is the
    // no-acknowledge value.
    const auto n = number(args[1], 1, 999998);
    if (!n)
        return err(u"batch number \"%1\" is not 1..999998"_s.arg(args[1].left(20)));
    return result(m_sim->setNextBatchNumber(*rack, *n));
}

QString ControlChannel::racks(const QStringList &)
{
    return ok(json(m_sim->endpointsJson()));
}

QString ControlChannel::autoEvents(const QStringList &args)
{
    const auto ms = number(args[0], 0, kMaxArgMs);
    // 0 turns automatic events off.
    if (!ms)
        return err(u"auto takes milliseconds 0..%1 (0 = off)"_s.arg(kMaxArgMs));
    m_sim->setAutoEvents(*ms);
    return ok();
}

QString ControlChannel::help(const QStringList &)
{
    QStringList lines;
    for (const Command &c : kCommands)
        lines.append((c.name.toString() + u' ' + c.usage.toString()).trimmed());
    return ok(json(QJsonArray::fromStringList(lines)));
}

QString ControlChannel::quit(const QStringList &)
{
    // The reply goes out before the handler ends the process.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The handler is copied under the simulator's mutex and called only after the lock is
            // released.
            std::function<void()> handler;
            {
                QMutexLocker lock(&m_sim->d->mutex);
                handler = m_sim->d->quitHandler;
            }
            if (handler)
                handler();
        },
        Qt::QueuedConnection);
    return ok();
}

} // namespace racksim
