/*
 * Runs real poll threads against a simulated set of racks and checks that the journal in the
 * database holds exactly the records each simulated rack counts as acknowledged. A Run starts the
 * database module, configures the shared common state with a recording host and short timing, and
 * starts one ContThread per simulated rack; leaving its scope stops the threads before shared
 * resources are released. journalled rebuilds rack-form records from TTrans rows so they can be
 * compared, sorted, with the simulator's own acknowledged list. The three tests cover wire faults
 * under a burst, repeated restarts in the middle of a burst, and a rack that goes silent and comes
 * back.
 */
#include "core/dmdb.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "racksim.h"
#include "linktiming.h"
#include "recordinghost.h"
#include "testenv.h"

#include <QSqlQuery>
#include <QtTest>

#include <memory>
#include <vector>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::RecordingHost;

// Poll threads against the rack simulator: every record a rack counts as acknowledged
// is in the journal exactly once, through faults on the wire and a restart.
class TestPollRackSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void burstThroughFaultsLosesNothing();
    void restartInTheMiddleStoresNothingTwice();
    void silentRackGoesDownAndComesBack();

private:
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

ExchangeTiming quick()
{
    return linktest::quickTiming(300, 400);
}

QString rackName(int i)
{
    // Two decimal digits, zero padded: rack 0 is "R00", rack 7 is "R07"; journalled looks rows up
    // by this name.
    return u"R%1"_s.arg(i, 2, 10, QLatin1Char('0'));
}

// Points rack i's controller address and port at the simulator's endpoint for the same index.
RackRow rackRow(const racksim::RackSim &sim, int i)
{
    RackRow r;
    r.name = rackName(i);
    r.desc = u"sim"_s;
    r.type = 1;
    r.ctrlIp = sim.endpoint(i).address.toString();
    r.ctrlPort = sim.endpoint(i).controllerPort;
    return r;
}

// One run of the console: its modules and a poll thread per rack.
struct Run
{
    // The database is started before any thread exists, and each rack's descriptor is stored in
    // common under the same index its thread is given.
    Run(const test::TestEnv &env, const racksim::RackSim &sim, RecordingHost &host) : db(env.dataDir())
    {
        db.start();
        common.setPollHost(&host);
        common.setTiming(quick());
        for (int i = 0; i < sim.rackCount(); ++i) {
            const RackRow r = rackRow(sim, i);
            common.setDescriptor(i, r.descriptor());
            threads.push_back(std::make_unique<ContThread>(common, i, r));
            threads.back()->setPollEnabled(true);
            threads.back()->start();
        }
    }
    // Stop is requested on every thread before any is destroyed, and shared thread resources are
    // released only after the vector holding the threads is empty.
    ~Run()
    {
        for (auto &t : threads)
            t->requestStop();
        threads.clear();
        common.releaseThreadResources();
    }

    // Declared before common, which is built from it, so db is constructed first and destroyed
    // last.
    TdmDB db;
    TdmCommon common{db};
    std::vector<std::unique_ptr<ContThread>> threads;
};

// The journalled records of a rack, written back in the rack's own record form.
QList<QByteArray> journalled(QSqlDatabase db, const QString &rack)
{
    QList<QByteArray> out;
    QSqlQuery q(db);
    // Rows whose TransCode starts with 'S' are left out, matching the host row count in
    // burstThroughFaultsLosesNothing.
    q.prepare(
        u"SELECT TransDT, CardNo, AssetId, TransCode FROM TTrans WHERE CtrlId = ? AND TransCode NOT LIKE 'S%'"_s);
    q.addBindValue(rack);
    q.exec();
    while (q.next()) {
        QByteArray when = q.value(0).toString().toLatin1();
        // The stored time loses its separators, so "2026/12/13 08:00:00" becomes "20261213080000".
        when.replace('/', "").replace(' ', "").replace(':', "");
        // AssetId is one-based in the table; the record form carries a zero-based slot as two
        // upper-case hex digits, so AssetId 11 gives slot 10, written "0A".
        const int slot = q.value(2).toInt() - 1;
        out << when + q.value(1).toString().toLatin1() + "0000" +
                   QByteArray::number(slot, 16).rightJustified(2, '0').toUpper() +
                   q.value(3).toString().toLatin1();
    }
    // The query has no ORDER BY, so both sides are sorted before comparing; duplicates are kept,
    // so a record journalled twice makes the lists differ.
    std::sort(out.begin(), out.end());
    return out;
}

QList<QByteArray> acknowledged(const racksim::RackSim &sim, int rack)
{
    QList<QByteArray> out = sim.acknowledgedRecords(rack);
    std::sort(out.begin(), out.end());
    return out;
}

