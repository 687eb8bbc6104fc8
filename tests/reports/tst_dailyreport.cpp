// The daily reconciliation report: a known day's rows through vaskctl report daily (or the
// library on PostgreSQL) to the PDF's text, the report added to an older project by
// upgrade-db, and the daily job's file of the day before.

#include "core/audit.h"
#include "core/clock.h"
#include "journalrows.h"
#include "link/dailyjobs.h"
#include "programrun.h"
#include "reporting/dailyreport.h"
#include "reporting/databasesetup.h"
#include "reporting/reportproject.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace vask;
using reportstest::Row;

namespace {

// Creates the parent folders, then replaces the content; a failed open or short write is recorded
// as a test failure and ends only this helper.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A line of the text that holds the words in this order.
QString lineWith(const QString &text, const QStringList &words)
{
    // Each word is searched from just past the previous match, so the words must come in order
    // without overlapping: {"R1 ", " 2 ", " 1"} matches "R1   2   1" but not "R1   1   2". The
    // first matching line is returned, and no match gives an empty string.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        qsizetype at = 0;
        bool all = true;
        for (const QString &w : words) {
            at = line.indexOf(w, at);
            if (at < 0) {
                all = false;
                break;
            }
            at += w.size();
        }
        if (all)
            return line;
    }
    return {};
}

} // namespace

// One database gets a known day's rows, and the day's report is made once in initTestCase;
// knownDay and nothingOfOtherDays read that text, while the upgrade and job tests overwrite the
// report project and then put the default back.
class TestDailyReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void knownDay_data();
    void knownDay();
    void nothingOfOtherDays();
    void upgradeAddsTheReport_data();
    void upgradeAddsTheReport();
    void upgradeReadsTheProjectWithTheSiteLimit_data();
    void upgradeReadsTheProjectWithTheSiteLimit();
    void dailyJobWritesTheDayBefore_data();
    void dailyJobWritesTheDayBefore();

private:
    void installDefaultProject()
    {
        // Puts the default report project in place; tests that write their own project call this
        // again so later tests find the default.
        writeFile(m_env->dataDir().file(u"Rep/RepMgr.rav"_s), reports::defaultProjectText().toUtf8());
    }
    // The report of the day as a user makes it: vaskctl on SQLite, the same code in-process on PostgreSQL.
    QString reportText(const QString &day)
    {
        // The old PDF goes first, so a failed run cannot leave an earlier file to be read.
        const QString pdf = m_tmp.filePath(u"daily.pdf"_s);
        QFile::remove(pdf);
        if (m_env->backend() == test::Backend::Sqlite) {
            const auto r = run({u"report"_s, u"daily"_s, u"--date"_s, day, u"--pdf"_s, pdf});
            // vaskctl must both succeed and print exactly "wrote <pdf>"; anything else gives an
            // empty text, with the exit code and the output in the warning.
            if (r.exitCode != 0 || r.out != "wrote " + pdf.toUtf8() + "\n") {
                qWarning() << r.exitCode << r.out << r.err;
                return {};
            }
        } else {
            QString error;
            if (!reports::daily::writePdf(m_env->dataDir(), m_env->db(), reports::daily::parseDay(day), pdf, &error)) {
                qWarning() << error;
                return {};
            }
        }
        QString error;
        const QString text = reportstest::pdfText(pdf, &error);
        // An empty text is warned about with pdftotext's error, and the caller's check of the text
        // then fails.
        if (text.isEmpty())
            qWarning() << error;
        return text;
    }
    test::ProgramRun run(const QStringList &args) const
    {
        return test::runProgram(QStringLiteral(VASKCTL_PATH), QStringList{u"--data-dir"_s, m_env->dataDir().root()} + args);
    }
    // Created once in initTestCase; the database and data folder carry over from test to test.
    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_tmp;
    QString m_text; // the report of 2026/04/10
};

