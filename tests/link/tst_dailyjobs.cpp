/*
 * Drives the poller's daily jobs against simulated racks, with a clock the test controls standing
 * in for the time of day. TestClock installs a locked time function through clock::set. Armoury
 * seeds the simulator's configuration database with time zones, a department, a job and an "ALL"
 * profile on every rack, and each test then adds its own rows. Tests either run the whole
 * DailyJobs scheduler or call one job function with a Context built from the same Armoury. They
 * then read back what each rack logged and holds, and which audit and staff rows were written. The
 * settings, expiry-validation and warning-list tests need only an ini file or a bare test
 * environment.
 */
#include "core/clock.h"
#include "core/qualification.h"
#include "core/systemsettings.h"
#include "core/tables.h"
#include "link/commands.h"
#include "link/dailyjobs.h"
#include "link/failurelist.h"
#include "link/pollerduties.h"
#include "link/staffsave.h"
#include "simarmoury.h"

#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QSqlQuery>
#include <QtTest>


using namespace vask;
using namespace Qt::StringLiterals;

// The poller's daily routine against simulated racks, with the time the test sets: when
// the jobs run, what each job sends to which rack, and the qualification warnings.
class TestDailyJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void settingsReadWithDefaults_data();
    void settingsReadWithDefaults();
    void jobsRunAtStartThenOnceEachDayAtDailyAt();
    void clockSyncReachesEveryRack();
    void renewalOnlyPastItsAge_data();
    void renewalOnlyPastItsAge();
    void lapseSendsTheCardInactiveOnceAndANewDateSendsItActive();
    void expiryDateIsCheckedWhenSaved_data();
    void expiryDateIsCheckedWhenSaved();
    void warningListsTheStaffWhoseQualificationEndsSoon_data();
    void warningListsTheStaffWhoseQualificationEndsSoon();
};

