// The racks against a busy window: the longest pause of any poll thread while the window's
// thread is blocked for 10 s, and the time from a row's hand-off by its poll thread to its
// grid row while the window is idle, with 16 racks in burst. The hand-off comes before the
// commit, so the second figure bounds the time from commit to grid row from above.
//
// VASK_BENCH_SECONDS sets the idle window of the latency figure (default 20 s).
#include "core/dmdb.h"
#include "core/schema.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/uibridge.h"
#include "racksim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vask;

namespace {

// Number of simulated racks, each polled by its own ContThread; it also sizes every per-rack
// vector in the sampler.
constexpr int kRacks = 16;
constexpr int kReplyDelayMs = 500;

// Runs a nested event loop on the calling thread for ms milliseconds, so events posted to this
// thread are delivered while it waits, which a plain sleep would not do.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stamps each row as its poll thread hands it over, then passes it on.
class StampingHost final : public IPollHost
{
public:
    // Holds references only, so next and clock must outlive it; in Rig, clock and bridge are
    // declared before host and are therefore destroyed after it.
    explicit StampingHost(IPollHost &next, const QElapsedTimer &clock) : m_next(next), m_clock(clock) {}
    void publish(QList<LiveRow> rows) override
    {
        // Stamps are pushed under the same mutex the sink pops under, and before the rows are
        // forwarded, so a stamp always exists before its row can reach the grid.
        std::lock_guard lock(mutex);
        // Gives one stamp per row, in order; the sink pairs them first-in first-out with the grid
        // rows it sees.
        for (qsizetype i = 0; i < rows.size(); ++i)
            published.push_back(m_clock.nsecsElapsed());
        m_next.publish(std::move(rows));
    }
    void journalWritableChanged(bool writable) override { m_next.journalWritableChanged(writable); }

    std::mutex mutex;
    std::deque<qint64> published;

private:
    IPollHost &m_next;
    const QElapsedTimer &m_clock;
};

class TimingSink final : public IJournalSink
{
public:
    // Takes a reference to Rig's stamps pointer, because the sink is built while that pointer is
    // still null; start() fills it in later, before any measurement.
    explicit TimingSink(StampingHost *&host, const QElapsedTimer &clock) : m_host(host), m_clock(clock) {}
    void addGridRow(const GridRow &) override
    {
        // Outside a measurement window the stamps stay queued; each latency iteration clears them
        // before it turns measuring on.
        if (!measuring.load())
            return;
        std::lock_guard lock(m_host->mutex);
        // A grid row with no pending stamp is not counted.
        if (m_host->published.empty())
            return;
        // For example, a stamp at 1 000 000 000 ns and a grid row at 1 004 500 000 ns give 4.5 ms.
        latenciesMs.push_back((m_clock.nsecsElapsed() - m_host->published.front()) / 1e6);
        m_host->published.pop_front();
    }
    void transactionHandOff(const HandOff &) override {}

    std::atomic_bool measuring{false};
    std::vector<double> latenciesMs;

private:
    StampingHost *&m_host;
    const QElapsedTimer &m_clock;
};

// Rig owns the whole pipeline, from the temporary database and simulated racks to one poll thread
// per rack. Member order matters: clock and stamps come before sink, sink before bridge, and
// bridge before host.
struct Rig
{
    QTemporaryDir dir;
    DataDir data{dir.path()};
    racksim::RackSim sim{1};
    std::unique_ptr<TdmDB> db;
    std::unique_ptr<TdmCommon> common;
    QElapsedTimer clock;
    StampingHost *stamps = nullptr;
    TimingSink sink{stamps, clock};
    std::unique_ptr<UiBridge> bridge;
    std::unique_ptr<StampingHost> host;
    std::vector<std::unique_ptr<ContThread>> threads;
    QString error;