void TestDailyReport::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    installDefaultProject();
    QString error;
    // The day before and the day after leave marks of their own that the report must not show.
    const QList<Row> rows{
        {u"2026/04/09 09:00:00"_s, u"900"_s, u"Early Bird"_s, u"000900"_s, u"RBEFORE"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
        {u"2026/04/09 09:30:00"_s, u"900"_s, u"Early Bird"_s, u"000900"_s, u"RBEFORE"_s, u"01"_s, u"54"_s, u"Weapon Placed"_s},
        {u"2026/04/09 20:00:00"_s, u"900"_s, u"Early Bird"_s, u"000900"_s, u"RBEFORE"_s, u"02"_s, u"73"_s, u"Weapon Missing"_s},
        {u"2026/04/09 23:30:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R3"_s, u""_s, u"S1"_s, u"Controller Down"_s},
        {u"2026/04/10 01:15:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R3"_s, u""_s, u"S2"_s, u"Controller Up"_s},
        {u"2026/04/10 08:00:00"_s, u"101"_s, u"Alice Able"_s, u"000101"_s, u"R1"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
        {u"2026/04/10 08:30:00"_s, u"102"_s, u"Bob Baker"_s, u"000102"_s, u"R1"_s, u"02"_s, u"53"_s, u"Weapon Taken"_s},
        {u"2026/04/10 09:00:00"_s, u"101"_s, u"Alice Able"_s, u"000101"_s, u"R1"_s, u"01"_s, u"54"_s, u"Weapon Placed"_s},
        {u"2026/04/10 09:30:00"_s, u"102"_s, u"Bob Baker"_s, u"000102"_s, u"R1"_s, u"02"_s, u"S6"_s, u"Weapon Overdue"_s},
        {u"2026/04/10 10:00:00"_s, u"103"_s, u"Carl Cook"_s, u"000103"_s, u"R2"_s, u"05"_s, u"53"_s, u"Weapon Taken"_s},
        {u"2026/04/10 12:00:00"_s, u"103"_s, u"Carl Cook"_s, u"000103"_s, u"R2"_s, u"06"_s, u"52"_s, u"Slot Error"_s},
        {u"2026/04/10 13:00:00"_s, u""_s, u""_s, u"000000"_s, u"R1"_s, u"04"_s, u"73"_s, u"Weapon Missing"_s},
        {u"2026/04/10 13:05:00"_s, u""_s, u""_s, u"SYSTEM"_s, u""_s, u""_s, u"S3"_s, u"Alarm Acknowledge"_s},
        {u"2026/04/10 15:00:00"_s, u"101"_s, u"Alice Able"_s, u"000101"_s, u"R2"_s, u""_s, u"4B"_s, u"Duress Alarm"_s},
        {u"2026/04/10 15:10:00"_s, u""_s, u""_s, u"SYSTEM"_s, u""_s, u""_s, u"S3"_s, u"Alarm Acknowledge"_s},
        {u"2026/04/10 16:00:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R2"_s, u""_s, u"S1"_s, u"Controller Down"_s},
        {u"2026/04/10 16:45:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R2"_s, u""_s, u"S2"_s, u"Controller Up"_s},
        {u"2026/04/10 22:00:00"_s, u""_s, u""_s, u"000000"_s, u"R2"_s, u"07"_s, u"73"_s, u"Weapon Missing"_s},
        {u"2026/04/10 23:00:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R1"_s, u""_s, u"S1"_s, u"Controller Down"_s},
        {u"2026/04/11 00:00:00"_s, u"901"_s, u"Late Comer"_s, u"000901"_s, u"RAFTER"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
        {u"2026/04/11 01:00:00"_s, u""_s, u""_s, u"SYSTEM"_s, u"R1"_s, u""_s, u"S2"_s, u"Controller Up"_s},
        {u"2026/04/11 02:00:00"_s, u""_s, u""_s, u"000000"_s, u"RAFTER"_s, u"03"_s, u"73"_s, u"Weapon Missing"_s},
    };
    // The 04/10 rows give the worked figures the knownDay rows expect: on R1 Alice and Bob take
    // and Alice returns, on R2 Carl takes, so the racks show 2/1 and 1/0, 3 and 1 in all, with Bob
    // and Carl still holding weapons.
    QVERIFY2(reportstest::addRows(m_env->db(), rows, &error), qPrintable(error));
    // The 13:00 alarm (and the overdue one before it) acknowledged on a console of the armoury.
    QSqlQuery q(m_env->db());
    // UpToSeq needs the TransSeq that addRows gave the 13:00 row, so it is read back from the
    // table.
    QVERIFY(q.exec(u"SELECT TransSeq FROM TTrans WHERE TransCode = '73' AND TransDT = '2026/04/10 13:00:00'"_s) && q.next());
    const qint64 seq = q.value(0).toLongLong();
    QVERIFY2(m_env->insert("TAlarmAck", {{"AckId", 1}, {"UpToSeq", seq}, {"Operator", u"guard1"_s},
                                         {"Console", u"GUARDPC"_s}, {"AckDT", u"2026/04/10 13:05:00"_s}}, &error),
             qPrintable(error));
    // One slot with a longest time out: Bob's weapon is due at 09:30.
    QVERIFY2(m_env->insert("TSlot", {{"SlotCtrl", u"R1"_s}, {"SlotNo", 1}, {"SlotMaxOut", 60}}, &error), qPrintable(error));
    // The expiries drive the qualification rows: 101 ends five days after the day, 103 on the day
    // itself, and 102 in May.
    for (const auto &[id, name, expiry] : {std::tuple(u"101"_s, u"Alice Able"_s, u"2026/04/15"_s),
                                          std::tuple(u"102"_s, u"Bob Baker"_s, u"2026/05/30"_s),
                                          std::tuple(u"103"_s, u"Carl Cook"_s, u"2026/04/10"_s)})
        QVERIFY2(m_env->insert("TUser", {{"StaffId", id}, {"StaffName", name}, {"CardId", u"000"_s + id},
                                         {"Enabled", 1}, {"QualExpiry", expiry}}, &error),
                 qPrintable(error));
    // Records one audit entry at the given time from console GUARDPC; error holds the reason when
    // it fails.
    auto audit = [&](const QString &at, const QString &user, const QString &action, const QString &object,
                     const QString &change, const QString &outcome) {
        audit::Entry e;
        e.at = QDateTime::fromString(at, u"yyyy/MM/dd HH:mm:ss"_s);
        e.userId = user;
        e.host = u"GUARDPC"_s;
        e.action = action;
        e.object = object;
        e.change = change;
        e.outcome = outcome;
        return audit::record(m_env->db(), e, &error);
    };
    // The entries of 04/09 and 04/11 must stay out of the report; the three of 04/10 feed its
    // failed log-in and audit rows.
    QVERIFY2(audit(u"2026/04/09 18:00:00"_s, u"userbefore"_s, u"login"_s, u"TSysUser:userbefore"_s, {},
                   u"refused: wrong password"_s), qPrintable(error));
    QVERIFY2(audit(u"2026/04/10 07:00:00"_s, u"intruder"_s, u"login"_s, u"TSysUser:intruder"_s, {},
                   u"refused: wrong password"_s), qPrintable(error));
    QVERIFY2(audit(u"2026/04/10 07:01:00"_s, u"guard1"_s, u"login"_s, u"TSysUser:guard1"_s, {}, u"ok"_s),
             qPrintable(error));
    QVERIFY2(audit(u"2026/04/10 07:05:00"_s, u"guard1"_s, u"edit"_s, u"TUser:101"_s,
                   u"QualExpiry: \"\" -> \"2026/04/15\""_s, u"ok"_s), qPrintable(error));
    QVERIFY2(audit(u"2026/04/11 00:00:00"_s, u"userafter"_s, u"login"_s, u"TSysUser:userafter"_s, {},
                   u"refused: unknown user"_s), qPrintable(error));
    m_text = reportText(u"2026/04/10"_s);
    QVERIFY(!m_text.isEmpty());
}

// Resets the clock after each test, so the fixed time set in dailyJobWritesTheDayBefore does not
// reach later tests.
void TestDailyReport::cleanup() { clock::set({}); }

void TestDailyReport::knownDay_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::newRow("header") << QStringList{u"VASK armoury"_s, u"Daily Reconciliation 2026/04/10"_s};
    QTest::newRow("out: overdue") << QStringList{u"R1"_s, u"02"_s, u"102"_s, u"Bob Baker"_s, u"000102"_s,
                                                 u"2026/04/10 08:30:00"_s, u"2026/04/10 09:30:00"_s, u"OVERDUE"_s};
    QTest::newRow("out: no limit") << QStringList{u"R2"_s, u"05"_s, u"103"_s, u"Carl Cook"_s, u"2026/04/10 10:00:00"_s};
    // Bob's weapon from R1 slot 02 and Carl's from R2 slot 05 were never put back; only Bob's, due
    // at 09:30, is overdue.
    QTest::newRow("out: count") << QStringList{u"Weapons out: 2, overdue: 1"_s};
    // The spaces keep each count apart from other digits on the line, such as the rack number.
    QTest::newRow("moves R1") << QStringList{u"R1 "_s, u" 2 "_s, u" 1"_s};
    QTest::newRow("moves R2") << QStringList{u"R2 "_s, u" 1 "_s, u" 0"_s};
    QTest::newRow("moves all") << QStringList{u"All racks"_s, u" 3 "_s, u" 1"_s};
    QTest::newRow("alarm overdue, shared ack")
        << QStringList{u"2026/04/10 09:30:00"_s, u"R1"_s, u"02"_s, u"S6"_s, u"Weapon Overdue"_s, u"102 Bob Baker"_s,
                       u"2026/04/10 13:05:00"_s, u"guard1"_s, u"GUARDPC"_s};
    QTest::newRow("alarm missing, shared ack")
        << QStringList{u"2026/04/10 13:00:00"_s, u"R1"_s, u"04"_s, u"73"_s, u"Weapon Missing"_s,
                       u"2026/04/10 13:05:00"_s, u"guard1"_s, u"GUARDPC"_s};
    // The duress alarm is acknowledged by the journal's S3 row at 15:10, not by the TAlarmAck
    // entry.
    QTest::newRow("alarm duress, journal ack")
        << QStringList{u"2026/04/10 15:00:00"_s, u"R2"_s, u"4B"_s, u"Duress Alarm"_s, u"2026/04/10 15:10:00"_s};
    // The 22:00 alarm comes after the day's last acknowledgement, so none covers it.
    QTest::newRow("alarm not acknowledged")
        << QStringList{u"2026/04/10 22:00:00"_s, u"R2"_s, u"07"_s, u"73"_s, u"not acknowledged"_s};
    QTest::newRow("slot error") << QStringList{u"2026/04/10 12:00:00"_s, u"R2"_s, u"06"_s, u"103"_s, u"Carl Cook"_s,
                                               u"000103"_s};
    // R3 went down at 23:30 the day before; its span starts at the day's midnight, giving 01:15:00
    // until the 01:15 up.
    QTest::newRow("down since the day before")
        << QStringList{u"R3"_s, u"2026/04/10 00:00:00"_s, u"2026/04/10 01:15:00"_s, u"01:15:00"_s};
    QTest::newRow("down and up") << QStringList{u"R2"_s, u"2026/04/10 16:00:00"_s, u"2026/04/10 16:45:00"_s,
                                                u"00:45:00"_s};
    // R1 comes up only on 04/11, so its span ends at midnight: 23:00 to 24:00 is 01:00:00.
    QTest::newRow("down to the day's end") << QStringList{u"R1"_s, u"2026/04/10 23:00:00"_s, u"(end of day)"_s,
                                                          u"01:00:00"_s};
    // The three spans add up: 01:15 + 00:45 + 01:00 = 03:00:00.
    QTest::newRow("down in all") << QStringList{u"Down in all: 03:00:00"_s};
    QTest::newRow("failed log-in") << QStringList{u"2026/04/10 07:00:00"_s, u"intruder"_s, u"GUARDPC"_s,
                                                  u"refused: wrong password"_s};
    QTest::newRow("audit log-in") << QStringList{u"07:01:00"_s, u"guard1"_s, u"GUARDPC"_s, u"login"_s,
                                                 u"TSysUser:guard1"_s, u"ok"_s};
    QTest::newRow("audit edit") << QStringList{u"07:05:00"_s, u"guard1"_s, u"edit"_s, u"TUser:101"_s,
                                               u"QualExpiry"_s, u"2026/04/15"_s};
    QTest::newRow("qualification soon") << QStringList{u"101"_s, u"Alice Able"_s, u"000101"_s, u"2026/04/15"_s, u" 5"_s};
    QTest::newRow("qualification today") << QStringList{u"103"_s, u"Carl Cook"_s, u"2026/04/10"_s, u"lapses today"_s};
}

void TestDailyReport::knownDay()
{
    QFETCH(QStringList, words);
    // On failure the message lists the words and the whole report text.
    QVERIFY2(!lineWith(m_text, words).isEmpty(), qPrintable(words.join(u" … "_s) + u"\n in:\n"_s + m_text));
}

void TestDailyReport::nothingOfOtherDays()
{
    // Each mark appears only in rows or audit entries dated 04/09 or 04/11.
    for (const QString &mark : {u"RBEFORE"_s, u"RAFTER"_s, u"userbefore"_s, u"userafter"_s, u"Early Bird"_s,
                                u"Late Comer"_s, u"2026/04/09"_s, u"2026/04/11"_s})
        QVERIFY2(!m_text.contains(mark), qPrintable(mark + u" in:\n"_s + m_text));
    // Carl's weapon has no time limit, and Bob's qualification ends beyond the warning days.
    QVERIFY(!lineWith(m_text, {u"Carl Cook"_s, u"2026/04/10 10:00:00"_s}).contains(u"OVERDUE"_s));
    // Bob's expiry is the only place 2026/05/30 occurs, so its absence shows he is not in the
    // qualification list.
    QVERIFY(!m_text.contains(u"2026/05/30"_s));
}

void TestDailyReport::upgradeAddsTheReport_data()
{
    QTest::addColumn<QByteArray>("project");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("added");
    // A site's own layouts, no trailing newline.
    QTest::newRow("older project")
        << QByteArray("# our own layouts\n[RptLog]\ntitle = Our Own Log\nmargin = 12\ncolumn = When; TransDT; 40\n\n"
                      "[pgReceipt]\npage = 80x110\nbig = OUR ARMOURY")
        << 0 << true;
    // A project that already has the report is left as it is, and nothing is reported added.
    QTest::newRow("already current") << reports::defaultProjectText().toUtf8() << 0 << false;
    // A project the parser refuses makes upgrade-db exit 1 and leaves the file untouched.
    QTest::newRow("malformed project") << QByteArray("[RptLog]\nbogus = 1\n") << 1 << false;
}

void TestDailyReport::upgradeAddsTheReport()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the command-line tool reads SQLite files");
    QFETCH(QByteArray, project);
    QFETCH(int, exitCode);
    QFETCH(bool, added);
    const QString path = m_env->dataDir().file(u"Rep/RepMgr.rav"_s);
    writeFile(path, project);
    const auto r = run({u"upgrade-db"_s});
    // The file is read back and the default restored before any check, so a failed check cannot
    // leave this project behind for later tests.
    const QByteArray after = readFile(path);
    installDefaultProject();
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out.contains("report RptDaily added to"), added);
    // The upgrade only appends: the site's text, even without a final newline, stays at the start.
    QVERIFY2(after.startsWith(project), after.constData()); // the site's own text as it was
    if (exitCode != 0) {
        QCOMPARE(after, project);
        QVERIFY2(r.err.contains("left unchanged"), r.err.constData());
        return;
    }
    QString error;
    const auto parsed = reports::ReportProject::parse(QString::fromUtf8(after), &error);
    QVERIFY2(parsed, qPrintable(error));
    QVERIFY(parsed->layout(reports::daily::kReport));
    // The RptDaily layout must be there after the run, with 8 sections.
    QCOMPARE(parsed->layout(reports::daily::kReport)->sections.size(), 8);
    if (added) {
        QCOMPARE(parsed->layout(u"RptLog"_s)->title, u"Our Own Log"_s);
        QCOMPARE(parsed->layout(u"RptLog"_s)->columns.size(), 1);
        // A second run finds nothing to add.
        const auto again = run({u"upgrade-db"_s});
        QCOMPARE(again.exitCode, 0);
        QVERIFY(!again.out.contains("RptDaily"));
        // With the upgraded site project written back, a further run must leave it byte for byte.
        writeFile(path, after);
        QCOMPARE(run({u"upgrade-db"_s}).exitCode, 0);
        QCOMPARE(readFile(path), after);
        installDefaultProject();
    } else {
        QCOMPARE(after, project);
    }
}