namespace {

// Every TestClock starts at this moment, 10:00. The clock strings the racks receive and the audit
// times checked below are this value formatted.
const QDateTime kStart(QDate(2031, 6, 15), QTime(10, 0));

// The time the routine sees, moved by the test.
class TestClock
{
public:
    // Installs the start time at construction, so the jobs never see the machine's own clock. The
    // destructor clears the installed function because it captures this and must not outlive the
    // object.
    TestClock() { set(kStart); }
    ~TestClock() { clock::set({}); }
    // The time is written under the mutex because job threads call the installed function while
    // the test moves the time. Installing the lambda again on each set is harmless, since it
    // always reads m_now.
    void set(const QDateTime &t)
    {
        {
            QMutexLocker l(&m_mutex);
            m_now = t;
        }
        clock::set([this] {
            QMutexLocker l(&m_mutex);
            return m_now;
        });
    }

private:
    QMutex m_mutex;
    QDateTime m_now;
};

// Three simulated racks R1 to R3 in TCtrl, each with a mutex as a poll thread has, two
// time zones, and a time-zone and slot profile "ALL" on every rack.
struct Armoury : test::SimArmoury
{
    // The simulator addresses racks by index 0 to 2, while the tables name them R1 to R3, so index
    // 1 is R2.
    static constexpr int kRacks = 3;
    Armoury()
        : SimArmoury(kRacks, 22)
    {
    }
    // QVERIFY2 inside row() returns only from row(). start() therefore checks
    // QTest::currentTestFailed() at the end and hands any failed insert to the caller's QVERIFY.
    bool start()
    {
        if (!SimArmoury::start())
            return false;
        // Two time zones exist, so a renewal has two access levels (2 and 5) to send to a rack.
        // Each rack's profile detail uses zone 2, which is the zone a reactivated card gets.
        for (const int tz : {2, 5})
            row("TTimeZone", {{"TzId", tz}, {"TzDesc", u"zone"_s}, {"Mon", 1}, {"Tue", 1}, {"Wed", 1},
                              {"Thu", 1}, {"Fri", 1}, {"Sat", 1}, {"Sun", 1}, {"Hol1", 0}});
        row("TDept", {{"DeptId", u"ARM"_s}, {"DeptDesc", u"Armoury"_s}});
        row("TJob", {{"JobId", u"SGT"_s}, {"JobDesc", u"Sergeant"_s}});
        row("TTzAcc", {{"TzAccName", u"ALL"_s}, {"TzAccDesc", u"All racks"_s}});
        row("TSlotAcc", {{"SlotAccName", u"ALL"_s}, {"SlotAccDesc", u"All slots"_s}});
        for (int i = 1; i <= kRacks; ++i) {
            row("TTzAccDet", {{"TzAccName", u"ALL"_s}, {"CtrlName", u"R%1"_s.arg(i)}, {"Tz", 2}});
            row("TSlotAccDet",
                {{"SlotAccName", u"ALL"_s}, {"CtrlName", u"R%1"_s.arg(i)}, {"SlotDet", u"11000000000000000000"_s}});
        }
        return !QTest::currentTestFailed();
    }
    // Inserts one row and fails the current test with the database's error text if the insert is
    // refused.
    void row(const char *table, const QList<QPair<const char *, QVariant>> &values)
    {
        QString error;
        QVERIFY2(env.insert(table, values, &error), qPrintable(error));
    }
    Exchanger exchanger() const
    {
        // A short data wait, so a rack that stays silent costs the suite little time.
        ExchangeTiming timing{0, 2};
        timing.dataWaitMs = 300;
        return frameExchanger(timing);
    }
    dailyjobs::Context context()
    {
        dailyjobs::Context c{env.db(), targets, exchanger(), u"9264"_s};
        c.rackWait = std::chrono::milliseconds(500);
        return c;
    }
    // What rack i was sent with the command code, in order.
    QStringList received(int rack, const QString &code) const
    {
        QStringList out;
        for (const racksim::LogEntry &e : sim.commandLog(rack))
            if (e.code == code)
                out << e.data;
        return out;
    }
    // A card the rack does not hold yields an empty object, so value("active").toBool() then reads
    // false.
    QJsonObject card(int rack, const QString &cardId) const
    {
        return sim.dump(rack).value(u"cards"_s).toObject().value(cardId).toObject();
    }
    // Inserts an enabled staff member on the "ALL" profiles. Expiry and lapsed are stored as the
    // given text, and empty means none.
    void staff(const QString &id, const QString &card, const QString &expiry, const QString &lapsed = {})
    {
        row("TUser", {{"StaffId", id}, {"StaffName", u"Name "_s + id}, {"CardId", card}, {"AccLvl", u"ALL"_s},
                      {"SlotBin", u"ALL"_s}, {"DeptId", u"ARM"_s}, {"JobId", u"SGT"_s}, {"Enabled", 1},
                      {"QualExpiry", expiry}, {"QualLapsed", lapsed}});
    }
    QString stored(const QString &sql)
    {
        QSqlQuery q(env.db());
        return q.exec(sql) && q.next() ? q.value(0).toString() : u"<none>"_s;
    }
};

// The yyyy/MM/dd text form in which the staff rows store and compare dates.
QString day(const QDate &d) { return d.toString(u"yyyy/MM/dd"_s); }

// The record staff deletion sends: inactive, time zone 000, no slot.
QString inactiveCard(const QString &card)
{
    // Only the card and PIN are set, and the other fields keep their defaults. mid(4) drops the
    // first four characters of the built record, the part the simulator's logged data lacks, so
    // the two compare equal.
    commands::CardRecordValues v;
    v.cardId = card;
    v.pin = u"9264"_s;
    return commands::cardRecord(v).mid(4);
}

} // namespace

void TestDailyJobs::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

// Clears any time function a test installed directly, such as the warning test's, so no test
// inherits another's clock.
void TestDailyJobs::cleanup() { clock::set({}); }

void TestDailyJobs::settingsReadWithDefaults_data()
{
    QTest::addColumn<QString>("ini"); // lines of the System section
    QTest::addColumn<int>("warnDays");
    QTest::addColumn<QTime>("dailyAt");
    QTest::addColumn<QString>("bad");
    QTest::newRow("defaults") << QString() << 14 << QTime(3, 0) << QString();
    QTest::newRow("set") << u"QualWarnDays=30\nDailyAt=22:15\n"_s << 30 << QTime(22, 15) << QString();
    // A single-digit hour is accepted: 4:05 reads as 04:05 and raises no warning.
    QTest::newRow("one digit hour") << u"DailyAt=4:05\n"_s << 14 << QTime(4, 5) << QString();
    // "x" is no number, so the warning days fall back to 14. 25:00 is no time, so dailyAt gives
    // 03:00 and reports the text it rejected.
    QTest::newRow("not a time") << u"QualWarnDays=x\nDailyAt=25:00\n"_s << 14 << QTime(3, 0) << u"25:00"_s;
    // Negative warning days are held at 0 rather than falling back to 14.
    QTest::newRow("negative days") << u"QualWarnDays=-3\n"_s << 0 << QTime(3, 0) << QString();
}

