// Weapons out too long or past the curfew: the due time, the checker of the program that
// polls against a simulated rack with a clock the test sets, the viewers' alarm, and
// vaskctl out-now --due.

#include "core/clock.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "link/armourywatch.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/overdue.h"
#include "linktiming.h"
#include "racksim.h"
#include "recordinghost.h"
#include "simracks.h"
#include "testenv.h"
#include "vaskctlrun.h"

#include <QSettings>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::RecordingHost;

// Test cases for the due-time rule, the curfew setting, the overdue checker run step by step and
// on its own thread, and the out-now report. init runs the backend check before every case.
class TestOverdue : public QObject
{
    Q_OBJECT
private slots:
    void init() { VASK_REQUIRE_TEST_BACKEND(); }
    // Clears the clock function a case installed. Those functions capture the case's local now by
    // reference, and that variable is gone once the case returns.
    void cleanup() { clock::set({}); }
    void dueTime_data();
    void dueTime();
    void curfewSetting_data();
    void curfewSetting();
    void takingRaisesOneAlarmWhenDue_data();
    void takingRaisesOneAlarmWhenDue();
    void checkerThreadAndViewer();
    void outNowDueColumns();
};

namespace {

// The take time every case counts from is 08:00. So a curfew of 07:30 has already passed that day,
// while 22:00 is still ahead.
const QDateTime kTaken(QDate(2026, 12, 13), QTime(8, 0, 0));

// Turns a time into the journal's number form by way of its date text, the same path stored rows
// take.
qint64 dtNo(const QDateTime &t) { return journal::transDtNo(journal::dateText(t)).value(); }

// A simulated rack "R1" polled as the poller's own thread polls it, with staff S0001 on card
// 000123 and slot 1's longest time out.
struct Poller
{
    // Registers rack R1 at the simulator's first endpoint, the staff card, and slot 0 with the
    // given longest time out, then starts a polling ContThread against it. ok records whether the
    // setup steps succeeded. The caller must check it, because the thread is started either way.
    Poller(test::TestEnv &env, racksim::RackSim &sim, int maxOutMinutes) : env(env), sim(sim)
    {
        RackRow r;
        r.name = u"R1"_s;
        r.desc = u"sim"_s;
        r.type = 1;
        r.ctrlIp = sim.endpoint(0).address.toString();
        r.ctrlPort = sim.endpoint(0).controllerPort;
        row = r;
        // A maxOutMinutes of 0 writes SlotMaxOut as NULL, which the checker treats as no limit;
        // the "no limit" case never raises.
        ok = test::registerRacks(env.db(), {r}) &&
             env.insert("TUser", {{"StaffId", u"S0001"_s}, {"StaffName", u"Alice Doe"_s}, {"CardId", u"000123"_s}}) &&
             env.insert("TSlot", {{"SlotCtrl", u"R1"_s}, {"SlotNo", 0}, {"SlotRelTime", 10},
                                  {"SlotMaxOut", maxOutMinutes ? QVariant(maxOutMinutes) : QVariant()}});
        db = std::make_unique<TdmDB>(env.dataDir());
        // The && keeps the database from starting when the inserts have already failed.
        ok = ok && db->start();
        common = std::make_unique<TdmCommon>(*db);
        common->setPollHost(&host);
        common->setTiming(linktest::quickTiming(300, 400));
        common->setDescriptor(0, r.descriptor());
        // Polling is enabled before start, and the flag is read each cycle, so the first cycle
        // already polls the rack.
        thread = std::make_unique<ContThread>(*common, 0, r);
        thread->setPollEnabled(true);
        thread->start();
    }
    // Stops the thread before draining the journal, so no new rows arrive during the wait. The
    // host is detached only after queued events are written. Members then go in reverse
    // declaration order, so common is destroyed before the db and host it refers to.
    ~Poller()
    {
        thread->requestStop();
        thread.reset();
        common->journal().waitForSystemEvents(std::chrono::seconds(5));
        common->setPollHost(nullptr);
        common->releaseThreadResources();
    }
    // The rack-name lookup captures this, so a checker must not outlive its Poller. every defaults
    // to the checker's own interval; cases that call checkOnce by hand never start the checker's
    // thread.
    std::unique_ptr<OverdueChecker> checker(std::optional<QTime> curfew, std::chrono::milliseconds every = OverdueChecker::kCheckEvery)
    {
        return std::make_unique<OverdueChecker>(
            env.config(), common->journal(), [this](const QString &n) { return common->rackIndexByName(n); }, curfew,
            every);
    }
    // S6 is the code the overdue alarm is stored under.
    int overdueRows() { return env.count(u"TTrans"_s, u"WHERE TransCode = 'S6'"_s); }

