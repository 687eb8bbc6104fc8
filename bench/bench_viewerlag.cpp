// Viewer lag: the time from a record's arrival at the poller (its poll thread decoded it and
// handed it to the poller's host) to its row at each of three viewers following the stored
// journal, with 16 racks each holding a burst of records; and the records each viewer missed
// or got twice.
//
// The poller is what the console runs: it wins the poller election, then one ContThread per
// rack stores through the journal. Each viewer is an ArmouryWatch with its own connection.
// Both ends are stamped with the steady clock as their host gets the rows.
//
//   bench_viewerlag [sqlite] [postgres]     both by default; PostgreSQL from VASK_TEST_PG*
//   VASK_BENCH_RECORDS=N                    records per rack, default 50
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "link/armoury.h"
#include "link/armourywatch.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "racksim.h"
#include "simracks.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace vask;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRacks = 16;
constexpr int kViewers = 3;
// A burst poll of nine records takes 3.15 s with the protocol's own waits.
std::chrono::milliseconds drainLimit(int perRack)
{
    return std::chrono::milliseconds(15000 + (perRack + 8) / 9 * 4000);
}
// After the last row, long enough for a SQLite viewer's next read to bring any row twice.
constexpr auto kSettle = std::chrono::milliseconds(2500);

QString rackName(int i)
{
    return QStringLiteral("RACK-%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Viewers do not show the record text (the journal keeps the decoded fields, not the text),
// so a record is known by its rack and the fields decoded from it, which every console shows.
QString recordKey(const QString &rack, const QString &when, const QString &slotNo, const QString &card,
                  const QString &code)
{
    return rack + QLatin1Char('|') + when + QLatin1Char('|') + slotNo + QLatin1Char('|') + card +
           QLatin1Char('|') + code;
}

QString recordKey(const GridRow &g)
{
    return recordKey(g[GridRow::Rack], g[GridRow::DateTime], g[GridRow::SlotNo], g[GridRow::CardNo],
                     g[GridRow::Code]);
}

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stamps every row as it is handed over, keyed by its record.
class StampHost final : public IPollHost
{
public:
    void publish(QList<LiveRow> rows) override
    {
        const qint64 now = Clock::now().time_since_epoch().count();
        std::lock_guard lock(m_mutex);
        for (const LiveRow &r : rows) {
            const QString key = recordKey(r.grid);
            m_times[key].push_back(now);
            if (r.handOff && !m_seqs.contains(key))
                m_seqs.insert(key, r.handOff->seq);
        }
    }
    // After each batch's commit: the rows up to lastSeq are stored from now on.
    void rowsStored(qint64 lastSeq) override
    {
        const qint64 now = Clock::now().time_since_epoch().count();
        std::lock_guard lock(m_mutex);
        m_stored.emplace_back(lastSeq, now);
    }
    void journalWritableChanged(bool writable) override
    {
        if (!writable)
            m_unwritable.fetch_add(1);
    }

    QHash<QString, std::vector<qint64>> times() const
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    int countOf(const QList<QString> &keys) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(keys.cbegin(), keys.cend(),
                                 [this](const QString &k) { return m_times.contains(k); }));
    }
    int unwritable() const { return m_unwritable.load(); }
    QHash<QString, qint64> seqs() const
    {
        std::lock_guard lock(m_mutex);
        return m_seqs;
    }
    // When the row of this TransSeq was first known to be committed; -1 when never.
    qint64 storedAt(qint64 seq) const
    {
        std::lock_guard lock(m_mutex);
        qint64 first = -1;
        for (const auto &[last, at] : m_stored)
            if (last >= seq && (first < 0 || at < first))
                first = at;
        return first;
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, std::vector<qint64>> m_times;
    QHash<QString, qint64> m_seqs;                   // the TransSeq a viewer's row came with
    std::vector<std::pair<qint64, qint64>> m_stored; // lastSeq, steady time
    std::atomic_int m_unwritable{0};
};

struct Lags
{
    std::vector<double> ms;
    int missing = 0;
    int duplicated = 0; // rows beyond the first of a record

    double at(double p) const
    {
        if (ms.empty())
            return NAN;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        const size_t rank = size_t(std::ceil(p * double(v.size())));
        return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
    }
};

// The first sighting of each expected record against the poller's first stamp of it.
Lags compare(const QList<QString> &expected, const QHash<QString, std::vector<qint64>> &poller,
             const QHash<QString, std::vector<qint64>> &viewer)
{
    Lags out;
    for (const QString &k : expected) {
        const auto v = viewer.constFind(k);
        if (v == viewer.cend() || v->empty()) {
            ++out.missing;
            continue;
        }
        out.duplicated += int(v->size()) - 1;
        const auto p = poller.constFind(k);
        if (p != poller.cend() && !p->empty())
            out.ms.push_back(double(v->front() - p->front()) / 1e6);
    }
    return out;
}

struct Viewer
{
    StampHost host;
    std::atomic_bool readOnce{false};
    std::unique_ptr<ArmouryWatch> watch;
};

bool runEngine(test::Backend backend, int perRack)
{
    const char *engine = backend == test::Backend::Postgres ? "PostgreSQL" : "SQLite";
    std::printf("\n== %s: %d racks x %d records, %d viewers ==\n", engine, kRacks, perRack, kViewers);
    std::fflush(stdout);
    test::TestEnv env(backend);
    if (!env.isValid()) {
        std::printf("%s: no database: %s\n", engine, qPrintable(env.error()));
        return false;
    }

    racksim::RackSim sim(1);
    for (int i = 0; i < kRacks; ++i)
        sim.addRack();
    if (const racksim::SimResult r = sim.start(); !r) {
        std::printf("%s: rack-sim: %s\n", engine, qPrintable(r.error));
        return false;
    }
    test::SimRackNames names;
    for (int i = 0; i < kRacks; ++i)
        names.names << rackName(i);
    QString error;
    if (!test::registerSimRacks(env.db(), sim, names, &error)) {
        std::printf("%s: racks: %s\n", engine, qPrintable(error));
        return false;
    }

    // Each rack holds its burst before the first poll: unique cards, so each record is one row.
    QList<QString> expected;
    const QDateTime base(QDate(2026, 12, 13), QTime(8, 0, 0));
    for (int r = 0; r < kRacks; ++r)
        for (int i = 0; i < perRack; ++i) {
            const QDateTime when = base.addSecs(i);
            const QString card =
                QStringLiteral("%1%2").arg(r, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'));
            const int slot = i % 20;
            const quint8 code = i % 2 ? 0x54 : 0x53;
            if (const racksim::SimResult res = sim.inject(r, when, card, slot, code); !res) {
                std::printf("%s: inject: %s\n", engine, qPrintable(res.error));
                return false;
            }
            expected << recordKey(rackName(r), when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                                  QStringLiteral("%1").arg(slot + 1, 2, 10, QLatin1Char('0')), card,
                                  QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper());
        }

    TdmDB db(env.dataDir());
    if (!db.start() || !db.checkSchema()) {
        std::printf("%s: %s\n", engine, qPrintable(db.lastError()));
        return false;
    }
    const RackRegister reg = db.rackRegister();
    TdmCommon common(db);
    common.setLinkSettings(SystemSettings(env.dataDir().iniPath()).readLinkSettings());
    StampHost poller;
    common.setPollHost(&poller);
    for (int i = 0; i < reg.racks.size(); ++i)
        common.setDescriptor(i, reg.racks.at(i).descriptor());

    // The viewers start first and each reads once, so the burst is all after their start.
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int v = 0; v < kViewers; ++v) {
        auto viewer = std::make_unique<Viewer>();
        ArmouryWatch::Hooks hooks;
        hooks.rackIndex = [reg](const QString &name) {
            for (int i = 0; i < reg.racks.size(); ++i)
                if (reg.racks.at(i).name == name)
                    return i;
            return -1;
        };
        hooks.host = &viewer->host;
        hooks.beat = [flag = &viewer->readOnce](const auto &, const auto &) { flag->store(true); };
        hooks.failed = [engine, v](const QString &e) {
            if (!e.isEmpty())
                std::printf("%s: viewer %d: %s\n", engine, v + 1, qPrintable(e));
        };
        viewer->watch = std::make_unique<ArmouryWatch>(env.config(), std::move(hooks));
        viewer->watch->setFollowing(true);
        viewer->watch->start();
        viewers.push_back(std::move(viewer));
    }
    const auto waitFor = [](auto done, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!done() && Clock::now() < until)
            pump(5);
        return done();
    };
    if (!waitFor(
            [&] {
                return std::all_of(viewers.cbegin(), viewers.cend(),
                                   [](const auto &v) { return v->readOnce.load(); });
            },
            std::chrono::seconds(10))) {
        std::printf("%s: the viewers did not read within 10 s\n", engine);
        return false;
    }

    armoury::PollerElection election(db.config(), ConsoleRole::Poller);
    election.start();
    if (!waitFor([&] { return election.state() == armoury::PollerElection::State::Poller; },
                 std::chrono::seconds(10))) {
        std::printf("%s: the poller lock was not won within 10 s\n", engine);
        return false;
    }

    const auto started = Clock::now();
    std::vector<std::unique_ptr<ContThread>> threads;
    for (int i = 0; i < reg.racks.size(); ++i) {
        auto t = std::make_unique<ContThread>(common, i, reg.racks.at(i));
        t->setPollEnabled(true);
        t->start();
        threads.push_back(std::move(t));
    }
    const auto allSeen = [&] {
        return std::all_of(viewers.cbegin(), viewers.cend(),
                           [&](const auto &v) { return v->host.countOf(expected) == expected.size(); });
    };
    const bool complete = waitFor(allSeen, drainLimit(perRack));
    const double drained = std::chrono::duration<double>(Clock::now() - started).count();
    pump(int(kSettle.count()));

    for (auto &t : threads)
        t->requestStop();
    for (auto &t : threads)
        t->stop();
    threads.clear();
    common.journal().waitForSystemEvents(std::chrono::seconds(10));
    election.stop();
    for (auto &v : viewers)
        v->watch->stop();
    common.setPollHost(nullptr);

    qint64 acknowledged = 0;
    for (int r = 0; r < kRacks; ++r)
        acknowledged += sim.counters(r).recordsAcknowledged;
    int stored = -1;
    {
        QSqlQuery q(env.db());
        if (q.exec(QStringLiteral("SELECT count(*) FROM TTrans WHERE TransBatch IS NOT NULL")) && q.next())
            stored = q.value(0).toInt();
    }

    const auto pollerTimes = poller.times();
    const Lags self = compare(expected, pollerTimes, pollerTimes);
    std::printf("poller: %d of %lld records shown (%d twice), %d stored, %lld acknowledged by the racks; "
                "%s in %.1f s%s\n",
                int(expected.size()) - self.missing, qlonglong(expected.size()), self.duplicated, stored,
                qlonglong(acknowledged),
                complete ? "every viewer had every record" : "NOT every viewer had every record", drained,
                poller.unwritable() ? " (the journal refused writes)" : "");

    // The part of the lag after the commit: a viewer's row against its batch's commit.
    Lags afterCommit;
    {
        const auto firstSeen = viewers[0]->host.times();
        const auto seqs = viewers[0]->host.seqs();
        for (const QString &k : expected) {
            const auto v = firstSeen.constFind(k);
            const qint64 at = seqs.contains(k) ? poller.storedAt(seqs.value(k)) : -1;
            if (v != firstSeen.cend() && !v->empty() && at >= 0)
                afterCommit.ms.push_back(double(v->front() - at) / 1e6);
        }
    }
    Lags all;
    bool clean = complete && self.missing == 0 && self.duplicated == 0;
    std::printf("%-10s %8s %8s %10s %8s %8s %8s\n", "", "rows", "missing", "duplicated", "p50 ms", "p99 ms",
                "max ms");
    for (int v = 0; v < kViewers; ++v) {
        const Lags l = compare(expected, pollerTimes, viewers[size_t(v)]->host.times());
        std::printf("viewer %-3d %8zu %8d %10d %8.1f %8.1f %8.1f\n", v + 1, l.ms.size(), l.missing,
                    l.duplicated, l.at(0.50), l.at(0.99), l.at(1.0));
        all.ms.insert(all.ms.end(), l.ms.begin(), l.ms.end());
        clean = clean && l.missing == 0 && l.duplicated == 0;
    }
    std::printf("%-10s %8zu %8s %10s %8.1f %8.1f %8.1f   (aim: p99 < 300 ms%s)\n", "all", all.ms.size(), "",
                "", all.at(0.50), all.at(0.99), all.at(1.0),
                backend == test::Backend::Sqlite ? "; SQLite viewers read every 1 s" : "");
    std::printf("%-10s %8zu %8s %10s %8.1f %8.1f %8.1f   (viewer 1, from its batch's commit)\n", "commit->v1",
                afterCommit.ms.size(), "", "", afterCommit.at(0.50), afterCommit.at(0.99),
                afterCommit.at(1.0));
    std::fflush(stdout);
    return clean;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int perRack = qEnvironmentVariableIntValue("VASK_BENCH_RECORDS") > 0
                            ? qEnvironmentVariableIntValue("VASK_BENCH_RECORDS")
                            : 50;
    QStringList engines = app.arguments().mid(1);
    if (engines.isEmpty())
        engines = {QStringLiteral("sqlite"), QStringLiteral("postgres")};
    bool ok = true;
    for (const QString &e : engines) {
        if (e == QLatin1String("sqlite")) {
            ok = runEngine(test::Backend::Sqlite, perRack) && ok;
        } else if (e == QLatin1String("postgres")) {
            if (!test::postgresAvailable()) {
                std::printf("\n== PostgreSQL: no server given (VASK_TEST_PGHOST); start one with "
                            "scripts/pg-cluster.sh and export what it prints ==\n");
                ok = false;
                continue;
            }
            ok = runEngine(test::Backend::Postgres, perRack) && ok;
        } else {
            std::fprintf(stderr, "usage: bench_viewerlag [sqlite] [postgres]\n");
            return 2;
        }
    }
    return ok ? 0 : 1;
}
