/*
 * Maps fault kinds and reader fault kinds to and from the names used on the control channel and in
 * dumps, and turns faults, reader faults and rack counters into JSON objects. Both directions of a
 * name lookup walk the same two fixed tables. Reading a name ignores case. A kind missing from a
 * table gives an empty name, and an unknown name gives no value.
 */
#include "simnames.h"

#include "simcodec.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// A kind gets a non-empty name only if it has an entry here, and the array size must match the
// number of entries.
constexpr std::array<std::pair<FaultKind, QStringView>, 9> kFaults = {{
    {FaultKind::None, u"none"},
    {FaultKind::Silent, u"silent"},
    {FaultKind::Refused, u"refused"},
    {FaultKind::BadSum, u"badsum"},
    {FaultKind::Split, u"split"},
    {FaultKind::Garbage, u"garbage"},
    {FaultKind::Slow, u"slow"},
    {FaultKind::Reset, u"reset"},
    {FaultKind::Bytewise, u"bytewise"},
}};

constexpr std::array<std::pair<ReaderFaultKind, QStringView>, 4> kReaderFaults = {{
    {ReaderFaultKind::None, u"none"},
    {ReaderFaultKind::Fail, u"fail"},
    {ReaderFaultKind::BadSum, u"badsum"},
    {ReaderFaultKind::Silent, u"silent"},
}};

// Linear search where the first matching kind wins. A kind absent from the table returns an empty
// QString rather than failing.
template <typename Table, typename Kind> QString nameOf(const Table &table, Kind kind)
{
    for (const auto &[k, name] : table) {
        if (k == kind)
            return name.toString();
    }
    return {};
}

// Kind cannot be deduced from the arguments, so callers name it, as in kindOf<FaultKind>. The
// comparison ignores case, so "BadSum" and "badsum" both give FaultKind::BadSum.
template <typename Kind, typename Table> std::optional<Kind> kindOf(const Table &table, QStringView name)
{
    for (const auto &[k, n] : table) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return k;
    }
    return std::nullopt;
}

} // namespace

QString faultKindName(FaultKind kind)
{
    return nameOf(kFaults, kind);
}

std::optional<FaultKind> faultKindFromName(QStringView name)
{
    return kindOf<FaultKind>(kFaults, name);
}

// Split, Garbage, Slow, Reset and Bytewise return true. Every other value falls to default,
// including one outside the listed cases.
bool faultKindTakesArg(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Split:
    case FaultKind::Garbage:
    case FaultKind::Slow:
    case FaultKind::Reset:
    case FaultKind::Bytewise:
        return true;
    default:
        return false;
    }
}

QString readerFaultKindName(ReaderFaultKind kind)
{
    return nameOf(kReaderFaults, kind);
}

std::optional<ReaderFaultKind> readerFaultKindFromName(QStringView name)
{
    return kindOf<ReaderFaultKind>(kReaderFaults, name);
}

// A command with no name is shown as two zero-padded hex digits, so command 5 gives "0x05".
QString readerCommandName(quint8 command)
{
    switch (command) {
    case kReaderInstall:
        return u"install"_s;
    case kReaderDelete:
        return u"delete"_s;
    case kReaderBypass:
        return u"bypass"_s;
    case kReaderClear:
        return u"clear"_s;
    default:
        return u"0x%1"_s.arg(uint(command), 2, 16, QChar(u'0'));
    }
}

QJsonObject faultJson(const Fault &fault)
{
    return QJsonObject{
        {u"kind"_s, faultKindName(fault.kind)}, {u"arg"_s, fault.arg}, {u"probability"_s, fault.probability}};
}

// The flag is written as two hex digits without a prefix, so a flag of 10 gives "0a".
QJsonObject readerFaultJson(const ReaderFault &fault)
{
    return QJsonObject{{u"kind"_s, readerFaultKindName(fault.kind)},
                       {u"flag"_s, u"%1"_s.arg(uint(fault.flag), 2, 16, QChar(u'0'))}};
}

// Each counter is converted to double, the number type QJsonValue stores, so a count above 2^53
// loses precision.
QJsonObject countersJson(const RackCounters &c)
{
    return QJsonObject{{u"queued"_s, double(c.recordsQueued)},
                       {u"sent"_s, double(c.recordsSent)},
                       {u"acknowledged"_s, double(c.recordsAcknowledged)},
                       {u"polls"_s, double(c.polls)},
                       {u"commands"_s, double(c.commands)},
                       {u"rejectedFrames"_s, double(c.rejectedFrames)},
                       {u"readerPackets"_s, double(c.readerPackets)}};
}

} // namespace racksim