    test::TestEnv &env;
    racksim::RackSim &sim;
    RackRow row;
    bool ok = false;
    RecordingHost host;
    std::unique_ptr<TdmDB> db;
    std::unique_ptr<TdmCommon> common;
    std::unique_ptr<ContThread> thread;
};

} // namespace

// Taken at 08:00, a 90-minute limit gives 09:30. A curfew at or before the take time moves to the
// next day, so 08:00 gives the 14th. With both, the earlier wins: 600 minutes (18:00) loses to
// 12:00, and 30 minutes (08:30) beats it. 1441 minutes crosses midnight to 08:01.
void TestOverdue::dueTime_data()
{
    QTest::addColumn<int>("maxOut");
    QTest::addColumn<QString>("curfew");
    QTest::addColumn<QString>("due"); // empty: never

    QTest::newRow("no limit, no curfew") << 0 << QString() << QString();
    QTest::newRow("longest time") << 90 << QString() << u"2026/12/13 09:30:00"_s;
    QTest::newRow("curfew later that day") << 0 << u"22:00"_s << u"2026/12/13 22:00:00"_s;
    QTest::newRow("curfew passed: the next day's") << 0 << u"07:30"_s << u"2026/12/14 07:30:00"_s;
    QTest::newRow("taken at the curfew: the next day's") << 0 << u"08:00"_s << u"2026/12/14 08:00:00"_s;
    QTest::newRow("curfew first") << 600 << u"12:00"_s << u"2026/12/13 12:00:00"_s;
    QTest::newRow("longest time first") << 30 << u"12:00"_s << u"2026/12/13 08:30:00"_s;
    QTest::newRow("across midnight") << 24 * 60 + 1 << QString() << u"2026/12/14 08:01:00"_s;
}

// An empty curfew text stands for no curfew, and "no due time" is compared as an empty string.
void TestOverdue::dueTime()
{
    QFETCH(int, maxOut);
    QFETCH(QString, curfew);
    QFETCH(QString, due);
    const std::optional<QTime> c =
        curfew.isEmpty() ? std::nullopt : std::optional<QTime>(QTime::fromString(curfew, u"HH:mm"_s));
    const std::optional<qint64> at = overdue::dueDtNo(dtNo(kTaken), maxOut, c);
    QCOMPARE(at ? overdue::dtText(*at) : QString(), due);
}

// Only a strict HH:mm with hours 00–23 and minutes 00–59 is accepted. A missing or empty key means
// no curfew and no warning. Anything else also means no curfew, but with a warning.
void TestOverdue::curfewSetting_data()
{
    QTest::addColumn<QString>("value"); // "-": no key
    QTest::addColumn<QString>("curfew");
    QTest::addColumn<bool>("warns");

    QTest::newRow("missing") << u"-"_s << QString() << false;
    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("time") << u"22:15"_s << u"22:15"_s << false;
    QTest::newRow("midnight") << u"00:00"_s << u"00:00"_s << false;
    QTest::newRow("hour past the day") << u"24:00"_s << QString() << true;
    QTest::newRow("minutes out of range") << u"21:60"_s << QString() << true;
    QTest::newRow("short form") << u"7:5"_s << QString() << true;
    QTest::newRow("seconds") << u"22:00:30"_s << QString() << true;
    QTest::newRow("word") << u"late"_s << QString() << true;
}

void TestOverdue::curfewSetting()
{
    QFETCH(QString, value);
    QFETCH(QString, curfew);
    QFETCH(bool, warns);
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"System.ini"_s);
    // A value of "-" leaves the key out altogether. The QSettings is destroyed at the closing
    // brace, which writes the file before SystemSettings reads it.
    if (value != u"-"_s) {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(u"System/Curfew"_s, value);
    }
    QString warning;
    const std::optional<QTime> got = SystemSettings(ini).curfew(&warning);
    QCOMPARE(got ? got->toString(u"HH:mm"_s) : QString(), curfew);
    QCOMPARE(!warning.isEmpty(), warns);
    // The warning must quote the setting exactly as written, e.g. "Curfew=21:60".
    if (warns)
        QVERIFY2(warning.contains(u"Curfew="_s + value), qPrintable(warning));
}

