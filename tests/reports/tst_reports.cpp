// The journal query, its exports, the report project and its PDFs, and the backup.

#include "journalrows.h"
#include "reporting/backup.h"
#include "reporting/dmreport.h"
#include "reporting/journalexport.h"
#include "reporting/journalquery.h"
#include "testenv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace vask;
using reportstest::Row;

// Tests the journal reporting code against one shared environment seeded once with 120 generated
// rows, while tests that add rows or files build their own TestEnv so the shared journal stays as
// seeded. The find tests run a hand-built reference statement, through the SQLite command-line
// tool or on PostgreSQL through the same connection, and require the paged cursor and the tab
// export to reproduce its rows and order exactly. Other tests cover CSV and tab quoting,
// command-line filter parsing, report project parsing and size limits, PDF output read back as
// text, and the backup. The backup tests cover replacement of the previous copy, dated copies,
// refusal of a concurrent run and bounded pg_dump runs. The metatype declaration lets
// JournalFilter be a data column read back through QFETCH.
Q_DECLARE_METATYPE(vask::reports::JournalFilter)

class TestReports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void findMatchesTheStatementRunByTheCli_data();
    void findMatchesTheStatementRunByTheCli();
    void codeTickedWithoutCodesIgnoresTheCodeFilter();
    void openingQueryIsTheFirstHundredByDateText();
    void weaponsOutNow();
    void csvQuotesAndHeader();
    void filterOptions_data();
    void filterOptions();
    void projectErrorsNameTheLine_data();
    void projectErrorsNameTheLine();
    void missingProjectAndUnknownReport();
    void oversizeProjectIsRefusedUnread();
    void receiptPdfShowsTwoDigitSlot();
    void logPdfPagesAndEmptyResult();
    void backupIsWholeAndReplacesThePrevious();
    void failedBackupKeepsThePrevious();
    void backupKeepsDatedCopies();
    void backupOnPostgresIsADump();
    void twoBackupsAtOnceNeverShareAFile();
    void backupFailureSaysExactlyWhy_data();
    void backupFailureSaysExactlyWhy();
    void datedCopyNotWrittenIsAWarning();
    void pgDumpIsBounded_data();
    void pgDumpIsBounded();

private:
    // Created in initTestCase; the tests that read it rely on its journal holding exactly the
    // seeded rows.
    std::unique_ptr<test::TestEnv> m_env;
    // Kept so backup tests can insert slices of the same data and compare row counts with its
    // size.
    QList<Row> m_rows;
};