void TestDailyReport::upgradeReadsTheProjectWithTheSiteLimit_data()
{
    QTest::addColumn<int>("maxKB"); // System.ini ReportProjectMaxKB
    QTest::addColumn<bool>("tooLarge");
    // The test project is over 2000 bytes, so a 1 KB limit refuses it while 64 KB lets it through.
    QTest::newRow("below the site's limit") << 1 << true;
    QTest::newRow("within the site's limit") << 64 << false;
}

// The project is read with the limit the report engine uses, not a fixed one.
void TestDailyReport::upgradeReadsTheProjectWithTheSiteLimit()
{
    QFETCH(int, maxKB);
    QFETCH(bool, tooLarge);
    {
        QSettings ini(m_env->dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/ReportProjectMaxKB"_s, maxKB);
    }
    const QString path = m_env->dataDir().file(u"Rep/RepMgr.rav"_s);
    const QByteArray project = "[RptLog]\ntitle = " + QByteArray(2000, 'x') + "\ncolumn = When; TransDT; 40\n";
    writeFile(path, project);
    QStringList added;
    QString error;
    const bool ok = DatabaseSetup::addMissingReports(m_env->dataDir(), &added, &error);
    const QByteArray after = readFile(path);
    installDefaultProject();
    {
        QSettings ini(m_env->dataDir().iniPath(), QSettings::IniFormat);
        ini.remove(u"System/ReportProjectMaxKB"_s);
    }
    QCOMPARE(ok, !tooLarge);
    // A refusal says "too large" in its error and leaves the file as written.
    QCOMPARE(error.contains(u"too large"_s), tooLarge);
    if (tooLarge)
        QCOMPARE(after, project);
    else
        QVERIFY(added.contains(reports::daily::kReport));
}

void TestDailyReport::dailyJobWritesTheDayBefore_data()
{
    QTest::addColumn<bool>("withReport");
    QTest::newRow("written") << true;
    QTest::newRow("project without the report") << false;
}

void TestDailyReport::dailyJobWritesTheDayBefore()
{
    QFETCH(bool, withReport);
    const QString file = reports::daily::dailyFile(m_env->dataDir(), QDate(2026, 4, 10));
    QCOMPARE(QFileInfo(file).fileName(), u"2026-04-10.pdf"_s);
    QFile::remove(file);
    if (!withReport)
        writeFile(m_env->dataDir().file(u"Rep/RepMgr.rav"_s), "[RptLog]\ncolumn = When; TransDT; 40\n");
    // The clock is fixed at 03:00 on 04/11, the job's time, so the run covers 04/10.
    clock::set([] { return QDateTime(QDate(2026, 4, 11), QTime(3, 0)); });
    // Counted first, because the first data row leaves an entry that the second one finds; each
    // run must add exactly one.
    const int before = m_env->count(u"TAudit"_s, u"WHERE Action = 'daily-report'"_s);
    QStringList lines;
    // The reporter appends under this mutex, and lines is read only after the jobs object is gone.
    QMutex mutex;
    {
        DailyJobs jobs(m_env->config(), [] { return QList<RackTarget>{}; }, {}, u"0000"_s, QTime(3, 0));
        // Checking every 50 ms brings the run soon after start; the wait allows up to 30 s.
        jobs.setCheckEvery(std::chrono::milliseconds(50));
        jobs.setDailyReport(reports::daily::jobHook(m_env->dataDir()));
        jobs.setReporter([&](const QString &line) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
        jobs.start();
        QTRY_VERIFY_WITH_TIMEOUT(jobs.runsDone() >= 1, 30000);
        jobs.stop();
    }
    // Restores the default project, which the no-report row replaced.
    installDefaultProject();
    QSqlQuery q(m_env->db());
    QVERIFY(q.exec(u"SELECT Object, Change, Outcome, UserId FROM TAudit WHERE Action = 'daily-report' ORDER BY AuditId"_s));
    // The last daily-report entry by AuditId is the one this run wrote.
    QVERIFY(q.last());
    QCOMPARE(m_env->count(u"TAudit"_s, u"WHERE Action = 'daily-report'"_s), before + 1);
    QCOMPARE(q.value(0).toString(), u"2026/04/10"_s);
    QCOMPARE(q.value(3).toString(), u"poller"_s);
    if (withReport) {
        QCOMPARE(q.value(1).toString(), file);
        QCOMPARE(q.value(2).toString(), u"ok"_s);
        QVERIFY2(lines.contains(u"daily report: wrote "_s + file), qPrintable(lines.join(u'\n')));
        QString error;
        const QString text = reportstest::pdfText(file, &error);
        QVERIFY2(text.contains(u"Daily Reconciliation 2026/04/10"_s), qPrintable(error + text));
        QVERIFY(text.contains(u"Bob Baker"_s));
    } else {
        QVERIFY(!QFile::exists(file));
        // A failure outcome starts with "failed: " and the file path, and names the missing
        // RptDaily.
        QVERIFY2(q.value(2).toString().startsWith(u"failed: "_s + file), qPrintable(q.value(2).toString()));
        QVERIFY2(q.value(2).toString().contains(u"RptDaily"_s), qPrintable(q.value(2).toString()));
    }
}

QTEST_MAIN(TestDailyReport)
#include "tst_dailyreport.moc"
