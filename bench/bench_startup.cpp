// Start-up cost of the database module: open VASK.mdb and load the standing data
// (staff list, rack register), on a journal of 0 and of 1,000,000 rows.
// The figure must not grow with the journal.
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

QString makeDatabase(const QString &root, int journalRows)
{
    DataDir dir(root);
    dir.ensureLayout();
    if (QFile::exists(dir.databasePath()))
        return root;
    DbConfig c;
    c.sqlitePath = dir.databasePath();
    {
        QString err;
        QSqlDatabase db = DbConnection::open(c, QStringLiteral("make"), true, &err);
        Schema::create(db, &err);
        Transaction tx(db);
        for (int i = 0; i < 16; ++i)
            sql::insertRow(db, QStringLiteral("TCtrl"),
                           {{QStringLiteral("CtrlName"), QStringLiteral("RACK-%1").arg(i, 2, 10, QLatin1Char('0'))},
                            {QStringLiteral("CtrlDesc"), QStringLiteral("bench")},
                            {QStringLiteral("CtrlType"), i % 2},
                            {QStringLiteral("CtrlIp"), QStringLiteral("127.0.0.%1").arg(11 + i)},
                            {QStringLiteral("CtrlPort"), 4001}});
        for (int i = 0; i < 500; ++i)
            sql::insertRow(db, QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'))},
                            {QStringLiteral("StaffName"), QStringLiteral("Staff %1").arg(i)},
                            {QStringLiteral("CardId"), QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'))}});
        JournalAppender app(db);
        JournalRow r;
        r.cardNo = QStringLiteral("000001");
        r.ctrlId = QStringLiteral("RACK-01");
        r.assetId = QStringLiteral("01");
        r.transCode = QStringLiteral("53");
        r.transDecs = QStringLiteral("Weapon Taken");
        r.staffId = QStringLiteral("S0001");
        r.staffName = QStringLiteral("Staff 1");
        for (int i = 0; i < journalRows; ++i) {
            r.transDtNo = 1700000000 + i;
            r.transDt = QStringLiteral("2026/01/01 00:00:00");
            app.append(r);
        }
        tx.commit();
    }
    DbConnection::close(QStringLiteral("make"));
    return root;
}

QString benchRoot(int rows)
{
    return QDir::tempPath() + QStringLiteral("/vask-bench-startup-%1").arg(rows);
}

void BM_OpenAndLoadStandingData(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const QString root = makeDatabase(benchRoot(rows), rows);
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
