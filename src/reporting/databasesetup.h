#pragma once

#include "core/datadir.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vask {

// A new database in a data folder: its tables and the default report project, and with the
// demo set its racks, staff and floor plans, the built-in pictures and the finger pictures
// of the simulated scanner. vaskctl init-db and the console's first start both make it here.
struct DatabaseSetup
{
    enum Result { Created = 0, Failed = 1, Refused = 2 }; // also vaskctl's exit codes

    Result result = Failed;
    QString message; // what was made, or why not

    static DatabaseSetup create(const DataDir &dir, bool demo);
    // Adds to the data folder's report project the reports of the default one it lacks, at
    // its end, leaving its own reports as they are; `added` names them. Without a project
    // file the whole default one is written ("the report project"). A malformed or
    // unreadable file is left unchanged and is an error.
    static bool addMissingReports(const DataDir &dir, QStringList *added, QString *error);
    // A first start: db (the program's connection, open or not) holds no tables, or it
    // could not open because the data folder has no SQLite file yet. A server that cannot
    // be reached is not a first start, and is not asked twice.
    static bool isFirstStart(const DataDir &dir, const QSqlDatabase &db);
};

} // namespace vask