    bool start()
    {
        // Started first, so every stamp and every grid-row time share one origin.
        clock.start();
        data.ensureLayout();
        DbConfig config;
        config.sqlitePath = data.databasePath();
        {
            QSqlDatabase made = DbConnection::open(config, QStringLiteral("bench-make"), true, &error);
            if (!Schema::create(made, &error))
                return false;
        }
        // The handle made in the block above is already gone, so the named connection can be
        // closed without still being in use.
        DbConnection::close(QStringLiteral("bench-make"));
        for (int i = 0; i < kRacks; ++i)
            sim.addRack();
        if (const racksim::SimResult r = sim.start(); !r) {
            error = r.error;
            return false;
        }
        for (int i = 0; i < kRacks; ++i)
            sim.setBurst(i, true);
        db = std::make_unique<TdmDB>(data);
        db->start();
        common = std::make_unique<TdmCommon>(*db);
        // The settings are in place before any poll thread starts.
        common->setLinkSettings(LinkSettings{kReplyDelayMs, 3});
        bridge = std::make_unique<UiBridge>(sink);
        host = std::make_unique<StampingHost>(*bridge, clock);
        stamps = host.get();
        // From here on, poll threads publish through host, then bridge, then sink.
        common->setPollHost(host.get());
        for (int i = 0; i < kRacks; ++i) {
            RackRow r;
            r.name = QStringLiteral("RACK-%1").arg(i, 2, 10, QLatin1Char('0'));
            r.type = 1;
            r.ctrlIp = sim.endpoint(i).address.toString();
            r.ctrlPort = sim.endpoint(i).controllerPort;
            // Slot i's descriptor is registered before its thread is built and started.
            common->setDescriptor(i, r.descriptor());
            threads.push_back(std::make_unique<ContThread>(*common, i, r));
            threads.back()->setPollEnabled(true);
            threads.back()->start();
        }
        return true;
    }
    // Stops and destroys the poll threads first, then detaches the host so nothing more is
    // published into it, then stops the bridge, all before the members are destroyed.
    ~Rig()
    {
        for (auto &t : threads)
            t->requestStop();
        threads.clear();
        common->setPollHost(nullptr);
        bridge->stop();
    }
};

// Nearest rank on a sorted copy, at index floor(p·n) clamped to the last element. With 200 values,
// p = 0.99 gives index 198 and p = 1.0 gives 200, clamped to 199, the maximum. An empty input
// gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_BlockedWindow(benchmark::State &state)
{
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    pump(3000); // every rack up and in burst
    for (auto _ : state) {
        // A sampler watches each thread's cycle count while this (the window's) thread is blocked.
        std::atomic_bool done{false};
        std::vector<qint64> longestNs(kRacks, 0);
        std::vector<quint64> cyclesAtStart(kRacks), cyclesAtEnd(kRacks);
        // Samples every rack about once a millisecond; a rack's pause is the time since its cycle
        // count last changed, so the resolution is roughly the sleep period.
        std::thread sampler([&] {
            QElapsedTimer t;
            t.start();
            std::vector<quint64> last(kRacks);
            // Starts at 0, the sampler's start, so a thread that never cycles reports the whole
            // block as its pause.
            std::vector<qint64> since(kRacks, 0);
            for (int i = 0; i < kRacks; ++i)
                last[size_t(i)] = cyclesAtStart[size_t(i)] = rig.threads[size_t(i)]->cycles();
            while (!done.load()) {
                const qint64 now = t.nsecsElapsed();
                for (size_t i = 0; i < size_t(kRacks); ++i) {
                    const quint64 c = rig.threads[i]->cycles();
                    if (c != last[i]) {
                        last[i] = c;
                        since[i] = now;
                    }
                    longestNs[i] = std::max(longestNs[i], now - since[i]);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (size_t i = 0; i < size_t(kRacks); ++i)
                cyclesAtEnd[i] = rig.threads[i]->cycles();
        });
        QThread::sleep(10); // the window's thread, blocked
        done = true;
        sampler.join();
        const qint64 longest = *std::max_element(longestNs.begin(), longestNs.end());
        double meanCycleMs = 0;
        for (size_t i = 0; i < size_t(kRacks); ++i)
            meanCycleMs += 10000.0 / double(std::max<quint64>(1, cyclesAtEnd[i] - cyclesAtStart[i]));
        meanCycleMs /= kRacks;
        // The iteration's time is the fixed 10 s block, not the wall time spent sampling.
        state.SetIterationTime(10);
        state.counters["longest_pause_ms"] = double(longest) / 1e6;
        state.counters["mean_poll_cycle_ms"] = meanCycleMs;
        // Read right after the block and before any pumping, this is the backlog that built up
        // while the window's thread slept.
        state.counters["rows_waiting_after_block"] = rig.bridge->pending();
    }
    // Lets the queued rows be delivered before the Rig is torn down.
    pump(2000);
}

void BM_CommitToGridRow(benchmark::State &state)
{
    // An unset, zero or negative value falls back to 20 s.
    const int seconds = qEnvironmentVariableIntValue("VASK_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VASK_BENCH_SECONDS")
                            : 20;
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    pump(3000);
    for (auto _ : state) {
        {
            // Draining and clearing under the host mutex means no poll thread can publish between
            // the two. measuring is still off, so whatever drainAll passes to the sink is not
            // counted, and warm-up rows cannot pair with the wrong stamps.
            std::lock_guard lock(rig.host->mutex);
            rig.bridge->drainAll();
            rig.host->published.clear();
        }
        rig.sink.measuring = true;
        // The window's thread stays idle in its event loop for the whole measured window.
        pump(seconds * 1000);
        rig.sink.measuring = false;
        state.SetIterationTime(seconds);
        state.counters["rows"] = double(rig.sink.latenciesMs.size());
        state.counters["p50_ms"] = percentile(rig.sink.latenciesMs, 0.50);
        state.counters["p99_ms"] = percentile(rig.sink.latenciesMs, 0.99);
        // p = 1.0 clamps to the last sorted value, so this is the maximum.
        state.counters["max_ms"] = percentile(rig.sink.latenciesMs, 1.0);
    }
}

} // namespace

// One iteration each, timed by SetIterationTime and reported in seconds.
BENCHMARK(BM_BlockedWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CommitToGridRow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    // Created before any benchmark runs, so QEventLoop and QTimer have an application to run
    // under.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