void TestDailyJobs::settingsReadWithDefaults()
{
    QFETCH(QString, ini);
    QFETCH(int, warnDays);
    QFETCH(QTime, dailyAt);
    QFETCH(QString, bad);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"System.ini"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The section header is written here, so each data row holds only its key lines.
    f.write("[System]\n" + ini.toUtf8());
    f.close();
    const SystemSettings s(path);
    QCOMPARE(s.qualWarnDays(), warnDays);
    QString reported;
    QCOMPARE(s.dailyAt(&reported), dailyAt);
    QCOMPARE(reported, bad);
    // The console and the headless poller both start their duties here, so both say it.
    const QByteArray jobs = qgetenv("VASK_DAILY_JOBS");
    // VASK_DAILY_JOBS is set to 1 only while PollerDuties is built, and the earlier value is
    // written back right after.
    qputenv("VASK_DAILY_JOBS", "1");
    PollerDuties::Setup setup;
    setup.iniPath = path;
    const PollerDuties duties(setup, {});
    qputenv("VASK_DAILY_JOBS", jobs);
    // A rejected DailyAt gives exactly one warning naming the text and the 03:00 fallback. A good
    // or missing value gives none.
    QCOMPARE(duties.warnings(),
             bad.isEmpty() ? QStringList()
                           : QStringList{u"DailyAt \"%1\" is no time of day; the daily jobs run at 03:00"_s.arg(bad)});
}

void TestDailyJobs::jobsRunAtStartThenOnceEachDayAtDailyAt()
{
    // The clock starts at 10:00, well past the 03:00 DailyAt, yet start() runs the jobs once
    // straight away.
    TestClock time;
    Armoury a;
    QVERIFY(a.start());
    QStringList lines;
    QMutex linesMutex;
    DailyJobs jobs(a.env.config(), [&a] { return a.targets; }, a.exchanger(), u"9264"_s, QTime(3, 0));
    // Checking every 20 ms means each 300 ms wait in runsAfterAWhile covers some fifteen checks,
    // so an unwanted extra run would show.
    jobs.setCheckEvery(std::chrono::milliseconds(20));
    jobs.setRackWait(std::chrono::milliseconds(500));
    jobs.setReporter([&](const QString &line) {
        QMutexLocker l(&linesMutex);
        lines << line;
    });
    // Waits, then reads the count. It is used where the count must not grow, since QTRY_COMPARE
    // would pass at its first look.
    const auto runsAfterAWhile = [&jobs] {
        QTest::qWait(300);
        return jobs.runsDone();
    };
    jobs.start();
    // Polls until the first run has finished, since the jobs run after start() returns.
    QTRY_COMPARE(jobs.runsDone(), quint64(1));
    QCOMPARE(a.received(0, u"00"_s), QStringList{u"20310615100000"_s});
    {
        QMutexLocker l(&linesMutex);
        // One report line per job, three in all, with the clock sync first and all three racks
        // sent.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), u"clock sync: 3 sent, 0 failed"_s);
    }
    // One audit row a job, with what it sent.
    QCOMPARE(a.env.count(u"TAudit"_s, u"WHERE UserId = 'poller' AND Outcome = 'ok'"_s), 3);
    QCOMPARE(a.stored(u"SELECT Change FROM TAudit WHERE Action = 'daily-clock-sync'"_s),
             u"sent: Updating Date/Time - R1; Updating Date/Time - R2; Updating Date/Time - R3"_s);
    // The audit time comes from the test clock, not from the machine's.
    QCOMPARE(a.stored(u"SELECT AuditDT FROM TAudit WHERE Action = 'daily-qual-lapse'"_s), u"2031/06/15 10:00:00"_s);

    // Later the same day, and the next day before DailyAt: nothing.
    time.set(QDateTime(kStart.date(), QTime(23, 59)));
    QCOMPARE(runsAfterAWhile(), quint64(1));
    // 02:59 the next day is a new day but before DailyAt, so no run yet.
    time.set(QDateTime(kStart.date().addDays(1), QTime(2, 59)));
    QCOMPARE(runsAfterAWhile(), quint64(1));
    // DailyAt: once, however often it looks afterwards that day.
    time.set(QDateTime(kStart.date().addDays(1), QTime(3, 0)));
    QTRY_COMPARE(jobs.runsDone(), quint64(2));
    time.set(QDateTime(kStart.date().addDays(1), QTime(3, 30)));
    QCOMPARE(runsAfterAWhile(), quint64(2));
    // A check that first sees a new day after DailyAt has already passed still runs the jobs.
    time.set(QDateTime(kStart.date().addDays(2), QTime(3, 1)));
    QTRY_COMPARE(jobs.runsDone(), quint64(3));
    jobs.stop();
    // Access renewal writes an audit row on every run, three in all, even when no rack is due.
    QCOMPARE(a.env.count(u"TAudit"_s, u"WHERE Action = 'daily-access-renewal'"_s), 3);
    // R2 got the time each run saw: the start at 10:00, then 03:00 the next day, then 03:01 the
    // day after, not DailyAt itself.
    QCOMPARE(a.received(1, u"00"_s),
             (QStringList{u"20310615100000"_s, u"20310616030000"_s, u"20310617030100"_s}));
}

