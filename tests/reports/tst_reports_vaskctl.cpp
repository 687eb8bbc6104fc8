// vaskctl query, report, backup and out-now, run as a user runs them.

#include "core/tables.h"
#include "journalrows.h"
#include "programrun.h"
#include "racksim.h"
#include "reporting/reportproject.h"
#include "simracks.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace vask;
using reportstest::Row;

// Runs the vaskctl command-line program as a child process and checks its exit codes, standard
// output, standard error and the files it writes. initTestCase builds one shared environment
// holding 50 journal rows, and most slots query it through run(), which always puts that
// environment's --data-dir in front of the command. Some slots make their own temporary directory
// or TestEnv instead. They do this to test init-db, a missing project, or a backup while a monitor
// process is writing. Report commands read the project file under Rep/, so a slot writes it, or
// calls ensureProject, before rendering.
class TestReportsVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void queryPrintsTheRowsOfFind();
    void queryWritesCsv();
    void misuse_data();
    void misuse();
    void initDbInstallsTheProjectOnce();
    void reportsRenderThroughTheProject();
    void missingProjectNamesTheFile();
    void outNow();
    void backupDuringAMonitorBurst();
    void outputFiles_data();
    void outputFiles();
    void stdoutIntoAFullDevice_data();
    void stdoutIntoAFullDevice();
    void initDbFailsWithoutItsProject();

private:
    void ensureProject();
    test::ProgramRun run(const QStringList &args) const
    {
        // The data-dir option goes first so every command runs against the shared environment
        // built in initTestCase.
        return test::runProgram(QStringLiteral(VASKCTL_PATH), QStringList{u"--data-dir"_s, m_env->dataDir().root()} + args);
    }
    // Created once in initTestCase and shared by every slot that calls run() or ensureProject().
    std::unique_ptr<test::TestEnv> m_env;
};

void TestReportsVaskctl::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    QList<Row> rows;
    // Row i lands on day 1 + i % 4 at 10:i. It has staff i % 12, card i % 5 padded to six digits,
    // slot i % 10 + 1 padded to two, and code 54 when i is a multiple of 3, otherwise 53. Example:
    // i = 20 gives 2026/03/01 10:20:00, staff 8, card 000000, slot 01, code 53.
    for (int i = 0; i < 50; ++i)
        rows << Row{u"2026/03/%1 10:%2:00"_s.arg(1 + i % 4, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                    u"%1"_s.arg(i % 12), u"Name, %1"_s.arg(i), u"%1"_s.arg(i % 5, 6, 10, QLatin1Char('0')), u"R1"_s,
                    u"%1"_s.arg(i % 10 + 1, 2, 10, QLatin1Char('0')), i % 3 ? u"53"_s : u"54"_s, u"Event"_s};
    QString error;
    QVERIFY2(reportstest::addRows(m_env->db(), rows, &error), qPrintable(error));
}

void TestReportsVaskctl::queryPrintsTheRowsOfFind()
{
    // Skipped on other back ends because the expected rows come from reading the database file
    // directly.
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the command-line tool reads SQLite files");
    // The staff range "10" to "3" is compared as text, as the SQL below does. So staffs 10, 11, 2
    // and 3 fall inside it, and 4 to 9 do not.
    const auto r = run({u"query"_s, u"--from"_s, u"2026/03/02"_s, u"--to"_s, u"2026/03/03"_s, u"--staff"_s, u"10"_s,
                        u"3"_s, u"--code"_s, u"53"_s});
    QCOMPARE(r.exitCode, 0);
    QString error;
    // The same selection is read straight from the database file, with --to widened to 23:59:59.
    // Ties on TransDTNo are ordered by rowid, and vaskctl's output must match these lines joined
    // by newlines, plus a final newline.
    const QStringList expected = reportstest::sqliteCli(
        m_env->dataDir().databasePath(),
        u"SELECT TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, TransDecs FROM TTrans WHERE "
        u"TransDTNo >= %1 AND TransDTNo <= %2 AND StaffId >= '10' AND StaffId <= '3' AND TransCode = '53' "
        u"ORDER BY TransDTNo, rowid"_s.arg(*journal::transDtNo(u"2026/03/02 00:00:00"_s))
            .arg(*journal::transDtNo(u"2026/03/03 23:59:59"_s)),
        &error);
    // Without this check, an empty selection or a failed helper could pass by matching an output
    // that is just a newline.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(QString::fromUtf8(r.out), expected.join(u'\n') + u'\n');
}