// Due times from the 08:00 take: a 1-minute limit is due at 60 s, raised at the check at 60 and
// not again at 61 or 600. Curfew 08:05 falls at 300 s. A 60-minute limit loses to curfew 08:02 at
// 120 s. Curfew 07:00 has passed, so the next day's 07:00 is 82800 s. A return within the minute,
// or no limit, raises nothing.
void TestOverdue::takingRaisesOneAlarmWhenDue_data()
{
    QTest::addColumn<int>("maxOut");
    QTest::addColumn<QString>("curfew");
    QTest::addColumn<int>("returnedAfter"); // seconds after the take; -1: not returned
    QTest::addColumn<QList<int>>("checkAt");  // seconds after the take
    QTest::addColumn<QList<int>>("raised");   // S6 rows after each check

    QTest::newRow("out past its minute") << 1 << QString() << -1 << QList<int>{30, 59, 60, 61, 600}
                                         << QList<int>{0, 0, 1, 1, 1};
    QTest::newRow("returned in time") << 1 << QString() << 30 << QList<int>{59, 61, 600} << QList<int>{0, 0, 0};
    QTest::newRow("out at the curfew") << 0 << u"08:05"_s << -1 << QList<int>{240, 299, 300, 3600}
                                       << QList<int>{0, 0, 1, 1};
    QTest::newRow("curfew before its time") << 60 << u"08:02"_s << -1 << QList<int>{119, 120, 3600}
                                            << QList<int>{0, 1, 1};
    QTest::newRow("taken after the curfew") << 0 << u"07:00"_s << -1 << QList<int>{3600, 82799, 82800}
                                            << QList<int>{0, 0, 1};
    QTest::newRow("no limit") << 0 << QString() << -1 << QList<int>{3 * 86400} << QList<int>{0};
}

// The simulated rack reports the take through the real poller, then the fake clock steps through
// checkAt with one checkOnce per step. Afterwards a fresh checker must find the S6 already in the
// journal. Finally the alarm hand-off and its stored row are checked field by field.
void TestOverdue::takingRaisesOneAlarmWhenDue()
{
    QFETCH(int, maxOut);
    QFETCH(QString, curfew);
    QFETCH(int, returnedAfter);
    QFETCH(QList<int>, checkAt);
    QFETCH(QList<int>, raised);
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(31);
    sim.addRack();
    QVERIFY(sim.start().ok);
    Poller p(env, sim, maxOut);
    QVERIFY(p.ok);

    // 0x53 and 0x54 are the take and the return; the poller stores them as TransCode '53' and
    // '54', which the wait below counts.
    QVERIFY(sim.inject(0, kTaken, u"000123"_s, 0, 0x53).ok);
    if (returnedAfter >= 0)
        QVERIFY(sim.inject(0, kTaken.addSecs(returnedAfter), u"000123"_s, 0, 0x54).ok);
    // The timeout is generous because this waits on real polling of the simulator.
    QTRY_COMPARE_WITH_TIMEOUT(env.count(u"TTrans"_s, u"WHERE TransCode IN ('53', '54')"_s),
                              returnedAfter >= 0 ? 2 : 1, 20000);

    QDateTime now;
    // From here on, clock reads return whatever now holds, so each step moves time without
    // waiting. The clock is set only after the poller has stored the take.
    clock::set([&now] { return now; });
    const std::optional<QTime> c =
        curfew.isEmpty() ? std::nullopt : std::optional<QTime>(QTime::fromString(curfew, u"HH:mm"_s));
    std::unique_ptr<OverdueChecker> checker = p.checker(c);
    for (int i = 0; i < checkAt.size(); ++i) {
        now = kTaken.addSecs(checkAt.at(i));
        QString error;
        QVERIFY2(checker->checkOnce(env.db(), &error), qPrintable(error));
        // The S6 is written by the journal's writer, so counting before the writer has drained
        // would race.
        QVERIFY(p.common->journal().waitForSystemEvents(std::chrono::seconds(10)));
        QVERIFY2(p.overdueRows() == raised.at(i), qPrintable(u"after %1 s: %2 S6 rows"_s.arg(checkAt.at(i)).arg(p.overdueRows())));
    }
    // Counts never fall from one step to the next, so the last entry is the total number of
    // alarms.
    const int total = raised.last();
    QCOMPARE(checker->raised(), total);

    // A poller started again reads the S6 in the journal and does not raise it twice.
    checker = p.checker(c);
    // An hour past the last check lies beyond every due time in the table, so a second alarm would
    // show here.
    now = now.addSecs(3600);
    QString error;
    QVERIFY2(checker->checkOnce(env.db(), &error), qPrintable(error));
    QVERIFY(p.common->journal().waitForSystemEvents(std::chrono::seconds(10)));
    QCOMPARE(p.overdueRows(), total);
    // raised() counts only the alarms this checker itself raised.
    QCOMPARE(checker->raised(), 0);

    // The alarm the poller's window gets, and the row with the taker.
    QList<HandOff> alarms;
    for (const HandOff &h : p.host.handOffs())
        if (h.isAlarm())
            alarms << h;
    QCOMPARE(alarms.size(), total);
    if (total == 0)
        return;
    QCOMPARE(alarms.first().codeField, u"S6"_s);
    QCOMPARE(alarms.first().rack, 0);
    // The hand-off carries the slot as the rack sent it, "00". The stored row and the grid show it
    // one-based, as "01".
    QCOMPARE(alarms.first().slotField, u"00"_s);
    QCOMPARE(alarms.first().staffId, u"S0001"_s);
    QSqlQuery q(env.db());
    QVERIFY(q.exec(u"SELECT StaffId, StaffName, CardNo, CtrlId, AssetId, TransDecs, TransDT FROM TTrans "
                   "WHERE TransCode = 'S6'"_s) &&
            q.next());
    QStringList cells;
    for (int i = 0; i < 6; ++i)
        cells << q.value(i).toString();
    QCOMPARE(cells, (QStringList{u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"R1"_s, u"01"_s, u"Weapon Overdue"_s}));
    // The row's time is the clock reading at the check that first raised it. In every row here
    // that check falls exactly on the due time, e.g. 60 s gives 08:01:00.
    const int firstDue = checkAt.at(raised.indexOf(1));
    QCOMPARE(q.value(6).toString(), journal::dateText(kTaken.addSecs(firstDue)));
    bool gridRow = false;
    for (const GridRow &g : p.host.rows())
        gridRow = gridRow || (g[GridRow::Code] == u"S6"_s && g[GridRow::Staff] == u"Alice Doe"_s &&
                              g[GridRow::SlotNo] == u"01"_s && g[GridRow::Description] == u"Weapon Overdue"_s);
    QVERIFY(gridRow);
}