namespace {

// Times sit on day edges (23:59:59 and 00:00:00) and one second appears twice, so date bounds and
// same-second ordering are both exercised; the last entry is the earliest, which the opening query
// must return first.
const QStringList kTimes{u"2026/03/04 23:59:59"_s, u"2026/03/05 00:00:00"_s, u"2026/03/05 12:00:00"_s,
                         u"2026/03/05 12:00:00"_s, u"2026/03/05 23:59:59"_s, u"2026/03/06 00:00:00"_s,
                         u"2026/03/06 08:30:00"_s, u"2026/02/28 07:00:00"_s};
// Staff ids compare as text, so "10" sorts before "9"; the null entry gives rows with no staff and
// O'Brien carries a quote into the SQL.
const QStringList kStaff{u"10"_s, u"9"_s, u"2"_s, QString(), u"O'Brien"_s};
const QStringList kCards{u"000123"_s, u"000045"_s, u"FFFFFF"_s, u"000900"_s};
// Slots are two-digit text, so a numeric slot filter of 5 has to match "05".
const QStringList kSlots{u"05"_s, u"07"_s, u"01"_s, u"15"_s};
// Codes mix digits and letters, so they cannot be compared as numbers.
const QStringList kCodes{u"53"_s, u"54"_s, u"30"_s, u"S4"_s, u"4B"_s, u"73"_s};

// Seconds since 1970 of the wall-clock time, read as if it were UTC (no shift).
qint64 secs(const QString &dt)
{
    // Parsed without a zone, then rebuilt in UTC from its date and time parts so the result does
    // not depend on the machine's time zone.
    const QDateTime local = QDateTime::fromString(dt, u"yyyy/MM/dd HH:mm:ss"_s);
    return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

// Doubles single quotes so the value stays inside an SQL string literal: O'Brien becomes O''Brien.
QString quoted(QString s) { return s.replace(u"'"_s, u"''"_s); }

// The query's statement as the query window of old built it, values in quotes.
QString oldStatement(const reports::JournalFilter &f)
{
    // The bounds are inclusive from 00:00:00 of the first day to 23:59:59 of the last; for
    // 2026/03/05 alone this keeps 00:00:00 through 23:59:59 and drops 2026/03/04 23:59:59 and
    // 2026/03/06 00:00:00.
    QString s = u"Select TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, TransDecs from TTrans "
                u"where TransDTNo>= "_s +
                QString::number(secs(f.from.toString(u"yyyy/MM/dd"_s) + u" 00:00:00"_s)) + u" and TransDTNo <= "_s +
                QString::number(secs(f.to.toString(u"yyyy/MM/dd"_s) + u" 23:59:59"_s));
    // Trimmed values compared as text: " 10 " to "9" keeps "10", "2" and "9", but not "O'Brien",
    // since 'O' sorts after '9'.
    if (f.staff)
        s += u" and (StaffId >= '%1' and StaffId <= '%2')"_s.arg(quoted(f.staffFrom.trimmed()), quoted(f.staffTo.trimmed()));
    if (f.card)
        s += u" and (CardNo >= '%1' and CardNo <= '%2')"_s.arg(quoted(f.cardFrom.trimmed()), quoted(f.cardTo.trimmed()));
    // Zero-padded to two digits, so slot 5 becomes the text '05'.
    if (f.slot)
        s += u" and (AssetId = '%1')"_s.arg(f.slotNo, 2, 10, QLatin1Char('0'));
    // Each code is appended with a trailing "or "; chop(3) removes the last one, so {53, S4} gives
    // " transcode = '53' or  transcode = 'S4' " inside the parentheses.
    if (f.codes) {
        QString joined;
        for (const QString &c : f.codeList)
            joined += u" transcode = '%1' or "_s.arg(c);
        joined.chop(3);
        s += u" and ("_s + joined + u")"_s;
    }
    // Rows of the same second are ordered by insertion (rowid), reversed along with the date when
    // newest first, so the cursor's paging must keep the same tie order.
    return s + (f.newestFirst ? u" order by TransDTNo desc, rowid desc"_s : u" order by TransDTNo, rowid"_s);
}

// Joins each record's cells with tabs in grid column order, giving lines in the same shape as the
// reference lines, so the two lists compare line by line.
QStringList tabLines(const QList<reports::JournalRecord> &rows)
{
    QStringList lines;
    for (const auto &r : rows) {
        QStringList cells;
        for (const auto &c : reports::gridColumns())
            cells << r.value(c.field);
        lines << cells.join(u'\t');
    }
    return lines;
}

// Only the two dates are set; every other member keeps the value a default-constructed filter has.
reports::JournalFilter day(const char *from, const char *to)
{
    reports::JournalFilter f;
    f.from = QDate::fromString(QLatin1String(from), u"yyyy/MM/dd"_s);
    f.to = QDate::fromString(QLatin1String(to), u"yyyy/MM/dd"_s);
    return f;
}

} // namespace

void TestReports::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (test::backendFromEnvironment() == test::Backend::Postgres && !test::postgresAvailable())
        QSKIP("PostgreSQL run asked for, but no server given");
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    // Every combination turns up; rows of one second lie on both sides of a page edge.
    for (int i = 0; i < 120; ++i)
        m_rows << Row{kTimes.at(i % kTimes.size()), kStaff.at(i % kStaff.size()), u"Name %1"_s.arg(i),
                      kCards.at(i % kCards.size()), u"R%1"_s.arg(i % 3), kSlots.at(i % kSlots.size()),
                      kCodes.at(i % kCodes.size()), u"Event %1"_s.arg(i)};
    QString error;
    // Inserted once; every test that reads m_env sees exactly these rows.
    QVERIFY2(reportstest::addRows(m_env->db(), m_rows, &error), qPrintable(error));
}

void TestReports::findMatchesTheStatementRunByTheCli_data()
{
    QTest::addColumn<reports::JournalFilter>("filter");
    // A lower bound stops a pass where both sides are empty; a bound of 0 also requires the
    // reference result to be empty.
    QTest::addColumn<int>("expectAtLeast");
    QTest::newRow("one day is 00:00:00 to 23:59:59") << day("2026/03/05", "2026/03/05") << 1;
    // With from after to, the lower bound exceeds the upper, so no row qualifies.
    QTest::newRow("from after to gives nothing") << day("2026/03/06", "2026/03/05") << 0;
    auto f = day("2026/01/01", "2026/12/31");
    f.slot = true;
    f.slotNo = 5;
    QTest::newRow("slot 5 is the text 05") << f << 1;
    f = day("2026/01/01", "2026/12/31");
    f.staff = true;
    f.staffFrom = u" 10 "_s;
    f.staffTo = u"9"_s;
    QTest::newRow("staff 10 lies before 9") << f << 1;
    f.staffFrom = u"O'Brien"_s;
    f.staffTo = u"O'Brien"_s;
    // The quote goes through quoted() on the reference side and must be matched as plain data by
    // the cursor.
    QTest::newRow("a quote is data") << f << 1;
    f = day("2026/01/01", "2026/12/31");
    f.card = true;
    f.cardFrom = u"000045"_s;
    f.cardTo = u"000123"_s;
    QTest::newRow("card range") << f << 1;
    f = day("2026/01/01", "2026/12/31");
    f.codes = true;
    f.codeList = {u"53"_s, u"S4"_s};
    QTest::newRow("codes among themselves with or") << f << 1;
    // The rows below reuse f, so each builds on the previous filter: newest first keeps the codes
    // 53 and S4.
    f.newestFirst = true;
    QTest::newRow("newest first") << f << 1;
    f.staff = true;
    f.staffFrom = u"1"_s;
    f.staffTo = u"2"_s;
    f.slot = true;
    f.slotNo = 5;
    // Row 0 qualifies: staff "10" lies between "1" and "2" as text, its slot is 05, its code is 53
    // and its time is within 2026.
    QTest::newRow("all filters joined with and") << f << 1;
}

