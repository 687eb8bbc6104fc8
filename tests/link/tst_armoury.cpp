// Several programs on one armoury: the poller lock, the election, the beat, and the
// watch that follows the journal and the acknowledgements of the other consoles.

#include "core/tables.h"
#include "link/armoury.h"
#include "link/armourywatch.h"
#include "link/journal.h"
#include "recordinghost.h"
#include "testenv.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <mutex>

using namespace Qt::StringLiterals;
using namespace vask;
using namespace vask::armoury;

namespace {

// Stores the rows the way a poller does: sequence lock first, then each row, then the follower
// notification. Because of the short-circuit, commit is reached only if every earlier step
// succeeded; the first failing step returns false with its message in error.
bool appendRows(QSqlDatabase db, const QList<JournalRow> &rows, QString *error)
{
    Transaction tx(db);
    JournalAppender app(db);
    if (!app.lockSequence(error))
        return false;
    for (const JournalRow &r : rows)
        if (!app.append(r, error))
            return false;
    return app.notifyFollowers(error) && tx.commit();
}

// Builds a rack transaction with a fixed time, card and staff name. The slot number becomes a
// two-digit asset id (3 gives "03", 12 gives "12"), and the description is looked up from the code
// read as hexadecimal, so "4B" looks up 75.
JournalRow transaction(const QString &rack, int slotNo, const QString &code, const QString &staffId = u"S1"_s)
{
    JournalRow r;
    r.transDtNo = 1700000000;
    r.transDt = u"2026/12/13 10:00:00"_s;
    r.staffId = staffId;
    r.staffName = u"Staff"_s;
    r.cardNo = u"000123"_s;
    r.ctrlId = rack;
    r.assetId = QStringLiteral("%1").arg(slotNo, 2, 10, QLatin1Char('0'));
    r.transCode = code;
    r.transDecs = journal::transactionDescription(code.toInt(nullptr, 16));
    return r;
}

JournalRow systemRow(const QString &code)
{
    // Starts from a transaction row, then clears rack and slot, so a system event names no rack a
    // watch could hand off.
    JournalRow r = transaction(QString(), 0, u"00"_s);
    r.ctrlId.clear();
    r.assetId.clear();
    r.transCode = code;
    r.transDecs = journal::systemEventDescription(code);
    return r;
}

// Collects what an ArmouryWatch reports through its hooks. The hooks run on the watch's own
// thread, so every field is read and written under the mutex.
struct WatchRecord
{
    std::mutex mutex;
    QList<ArmouryWatch::Ack> acks;
    std::optional<PollerBeat> beat;
    QList<RackPollState> racks;
    int beats = 0;

    ArmouryWatch::Hooks hooks(IPollHost *host)
    {
        ArmouryWatch::Hooks h;
        // Only RA and RB are racks of this console (indices 0 and 1). Any other name gets -1,
        // which is why a row for RZ carries no hand-off.
        h.rackIndex = [](const QString &name) { return name == u"RA"_s ? 0 : name == u"RB"_s ? 1 : -1; };
        h.host = host;
        h.acknowledged = [this](const ArmouryWatch::Ack &a) {
            std::lock_guard l(mutex);
            acks << a;
        };
        // Each beat replaces the previous snapshot and counts up; acknowledgementsReachEveryWatch
        // takes beatCount() > 0 as the sign that a watch has done its first read.
        h.beat = [this](const std::optional<PollerBeat> &b, const QList<RackPollState> &r) {
            std::lock_guard l(mutex);
            beat = b;
            racks = r;
            ++beats;
        };
        return h;
    }
    int ackCount()
    {
        std::lock_guard l(mutex);
        return int(acks.size());
    }
    int beatCount()
    {
        std::lock_guard l(mutex);
        return beats;
    }
};

} // namespace

class TestArmoury : public QObject
{
    Q_OBJECT
private slots:
    void init() { VASK_REQUIRE_TEST_BACKEND(); }

