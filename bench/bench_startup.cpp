// Start-up cost of the database module: open VASK.mdb and load the standing data
// (staff list, rack register), on a journal of 0 and of 1,000,000 rows.
// The figure must not grow with the journal.
#include "benchdb.h"
#include "core/dmdb.h"
#include "core/schema.h"
#include "core/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vask;

namespace {

QString benchRoot(int rows)
{
    return QDir::tempPath() + QStringLiteral("/vask-bench-startup-%1").arg(rows);
}

void BM_OpenAndLoadStandingData(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const QString root = benchdb::make(benchRoot(rows), rows);
    for (auto _ : state) {
        TdmDB dm{DataDir(root)};
        if (!dm.start())
            state.SkipWithError("database did not open");
        benchmark::DoNotOptimize(dm.rackRegister().racks.size());
        if (dm.rackRegister().racks.size() != 16 || dm.staffList()->size() != 500)
            state.SkipWithError("standing data incomplete");
    }
    state.counters["journal_rows"] = rows;
}
BENCHMARK(BM_OpenAndLoadStandingData)->Arg(0)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