void TestReports::findMatchesTheStatementRunByTheCli()
{
    QFETCH(reports::JournalFilter, filter);
    QFETCH(int, expectAtLeast);
    QString error;
    QStringList expected;
    if (m_env->backend() == test::Backend::Sqlite) {
        // The reference runs through the command-line tool on the database file, so it does not go
        // through the Qt driver.
        expected = reportstest::sqliteCli(m_env->dataDir().databasePath(), oldStatement(filter), &error);
    } else {
        // PostgreSQL: the quoted statement on the same server; ctid is its insertion order.
        QSqlQuery q(m_env->db());
        // PostgreSQL has no rowid; ctid takes its place in the order by.
        QVERIFY2(q.exec(oldStatement(filter).replace(u"rowid"_s, u"ctid"_s)), qPrintable(q.lastError().text()));
        while (q.next()) {
            QStringList cells;
            // Eight columns, in the order of the reference select.
            for (int i = 0; i < 8; ++i)
                cells << q.value(i).toString();
            expected << cells.join(u'\t');
        }
    }
    // Catches a failure reported by sqliteCli, which otherwise would show only as a short or empty
    // list.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(expected.size() >= expectAtLeast);
    if (expectAtLeast == 0)
        QVERIFY(expected.isEmpty());

    // Small pages, so rows of one second fall on both sides of a page edge.
    auto cursor = reports::JournalCursor::find(m_env->db(), filter);
    QList<reports::JournalRecord> rows;
    // Three rows per fetch, appended to rows until the cursor reports its end; a failing fetch
    // ends the test through QVERIFY2.
    while (!cursor.atEnd())
        QVERIFY2(cursor.fetch(3, &rows, &error), qPrintable(error));
    QCOMPARE(tabLines(rows), expected);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // A fresh cursor, since the first one has been read to its end.
    QVERIFY2(reports::writeTabs(out, reports::JournalCursor::find(m_env->db(), filter), &error), qPrintable(error));
    QStringList lines = QString::fromUtf8(out.data()).split(u'\n');
    // The export ends each line with a newline, so splitting leaves an empty last entry.
    lines.removeLast();
    QCOMPARE(lines, expected);
}

void TestReports::codeTickedWithoutCodesIgnoresTheCodeFilter()
{
    auto all = day("2026/01/01", "2026/12/31");
    auto ticked = all;
    // Codes ticked with an empty code list must give the same rows as no code filter at all.
    ticked.codes = true;
    QList<reports::JournalRecord> a, b;
    QString error;
    // The callback returns true to go on to the next record.
    QVERIFY(reports::forEachRecord(reports::JournalCursor::find(m_env->db(), all), [&](const auto &r) { a << r; return true; }, &error));
    QVERIFY2(reports::forEachRecord(reports::JournalCursor::find(m_env->db(), ticked), [&](const auto &r) { b << r; return true; }, &error),
             qPrintable(error));
    // The whole year covers every seeded time, so all 120 rows must come back.
    QCOMPARE(b.size(), m_rows.size());
    QCOMPARE(b, a);
}

void TestReports::openingQueryIsTheFirstHundredByDateText()
{
    auto cursor = reports::JournalCursor::opening(m_env->db());
    QList<reports::JournalRecord> rows;
    QString error;
    // Asking for 1000 rows still gives 100 and ends the cursor, so the opening query stops at 100
    // rows.
    QVERIFY(cursor.fetch(1000, &rows, &error));
    QVERIFY(cursor.atEnd());
    QCOMPARE(rows.size(), 100);
    // Fifteen seeded rows have this earliest time, so one of them comes first.
    QCOMPARE(rows.first().at(reports::fTransDT), u"2026/02/28 07:00:00"_s);
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY(rows.at(i - 1).at(reports::fTransDT) <= rows.at(i).at(reports::fTransDT));
}