void TestDailyJobs::clockSyncReachesEveryRack()
{
    TestClock time;
    Armoury a;
    QVERIFY(a.start());
    QVERIFY(a.sim.setStatusOverride(1, 'X', "00").ok); // R2 refuses the clock
    // Calls the job directly, without the scheduler, so its report can be checked field by field.
    const dailyjobs::JobReport r = dailyjobs::syncClocks(a.context());
    // A refusing rack drops out of sent and gives one failed line naming it. The report's outcome
    // then begins "failed: ".
    QCOMPARE(r.sent, (QStringList{u"Updating Date/Time - R1"_s, u"Updating Date/Time - R3"_s}));
    QCOMPARE(r.failed.size(), 1);
    QVERIFY2(r.failed.at(0).contains(u"Updating Date/Time - R2"_s), qPrintable(r.failed.at(0)));
    QVERIFY(r.outcome().startsWith(u"failed: "_s));
    QString error;
    // recordAudit writes the outcome, failure text included, into Outcome and the sent list into
    // Change.
    QVERIFY2(dailyjobs::recordAudit(a.env.db(), r, &error), qPrintable(error));
    QVERIFY(a.stored(u"SELECT Outcome FROM TAudit WHERE Action = 'daily-clock-sync'"_s).contains(u"Updating Date/Time - R2"_s));
    QVERIFY(r.change().contains(u"Updating Date/Time - R3"_s));
    // Racks 0 and 2 are R1 and R3, the ones that accepted the clock.
    for (const int rack : {0, 2}) {
        QCOMPARE(a.received(rack, u"00"_s), QStringList{u"20310615100000"_s});
        // The rack's clock runs on from the time it was given.
        QVERIFY(qAbs(a.sim.rackClock(rack).secsTo(kStart)) < 60);
    }
}

void TestDailyJobs::renewalOnlyPastItsAge_data()
{
    QTest::addColumn<QString>("sentDT"); // TAccSent of R1; "<none>": no row
    QTest::addColumn<bool>("refused");   // R1 refuses access levels
    QTest::addColumn<bool>("renewed");
    // SentDT is stored as yyyy/MM/dd hh:mm:ss text, the given number of days before the start.
    const auto daysAgo = [](int days) { return kStart.addDays(-days).toString(u"yyyy/MM/dd hh:mm:ss"_s); };
    QTest::newRow("never recorded") << u"<none>"_s << false << true;
    // The age test is strict: 1461 days back renews, exactly 1460 does not.
    QTest::newRow("past the age") << daysAgo(1461) << false << true;
    QTest::newRow("at the age") << daysAgo(1460) << false << false;
    QTest::newRow("recent") << daysAgo(10) << false << false;
    // A SentDT that is no time at all counts as due.
    QTest::newRow("not a time") << u"soon"_s << false << true;
    // A refused renewal leaves SentDT unchanged, so R1 stays due for the next run.
    QTest::newRow("refused stays due") << daysAgo(1461) << true << false;
}

