// A full download to 16 simulated racks as the download window builds it: slot
// configuration, 16 time sets, 16 time zones with their access levels, 30 holidays,
// date/time and N staff with fingerprint install. The racks are served one after the
// other, then again in parallel; each run is printed against the protocol's own lower
// bound for the same exchanges (reply delay plus the scan pause per reply character; for
// a reader step its own waits), and every rack's dump is checked against the database.
//
//   bench_full_download [N staff, default 20] [reply delay ms, default 20]
#include "core/dbconnection.h"
#include "core/schema.h"
#include "core/tables.h"
#include "link/download.h"
#include "link/failurelist.h"
#include "link/frame.h"
#include "link/sendrun.h"
#include "racksim.h"
#include "simracks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

using namespace vask;

namespace {

// Also sizes the mutex array and the number of worker threads.
constexpr int kRacks = 16;
constexpr int kScanPauseMs = 10;

QString rackName(int i)
{
    return QStringLiteral("R%1").arg(i + 1);
}
QString cardId(int c)
{
    return QStringLiteral("%1").arg(c + 1, 6, 10, QLatin1Char('0'));
}
// 64 bytes c*7+i, each cut to a char, as 128 upper-case hex digits; card 1 starts with bytes 7, 8,
// 9.
QString templateHex(int c)
{
    QByteArray b;
    for (int i = 0; i < 64; ++i)
        b += char(c * 7 + i);
    return QString::fromLatin1(b.toHex().toUpper());
}

// Stops at the first insert that fails and returns false, with error as insertRow set it.
bool fill(const QSqlDatabase &db, const racksim::RackSim &sim, int staff, QString *error)
{
    const auto row = [&](const char *table, const sql::Values &v) { return sql::insertRow(db, QLatin1String(table), v, error); };
    test::SimRackNames names;
    for (int i = 0; i < kRacks; ++i) {
        names.names << rackName(i);
        names.types << 1; // short gun: twenty slots
    }
    if (!test::registerSimRacks(db, sim, names, error))
        return false;
    // Time zone t uses time set t Monday to Friday and none at weekends, so there are 16 sets and
    // 16 zones to send.
    for (int t = 1; t <= 16; ++t)
        if (!row("TTimeSet", {{QStringLiteral("TsId"), t}, {QStringLiteral("TsDesc"), QStringLiteral("set")},
                              {QStringLiteral("I1From"), QStringLiteral("0800")}, {QStringLiteral("I1To"), QStringLiteral("1200")},
                              {QStringLiteral("I2From"), QStringLiteral("1300")}, {QStringLiteral("I2To"), QStringLiteral("1700")},
                              {QStringLiteral("I3From"), QStringLiteral("0000")}, {QStringLiteral("I3To"), QStringLiteral("0000")}}) ||
            !row("TTimeZone", {{QStringLiteral("TzId"), t}, {QStringLiteral("TzDesc"), QStringLiteral("zone")},
                               {QStringLiteral("Mon"), t}, {QStringLiteral("Tue"), t}, {QStringLiteral("Wed"), t},
                               {QStringLiteral("Thu"), t}, {QStringLiteral("Fri"), t}, {QStringLiteral("Sat"), 0},
                               {QStringLiteral("Sun"), 0}, {QStringLiteral("Hol1"), 0}}))
            return false;
    // Month h/28+1 and day h%28+1: h=27 gives month 01 day 28 and h=28 gives month 02 day 01, so
    // all 30 holidays differ.
    for (int h = 0; h < 30; ++h)
        if (!row("THoliday", {{QStringLiteral("HolName"), QStringLiteral("H%1").arg(h)}, {QStringLiteral("HolDesc"), QStringLiteral("day")},
                              {QStringLiteral("Hol1"), QStringLiteral("2027%1%2").arg(h / 28 + 1, 2, 10, QLatin1Char('0')).arg(h % 28 + 1, 2, 10, QLatin1Char('0'))}}))
            return false;
    if (!row("TTzAcc", {{QStringLiteral("TzAccName"), QStringLiteral("ALL")}, {QStringLiteral("TzAccDesc"), QStringLiteral("all")}}) ||
        !row("TSlotAcc", {{QStringLiteral("SlotAccName"), QStringLiteral("ALL")}, {QStringLiteral("SlotAccDesc"), QStringLiteral("all")}}))
        return false;
    for (int i = 0; i < kRacks; ++i) {
        // With 16 racks, i%16+1 gives each rack its own zone from 1 to 16, and every rack gets all
        // 20 slots.
        if (!row("TTzAccDet", {{QStringLiteral("TzAccName"), QStringLiteral("ALL")}, {QStringLiteral("CtrlName"), rackName(i)},
                               {QStringLiteral("Tz"), i % 16 + 1}}) ||
            !row("TSlotAccDet", {{QStringLiteral("SlotAccName"), QStringLiteral("ALL")}, {QStringLiteral("CtrlName"), rackName(i)},
                                 {QStringLiteral("SlotDet"), QStringLiteral("11111111111111111111")}}))
            return false;
        for (int n = 0; n < 20; ++n)
            if (!row("TSlot", {{QStringLiteral("SlotTag"), QStringLiteral("G%1").arg(n)}, {QStringLiteral("SlotCtrl"), rackName(i)},
                               {QStringLiteral("SlotNo"), n}, {QStringLiteral("SlotRelTime"), 15}}))
                return false;
    }
    // Each staff member has one template, and Template2 is left empty.
    for (int c = 0; c < staff; ++c)
        if (!row("TUser", {{QStringLiteral("StaffId"), QStringLiteral("S%1").arg(c)}, {QStringLiteral("StaffName"), QStringLiteral("Staff")},
                           {QStringLiteral("CardId"), cardId(c)}, {QStringLiteral("FPID"), cardId(c)},
                           {QStringLiteral("AccLvl"), QStringLiteral("ALL")}, {QStringLiteral("SlotBin"), QStringLiteral("ALL")},
                           {QStringLiteral("Enabled"), 1}, {QStringLiteral("Template1"), templateHex(c)},
                           {QStringLiteral("Template2"), QString()}}))
            return false;
    return true;
}

// What every rack must hold afterwards; the count of racks that differ.
int check(const racksim::RackSim &sim, int staff)
{
    // Only the counts in each dump are compared with what fill wrote: 16 sets, zones and levels,
    // 30 holidays, 20 slots, and one card and one template per staff member.
    int wrong = 0;
    for (int i = 0; i < kRacks; ++i) {
        const QJsonObject d = sim.dump(i);
        const bool right = d.value(QStringLiteral("timeSets")).toObject().size() == 16 &&
                           d.value(QStringLiteral("timeZones")).toObject().size() == 16 &&
                           d.value(QStringLiteral("accessLevels")).toObject().size() == 16 &&
                           d.value(QStringLiteral("holidays")).toArray().size() == 30 &&
                           d.value(QStringLiteral("slotSettings")).toObject().size() == 20 &&
                           d.value(QStringLiteral("cards")).toObject().size() == staff &&
                           d.value(QStringLiteral("templates")).toObject().size() == staff;
        if (!right)
            ++wrong;
    }
    return wrong;
}

struct Figures
{
    double wall = 0;
    double bound = 0; // the slowest rack's own waits: what no schedule can beat
    double boundAll = 0; // every rack's waits one after the other
    int failures = 0;
};

Figures fullDownload(const QSqlDatabase &db, const racksim::RackSim &sim, int staff, int replyDelayMs, bool parallel)
{
    download::Request req;
    for (int i = 0; i < kRacks; ++i) {
        RackRow r;
        r.name = rackName(i);
        r.type = 1;
        r.ctrlIp = sim.endpoint(i).address.toString();
        r.ctrlPort = sim.endpoint(i).controllerPort;
        r.rdrIp = r.ctrlIp;
        r.rdrPort = sim.endpoint(i).readerPort;
        r.rdrAddr = 1;
        req.racks << r;
    }
    req.actions = download::allActions();
    for (int c = 0; c < staff; ++c)
        req.cards << cardId(c);
    req.fingerprint = download::Fingerprint::Install;
    req.pin = QStringLiteral("1234");
    download::Plan plan;
    QString error;
    // If building fails, all-zero figures are returned, with no failures counted.
    if (!download::build(db, req, &plan, &error)) {
        std::fprintf(stderr, "build: %s\n", qPrintable(error));
        return {};
    }

    ExchangeTiming timing;
    timing.replyDelayMs = replyDelayMs;
    timing.scanPauseMs = kScanPauseMs;
    const Exchanger wire = download::withFreshClock(frameExchanger(timing));
    QMutex lock;
    // Keyed by rack index; a rack gets an entry only from a reply that came or from its reader
    // steps.
    std::map<int, qint64> boundMs; // per rack
    const Exchanger counting = [&](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                                   std::stop_token stop) {
        const ExchangeResult r = wire(rack, code, data, std::move(stop));
        QMutexLocker l(&lock);
        // A failed exchange adds nothing; for example a 12-character reply at 20 ms delay adds 20
        // + 120 = 140 ms.
        if (r.ok)
            boundMs[rack.rackIndex] += replyDelayMs + kScanPauseMs * r.reply.size();
        return r;
    };
    // Reader steps with short waits of their own; their bound is those waits.
    ReaderTiming rt;
    rt.installWaitMs = 40;
    rt.otherWaitMs = 20;
    rt.settleMs = 5;

    // The clock starts after the plan is built, so building it is not timed.
    QElapsedTimer clock;
    clock.start();
    Figures f;
    // Each rack's readers, then its rack: racks in parallel run this per rack in a worker.
    QList<QList<download::ReaderOp>> opsOf(kRacks);
    // Operations are matched to racks by reader port alone; an operation whose port matches no
    // rack is never run.
    for (const download::ReaderOp &op : std::as_const(plan.readerOps))
        for (int i = 0; i < kRacks; ++i)
            if (op.reader.port == req.racks.at(i).rdrPort)
                opsOf[i] << op;
    std::array<std::timed_mutex, kRacks> mutexes;
    QList<RackTarget> targets = unsharedTargets(req.racks);
    for (int i = 0; i < kRacks; ++i)
        targets[i].mutex = &mutexes[size_t(i)];
    // Each reader operation adds 20+5 for the delete and 40+5 for the install, 70 ms in all, to
    // its rack's bound.
    const auto readers = [&](int i) {
        qint64 waits = 0;
        for (const download::ReaderOp &op : std::as_const(opsOf.at(i))) {
            download::run(op, rt);
            waits += (rt.otherWaitMs + rt.settleMs) + (rt.installWaitMs + rt.settleMs); // delete, then install
        }
        // The lock is needed because parallel workers and exchanges update boundMs at the same
        // time.
        QMutexLocker l(&lock);
        boundMs[i] += waits;
    };
    FailureList failures;
    SendRun run(failures, counting);
    for (const download::Command &c : std::as_const(plan.commands))
        run.addEntry(c.entry, c.caption, c.target);
    run.setSelfFinish(false);
    run.setParallel(parallel);
    // In both modes every reader step finishes before any rack command is sent; in parallel the 16
    // racks' reader steps run in 16 threads that are joined first.
    if (parallel) {
        std::vector<std::thread> workers;
        for (int i = 0; i < kRacks; ++i)
            workers.emplace_back([&, i] { readers(i); });
        for (std::thread &w : workers)
            w.join();
    } else {
        for (int i = 0; i < kRacks; ++i)
            readers(i);
    }
    run.run(targets);
    // Wall time is taken after run returns, so it covers the reader steps and all commands.
    f.wall = clock.nsecsElapsed() / 1e9;
    f.failures = int(failures.lines().size());
    // bound is the slowest rack and boundAll the sum; for 16 racks of 1.2 s each, that is 1.2 s
    // and 19.2 s.
    for (const auto &[rack, ms] : boundMs) {
        f.boundAll += ms / 1000.0;
        f.bound = std::max(f.bound, ms / 1000.0);
    }
    // Served one after the other, no rack's waits overlap another's, so the bound is the sum.
    if (!parallel)
        f.bound = f.boundAll;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-number reads as 0 through atoi, so staff becomes 1 and the delay 0.
    const int staff = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int replyDelayMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;

    int wrong = 0;
    Figures serial, parallel;
    // Serial first, then parallel, each with a fresh temporary database and simulator, so the
    // second run finds none of the first's data.
    for (const bool par : {false, true}) {
        QTemporaryDir dir;
        DbConfig config;
        config.sqlitePath = dir.filePath(QStringLiteral("VASK.mdb"));
        QString error;
        const QString connection = QStringLiteral("bench-full-download-%1").arg(par);
        {
            QSqlDatabase db = DbConnection::open(config, connection, true, &error);
            racksim::RackSim sim(3);
            for (int i = 0; i < kRacks; ++i)
                sim.addRack();
            if (const racksim::SimResult r = sim.start(); !r) {
                std::fprintf(stderr, "rack-sim: %s\n", qPrintable(r.error));
                return 1;
            }
            if (!db.isOpen() || !Schema::create(db, &error) || !fill(db, sim, staff, &error)) {
                std::fprintf(stderr, "database: %s\n", qPrintable(error));
                return 1;
            }
            (par ? parallel : serial) = fullDownload(db, sim, staff, replyDelayMs, par);
            // Differing racks add up over both passes.
            wrong += check(sim, staff);
        }
        DbConnection::close(connection);
    }
    std::printf("16 racks, %d staff with fingerprint install, reply delay %d ms, scan pause %d ms/char\n", staff,
                replyDelayMs, kScanPauseMs);
    // A ratio of 1.0 means the run took no longer than the protocol's own waits.
    std::printf("one after the other: wall %.2f s, protocol bound %.2f s, ratio %.3f (aim >= 0.9), %d failure lines\n",
                serial.wall, serial.bound, serial.wall > 0 ? serial.bound / serial.wall : 0.0, serial.failures);
    std::printf("racks in parallel:   wall %.2f s, slowest rack's bound %.2f s, ratio %.3f, %d failure lines\n",
                parallel.wall, parallel.bound, parallel.wall > 0 ? parallel.bound / parallel.wall : 0.0,
                parallel.failures);
    std::printf("speed-up of racks in parallel: %.1fx (aim >= 12x); racks differing from the database: %d\n",
                parallel.wall > 0 ? serial.wall / parallel.wall : 0.0, wrong);
    // Exits 0 only when every rack matched in both passes and neither run had failure lines.
    return wrong == 0 && serial.failures == 0 && parallel.failures == 0 ? 0 : 1;
}