void TestReportsVaskctl::queryWritesCsv()
{
    const QString csv = m_env->dataDir().file(u"q.csv"_s);
    const auto r = run({u"query"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/01"_s, u"--slot"_s, u"1"_s,
                        u"--csv"_s, csv});
    QCOMPARE(r.exitCode, 0);
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Lines end in CRLF, so splitting on '\n' leaves a '\r' on each line and an empty piece after
    // the last one.
    QCOMPARE(lines.first(), QByteArray("Date/ Time,Staff.No,Name,Card.No,Rack,Slot,Code,Description\r"));
    QCOMPARE(lines.size(), 1 + 3 + 1); // rows 0, 20 and 40 lie on the 1st in slot 01
    // The name holds a comma, so the CSV writer must quote that field.
    QVERIFY(lines.at(1).contains(",\"Name, 0\","));
}

void TestReportsVaskctl::misuse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Every usage error is expected to exit with 2, unlike the runtime failures elsewhere, which
    // exit with 1.
    QTest::newRow("query without dates") << QStringList{u"query"_s} << 2;
    QTest::newRow("query stray option") << QStringList{u"query"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/01"_s, u"--x"_s} << 2;
    QTest::newRow("report without pdf") << QStringList{u"report"_s, u"receipt"_s, u"--rack"_s, u"A"_s} << 2;
    QTest::newRow("receipt without action") << QStringList{u"report"_s, u"receipt"_s, u"--rack"_s, u"A"_s, u"--slot"_s,
                                                           u"7"_s, u"--pdf"_s, u"x.pdf"_s} << 2;
    QTest::newRow("daily without date") << QStringList{u"report"_s, u"daily"_s, u"--pdf"_s, u"x.pdf"_s} << 2;
    // February 30 does not exist, so a date in the right form is still rejected.
    QTest::newRow("daily bad date") << QStringList{u"report"_s, u"daily"_s, u"--date"_s, u"2026/02/30"_s, u"--pdf"_s,
                                                   u"x.pdf"_s} << 2;
    QTest::newRow("daily other form") << QStringList{u"report"_s, u"daily"_s, u"--date"_s, u"2026-02-03"_s, u"--pdf"_s,
                                                     u"x.pdf"_s} << 2;
    QTest::newRow("daily stray option") << QStringList{u"report"_s, u"daily"_s, u"--date"_s, u"2026/02/03"_s, u"--x"_s,
                                                       u"--pdf"_s, u"x.pdf"_s} << 2;
    QTest::newRow("backup with option") << QStringList{u"backup"_s, u"--now"_s} << 2;
    QTest::newRow("out-now with option") << QStringList{u"out-now"_s, u"x"_s} << 2;
}

void TestReportsVaskctl::misuse()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const auto r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    // A usage error must also explain itself on standard error, not only through the exit code.
    QVERIFY(!r.err.isEmpty());
}

void TestReportsVaskctl::initDbInstallsTheProjectOnce()
{
    QTemporaryDir dir;
    // A fresh directory with --demo must receive the default project byte for byte.
    auto r = test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, dir.path(), u"init-db"_s, u"--demo"_s});
    QCOMPARE(r.exitCode, 0);
    QFile f(dir.filePath(u"Rep/RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), reports::defaultProjectText());
    f.close();

    // A site's own project stays; the reports it lacks are added after its own.
    QTemporaryDir other;
    QDir(other.path()).mkpath(u"Rep"_s);
    QFile own(other.filePath(u"Rep/RepMgr.rav"_s));
    QVERIFY(own.open(QIODevice::WriteOnly));
    // A site project with one empty RptLog section and no columns.
    own.write("[RptLog]\n");
    own.close();
    r = test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, other.path(), u"init-db"_s});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(own.open(QIODevice::ReadOnly));
    const QByteArray kept = own.readAll();
    // The site's text stays first, unchanged, and the missing reports are appended after a blank
    // line, starting with pgReceipt.
    QVERIFY2(kept.startsWith("[RptLog]\n\n[pgReceipt]\n"), kept.constData());
    QString error;
    const auto parsed = reports::ReportProject::parse(QString::fromUtf8(kept), &error);
    QVERIFY2(parsed, qPrintable(error));
    // The site's own RptLog layout is kept, with no columns, rather than replaced by the default
    // one.
    QVERIFY(parsed->layout(u"RptLog"_s)->columns.isEmpty());
    QCOMPARE(parsed->names(), QStringList({u"RptDaily"_s, u"RptLog"_s, u"pgReceipt"_s}));
}

