// Poll throughput in burst mode: records journalled per second per rack, for 1 and
// for 16 racks, with the protocol's own waits (reply delay 500 ms, 10 ms per scanned
// character), against the ceiling those waits allow.
//
// VASK_BENCH_SECONDS sets the measured window (default 30 s), after a warm-up of one
// poll cycle.
#include "core/dmdb.h"
#include "core/schema.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/uibridge.h"
#include "racksim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using namespace vask;

namespace {

// Measures how many polled records reach the journal per second per rack, with simulated racks in
// burst mode and one ContThread per rack polling them. A fresh schema is made in a temporary
// directory, the simulator is started, and each rack gets a descriptor and a polling thread. A
// second connection counts the TTrans rows that carry a batch. The count is taken between two
// batch landings, so the window holds whole batches. Each run stores its total in g_totals, which
// main compares across the 1- and 16-rack runs.
constexpr int kReplyDelayMs = 500;
constexpr int kScanPauseMs = 10;
// STX, four bytes, the count, nine records, the batch number and the checksum.
constexpr int kBurstReplyText = 1 + 4 + 1 + 9 * 28 + 6 + 1;

// Filled by BM_PollBurst once per rack count and read by main only after every benchmark has run.
QMap<int, double> g_totals; // racks -> records per second, all racks together

double ceilingPerRack()
{
    // 265 characters at 10 ms each is 2650 ms, plus the 500 ms reply delay, which gives 3.15 s per
    // nine-record reply, so 9 / 3.15 ≈ 2.86 records/s.
    return 9.0 / ((kReplyDelayMs + kScanPauseMs * kBurstReplyText) / 1000.0);
}

class CountingSink final : public IJournalSink
{
public:
    void addGridRow(const GridRow &) override {}
    void transactionHandOff(const HandOff &) override {}
};

// Only rows with a TransBatch are counted; the result is -1 when the query yields no row.
qint64 journalledRecords(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT count(*) FROM TTrans WHERE TransBatch IS NOT NULL"));
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Runs a nested event loop for ms milliseconds, so queued Qt events are handled while the
// benchmark waits.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_PollBurst(benchmark::State &state)
{
    const int racks = int(state.range(0));
    const int seconds = qEnvironmentVariableIntValue("VASK_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VASK_BENCH_SECONDS")
                            : 30;
    QTemporaryDir dir;
    DataDir data(dir.path());
    data.ensureLayout();
    DbConfig config;
    config.sqlitePath = data.databasePath();
    QString error;
    {
        QSqlDatabase db = DbConnection::open(config, QStringLiteral("bench-make"), true, &error);
        if (!Schema::create(db, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    // The scoped QSqlDatabase copy is already gone here, so no handle still refers to the
    // connection when it is closed by name.
    DbConnection::close(QStringLiteral("bench-make"));

    racksim::RackSim sim(1);
    for (int i = 0; i < racks; ++i)
        sim.addRack();
    if (const racksim::SimResult r = sim.start(); !r) {
        state.SkipWithError(qPrintable(r.error));
        return;
    }
    for (int i = 0; i < racks; ++i)
        sim.setBurst(i, true);

    TdmDB dmDB(data);
    dmDB.start();
    TdmCommon common(dmDB);
    // The same reply delay as kReplyDelayMs, so the poll runs with the waits that ceilingPerRack
    // assumes.
    common.setLinkSettings(LinkSettings{kReplyDelayMs, 3});
    CountingSink sink;
    UiBridge bridge(sink);
    common.setPollHost(&bridge);
    std::vector<std::unique_ptr<ContThread>> threads;
    for (int i = 0; i < racks; ++i) {
        RackRow r;
        r.name = QStringLiteral("RACK-%1").arg(i, 2, 10, QLatin1Char('0'));
        r.type = 1;
        r.ctrlIp = sim.endpoint(i).address.toString();
        r.ctrlPort = sim.endpoint(i).controllerPort;
        common.setDescriptor(i, r.descriptor());
        threads.push_back(std::make_unique<ContThread>(common, i, r));
        threads.back()->setPollEnabled(true);
        threads.back()->start();
    }
    QSqlDatabase reader = DbConnection::open(config, QStringLiteral("bench-read"), false, &error);

    // The window starts and ends as a batch lands, so whole batches are counted.
    QElapsedTimer clock;
    clock.start();
    // Checks the count every 5 ms until it differs from `from`, then returns the new count and the
    // elapsed seconds; it has no time limit.
    auto nextBatch = [&](qint64 from) {
        qint64 n = journalledRecords(reader);
        while (n == from) {
            pump(5);
            n = journalledRecords(reader);
        }
        return std::pair{n, clock.nsecsElapsed() / 1e9};
    };
    for (auto _ : state) {
        const auto [first, start] = nextBatch(journalledRecords(reader));
        pump(seconds * 1000);
        const auto [last, end] = nextBatch(journalledRecords(reader));
        const double elapsed = end - start;
        state.SetIterationTime(elapsed);
        // For example, 1368 records from 16 racks over 30.0 s gives 2.85 per rack, a ratio of
        // about 1.00 to the 2.86 ceiling.
        const double perRack = (last - first) / elapsed / racks;
        state.counters["records_per_s_per_rack"] = perRack;
        state.counters["records_per_s_total"] = perRack * racks;
        state.counters["ceiling_per_rack"] = ceilingPerRack();
        state.counters["ratio_to_ceiling"] = perRack / ceilingPerRack();
        g_totals[racks] = perRack * racks;
    }

    // Every thread is asked to stop before any is waited on, so they wind down together.
    for (auto &t : threads)
        t->requestStop();
    for (auto &t : threads)
        while (!t->isFinished())
            pump(50);
    bridge.stop();
    threads.clear();
    // The reader handle is dropped before its named connection is closed.
    reader = QSqlDatabase();
    DbConnection::close(QStringLiteral("bench-read"));
}

} // namespace

// With one iteration and manual time, the reported time is only the measured window, without setup
// or warm-up.
BENCHMARK(BM_PollBurst)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio is printed only when both rack counts ran and the one-rack figure is positive, so
    // it never divides by zero.
    if (g_totals.value(1) > 0 && g_totals.contains(16))
        std::printf("16 racks / 1 rack, records journalled per second: %.2f (aim: at least 15)\n",
                    g_totals.value(16) / g_totals.value(1));
    benchmark::Shutdown();
    return 0;
}
