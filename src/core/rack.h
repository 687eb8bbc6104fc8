#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vask {

constexpr int kMaxRacks = 16;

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
