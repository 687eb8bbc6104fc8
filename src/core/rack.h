#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vask {

constexpr int kMaxRacks = 16;

// Where a rack's controller or reader answers, as read from its TCtrl row.
struct Endpoint
{
    enum class Problem
    {
        None,
        NoAddress,
        InvalidPort
    };
    QString host;     // trimmed
    quint16 port = 0; // 1 to 65535; 0 only with a problem
    Problem problem = Problem::NoAddress;

    bool valid() const { return problem == Problem::None; }
    // "no address" or "invalid port"; empty when valid.
    QString problemText() const;
};

// The one reading of a TCtrl address and port. A port outside 1 to 65535 (0, empty,
// negative, too large) is invalid: it never means "any port" and is never cut to 16 bits.
Endpoint endpointOf(const QString &address, qint64 port);

// One row of TCtrl.
struct RackRow
{
    QString name;
    QString desc;
    int type = 0;
    QString ctrlIp;
    int ctrlPort = 0;
    QString rdrIp;
    int rdrPort = 0;
    int rdrAddr = 0;

    Endpoint controller() const { return endpointOf(ctrlIp, ctrlPort); }
    Endpoint reader() const { return endpointOf(rdrIp, rdrPort); }

    // "0%d%s (%s)" of CtrlType, CtrlName and CtrlDesc.
    QString descriptor() const;
    // "%s;%d;%s;%d;%d;" of the endpoints.
    QString endpointLine() const;
};

// The rack register in CtrlName order: the first 16 racks, and the names of the rest.
struct RackRegister
{
    QList<RackRow> racks;
    QStringList leftOut;

    // The first 16 of all rows, the names of the others left out.
    static RackRegister fromRows(const QList<RackRow> &all);
};

// What is read out of a rack descriptor.
namespace descriptor {
bool isLongGun(const QString &descriptor); // second character "0"
// 0 for a long-gun rack, 1 for a short-gun rack (any second character other than "0").
int rackType(const QString &descriptor);
int slotCount(const QString &descriptor);  // 10 or 20
QString rackName(const QString &descriptor);
QString listCaption(const QString &descriptor);
QString shortCaption(const QString &descriptor);
} // namespace descriptor

} // namespace vask
