#pragma once

#include "core/datadir.h"

#include <QString>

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
    // True when the data folder's database holds no tables yet: no SQLite file, or a
    // database without tables. A database that cannot be opened is not called empty.
    static bool isEmpty(const DataDir &dir);
};

} // namespace vask
