// A download of 200 card records to 4 simulated racks, the way the download window
// sends them (one send run, a record per card and rack, each targeted at its rack),
// with a reply delay of 50 ms and the protocol's own scan pause of 10 ms per character.
//
// The ceiling is the time the protocol itself makes each exchange wait: the reply delay
// plus the scan pause for every character of the reply before its ETX, summed over the
// replies that actually came. Afterwards every rack's stored cards are checked against
// what was sent; the program exits 1 when a record is missing or wrong.
#include "core/dbconnection.h"
#include "core/schema.h"
#include "core/tables.h"
#include "link/failurelist.h"
#include "link/lookups.h"
#include "link/sendrun.h"
#include "racksim.h"
#include "simracks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

using namespace vask;

namespace {

constexpr int kRacks = 4;
constexpr int kCards = 200;
constexpr int kReplyDelayMs = 50;
constexpr int kScanPauseMs = 10;
const QString kPin = QStringLiteral("9264");

int g_problems = -1; // records missing or wrong, -1 until the run has been checked

// As test::registerSimRacks names the simulator's racks.
QString rackName(int i)
{
    return QStringLiteral("R%1").arg(i + 1);
}
QString cardId(int c)
{
    return QStringLiteral("%1").arg(c + 1, 6, 10, QLatin1Char('0'));
}
// A slot profile per rack, so each record carries the mask of its own rack.
QString slotDet(int rack)
{
    QString det(20, QLatin1Char('0'));
    det[rack] = QLatin1Char('1');
    det[19 - rack] = QLatin1Char('1');
    return det;
}

bool fillDatabase(const QSqlDatabase &db, const racksim::RackSim &sim, QString *error)
{
    const auto row = [&](const QString &table, const sql::Values &values) {
        return sql::insertRow(db, table, values, error);
    };
    if (!test::registerSimRacks(db, sim, {}, error))
        return false;
    for (int i = 0; i < kRacks; ++i) {
        if (!row(QStringLiteral("TTzAccDet"), {{QStringLiteral("TzAccName"), QStringLiteral("ALL")},
                                               {QStringLiteral("CtrlName"), rackName(i)},
                                               {QStringLiteral("Tz"), i + 2}}) ||
            !row(QStringLiteral("TSlotAccDet"), {{QStringLiteral("SlotAccName"), QStringLiteral("ALL")},
                                                 {QStringLiteral("CtrlName"), rackName(i)},
                                                 {QStringLiteral("SlotDet"), slotDet(i)}}))
            return false;
    }
    return true;
}

// Every card on every rack, with the PIN, time zone and slots of that rack, and nothing else.
int checkRacks(const racksim::RackSim &sim)
{
    int problems = 0;
    for (int i = 0; i < kRacks; ++i) {
        const QJsonObject cards = sim.dump(i).value(QStringLiteral("cards")).toObject();
        for (int c = 0; c < kCards; ++c) {
            const QJsonObject card = cards.value(cardId(c)).toObject();
            const bool right = card.value(QStringLiteral("pin")).toString() == kPin &&
                               card.value(QStringLiteral("timeZone")).toInt() == i + 2 &&
                               card.value(QStringLiteral("active")).toBool() &&
                               card.value(QStringLiteral("slots")).toArray() == QJsonArray{i, 19 - i};
            if (!right)
                ++problems;
        }
        problems += int(qMax<qsizetype>(0, cards.size() - kCards));
    }
    return problems;
}

void BM_DownloadCards(benchmark::State &state)
{
    QTemporaryDir dir;
    DbConfig config;
    config.sqlitePath = dir.filePath(QStringLiteral("VASK.mdb"));
    QString error;
    QSqlDatabase db = DbConnection::open(config, QStringLiteral("bench-download"), true, &error);

    racksim::RackSim sim(1);
    for (int i = 0; i < kRacks; ++i)
        sim.addRack();
    if (const racksim::SimResult r = sim.start(); !r) {
        state.SkipWithError(qPrintable(r.error));
        return;
    }
    if (!db.isOpen() || !Schema::create(db, &error) || !fillDatabase(db, sim, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }

    // The queue, built before the clock starts, as the download window builds it.
    std::array<std::timed_mutex, kRacks> mutexes;
    QList<RackTarget> racks;
    QList<SendEntry> entries;
    for (int i = 0; i < kRacks; ++i) {
        const racksim::RackEndpoint e = sim.endpoint(i);
        racks << RackTarget{i, QStringLiteral("01%1 (bench)").arg(rackName(i)), e.address.toString(),
                            e.controllerPort, &mutexes[size_t(i)]};
        for (int c = 0; c < kCards; ++c) {
            const lookups::Result<QString> entry = lookups::cardRecordEntry(
                db, {cardId(c), QStringLiteral("ALL"), QStringLiteral("ALL"), true}, rackName(i), kPin);
            if (!entry.ok() || entry.value.isEmpty()) {
                state.SkipWithError(qPrintable(entry.error));
                return;
            }
            entries << SendEntry{entry.value,
                                 QStringLiteral("Sending %1 - Card.No %2").arg(rackName(i), cardId(c)),
                                 {e.address.toString(), e.controllerPort}};
        }
    }

    // The protocol's waits of every exchange, from the replies that came.
    ExchangeTiming timing;
    timing.replyDelayMs = kReplyDelayMs;
    timing.scanPauseMs = kScanPauseMs;
    const Exchanger wire = frameExchanger(timing);
    QMutex lock;
    qint64 exchanges = 0;
    qint64 ceilingMs = 0;
    qint64 replyChars = 0;
    const Exchanger counting = [&](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                                   std::stop_token stop) {
        const ExchangeResult r = wire(rack, code, data, std::move(stop));
        QMutexLocker l(&lock);
        ++exchanges;
        // A failed exchange shows as a failure line; the ceiling counts the replies that came.
        if (r.ok) {
            ceilingMs += kReplyDelayMs + kScanPauseMs * r.reply.size();
            replyChars += r.reply.size();
        }
        return r;
    };

    for (auto _ : state) {
        FailureList failures;
        SendRun run(failures, counting);
        for (const SendEntry &e : std::as_const(entries))
            run.addEntry(e.entry, e.caption, e.target);
        QElapsedTimer clock;
        clock.start();
        const SendOutcome outcome = run.run(racks);
        const double wall = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(wall);

        g_problems = checkRacks(sim);
        const double ceiling = ceilingMs / 1000.0;
        state.counters["exchanges"] = double(exchanges);
        state.counters["failure_lines"] = outcome.failureCount;
        state.counters["reply_chars_per_exchange"] = exchanges ? double(replyChars) / double(exchanges) : 0;
        state.counters["ceiling_s"] = ceiling;
        state.counters["wall_s"] = wall;
        state.counters["ratio_to_ceiling"] = ceiling / wall;
        state.counters["records_missing_or_wrong"] = g_problems;
        std::printf("%lld exchanges, %d failure lines; wall %.2f s, protocol waits %.2f s, ratio %.3f "
                    "(aim: at least 0.9); %d of %d records missing or wrong\n",
                    static_cast<long long>(exchanges), outcome.failureCount, wall, ceiling, ceiling / wall,
                    g_problems, kRacks * kCards);
    }
    db = QSqlDatabase();
    DbConnection::close(QStringLiteral("bench-download"));
}

} // namespace

BENCHMARK(BM_DownloadCards)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_problems == 0 ? 0 : 1;
}