void TestDailyJobs::renewalOnlyPastItsAge()
{
    QFETCH(QString, sentDT);
    QFETCH(bool, refused);
    QFETCH(bool, renewed);
    TestClock time;
    Armoury a;
    QVERIFY(a.start());
    // R2 and R3 were sent three days ago, well within the age, so only R1 can be due.
    const QString recent = kStart.addDays(-3).toString(u"yyyy/MM/dd hh:mm:ss"_s);
    if (sentDT != u"<none>"_s)
        a.row("TAccSent", {{"CtrlName", u"R1"_s}, {"SentDT", sentDT}});
    a.row("TAccSent", {{"CtrlName", u"R2"_s}, {"SentDT", recent}});
    a.row("TAccSent", {{"CtrlName", u"R3"_s}, {"SentDT", recent}});
    if (refused)
        QVERIFY(a.sim.setStatusOverride(0, 'X', "40").ok);

    const dailyjobs::JobReport r = dailyjobs::renewAccess(a.context());
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    const QStringList levels = a.received(0, u"40"_s);
    // Two levels go out, one per time zone, whether R1 accepts them or refuses them. A refusing
    // rack still logs what it was sent.
    QCOMPARE(levels.size(), renewed || refused ? 2 : 0);
    if (renewed) {
        QCOMPARE(r.sent, (QStringList{u"Renewing R1 - Access Level 2"_s, u"Renewing R1 - Access Level 5"_s}));
        // The first level is zone 2, dated the clock's day, and is compared without the four
        // leading characters, as the simulator logs it.
        QCOMPARE(levels.at(0), commands::accessLevel(2, kStart.date()).mid(4));
        const QJsonObject held = a.sim.dump(0).value(u"accessLevels"_s).toObject();
        QCOMPARE(held.size(), 2);
    }
    QCOMPARE(r.failed.size(), refused ? 2 : 0);
    // A renewal stamps SentDT with the test clock's time. Otherwise the row is left as it was,
    // including when R1 refused.
    QCOMPARE(a.stored(u"SELECT SentDT FROM TAccSent WHERE CtrlName = 'R1'"_s),
             renewed ? kStart.toString(u"yyyy/MM/dd hh:mm:ss"_s) : sentDT);
    // The other racks' levels are recent.
    QVERIFY(a.received(1, u"40"_s).isEmpty());
    QVERIFY(a.received(2, u"40"_s).isEmpty());
}