void TestReports::weaponsOutNow()
{
    // Its own environment, so these nine rows are the whole journal.
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString error;
    QVERIFY2(reportstest::addRows(env.db(),
                                  {
                                      {u"2026/03/01 08:00:00"_s, u"S1"_s, u"Ann"_s, u"000001"_s, u"R1"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
                                      {u"2026/03/01 09:00:00"_s, u"S1"_s, u"Ann"_s, u"000001"_s, u"R1"_s, u"01"_s, u"54"_s, u"Weapon Placed"_s},
                                      {u"2026/03/01 10:00:00"_s, u"S2"_s, u"Bob"_s, u"000002"_s, u"R1"_s, u"02"_s, u"53"_s, u"Weapon Taken"_s},
                                      {u"2026/03/01 07:00:00"_s, u"S3"_s, u"Cy"_s, u"000003"_s, u"R2"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
                                      {u"2026/03/01 07:30:00"_s, u"S3"_s, u"Cy"_s, u"000003"_s, u"R2"_s, u"01"_s, u"54"_s, u"Weapon Placed"_s},
                                      {u"2026/03/01 11:00:00"_s, u"S4"_s, u"Di"_s, u"000004"_s, u"R2"_s, u"01"_s, u"53"_s, u"Weapon Taken"_s},
                                      // Same second: the later row decides.
                                      {u"2026/03/01 12:00:00"_s, u"S5"_s, u"Ed"_s, u"000005"_s, u"R3"_s, u"04"_s, u"53"_s, u"Weapon Taken"_s},
                                      {u"2026/03/01 12:00:00"_s, u"S5"_s, u"Ed"_s, u"000005"_s, u"R3"_s, u"04"_s, u"54"_s, u"Weapon Placed"_s},
                                      {u"2026/03/01 13:00:00"_s, u"S6"_s, u"Fay"_s, u"000006"_s, u"R3"_s, u"05"_s, u"30"_s, u"Valid Access"_s},
                                  },
                                  &error),
             qPrintable(error));
    QList<reports::WeaponOut> out;
    QVERIFY2(reports::weaponsOutNow(env.db(), &out, &error), qPrintable(error));
    // Only R1/02 (S2 at 10:00) and R2/01 (taken again by S4 at 11:00) end on a take; R1/01 was
    // returned, R3/04's take is followed in the same second by a return, and code 30 is no take.
    QCOMPARE(out.size(), 2);
    QCOMPARE((QStringList{out[0].rack, out[0].slot, out[0].staffId, out[0].staffName, out[0].card, out[0].takenAt}),
             (QStringList{u"R1"_s, u"02"_s, u"S2"_s, u"Bob"_s, u"000002"_s, u"2026/03/01 10:00:00"_s}));
    QCOMPARE(out[1].staffId, u"S4"_s); // taken again after the return
}

void TestReports::csvQuotesAndHeader()
{
    // Plain text is left unquoted; a comma, quote or line break puts the field in double quotes,
    // with inner quotes doubled.
    QCOMPARE(reports::csvField(u"plain"_s), u"plain"_s);
    QCOMPARE(reports::csvField(u"a,b"_s), u"\"a,b\""_s);
    QCOMPARE(reports::csvField(u"say \"hi\""_s), u"\"say \"\"hi\"\"\""_s);
    QCOMPARE(reports::csvField(u"two\nlines"_s), u"\"two\nlines\""_s);

    // Written from the database's bytes: quotes, commas, line breaks, tabs, empty and
    // missing cells and names outside ASCII come out as they did from the QString cells.
    test::TestEnv env;
    QString error;
    // The rows carry a null staff, empty card and slot, a comma in the rack, a name outside ASCII,
    // and a tab, newline or carriage return in the description.
    QVERIFY(reportstest::addRows(env.db(),
                                 {{u"2026/03/01 08:00:00"_s, u"S1"_s, u"Doe, \"Jo\""_s, u"000001"_s, u"R1"_s, u"01"_s,
                                   u"53"_s, u"Weapon Taken"_s},
                                  {u"2026/03/01 08:00:01"_s, QString(), u"Zo\u00eb \u0141ukasz \u5f20"_s, u""_s, u"R,2"_s,
                                   u""_s, u"54"_s, u"two\nlines\tand tab"_s},
                                  {u"2026/03/01 08:00:02"_s, u"S3"_s, u"\"quoted\""_s, u"000003"_s, u"R3"_s, u"03"_s,
                                   u"51"_s, u"cr\rhere"_s}},
                                 &error));
    const auto oneDay = day("2026/03/01", "2026/03/01");
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(reports::writeCsv(out, reports::JournalCursor::find(env.db(), oneDay), &error));
    // The CSV has a header, CRLF line ends and UTF-8 text; null and empty cells both come out
    // empty, and fields with a comma, quote, line feed or carriage return are quoted.
    QCOMPARE(out.data(), QByteArray("Date/ Time,Staff.No,Name,Card.No,Rack,Slot,Code,Description\r\n"
                                    "2026/03/01 08:00:00,S1,\"Doe, \"\"Jo\"\"\",000001,R1,01,53,Weapon Taken\r\n"
                                    "2026/03/01 08:00:01,,Zo\xc3\xab \xc5\x81ukasz \xe5\xbc\xa0,,\"R,2\",,54,\"two\nlines\tand tab\"\r\n"
                                    "2026/03/01 08:00:02,S3,\"\"\"quoted\"\"\",000003,R3,03,51,\"cr\rhere\"\r\n"));
    QBuffer tabs;
    tabs.open(QIODevice::WriteOnly);
    QVERIFY(reports::writeTabs(tabs, reports::JournalCursor::find(env.db(), oneDay), &error));
    // The tab export has no header and no quoting; tab, newline and carriage return inside a cell
    // become a space, so each record stays on one LF-ended line.
    QCOMPARE(tabs.data(), QByteArray("2026/03/01 08:00:00\tS1\tDoe, \"Jo\"\t000001\tR1\t01\t53\tWeapon Taken\n"
                                     "2026/03/01 08:00:01\t\tZo\xc3\xab \xc5\x81ukasz \xe5\xbc\xa0\t\tR,2\t\t54\ttwo lines and tab\n"
                                     "2026/03/01 08:00:02\tS3\t\"quoted\"\t000003\tR3\t03\t51\tcr here\n"));
}

void TestReports::filterOptions_data()
{
    QTest::addColumn<QStringList>("args");
    // The expected message; an empty one means the arguments are accepted.
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QStringList>("left");
    const QStringList dates{u"--from"_s, u"2026/03/01"_s, u"--to"_s, u"2026/03/02"_s};
    QTest::newRow("dates only") << dates << QString() << QStringList();
    // Options the filter does not know stay in args, so the caller can still read them.
    QTest::newRow("others stay") << dates + QStringList{u"--csv"_s, u"x.csv"_s} << QString() << QStringList{u"--csv"_s, u"x.csv"_s};
    QTest::newRow("no to") << QStringList{u"--from"_s, u"2026/03/01"_s} << u"--from and --to are needed"_s << QStringList();
    QTest::newRow("bad date") << QStringList{u"--from"_s, u"2026-03-01"_s, u"--to"_s, u"2026/03/02"_s}
                              << u"--from needs a date yyyy/MM/dd"_s << QStringList();
    // Slots run from 1 to 20, so 21 is refused.
    QTest::newRow("slot 21") << dates + QStringList{u"--slot"_s, u"21"_s} << u"--slot needs a number from 1 to 20"_s << QStringList();
    QTest::newRow("unknown code") << dates + QStringList{u"--code"_s, u"99"_s}
                                  << u"--code needs one of the codes of the code list, such as 53 or S4"_s << QStringList();
    QTest::newRow("staff needs two") << dates + QStringList{u"--staff"_s, u"1"_s} << u"--staff needs FROM and TO"_s << QStringList();
}

void TestReports::filterOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QStringList, left);
    QString why;
    const auto f = reports::filterFromArguments(args, &why);
    QCOMPARE(why, error);
    QCOMPARE(f.has_value(), error.isEmpty());
    // args is compared only on success; after a refusal its contents are not checked.
    if (f)
        QCOMPARE(args, left);
}