void TestReportsVaskctl::reportsRenderThroughTheProject()
{
    // Writes the default project into the shared environment, where later slots' report commands
    // also find it.
    QDir().mkpath(m_env->dataDir().repDir());
    QFile f(m_env->dataDir().file(u"Rep/RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reports::defaultProjectText().toUtf8());
    f.close();
    const QString receipt = m_env->dataDir().file(u"r.pdf"_s);
    // Slot 7 must print as "07", and a rack name with a space must survive as a single argument.
    auto r = run({u"report"_s, u"receipt"_s, u"--rack"_s, u"Rack 2"_s, u"--slot"_s, u"7"_s, u"--taken"_s, u"--pdf"_s, receipt});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QString error;
    const QString text = reportstest::pdfText(receipt, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(text.contains(u"Slot: 07"_s) && text.contains(u"Taken by"_s) && text.contains(u"Rack: Rack 2"_s), qPrintable(text));

    const QString log = m_env->dataDir().file(u"log.pdf"_s);
    // The range covers all four days, so the last row, "Name, 49", must appear in the log.
    r = run({u"report"_s, u"log"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/04"_s, u"--pdf"_s, log});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString logText = reportstest::pdfText(log, &error);
    QVERIFY(logText.contains(u"Transaction Log"_s) && logText.contains(u"Name, 49"_s));
}

void TestReportsVaskctl::missingProjectNamesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, dir.path(), u"init-db"_s}).exitCode == 0);
    // init-db installs the project; removing it afterwards leaves a database with no project.
    QVERIFY(QFile::remove(dir.filePath(u"Rep/RepMgr.rav"_s)));
    const auto r = test::runProgram(QStringLiteral(VASKCTL_PATH),
                                    {u"--data-dir"_s, dir.path(), u"report"_s, u"receipt"_s, u"--rack"_s, u"A"_s,
                                     u"--slot"_s, u"1"_s, u"--returned"_s, u"--pdf"_s, dir.filePath(u"x.pdf"_s)});
    // A missing project is a runtime failure (1), not a usage error (2), and stderr must name the
    // full path.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QFile::encodeName(dir.filePath(u"Rep/RepMgr.rav"_s))), r.err.constData());
}

void TestReportsVaskctl::outNow()
{
    const auto r = run({u"out-now"_s});
    QCOMPARE(r.exitCode, 0);
    // The output ends in a newline, so the split leaves a trailing empty piece, which the loop
    // skips.
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY(lines.size() > 1);
    for (const QByteArray &l : lines.mid(0, lines.size() - 1)) {
        const QList<QByteArray> cells = l.split('\t');
        QCOMPARE(cells.size(), 6);
        QCOMPARE(cells.at(0), QByteArray("R1"));
    }
    // Oldest first.
    QVERIFY(lines.first().split('\t').at(5) <= lines.at(lines.size() - 2).split('\t').at(5));
}

void TestReportsVaskctl::backupDuringAMonitorBurst()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    if (env.backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    racksim::RackSim sim(11);
    sim.addRack();
    QVERIFY(sim.start().ok);
    test::registerSimRacks(env.db(), sim);
    {
        // The settings object lives only inside this block, so its destructor writes the value to
        // the file before the monitor starts.
        QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/SysPollVal"_s, 0);
    }
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 0, 0));
    // 1500 events, one second apart, on slots 0 to 9. Odd i injects 0x54 and even i injects 0x53.
    for (int i = 0; i < 1500; ++i)
        QVERIFY(sim.inject(0, when.addSecs(i), u"000123"_s, i % 10, i % 2 ? 0x54 : 0x53).ok);

    QProcess monitor;
    monitor.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, env.dataDir().root(), u"monitor"_s, u"--seconds"_s, u"20"_s});
    QVERIFY(monitor.waitForStarted());
    // Waits up to 60 s for the first code-53 row, so the backup below starts while the monitor is
    // still writing.
    QTRY_VERIFY_WITH_TIMEOUT(env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s) > 0, 60000);
    // Everything committed before the backup starts must be in it.
    QSqlQuery q(env.db());
    QVERIFY(q.exec(u"SELECT count(*), max(rowid) FROM TTrans"_s) && q.next());
    const int before = q.value(0).toInt();
    const qint64 lastRow = q.value(1).toLongLong();
    // Ends the query so its statement is no longer active while the backup copies the file.
    q.finish();
    const auto r = test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, env.dataDir().root(), u"backup"_s});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString backup = QDir(env.dataDir().backupDir()).filePath(u"BACKUP.mdb"_s);
    QVERIFY(r.out.contains(QFile::encodeName(backup)));
    QString error;
    QCOMPARE(reportstest::sqliteCli(backup, u"PRAGMA integrity_check"_s, &error), QStringList{u"ok"_s});
    // Every row up to the last rowid seen before the backup must be in the copy. Rows the monitor
    // adds later may be present too, so they are left out of the count.
    QCOMPARE(reportstest::sqliteCli(backup, u"SELECT count(*) FROM TTrans WHERE rowid <= %1"_s.arg(lastRow), &error),
             QStringList{QString::number(before)});
    // The monitor runs its 20 seconds; 120 s leaves room for a slow machine.
    QVERIFY(monitor.waitForFinished(120000));
    QCOMPARE(monitor.exitCode(), 0);
}