// The checker runs on its own thread every 50 ms while an ArmouryWatch viewer follows the journal.
// The alarm must reach the viewer with a sequence number, and be raised only once.
void TestOverdue::checkerThreadAndViewer()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(32);
    sim.addRack();
    QVERIFY(sim.start().ok);
    Poller p(env, sim, 1);
    QVERIFY(p.ok);
    QVERIFY(sim.inject(0, kTaken, u"000123"_s, 0, 0x53).ok);
    QTRY_COMPARE_WITH_TIMEOUT(env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s), 1, 20000);

    // A viewer following the journal from now on.
    RecordingHost viewer;
    ArmouryWatch::Hooks hooks;
    hooks.rackIndex = [](const QString &name) { return name == u"R1"_s ? 0 : -1; };
    hooks.host = &viewer;
    ArmouryWatch watch(env.config(), hooks);
    watch.start();
    watch.setFollowing(true);
    // Waits until the viewer has read the take's row, so it is already following when the alarm is
    // written.
    QTRY_VERIFY_WITH_TIMEOUT(watch.lastSeq() > 0, 10000);

    QDateTime now = kTaken.addSecs(30);
    std::mutex nowMutex;
    // The checker thread reads the clock while the test changes now, hence the mutex.
    clock::set([&] {
        std::lock_guard l(nowMutex);
        return now;
    });
    std::unique_ptr<OverdueChecker> checker = p.checker(std::nullopt, std::chrono::milliseconds(50));
    checker->start();
    // This covers about six checks at 50 ms, all at 30 s after the take with a 1-minute limit, so
    // nothing is due yet.
    QTest::qWait(300);
    QCOMPARE(p.overdueRows(), 0);
    {
        std::lock_guard l(nowMutex);
        // 61 s is one second past the due time of 60 s.
        now = kTaken.addSecs(61);
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.overdueRows(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.handOffs().isEmpty(), 10000);
    const HandOff seen = viewer.handOffs().constLast();
    QVERIFY(seen.isAlarm());
    QCOMPARE(seen.rack, 0);
    QCOMPARE(seen.slotField, u"00"_s);
    QVERIFY(seen.seq > 0);
    QTest::qWait(500); // ten more checks
    QCOMPARE(p.overdueRows(), 1);
    QCOMPARE(checker->raised(), 1);
    // The checker is destroyed first, while now and nowMutex, which its clock function reads,
    // still exist.
    checker.reset();
    watch.stop();
}