    // Two locks on one config compete for the poller role. The loser gets the holder as "name:pid"
    // and no error, since losing the race is not a failure.
    void lockIsHeldByOneProgram()
    {
        test::TestEnv env;
        QVERIFY2(env.isValid(), qPrintable(env.error()));
        PollerLock first(env.config(), ProgramId{u"guardroom"_s, 101});
        PollerLock second(env.config(), ProgramId{u"office"_s, 202});
        QString holder;
        QString error;
        QVERIFY2(first.tryAcquire(&holder, &error), qPrintable(error));
        QVERIFY(first.isHeld());
        QVERIFY(!second.tryAcquire(&holder, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(holder, u"guardroom:101"_s);
        QVERIFY(!second.isHeld());

        // The beat names the poller and carries the racks' poll states.
        QVERIFY2(first.beat({{u"RA"_s, true, false, 0}, {u"RB"_s, true, true, 12}}, &error), qPrintable(error));
        std::optional<PollerBeat> beat;
        QVERIFY2(lastBeat(env.db(), &beat, &error), qPrintable(error));
        QVERIFY(beat);
        QCOMPARE(beat->who.text(), u"guardroom:101"_s);
        QVERIFY(beat->ageSeconds >= 0 && beat->ageSeconds < kBeatStaleSeconds);
        QList<RackPollState> racks;
        QVERIFY2(rackStates(env.db(), &racks, &error), qPrintable(error));
        QCOMPARE(racks.size(), 2);
        QCOMPARE(racks.at(1).rackName, u"RB"_s);
        QVERIFY(racks.at(1).down);
        QCOMPARE(racks.at(1).failures, 12);
        // A second beat replaces the first.
        QVERIFY(first.beat({{u"RA"_s, true, false, 0}}, &error));
        QVERIFY(rackStates(env.db(), &racks, &error));
        QCOMPARE(racks.size(), 1);
        // TPoller keeps a single row however many beats were sent.
        QCOMPARE(env.count(u"TPoller"_s), 1);

        // A poller that ends cleanly takes its beat with it.
        first.release();
        QVERIFY(lastBeat(env.db(), &beat, &error));
        QVERIFY(!beat);
        QVERIFY2(second.tryAcquire(&holder, &error), qPrintable(error));
        QVERIFY(!first.tryAcquire(&holder, &error));
        QCOMPARE(holder, u"office:202"_s);
    }

    // A poller whose connection is cut loses the lock; it must stop counting itself the
    // poller at its next beat, and another program wins the lock.
    void brokenConnectionGivesUpTheLock()
    {
        test::TestEnv env;
        QVERIFY2(env.isValid(), qPrintable(env.error()));
        // Only the Postgres backend ties the lock to a server session that can be cut from
        // outside.
        if (env.backend() != test::Backend::Postgres)
            QSKIP("a file lock has no connection to break");
        PollerLock first(env.config(), ProgramId{u"guardroom"_s, 101});
        PollerLock second(env.config(), ProgramId{u"office"_s, 202});
        QString holder;
        QString error;
        QVERIFY2(first.tryAcquire(&holder, &error), qPrintable(error));
        // Ends the first lock's server session, found by the application name that carries the
        // program's "name:pid".
        QVERIFY(env.exec(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE application_name = 'vask guardroom:101'"_s));
        // The server frees the lock when the session ends, which may take a moment, so the second
        // program retries for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(second.tryAcquire(&holder, &error), 10000);
        QVERIFY(!first.beat({}, &error));
        QVERIFY(!first.isHeld());
        QVERIFY(!first.tryAcquire(&holder, &error));
        QCOMPARE(holder, u"office:202"_s);
    }

    void electionHandsOverWhenThePollerStops()
    {
        test::TestEnv env;
        QVERIFY2(env.isValid(), qPrintable(env.error()));
        // Each election reports its changes from its own thread, so each listener appends under
        // its own mutex, and all() returns a copy.
        struct Seen
        {
            std::mutex mutex;
            QList<PollerElection::Change> changes;
            QList<PollerElection::Change> all()
            {
                std::lock_guard l(mutex);
                return changes;
            }
        } a, b, v;
        auto listen = [](Seen &s) {
            return [&s](const PollerElection::Change &c) {
                std::lock_guard l(s.mutex);
                s.changes << c;
            };
        };
        auto first = std::make_unique<PollerElection>(env.config(), ConsoleRole::Auto, ProgramId{u"guardroom"_s, 1});
        first->setListener(listen(a));
        first->setRackStateSource([] { return QList<RackPollState>{{u"RA"_s, true, false, 0}}; });
        first->setTryEvery(std::chrono::milliseconds(100));
        first->start();
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), PollerElection::State::Poller, 10000);

        // Role Poller makes it a candidate only: while the first program holds the lock it waits
        // in Standby, and its first reported change names the holder.
        PollerElection second(env.config(), ConsoleRole::Poller, ProgramId{u"office"_s, 2});
        second.setListener(listen(b));
        second.setTryEvery(std::chrono::milliseconds(100));
        second.start();
        PollerElection viewer(env.config(), ConsoleRole::Viewer, ProgramId{u"hall"_s, 3});
        viewer.setListener(listen(v));
        viewer.start();
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), PollerElection::State::Standby, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.state(), PollerElection::State::Viewer, 10000);
        QCOMPARE(b.all().first().holder, u"guardroom:1"_s);

        // Destroying the election stops it and releases the lock, so the standby wins at its next
        // 100 ms try.
        first.reset(); // stops and releases
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), PollerElection::State::Poller, 10000);
        QCOMPARE(viewer.state(), PollerElection::State::Viewer);
        // The viewer reported one change, its entry into Viewer, and the handover does not move
        // it.
        QCOMPARE(v.all().size(), 1);
        std::optional<PollerBeat> beat;
        QString error;
        QTRY_VERIFY_WITH_TIMEOUT(lastBeat(env.db(), &beat, &error) && beat && beat->who.pid == 2, 10000);
        QCOMPARE(a.all().size(), 1); // poller from start to stop: no flapping
    }

    void watchFollowsRowsStoredAfterItStarted()
    {
        test::TestEnv env;
        QVERIFY2(env.isValid(), qPrintable(env.error()));
        QString error;
        QVERIFY2(appendRows(env.db(), {transaction(u"RA"_s, 3, u"73"_s)}, &error), qPrintable(error));

        linktest::RecordingHost host;
        WatchRecord rec;
        ArmouryWatch watch(env.config(), rec.hooks(&host));
        watch.setFollowing(true);
        watch.start();
        // The row stored beforehand is counted as seen (sequence 1) but is not published.
        QTRY_VERIFY_WITH_TIMEOUT(watch.lastSeq() == 1, 10000);

        // These rows take sequences 2, 3 and 4, in this order.
        QVERIFY2(appendRows(env.db(),
                            {transaction(u"RB"_s, 12, u"4B"_s, u"S7"_s), transaction(u"RZ"_s, 1, u"73"_s),
                             systemRow(u"S3"_s)},
                            &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(host.rows().size(), 3, 10000);
        // The old alarm is not replayed; the new rows come in order with their hand-offs.
        QCOMPARE(host.codes(), (QStringList{u"4B"_s, u"73"_s, u"S3"_s}));
        QCOMPARE(host.rows().at(0)[GridRow::Rack], u"RB"_s);
        QCOMPARE(host.rows().at(0)[GridRow::SlotNo], u"12"_s);
        const QList<HandOff> h = host.handOffs();
        // The hand-off comes from the RB row: rack index 1, slot 12 as the two hex digits "0B",
        // sequence 2.
        QCOMPARE(h.size(), 1); // RZ is not a rack of this console; S3 is no transaction
        QCOMPARE(h.at(0).rack, 1);
        QCOMPARE(h.at(0).slotField, u"0B"_s);
        QCOMPARE(h.at(0).codeField, u"4B"_s);
        QCOMPARE(h.at(0).staffId, u"S7"_s);
        QCOMPARE(h.at(0).seq, qint64(2));
        QVERIFY(h.at(0).isAlarm());
        QTRY_COMPARE_WITH_TIMEOUT(watch.lastSeq(), qint64(4), 10000);

        // Not following: rows are no longer handed over, but the rows stored before the
        // switch still are.
        QVERIFY(appendRows(env.db(), {transaction(u"RA"_s, 1, u"53"_s)}, &error));
        // Row 5 was stored while following was on, so it is still delivered after the switch,
        // making four rows.
        watch.setFollowing(false);
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isFollowing(), 10000);
        QCOMPARE(host.rows().size(), 4);
        // Row 6 is stored while following is off and is not delivered.
        QVERIFY(appendRows(env.db(), {transaction(u"RA"_s, 2, u"53"_s)}, &error));
        QTest::qWait(1500);
        QCOMPARE(host.rows().size(), 4);
        // Following again goes on after the last row it saw: a console that polled in
        // between has shown its own rows itself.
        watch.noteStored(6);
        watch.setFollowing(true);
        QVERIFY(appendRows(env.db(), {transaction(u"RA"_s, 3, u"54"_s)}, &error));
        QTRY_COMPARE_WITH_TIMEOUT(host.rows().size(), 5, 10000);
        QCOMPARE(host.rows().last()[GridRow::SlotNo], u"03"_s);
    }

    void acknowledgementsReachEveryWatch()
    {
        test::TestEnv env;
        QVERIFY2(env.isValid(), qPrintable(env.error()));
        QString error;
        // This acknowledgement is stored before either watch starts and is never reported as new.
        QVERIFY2(ArmouryWatch::writeAck(env.db(), 5, u"old:1"_s, u"ADMIN"_s, &error), qPrintable(error));

        linktest::RecordingHost host;
        WatchRecord one;
        WatchRecord two;
        ArmouryWatch a(env.config(), one.hooks(&host));
        ArmouryWatch b(env.config(), two.hooks(&host));
        a.start();
        b.start();
        // Both have read the acknowledgements there were when they started.
        QTRY_VERIFY_WITH_TIMEOUT(one.beatCount() > 0 && two.beatCount() > 0, 10000);
        // The second acknowledgement stored, hence ackId 2; both watches must report it once.
        QVERIFY2(ArmouryWatch::writeAck(env.db(), 42, u"office:7"_s, u"GUARD"_s, &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(one.ackCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(two.ackCount(), 1, 10000);
        // The lock is held to the end of the function while the fields are compared.
        std::lock_guard l(one.mutex);
        QCOMPARE(one.acks.first().upToSeq, qint64(42));
        QCOMPARE(one.acks.first().console, u"office:7"_s);
        QCOMPARE(one.acks.first().operatorId, u"GUARD"_s);
        QCOMPARE(one.acks.first().ackId, qint64(2));
        // No program took the poller lock, so every beat the watch reported was empty.
        QVERIFY(!one.beat); // nobody ever polled
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestArmoury)
#include "tst_armoury.moc"