namespace {
// The kind of a directory entry itself, links not followed.
QString entryKind(const QString &path)
{
    struct stat st = {};
    // lstat describes the link itself, so a symbolic link reports as "link" even when its target
    // exists. Any failure, such as no entry at all, gives "none".
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return u"none"_s;
    if (S_ISLNK(st.st_mode))
        return u"link"_s;
    if (S_ISCHR(st.st_mode))
        return u"device"_s;
    if (S_ISFIFO(st.st_mode))
        return u"fifo"_s;
    return S_ISREG(st.st_mode) ? u"file"_s : u"other"_s;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A failed open returns a visible marker rather than empty bytes, so a prefix check cannot
    // pass by accident and the failure message shows what happened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failing QVERIFY or QCOMPARE here leaves only this helper; the failure is still recorded
    // for the calling test.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}
} // namespace

void TestReportsVaskctl::ensureProject()
{
    QDir().mkpath(m_env->dataDir().repDir());
    writeFile(m_env->dataDir().file(u"Rep/RepMgr.rav"_s), reports::defaultProjectText().toUtf8());
}

void TestReportsVaskctl::outputFiles_data()
{
    QTest::addColumn<QStringList>("command"); // the output path follows it
    QTest::addColumn<QByteArray>("starts");   // how a whole output begins
    QTest::addColumn<QString>("target");

    // Three commands times six targets gives 18 rows, named like "csv into fifo". Each row's
    // expected prefix is the start of a whole, correct output.
    const QList<std::tuple<const char *, QStringList, QByteArray>> commands = {
        {"csv", {u"query"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/04"_s, u"--csv"_s}, "Date/ Time,"},
        {"log", {u"report"_s, u"log"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/04"_s, u"--pdf"_s}, "%PDF"},
        {"receipt",
         {u"report"_s, u"receipt"_s, u"--rack"_s, u"R1"_s, u"--slot"_s, u"3"_s, u"--taken"_s, u"--pdf"_s},
         "%PDF"}};
    // new: no file yet; stale: a longer file is replaced whole; full: a device that takes no byte;
    // fifo: read by another program; link: a symbolic link to a file elsewhere; dangling: to no file.
    for (const auto &[name, args, starts] : commands)
        for (const char *target : {"new", "stale", "full", "fifo", "link", "dangling"})
            QTest::addRow("%s into %s", name, target) << args << starts << QString::fromLatin1(target);
}

void TestReportsVaskctl::outputFiles()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, starts);
    QFETCH(QString, target);
    ensureProject();
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    // Lives in a separate temporary directory, so a link that is followed would be seen writing
    // outside dir.
    const QString outside = elsewhere.filePath(u"precious"_s);
    QString path = dir.filePath(u"out"_s);
    std::unique_ptr<QProcess> reader;
    if (target == u"stale"_s) {
        // 200000 bytes is longer than any output here, so leftover 'x' bytes would show a file
        // that was overwritten in place rather than replaced.
        writeFile(path, QByteArray(200000, 'x'));
    } else if (target == u"full"_s) {
        if (entryKind(u"/dev/full"_s) != u"device"_s)
            QSKIP("no /dev/full here");
        path = u"/dev/full"_s;
    } else if (target == u"fifo"_s) {
        // The reader is started before vaskctl, so opening the FIFO for writing has someone on the
        // other end. cat copies everything it receives into "read".
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        reader = std::make_unique<QProcess>();
        reader->setStandardOutputFile(dir.filePath(u"read"_s));
        reader->start(u"cat"_s, {path});
        QVERIFY(reader->waitForStarted());
    } else if (target == u"link"_s) {
        writeFile(outside, "precious");
        // A symbolic link named path that points to the existing file outside.
        QVERIFY(QFile::link(outside, path));
    } else if (target == u"dangling"_s) {
        // outside is never created, so this link points to nothing.
        QVERIFY(QFile::link(outside, path));
    }
    const QString kindBefore = entryKind(path);
    const auto r = run(command + QStringList{path});
    // Writing into a full device or through a link is refused with exit 1. A new file, a stale
    // file and a FIFO must succeed.
    const bool refused = target == u"full"_s || target == u"link"_s || target == u"dangling"_s;
    QVERIFY2(r.exitCode == (refused ? 1 : 0), r.err.constData());
    // A device, a FIFO or a link is never replaced.
    QCOMPARE(entryKind(path), kindBefore == u"none"_s ? u"file"_s : kindBefore);
    if (refused) {
        QVERIFY2(r.err.contains(QFile::encodeName(path)), r.err.constData());
        QVERIFY2(!r.out.contains("wrote"), r.out.constData());
        // The link's target keeps its text, and the dangling link must not create its target.
        if (target == u"link"_s)
            QCOMPARE(readFile(outside), QByteArray("precious"));
        else
            QVERIFY(!QFile::exists(outside));
    } else if (target == u"fifo"_s) {
        // cat ends when vaskctl closes its end of the FIFO.
        QVERIFY(reader->waitForFinished(60000));
        QVERIFY(readFile(dir.filePath(u"read"_s)).startsWith(starts));
    } else {
        const QByteArray written = readFile(path);
        QVERIFY(written.startsWith(starts));
        // Any "xxxx" left would mean part of the stale file survived.
        QVERIFY(!written.contains("xxxx"));
    }
    // No temporary file is left beside it.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    // Only the output itself may be left, plus cat's "read" file in the FIFO case. For /dev/full
    // the directory stays empty.
    QVERIFY2(left.size() <= (reader ? 2 : 1), qPrintable(left.join(u' ')));
}

void TestReportsVaskctl::stdoutIntoAFullDevice_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("query") << QStringList{u"query"_s, u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/04"_s};
    QTest::newRow("out-now") << QStringList{u"out-now"_s};
    QTest::newRow("report says wrote") << QStringList{u"report"_s, u"receipt"_s, u"--rack"_s, u"R1"_s, u"--slot"_s,
                                                      u"3"_s, u"--taken"_s, u"--pdf"_s, u"<file>"_s};
}

void TestReportsVaskctl::stdoutIntoAFullDevice()
{
    QFETCH(QStringList, command);
    if (entryKind(u"/dev/full"_s) != u"device"_s)
        QSKIP("no /dev/full here");
    ensureProject();
    QTemporaryDir dir;
    command.replaceInStrings(u"<file>"_s, dir.filePath(u"r.pdf"_s));
    QProcess p;
    // Every write to standard output fails because the device is full.
    p.setStandardOutputFile(u"/dev/full"_s);
    p.start(QStringLiteral(VASKCTL_PATH), QStringList{u"--data-dir"_s, m_env->dataDir().root()} + command);
    QVERIFY(p.waitForFinished(120000));
    // A normal exit, not a crash: the write failure must be handled and reported.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("the output could not be written"), err.constData());
}

void TestReportsVaskctl::initDbFailsWithoutItsProject()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(QDir(dir.path()).mkpath(u"Rep"_s));
    // A link to no file: the project cannot be written there without following it.
    const QString outside = elsewhere.filePath(u"RepMgr.rav"_s);
    // A dangling symbolic link sits where init-db writes the project.
    QVERIFY(QFile::link(outside, dir.filePath(u"Rep/RepMgr.rav"_s)));
    auto r = test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, dir.path(), u"init-db"_s});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the report project could not be written"), r.err.constData());
    // The link was not followed, so nothing was created outside.
    QVERIFY(!QFile::exists(outside));
    // Nothing half-made is left in the way of the next try.
    QVERIFY(!QFile::exists(dir.filePath(u"VASK.mdb"_s)));
    // With the link gone, the same command must succeed and write the default project.
    QVERIFY(QFile::remove(dir.filePath(u"Rep/RepMgr.rav"_s)));
    r = test::runProgram(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, dir.path(), u"init-db"_s});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(readFile(dir.filePath(u"Rep/RepMgr.rav"_s))), reports::defaultProjectText());
}

QTEST_MAIN(TestReportsVaskctl)
#include "tst_reports_vaskctl.moc"
