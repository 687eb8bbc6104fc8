/*
 * Writes TCtrl rows for racks. registerRacks inserts rows as given, and simRackRows turns a
 * simulator's endpoint report into rows. The two registerSimRacks overloads chain those two, and
 * the one taking a RackSim reads its endpointsJson first. Insertion stops at the first row that
 * fails and leaves any rows already written.
 */
#include "simracks.h"

#include "core/tables.h"
#include "racksim.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace vask::test {

bool registerRacks(const QSqlDatabase &db, const QList<RackRow> &racks, QString *error)
{
    for (const RackRow &r : racks) {
        if (!sql::insertRow(db, u"TCtrl"_s,
                            {{u"CtrlName"_s, r.name},
                             {u"CtrlDesc"_s, r.desc},
                             {u"CtrlType"_s, r.type},
                             {u"CtrlIp"_s, r.ctrlIp},
                             {u"CtrlPort"_s, r.ctrlPort},
                             {u"RdrIp"_s, r.rdrIp},
                             {u"RdrPort"_s, r.rdrPort},
                             {u"RdrAddr"_s, r.rdrAddr}},
                            error))
            return false;
    }
    return true;
}

QList<RackRow> simRackRows(const QJsonObject &endpoints, const SimRackNames &names, QString *error)
{
    QList<RackRow> rows;
    const QJsonArray racks = endpoints.value(u"racks"_s).toArray();
    // An empty or missing racks array is an error, so registerSimRacks never succeeds with nothing
    // registered.
    if (racks.isEmpty()) {
        if (error)
            *error = u"no racks in the simulator's endpoints"_s;
        return {};
    }
    for (const QJsonValue &v : racks) {
        const QJsonObject e = v.toObject();
        const int i = e.value(u"rack"_s).toInt(-1);
        const QString host = e.value(u"host"_s).toString();
        const int ctrlPort = e.value(u"ctrlPort"_s).toInt();
        const int readerPort = e.value(u"readerPort"_s).toInt();
        // One bad entry discards every row; the error reports how many entries were accepted
        // before it, not the rack index.
        if (i < 0 || host.isEmpty() || ctrlPort <= 0 || readerPort <= 0) {
            if (error)
                *error = u"rack entry without rack, host or ports: %1"_s.arg(rows.size());
            return {};
        }
        RackRow r;
        // Example: index 2 with two names given gets 'R3', and with no types given it gets type 1.
        r.name = i < names.names.size() ? names.names.at(i) : u"R%1"_s.arg(i + 1);
        // The default 'sim' has no %1 and is used as it is; 'sim %1' would give 'sim 2' for index
        // 2.
        r.desc = names.description.contains(u"%1"_s) ? names.description.arg(i) : names.description;
        r.type = i < names.types.size() ? names.types.at(i) : 1;
        r.ctrlIp = host;
        r.ctrlPort = ctrlPort;
        r.rdrIp = host;
        r.rdrPort = readerPort;
        // The reader address is the 1-based rack number, so index 0 gets address 1.
        r.rdrAddr = i + 1;
        rows << r;
    }
    return rows;
}

bool registerSimRacks(const QSqlDatabase &db, const QJsonObject &endpoints, const SimRackNames &names,
                      QString *error)
{
    const QList<RackRow> rows = simRackRows(endpoints, names, error);
    // simRackRows has already set error when it returns an empty list.
    return !rows.isEmpty() && registerRacks(db, rows, error);
}

bool registerSimRacks(const QSqlDatabase &db, const racksim::RackSim &sim, const SimRackNames &names,
                      QString *error)
{
    return registerSimRacks(db, sim.endpointsJson(), names, error);
}

} // namespace vask::test