void TestReports::projectErrorsNameTheLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("key before a report") << u"page = A4\n"_s << u"line 1: \"page\" comes before the first [NAME]"_s;
    QTest::newRow("unknown key") << u"[RptLog]\n\ncolour = red\n"_s << u"line 3: unknown key \"colour\""_s;
    QTest::newRow("unknown field") << u"[RptLog]\ncolumn = X; NoSuch; 10\n"_s << u"line 2: unknown field \"NoSuch\""_s;
    QTest::newRow("bad page") << u"[R]\npage = 80 by 100\n"_s
                              << u"line 2: page must be A4, Letter or WIDTHxHEIGHT in millimetres"_s;
    QTest::newRow("twice") << u"[R]\n[R]\n"_s << u"line 2: report \"R\" is defined twice"_s;
    QTest::newRow("no equals") << u"[R]\nline\n"_s << u"line 2: expected KEY = VALUE"_s;
}

void TestReports::projectErrorsNameTheLine()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!reports::ReportProject::parse(text, &why));
    QCOMPARE(why, error);
}

void TestReports::missingProjectAndUnknownReport()
{
    QTemporaryDir dir;
    // The project file does not exist yet; opening must fail, name the missing path and leave no
    // PDF behind.
    reports::TdmReport report(dir.filePath(u"Rep/RepMgr.rav"_s));
    QString error;
    QVERIFY(!report.open(reports::kReceiptReport, &error));
    QVERIFY2(error.contains(dir.filePath(u"Rep/RepMgr.rav"_s)), qPrintable(error));
    QVERIFY(!report.receiptToPdf(dir.filePath(u"r.pdf"_s), {}, &error));
    QVERIFY(!QFile::exists(dir.filePath(u"r.pdf"_s)));

    QDir(dir.path()).mkpath(u"Rep"_s);
    QFile f(dir.filePath(u"Rep/RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A project with only the log report, so the receipt report must be reported as missing by
    // name.
    f.write("[RptLog]\ncolumn = Time; TransDT; 30\n");
    f.close();
    error.clear();
    QVERIFY(report.open(reports::kLogReport, &error));
    QVERIFY(!report.open(reports::kReceiptReport, &error));
    QVERIFY2(error.contains(u"has no report \"pgReceipt\""_s), qPrintable(error));
    // The default project holds both.
    const auto def = reports::ReportProject::parse(reports::defaultProjectText(), &error);
    QVERIFY2(def, qPrintable(error));
    QVERIFY(def->layout(reports::kLogReport) && def->layout(reports::kReceiptReport));
}

void TestReports::oversizeProjectIsRefusedUnread()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"Rep"_s));
    const DataDir data(dir.path());
    {
        // QSettings writes the value when it leaves this scope, before the report reads the ini
        // file.
        QSettings ini(data.iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/ReportProjectMaxKB"_s, 64);
    }
    // A valid project, grown past the limit by comment lines.
    QFile f(data.file(u"Rep/RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reports::defaultProjectText().toUtf8());
    f.close();
    reports::TdmReport report = reports::TdmReport::forDataDir(data);
    QString error;
    // The default project as written is under 64 KB and opens.
    QVERIFY2(report.open(reports::kReceiptReport, &error), qPrintable(error));
    QVERIFY(f.open(QIODevice::Append));
    // Each line is 60 bytes, so 2000 lines add 120000 bytes, well past 65536.
    for (int i = 0; i < 2000; ++i)
        f.write("# a comment line that fills the project file past its limit\n");
    f.close();
    QVERIFY(f.size() > 64 * 1024);
    // Refused before it is parsed; the default limit takes it, a smaller one refuses it.
    QVERIFY(!reports::TdmReport::forDataDir(data).open(reports::kReceiptReport, &error));
    QCOMPARE(error, u"The report project %1 is too large: %2 bytes, more than the %3 allowed (ReportProjectMaxKB)"_s
                        .arg(f.fileName())
                        .arg(f.size())
                        .arg(64 * 1024));
    // Without a limit argument, load accepts the same file, while a limit of 1024 refuses it.
    QVERIFY(reports::ReportProject::load(f.fileName(), &error));
    QVERIFY(!reports::ReportProject::load(f.fileName(), &error, 1024));
}

void TestReports::receiptPdfShowsTwoDigitSlot()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(u"Rep"_s);
    QFile f(dir.filePath(u"Rep/RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reports::defaultProjectText().toUtf8());
    f.close();
    reports::TdmReport report(f.fileName());
    // Slot 7 must reach the receipt as the two-digit text 07.
    const auto params = reports::receiptParams(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)), u"Rack A"_s, 7, false);
    QCOMPARE(params.value(u"dtSlot"_s), u"07"_s);
    QString error;
    QVERIFY2(report.receiptToPdf(dir.filePath(u"r.pdf"_s), params, &error), qPrintable(error));
    const QString text = reportstest::pdfText(dir.filePath(u"r.pdf"_s), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Each string must appear in the text read back from the PDF.
    for (const QString &s : {u"Return by"_s, u"Rack: Rack A"_s, u"Slot: 07"_s, u"2026/03/05 14:07:09"_s})
        QVERIFY2(text.contains(s), qPrintable(s + u" not in: "_s + text));
}

void TestReports::logPdfPagesAndEmptyResult()
{
    QTemporaryDir dir;
    // The project lies directly in the temporary folder; TdmReport takes its path as given.
    QFile f(dir.filePath(u"RepMgr.rav"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reports::defaultProjectText().toUtf8());
    f.close();
    reports::TdmReport report(f.fileName());
    QString error;
    // All 120 seeded rows, enough to run onto a third page.
    QVERIFY2(report.logToPdf(dir.filePath(u"all.pdf"_s), reports::JournalCursor::find(m_env->db(), day("2026/01/01", "2026/12/31")),
                             &error),
             qPrintable(error));
    QString text = reportstest::pdfText(dir.filePath(u"all.pdf"_s), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(text.contains(u"Transaction Log"_s));
    QVERIFY(text.contains(u"Description"_s));
    QVERIFY(text.contains(u"Name 0 "_s) && text.contains(u"Name 119"_s));
    QVERIFY2(text.contains(u"Page 2"_s) && text.contains(u"Page 3"_s), qPrintable(text));

    // No row falls in 2030, yet the PDF still gets one page with the column header.
    QVERIFY(report.logToPdf(dir.filePath(u"none.pdf"_s), reports::JournalCursor::find(m_env->db(), day("2030/01/01", "2030/01/01")),
                            &error));
    text = reportstest::pdfText(dir.filePath(u"none.pdf"_s), &error);
    QVERIFY(text.contains(u"Date/ Time"_s) && text.contains(u"Page 1"_s));
    QVERIFY(!text.contains(u"Page 2"_s));
}

void TestReports::backupIsWholeAndReplacesThePrevious()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    test::TestEnv env;
    QString error;
    QVERIFY(reportstest::addRows(env.db(), m_rows.mid(0, 10), &error));
    // Default options: one copy named BACKUP.mdb and no dated copies.
    auto r = reports::backupDatabase(env.config(), env.dataDir(), {});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.path, QDir(env.dataDir().backupDir()).filePath(u"BACKUP.mdb"_s));
    QCOMPARE(reportstest::sqliteCli(r.path, u"PRAGMA integrity_check"_s, &error), QStringList{u"ok"_s});
    QCOMPARE(reportstest::sqliteCli(r.path, u"SELECT count(*) FROM TTrans"_s, &error), QStringList{u"10"_s});
    QVERIFY(reportstest::addRows(env.db(), m_rows.mid(10, 5), &error));
    // A second run replaces the copy: five more rows give 15, and no other file is left in the
    // folder.
    r = reports::backupDatabase(env.config(), env.dataDir(), {});
    QVERIFY(r.ok);
    QCOMPARE(reportstest::sqliteCli(r.path, u"SELECT count(*) FROM TTrans"_s, &error), QStringList{u"15"_s});
    QCOMPARE(QDir(env.dataDir().backupDir()).entryList(QDir::Files), QStringList{u"BACKUP.mdb"_s});
}

void TestReports::failedBackupKeepsThePrevious()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    test::TestEnv env;
    QString error;
    QVERIFY(reportstest::addRows(env.db(), m_rows.mid(0, 4), &error));
    // A good copy of four rows that the failing run must leave untouched.
    QVERIFY(reports::backupDatabase(env.config(), env.dataDir(), {}).ok);
    // The old shared temporary name taken by a folder stops nothing any more.
    const QString backup = QDir(env.dataDir().backupDir()).filePath(u"BACKUP.mdb"_s);
    // A non-empty folder named BACKUP.mdb.part must not stop or break a run.
    QVERIFY(QDir().mkpath(backup + u".part/x"_s));
    // A source that is no database: the copy cannot be made.
    const QString garbage = env.dataDir().file(u"garbage.mdb"_s);
    QFile g(garbage);
    QVERIFY(g.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' are not an SQLite database, so the copy fails.
    g.write(QByteArray(8192, 'x'));
    g.close();
    DbConfig broken = env.config();
    broken.sqlitePath = garbage;
    const auto r = reports::backupDatabase(broken, env.dataDir(), {});
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    // The previous copy still holds its four rows, and no leftover file appears beside it.
    QCOMPARE(reportstest::sqliteCli(backup, u"SELECT count(*) FROM TTrans"_s, &error), QStringList{u"4"_s});
    QCOMPARE(QDir(env.dataDir().backupDir()).entryList(QDir::Files), QStringList{u"BACKUP.mdb"_s});
}

void TestReports::backupKeepsDatedCopies()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    test::TestEnv env;
    {
        QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(u"System/BackupKeep"_s, 2);
    }
    // backupKeep reads the count from the ini file; the run below is given it through
    // BackupOptions.
    QCOMPARE(reports::backupKeep(env.dataDir().iniPath()), 2);
    QStringList dated;
    reports::BackupOptions o;
    o.keep = 2;
    for (int i = 0; i < 3; ++i) {
        const auto r = reports::backupDatabase(env.config(), env.dataDir(), o);
        QVERIFY2(r.ok, qPrintable(r.error));
        dated = r.dated;
    }
    QCOMPARE(dated.size(), 2);
    // Three runs keeping two leave BACKUP.mdb and two dated copies, three files in all.
    QCOMPARE(QDir(env.dataDir().backupDir()).entryList(QDir::Files).size(), 3);
}

void TestReports::backupOnPostgresIsADump()
{
    if (m_env->backend() != test::Backend::Postgres)
        QSKIP("the PostgreSQL dump");
    const auto r = reports::backupDatabase(m_env->config(), m_env->dataDir(), {});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.path, QDir(m_env->dataDir().backupDir()).filePath(u"BACKUP.dump"_s));
    QProcess list;
    // pg_restore reads only archive formats, so a zero exit and TABLE DATA entries show that a
    // dump with data was written.
    list.start(u"pg_restore"_s, {u"--list"_s, r.path});
    QVERIFY(list.waitForFinished(60000));
    QCOMPARE(list.exitCode(), 0);
    QVERIFY(list.readAllStandardOutput().contains("TABLE DATA"));
}

