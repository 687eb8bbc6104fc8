/*
 * Turns rack rows into endpoints and descriptor texts and reads those texts back. A descriptor is
 * "0", the rack type, the name and the description in parentheses, and the descriptor functions
 * recover type, slot count and name from it.
 */
#include "core/rack.h"

namespace vask {

QString Endpoint::problemText() const
{
    switch (problem) {
    case Problem::None:
        break;
    case Problem::NoAddress:
        return QStringLiteral("no address");
    case Problem::InvalidPort:
        return QStringLiteral("invalid port");
    }
    return {};
}

Endpoint endpointOf(const QString &address, qint64 port)
{
    Endpoint e;
    e.host = address.trimmed();
    if (e.host.isEmpty())
        return e;
    // A port outside 1..65535 leaves port unset and marks the endpoint invalid instead of
    // truncating to 16 bits.
    if (port < 1 || port > 65535) {
        e.problem = Endpoint::Problem::InvalidPort;
        return e;
    }
    e.port = static_cast<quint16>(port);
    e.problem = Endpoint::Problem::None;
    return e;
}

QString RackRow::descriptor() const
{
    return QStringLiteral("0%1%2 (%3)").arg(type).arg(name, desc);
}

QString RackRow::endpointLine() const
{
    return QStringLiteral("%1;%2;%3;%4;%5;").arg(ctrlIp).arg(ctrlPort).arg(rdrIp).arg(rdrPort).arg(rdrAddr);
}

RackRegister RackRegister::fromRows(const QList<RackRow> &all)
{
    RackRegister reg;
    for (const RackRow &r : all) {
        // The first kMaxRacks rows are kept in order; only the names of the rest go to leftOut.
        if (reg.racks.size() < kMaxRacks)
            reg.racks << r;
        else
            reg.leftOut << r.name;
    }
    return reg;
}

namespace descriptor {

bool isLongGun(const QString &d) { return d.size() >= 2 && d.at(1) == QLatin1Char('0'); }

int rackType(const QString &d) { return isLongGun(d) ? 0 : 1; }

int slotCount(const QString &d) { return isLongGun(d) ? 10 : 20; }

QString rackName(const QString &d)
{
    // From the third character up to two characters before the first "(".
    const qsizetype paren = d.indexOf(QLatin1Char('('));
    if (paren < 0)
        return d.mid(2);
    // Example: "00Front (x)" has "(" at 8, so len is 5 and the name is "Front".
    const qsizetype len = paren - 1 - 2;
    return len > 0 ? d.mid(2, len) : QString();
}

QString listCaption(const QString &d) { return d.mid(2).trimmed(); }

QString shortCaption(const QString &d) { return d.mid(2, 15).trimmed(); }

} // namespace descriptor
} // namespace vask
