#pragma once

#include "core/rack.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vask {

// The look-ups the senders use to find a rack's endpoints and a staff member's rights
// on a rack. Each runs on the connection it is given (the calling thread's own), with
// bound values. A database error sets `error`; "not found" is not an error.
namespace lookups {

template <typename T> struct Result
{
    T value{};
    bool found = false;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

struct RackEndpoints
{
    QString ctrlIp; // trimmed
    int ctrlPort = 0;
    QString rdrIp; // trimmed
    int rdrPort = 0;
    int rdrAddr = 0;

    Endpoint controller() const { return endpointOf(ctrlIp, ctrlPort); }
    Endpoint reader() const { return endpointOf(rdrIp, rdrPort); }
};

// First TCtrl row of the rack name.
Result<RackEndpoints> rackEndpoints(const QSqlDatabase &db, const QString &rackName);
// SlotDet of the slot profile on the rack; twenty "0" when there is no row.
Result<QString> slotRights(const QSqlDatabase &db, const QString &slotProfile, const QString &rackName);
// Tz of the time-zone profile on the rack; 0 when there is no row.
Result<int> rackTimeZone(const QSqlDatabase &db, const QString &tzProfile, const QString &rackName);
// Every rack named in the time-zone profile, trimmed, in CtrlName order.
Result<QStringList> racksOfProfile(const QSqlDatabase &db, const QString &tzProfile);
// Every rack name, trimmed, in CtrlName order.
Result<QStringList> allRacks(const QSqlDatabase &db);

// The card record of a staff member for one rack: the time zone and slot mask of the
// staff member's profiles on that rack. An empty value with an error when it cannot be built.
struct StaffValues
{
    QString cardId;
    QString tzProfile;   // AccLvl
    QString slotProfile; // SlotBin
    bool active = false; // Enabled
};
Result<QString> cardRecordEntry(const QSqlDatabase &db, const StaffValues &staff, const QString &rackName,
                                const QString &pin);

} // namespace lookups

} // namespace vask