void TestReports::twoBackupsAtOnceNeverShareAFile()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    test::TestEnv env;
    QString error;
    QVERIFY(reportstest::addRows(env.db(), m_rows, &error));
    const QString backupDir = env.dataDir().backupDir();
    // The first backup is held in its copy until the second has given up.
    std::promise<void> secondDone;
    std::shared_future<void> released = secondDone.get_future().share();
    std::promise<void> firstCopying;
    reports::BackupOptions first;
    // The first run signals when it starts copying, then blocks until the second run has finished
    // or 120 s have passed.
    first.progress = [&](const QString &stage) {
        if (stage == u"Copying the database"_s) {
            firstCopying.set_value();
            released.wait_for(std::chrono::seconds(120));
        }
    };
    reports::BackupResult a;
    std::thread one([&] { a = reports::backupDatabase(env.config(), env.dataDir(), first); });
    QVERIFY(firstCopying.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready);
    reports::BackupOptions second;
    // The second run waits only 200 ms for the folder, so it must give up while the first holds
    // it.
    second.folderWaitMs = 200;
    reports::BackupResult b;
    std::thread two([&] { b = reports::backupDatabase(env.config(), env.dataDir(), second); });
    two.join();
    // Released only after the second run has joined; releasing earlier would let the first finish
    // and the second succeed.
    secondDone.set_value();
    one.join();
    QVERIFY2(a.ok, qPrintable(a.error));
    QVERIFY(!b.ok);
    QCOMPARE(b.error, reports::kBackupBusy);
    QCOMPARE(reportstest::sqliteCli(a.path, u"PRAGMA integrity_check"_s, &error), QStringList{u"ok"_s});

    // Waiting long enough, the second one follows the first; both copies are whole.
    second.folderWaitMs = 120000;
    std::atomic<int> whole{0};
    // Each thread records a whole copy in an atomic counter that the main thread checks after
    // joining.
    auto run = [&](reports::BackupOptions o) {
        const auto r = reports::backupDatabase(env.config(), env.dataDir(), o);
        QString e;
        if (r.ok && reportstest::sqliteCli(r.path, u"SELECT count(*) FROM TTrans"_s, &e) == QStringList{QString::number(m_rows.size())})
            ++whole;
    };
    std::thread three(run, second), four(run, second);
    three.join();
    four.join();
    QCOMPARE(whole.load(), 2);
    // Two successful runs still leave only BACKUP.mdb.
    QCOMPARE(QDir(backupDir).entryList(QDir::Files), QStringList{u"BACKUP.mdb"_s});
}

