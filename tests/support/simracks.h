#pragma once

// Racks in the register (TCtrl), written one way for every test and figure: rows given
// by the caller, or the racks of a rack simulator, in process or running as a program.

#include "core/rack.h"

#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace racksim {
class RackSim;
}

namespace vask::test {

// TCtrl rows as given.
bool registerRacks(const QSqlDatabase &db, const QList<RackRow> &racks, QString *error = nullptr);

// How the simulator's rack i is written: names[i], else "R" and i + 1; types[i], else a
// short-gun rack; the description with "%1" standing for i; terminal i + 1.
struct SimRackNames
{
    QStringList names;
    QList<int> types;
    QString description = QStringLiteral("sim");
};

// Rows for the endpoints a simulator reports, as RackSim::endpointsJson() gives them and
// rack-sim --ready-file writes them: {"racks":[{"rack","host","ctrlPort","readerPort"}]}.
// error tells what is missing when the object is not such a report.
QList<RackRow> simRackRows(const QJsonObject &endpoints, const SimRackNames &names = {}, QString *error = nullptr);

bool registerSimRacks(const QSqlDatabase &db, const QJsonObject &endpoints, const SimRackNames &names = {},
                      QString *error = nullptr);
bool registerSimRacks(const QSqlDatabase &db, const racksim::RackSim &sim, const SimRackNames &names = {},
                      QString *error = nullptr);

} // namespace vask::test