// True only when no rack has a queued record still unacknowledged.
bool allAcknowledged(const racksim::RackSim &sim)
{
    for (int i = 0; i < sim.rackCount(); ++i) {
        const racksim::RackCounters c = sim.counters(i);
        if (c.recordsAcknowledged != c.recordsQueued)
            return false;
    }
    return true;
}

bool eachAcknowledgedAtLeast(const racksim::RackSim &sim, qint64 n)
{
    for (int i = 0; i < sim.rackCount(); ++i)
        if (sim.counters(i).recordsAcknowledged < n)
            return false;
    return true;
}

} // namespace

void TestPollRackSim::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestPollRackSim::burstThroughFaultsLosesNothing()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(7);
    for (int i = 0; i < 5; ++i)
        sim.addRack();
    const racksim::SimResult started = sim.start();
    QVERIFY2(started.ok, qPrintable(started.error));
    using K = racksim::FaultKind;
    // One fault kind per rack; rack 0 runs without a fault.
    const K kinds[] = {K::None, K::Garbage, K::Split, K::Reset, K::BadSum};
    for (int i = 0; i < 5; ++i) {
        QVERIFY(sim.setFault(i, {kinds[i], -1, 0.3}).ok);
        QVERIFY(sim.setBurst(i, true).ok);
    }
    RecordingHost host;
    {
        Run run(env, sim, host);
        // Each rack must first acknowledge at least 45 records under its fault; the burst is then
        // turned off and the queues are left to drain.
        QTRY_VERIFY_WITH_TIMEOUT(eachAcknowledgedAtLeast(sim, 45), 60000);
        for (int i = 0; i < 5; ++i)
            sim.setBurst(i, false);
        QTRY_VERIFY_WITH_TIMEOUT(allAcknowledged(sim), 30000);
    }
    // Checked after the Run scope has ended, so every poll thread has stopped.
    for (int i = 0; i < 5; ++i) {
        const QList<QByteArray> acked = acknowledged(sim, i);
        QVERIFY(acked.size() >= 45);
        QCOMPARE(journalled(env.db(), rackName(i)), acked);
    }
    // Every stored record was shown once, after the rack came up.
    int recordRows = 0;
    const QList<GridRow> rows = host.rows();
    for (const GridRow &r : rows)
        recordRows += r[GridRow::Code].startsWith(u'S') ? 0 : 1;
    // The count covers all racks together: non-status rows shown by the host against non-status
    // rows in TTrans.
    QCOMPARE(recordRows, env.count(u"TTrans"_s, u"WHERE TransCode NOT LIKE 'S%'"_s));
}

void TestPollRackSim::restartInTheMiddleStoresNothingTwice()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(11);
    sim.addRack();
    sim.addRack();
    QVERIFY(sim.start().ok);
    for (int i = 0; i < 2; ++i)
        sim.setBurst(i, true);
    RecordingHost host;
    // Run is destroyed at the end of each round; the thresholds 20, 40 and 60 force each new run
    // to acknowledge more before it is stopped.
    for (int round = 1; round <= 3; ++round) {
        // Each run starts with nothing to acknowledge, as a console that was just started.
        Run run(env, sim, host);
        QTRY_VERIFY_WITH_TIMEOUT(eachAcknowledgedAtLeast(sim, 20 * round), 60000);
    }
    for (int i = 0; i < 2; ++i)
        sim.setBurst(i, false);
    {
        // A last run with the burst off drains what is still queued, so the final comparison
        // covers every record.
        Run run(env, sim, host);
        QTRY_VERIFY_WITH_TIMEOUT(allAcknowledged(sim), 30000);
    }
    for (int i = 0; i < 2; ++i)
        QCOMPARE(journalled(env.db(), rackName(i)), acknowledged(sim, i));
}

void TestPollRackSim::silentRackGoesDownAndComesBack()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(3);
    sim.addRack();
    QVERIFY(sim.start().ok);
    RecordingHost host;
    Run run(env, sim, host);
    // Waits for the first S2 state; the compare below expects the codes S2, S1, S2 in that order,
    // one per state change.
    QTRY_VERIFY(host.codes().contains(u"S2"_s));
    QVERIFY(sim.setFault(0, {racksim::FaultKind::Silent, -1, 1.0}).ok);
    QTRY_VERIFY_WITH_TIMEOUT(host.codes().contains(u"S1"_s), 30000);
    // An empty fault value takes the silence off.
    QVERIFY(sim.setFault(0, {}).ok);
    QTRY_COMPARE_WITH_TIMEOUT(host.codes(), (QStringList{u"S2"_s, u"S1"_s, u"S2"_s}), 10000);
    // After the rack has come back the first thread's failure count must be zero.
    QCOMPARE(run.threads.front()->failureCount(), quint16(0));
}

QTEST_GUILESS_MAIN(TestPollRackSim)
#include "tst_poll_racksim.moc"