void TestReports::backupFailureSaysExactlyWhy_data()
{
    QTest::addColumn<bool>("fileInTheWay");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no folder") << false << u"the folder %1 does not exist"_s;
    QTest::newRow("a file named backup") << true << u"%1 is not a folder"_s;
}

void TestReports::backupFailureSaysExactlyWhy()
{
    QFETCH(bool, fileInTheWay);
    QFETCH(QString, reason);
    test::TestEnv env;
    const QString folder = env.dataDir().backupDir();
    // Without the folder the run must fail; the second row then puts an empty file at its path.
    QVERIFY(QDir(folder).removeRecursively());
    if (fileInTheWay) {
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const auto r = reports::backupDatabase(env.config(), env.dataDir(), {});
    QVERIFY(!r.ok);
    // The message names the folder exactly.
    QCOMPARE(r.error, reason.arg(folder));
}

void TestReports::datedCopyNotWrittenIsAWarning()
{
    if (m_env->backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    test::TestEnv env;
    reports::BackupOptions o;
    o.keep = 2;
    // A fixed time gives a predictable dated name: 2026/03/05 12:00 becomes
    // BACKUP-20260305-120000-000.mdb.
    o.now = QDateTime(QDate(2026, 3, 5), QTime(12, 0));
    // A folder holds the dated copy's name.
    const QString dated = QDir(env.dataDir().backupDir()).filePath(u"BACKUP-20260305-120000-000.mdb"_s);
    // A non-empty folder at the dated name stops that copy from being written.
    QVERIFY(QDir().mkpath(dated + u"/x"_s));
    const auto r = reports::backupDatabase(env.config(), env.dataDir(), o);
    // The main copy still succeeds; the dated copy that was not written gives one warning.
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.warnings.size(), 1);
    QVERIFY2(r.warnings.first().startsWith(u"the dated copy %1 was not written"_s.arg(dated)), qPrintable(r.warnings.first()));
}

void TestReports::pgDumpIsBounded_data()
{
    QTest::addColumn<int>("lockWait");
    QTest::addColumn<int>("timeLimit");
    QTest::addColumn<QString>("reason");
    // A 1 s lock wait makes pg_dump fail on the lock; a 2 s time limit with a long lock wait makes
    // the backup stop it.
    QTest::newRow("lock wait") << 1 << 3600 << u"pg_dump failed: "_s;
    QTest::newRow("time limit") << 3600 << 2 << u"pg_dump did not finish within 2 s"_s;
}

void TestReports::pgDumpIsBounded()
{
    QFETCH(int, lockWait);
    QFETCH(int, timeLimit);
    QFETCH(QString, reason);
    if (m_env->backend() != test::Backend::Postgres)
        QSKIP("the PostgreSQL dump");
    // Another session holds the journal locked for as long as the test runs.
    QString error;
    const QString name = u"tst-reports-locker"_s;
    {
        // A named second connection, so it can be removed once its handle has left the inner
        // scope.
        QSqlDatabase locker = DbConnection::open(m_env->config(), name, false, &error);
        QVERIFY2(locker.isOpen(), qPrintable(error));
        QSqlQuery q(locker);
        QVERIFY2(q.exec(u"BEGIN"_s), qPrintable(q.lastError().text()));
        // The lock is held until the ROLLBACK below, so pg_dump cannot read TTrans meanwhile.
        QVERIFY2(q.exec(u"LOCK TABLE TTrans IN ACCESS EXCLUSIVE MODE"_s), qPrintable(q.lastError().text()));
        reports::BackupOptions o;
        o.lockWaitSeconds = lockWait;
        o.timeLimitSeconds = timeLimit;
        // On a worker thread, as the console runs it.
        reports::BackupResult r;
        std::unique_ptr<QThread> worker(QThread::create([&] { r = reports::backupDatabase(m_env->config(), m_env->dataDir(), o); }));
        worker->start();
        // Up to 240 s for the run to end on its own bound.
        QVERIFY(worker->wait(QDeadlineTimer(240000)));
        QVERIFY(!r.ok);
        QVERIFY2(r.error.startsWith(reason), qPrintable(r.error));
        q.exec(u"ROLLBACK"_s);
    }
    // Removed outside the block, after every QSqlDatabase and QSqlQuery on the connection is gone.
    DbConnection::close(name);
    // A bounded failure must leave no .part- temporary file in the backup folder.
    QVERIFY(QDir(m_env->dataDir().backupDir()).entryList({u"*.part-*"_s}, QDir::Files).isEmpty());
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestReports)
#include "tst_reports.moc"