// Rows go straight into TTrans against the real current time. Slot 1 is out two hours on a
// 60-minute limit; slot 2 is out one minute on 600; slot 3 was taken and returned; slot 4 is out
// 30 minutes with no TSlot row. Only slots still out are listed, oldest take first, giving 1, 4,
// 2.
void TestOverdue::outNowDueColumns()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QDateTime now = QDateTime::currentDateTime();
    qint64 seq = 0;
    // Each call writes one journal row. TransSeq rises by one per row, and AssetId is the slot as
    // two digits.
    auto move = [&](int slot, const QDateTime &when, const char *code) {
        const QString at = journal::dateText(when);
        return env.insert("TTrans", {{"TransDTNo", dtNo(when)}, {"TransDT", at}, {"StaffId", u"S0001"_s},
                                     {"StaffName", u"Alice Doe"_s}, {"CardNo", u"000123"_s}, {"CtrlId", u"R1"_s},
                                     {"AssetId", u"%1"_s.arg(slot, 2, 10, QLatin1Char('0'))},
                                     {"TransCode", QString::fromLatin1(code)}, {"TransType", 0}, {"TransSeq", ++seq}});
    };
    // TSlot numbers slots from 0, so slot 1 here is SlotNo 0.
    auto maxOut = [&](int slot, int minutes) {
        return env.insert("TSlot", {{"SlotCtrl", u"R1"_s}, {"SlotNo", slot - 1}, {"SlotMaxOut", minutes}});
    };
    const QDateTime t1 = now.addSecs(-2 * 3600), t2 = now.addSecs(-60), t3 = now.addSecs(-3 * 3600),
                    t4 = now.addSecs(-30 * 60);
    QVERIFY(move(1, t1, "53") && maxOut(1, 60));
    QVERIFY(move(2, t2, "53") && maxOut(2, 600));
    QVERIFY(move(3, t3, "53") && move(3, t3.addSecs(60), "54") && maxOut(3, 1));
    QVERIFY(move(4, t4, "53"));
    auto text = [](const QDateTime &t) { return journal::dateText(t); };
    auto base = [&](int slot, const QDateTime &t) {
        return QStringList{u"R1"_s, u"%1"_s.arg(slot, 2, 10, QLatin1Char('0')), u"S0001"_s, u"Alice Doe"_s,
                           u"000123"_s, text(t)};
    };
    const QString root = env.dataDir().root();

    // Without --due: the six columns as ever.
    auto plain = linktest::runVaskctl({u"--data-dir"_s, root, u"out-now"_s});
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(linktest::gridLines(plain.out),
             (QList<QStringList>{base(1, t1), base(4, t4), base(2, t2)}));

    auto setCurfew = [&](const QString &value) {
        QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/Curfew"_s, value);
        ini.sync();
    };
    struct Case
    {
        QString curfew;
        QStringList due; // slots 1, 4, 2
        bool warns;
    };
    // Two hours ahead, cut to the whole minute so the value survives the HH:mm setting unchanged.
    const QDateTime curfewAt = QDateTime(now.addSecs(2 * 3600).date(), QTime(now.addSecs(2 * 3600).time().hour(),
                                                                           now.addSecs(2 * 3600).time().minute()));
    // Without a curfew, slot 4 has no due time and slot 2 is due ten hours after its take. With
    // the curfew, both fall to curfewAt, while slot 1, due an hour ago, keeps its own time. An
    // invalid value acts as no curfew and writes a warning to stderr. Only slot 1 is past due and
    // marked OVERDUE.
    const QList<Case> cases{
        {QString(), {text(t1.addSecs(3600)), QString(), text(t2.addSecs(600 * 60))}, false},
        {curfewAt.toString(u"HH:mm"_s), {text(t1.addSecs(3600)), text(curfewAt), text(curfewAt)}, false},
        {u"25:99"_s, {text(t1.addSecs(3600)), QString(), text(t2.addSecs(600 * 60))}, true},
    };
    for (const Case &c : cases) {
        setCurfew(c.curfew);
        auto r = linktest::runVaskctl({u"--data-dir"_s, root, u"out-now"_s, u"--due"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err.contains("Curfew=25:99"), c.warns);
        QCOMPARE(linktest::gridLines(r.out),
                 (QList<QStringList>{base(1, t1) << c.due.at(0) << u"OVERDUE"_s, base(4, t4) << c.due.at(1) << QString(),
                                     base(2, t2) << c.due.at(2) << QString()}));
    }
    // An unknown option ends with exit code 2.
    QCOMPARE(linktest::runVaskctl({u"--data-dir"_s, root, u"out-now"_s, u"--soon"_s}).exitCode, 2);
}

QTEST_MAIN(TestOverdue)
#include "tst_overdue.moc"