void TestDailyJobs::lapseSendsTheCardInactiveOnceAndANewDateSendsItActive()
{
    TestClock time;
    Armoury a;
    QVERIFY(a.start());
    const QDate today = kStart.date();
    a.staff(u"S1"_s, u"000111"_s, day(today));                     // lapses today
    a.staff(u"S2"_s, u"000222"_s, day(today.addDays(1)));          // tomorrow
    a.staff(u"S3"_s, u"000333"_s, QString());                      // no expiry
    a.staff(u"S4"_s, u"000444"_s, day(today.addDays(-5)), day(today.addDays(-5))); // already sent

    // Only S1 lapses: its expiry day counts as lapsed, S2 is not due yet, S3 has no date, and S4
    // already has QualLapsed set.
    dailyjobs::JobReport r = dailyjobs::lapseQualifications(a.context());
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    // One sent entry per rack for the one card: 1 × 3 racks gives 3.
    QCOMPARE(r.sent.size(), Armoury::kRacks);
    QVERIFY(r.failed.isEmpty());
    for (int rack = 0; rack < Armoury::kRacks; ++rack) {
        QCOMPARE(a.received(rack, u"A0"_s), QStringList{inactiveCard(u"000111"_s)});
        QCOMPARE(a.card(rack, u"000111"_s).value(u"active"_s).toBool(), false);
    }
    // QualLapsed records the day the card was sent inactive, and that stops the job from sending
    // it again.
    QCOMPARE(a.stored(u"SELECT QualLapsed FROM TUser WHERE StaffId = 'S1'"_s), day(today));
    // Once: the next run and the next day send nothing for it.
    r = dailyjobs::lapseQualifications(a.context());
    QVERIFY(r.sent.isEmpty());
    QCOMPARE(a.received(0, u"A0"_s).size(), 1);

    // A new date saved sends the card active again, as a save does.
    const auto save = [&a](const QString &expiry, QList<SendEntry> *entries) {
        // Validates the form, plans the save through StaffSync, which collects the rack sends, and
        // writes the row as a console save would. entries receives the planned sends, which are
        // not yet sent.
        staff::StaffForm f{u"S1"_s, u"Name S1"_s, u"000111"_s, u"ARM"_s, u"SGT"_s, u"ALL"_s, u"ALL"_s, true,
                           {}, {}, {}, expiry};
        QString error;
        QVERIFY2(staff::validate(a.env.db(), f, u"9264"_s, &error), qPrintable(error));
        StaffSync sync(a.env.db(), u"9264"_s);
        QVERIFY2(staff::planSave(a.env.db(), {f, u"000111"_s, false}, sync, &error), qPrintable(error));
        QVERIFY2(sql::updateRows(a.env.db(), u"TUser"_s, staff::row(f, u"9264"_s, QDate::currentDate()),
                                 {{u"StaffId"_s, u"S1"_s}}, &error),
                 qPrintable(error));
        *entries = sync.entries();
    };
    QList<SendEntry> entries;
    save(day(today.addDays(365)), &entries);
    // One planned send per rack.
    QCOMPARE(entries.size(), Armoury::kRacks);
    {
        FailureList failures;
        SendRun run(failures, a.exchanger());
        for (const SendEntry &e : std::as_const(entries))
            run.addEntry(e.entry, e.caption, e.target);
        run.setSelfFinish(false);
        // SendRun delivers the planned entries to the racks. failures gathers every send that
        // failed, and it must stay empty.
        run.run(a.targets);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.lines().join(u'\n')));
    }
    for (int rack = 0; rack < Armoury::kRacks; ++rack) {
        QCOMPARE(a.card(rack, u"000111"_s).value(u"active"_s).toBool(), true);
        // The reactivated card carries zone 2 from the "ALL" profile's rack detail.
        QCOMPARE(a.card(rack, u"000111"_s).value(u"timeZone"_s).toInt(), 2);
    }
    // The save clears QualLapsed, so the new date can lapse in its turn.
    QCOMPARE(a.stored(u"SELECT QualLapsed FROM TUser WHERE StaffId = 'S1'"_s), QString());

    // The new date lapses in its turn, once.
    time.set(QDateTime(today.addDays(365), QTime(3, 0)));
    r = dailyjobs::lapseQualifications(a.context());
    QCOMPARE(r.sent.size(), 2 * Armoury::kRacks); // S1 again, and S2 whose day has passed too
    // R3's log now holds the same inactive record twice, one per lapse.
    QCOMPARE(a.received(2, u"A0"_s).count(inactiveCard(u"000111"_s)), 2);
    QCOMPARE(a.card(2, u"000111"_s).value(u"active"_s).toBool(), false);

    // A date already past when saved sends the card inactive with the save, and the job
    // does not send it again.
    time.set(kStart);
    save(day(today.addDays(-1)), &entries);
    // Still one entry per rack, but each now carries the card inactive.
    QCOMPARE(entries.size(), Armoury::kRacks);
    for (const SendEntry &e : std::as_const(entries))
        QCOMPARE(e.entry.mid(4 + 16, 5), u"00000"_s); // the card record's inactive flags
    // The save itself fills QualLapsed with the expiry day. That is why the job finds nothing to
    // send afterwards.
    QCOMPARE(a.stored(u"SELECT QualLapsed FROM TUser WHERE StaffId = 'S1'"_s), day(today.addDays(-1)));
    r = dailyjobs::lapseQualifications(a.context());
    QVERIFY(r.sent.isEmpty());
}

void TestDailyJobs::expiryDateIsCheckedWhenSaved_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // Empty or blank text means no expiry and is accepted.
    QTest::newRow("none") << QString() << true;
    QTest::newRow("blanks") << u"   "_s << true;
    QTest::newRow("a date") << u"2031/12/31"_s << true;
    // A leap day is valid only in a leap year; the next row's date does not exist.
    QTest::newRow("leap day") << u"2032/02/29"_s << true;
    QTest::newRow("no such day") << u"2031/02/29"_s << false;
    QTest::newRow("month 13") << u"2031/13/01"_s << false;
    QTest::newRow("dashes") << u"2031-12-31"_s << false;
    // Month and day need two digits each.
    QTest::newRow("short") << u"2031/1/5"_s << false;
    QTest::newRow("words") << u"next year"_s << false;
}

void TestDailyJobs::expiryDateIsCheckedWhenSaved()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const staff::StaffForm f{u"S1"_s, u"Name"_s, u"000111"_s, u"ARM"_s, u"SGT"_s, u"ALL"_s, u"ALL"_s, true,
                             {}, {}, {}, typed};
    QString error;
    // A rejected expiry fails validate and sets a message that quotes the text as typed.
    QCOMPARE(staff::validate(env.db(), f, u"9264"_s, &error), accepted);
    if (!accepted)
        QCOMPARE(error, u"Qualification expiry must be a date as yyyy/MM/dd, or empty for none: \"%1\"."_s.arg(typed));
}

void TestDailyJobs::warningListsTheStaffWhoseQualificationEndsSoon_data()
{
    QTest::addColumn<QString>("expiry"); // a day count from today, or the text stored
    QTest::addColumn<int>("warnDays");
    QTest::addColumn<int>("daysLeft"); // -1: not listed
    QTest::newRow("lapsed yesterday") << u"-1"_s << 14 << -1;
    QTest::newRow("lapses today") << u"0"_s << 14 << 0;
    QTest::newRow("last warning day") << u"14"_s << 14 << 14;
    QTest::newRow("one day further") << u"15"_s << 14 << -1;
    QTest::newRow("no warning days, today") << u"0"_s << 0 << 0;
    QTest::newRow("no warning days, tomorrow") << u"1"_s << 0 << -1;
    // "text:" with nothing after it stores an empty expiry.
    QTest::newRow("none") << u"text:"_s << 14 << -1;
    QTest::newRow("not a date") << u"text:2031/06/1x"_s << 14 << -1;
}

void TestDailyJobs::warningListsTheStaffWhoseQualificationEndsSoon()
{
    QFETCH(QString, expiry);
    QFETCH(int, warnDays);
    QFETCH(int, daysLeft);
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QDate today = kStart.date();
    // A number becomes the date that many days from the start. A "text:" entry is stored verbatim.
    const QString stored = expiry.startsWith(u"text:"_s) ? expiry.mid(5) : day(today.addDays(expiry.toInt()));
    QString error;
    QVERIFY2(env.insert("TUser", {{"StaffId", u"S1"_s}, {"StaffName", u"Ann"_s}, {"CardId", u"000111"_s},
                                  {"QualExpiry", stored}}, &error),
             qPrintable(error));
    // S0 always ends 3 days out. It is listed whenever warnDays is 3 or more, and it gives the
    // order a fixed point.
    QVERIFY2(env.insert("TUser", {{"StaffId", u"S0"_s}, {"StaffName", u"Bob"_s}, {"CardId", u"000100"_s},
                                  {"QualExpiry", day(today.addDays(3))}}, &error),
             qPrintable(error));
    QList<qualification::Ending> ending;
    QVERIFY2(qualification::endingSoon(env.db(), today, warnDays, &ending, &error), qPrintable(error));
    QStringList ids;
    for (const auto &e : std::as_const(ending))
        ids << e.staffId;
    QStringList expected;
    // The list is ordered by days left: S1 comes before S0 when it ends within 3 days and after it
    // when later. For "last warning day", S1 has 14 days and S0 has 3, so the list is S0, S1.
    if (daysLeft >= 0 && daysLeft < 3)
        expected << u"S1"_s;
    if (warnDays >= 3)
        expected << u"S0"_s;
    if (daysLeft > 3)
        expected << u"S1"_s;
    QCOMPARE(ids, expected);
    if (daysLeft >= 0) {
        const auto it = std::find_if(ending.cbegin(), ending.cend(), [](const auto &e) { return e.staffId == u"S1"_s; });
        // The found S1 carries its day count, 0 on its expiry day itself.
        QCOMPARE(it->daysLeft, daysLeft);
        // The warning line shows the staff ID, the name and the expiry as stored, in parentheses.
        QVERIFY(qualification::warningLine(ending).contains(u"S1 Ann (%1)"_s.arg(stored)));
    }
    // The status bar and the out-now view take the line for today and the site's setting.
    {
        // The block closes the QSettings, so the value is written to the file before warningToday
        // reads it.
        QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/QualWarnDays"_s, warnDays);
    }
    // warningToday takes today from the clock, so the clock is pinned to the start; cleanup clears
    // this function.
    clock::set([] { return kStart; });
    // Reading the setting from the ini and the day from the clock must give the same line as the
    // list computed above, empty when nothing is listed.
    QCOMPARE(qualification::warningToday(env.db(), env.dataDir().iniPath(), &error), qualification::warningLine(ending));
}

QTEST_GUILESS_MAIN(TestDailyJobs)
#include "tst_dailyjobs.moc"
