/*
 * Tests the journal that turns rack poll replies and console system events into grid rows,
 * hand-offs and TTrans rows. The first half calls the journal namespace's pure decoders directly:
 * code descriptions, date text to seconds, the poll header, single records and system events. The
 * second half runs a Journal against the database that TestEnv sets up, with a RecordingHost
 * noting each row, hand-off and writability change it is given. Those tests check that a batch is
 * shown before it is stored, that a batch key is stored only once, and that a failed store is
 * shown once and retried. They also check that two consoles racing for one batch store it once,
 * and that queued system events survive database errors and the journal's destruction.
 */
#include "link/journal.h"
#include "pollpeer.h"
#include "recordinghost.h"
#include "refusetrigger.h"
#include "testenv.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <QSet>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::record;
using linktest::RecordingHost;

// Decoding of poll replies, system events, and what reaches the grid and TTrans.
class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void transactionDescriptions_data();
    void transactionDescriptions();
    void systemEventDescriptions();
    void transDtNo_data();
    void transDtNo();
    void pollHeader_data();
    void pollHeader();
    void decodeRecord_data();
    void decodeRecord();
    void nineRecordsAndTheRecordPart();
    void droppedRecordsLeaveTheRestAlone();
    void systemEvent_data();
    void systemEvent();

    void batchIsShownThenStored();
    void batchSentAgainIsNotStoredTwice();
    void failedStoreShowsTheBatchOnce();
    void twoConsolesRaceForOneBatch();
    void journalOutlives2038();
    void systemEventRows();
    void systemEventsFromManyThreadsAreShownOnceInStoredOrder();
    void systemEventsWaitOutDatabaseError();
    void queuedSystemEventsAreStoredAsTheJournalCloses();

private:
    // True when TestEnv picks the Postgres backend; it is passed to the linktest refusal SQL
    // helpers so they build statements for the backend in use.
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

// Rack name used as the grid's Rack cell, the CtrlId column and the first part of every batch key.
const QString kRack = QStringLiteral("R-North");

// Lists only card 000123; the decode tests expect any other card to show as "Unlisted User" and
// card FFFFFF as "System", both with an empty staff id.
StaffList staff()
{
    StaffList s;
    s.insert(QStringLiteral("000123"), StaffEntry{QStringLiteral("S0001"), QStringLiteral("Alice Doe")});
    return s;
}

// The list is built once and captured, so every call of the source hands back the same shared
// list.
Journal::StaffSource staffSource()
{
    auto list = std::make_shared<const StaffList>(staff());
    return [list] { return list; };
}

// The count written into the body is always the number of records given, so tests that need a
// count that lies build the reply text by hand.
QByteArray reply(const QList<QByteArray> &records, int batch)
{
    return linktest::replyText(linktest::pollBody(int(records.size()), records, batch));
}

// One console's journal on a database, with a host that records what it is handed.
struct JournalOn
{
    // Each JournalOn has its own connection pool, so two of them act as two consoles with separate
    // connections to one database.
    explicit JournalOn(const test::TestEnv &env) : pool(env.config()), journal(pool, staffSource())
    {
        journal.setHost(&host);
    }
    // Runs before any member is destroyed, while the pool and host still exist.
    ~JournalOn() { journal.releaseThread(); }
    ConnectionPool pool;
    Journal journal;
    RecordingHost host;
};

// Null flags are kept apart because toString gives the same empty text for NULL and for an empty
// string, and some tests must tell them apart.
struct Stored
{
    QString transDt, staffId, staffName, card, rack, asset, code, decs, batch;
    qint64 dtNo = 0;
    bool staffIdNull = false;
    bool staffNameNull = false;
};

QList<Stored> journalRows(QSqlDatabase db)
{
    QList<Stored> out;
    QSqlQuery q(db);
    // TransType (column 9) is selected but never read; ordering by TransDTNo then TransCode keeps
    // rows from the same second in a fixed order.
    q.exec(
        QStringLiteral("SELECT TransDTNo, TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, "
                       "TransDecs, TransType, TransBatch FROM TTrans ORDER BY TransDTNo, TransCode"));
    while (q.next()) {
        Stored s;
        s.dtNo = q.value(0).toLongLong();
        s.transDt = q.value(1).toString();
        s.staffIdNull = q.value(2).isNull();
        s.staffId = q.value(2).toString();
        s.staffNameNull = q.value(3).isNull();
        s.staffName = q.value(3).toString();
        s.card = q.value(4).toString();
        s.rack = q.value(5).toString();
        s.asset = q.value(6).toString();
        s.code = q.value(7).toString();
        s.decs = q.value(8).toString();
        s.batch = q.value(10).toString();
        out << s;
    }
    return out;
}

} // namespace

void TestJournal::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestJournal::transactionDescriptions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    // Each known code becomes a data row named by its two hex digits.
    const QList<QPair<int, const char *>> known{
        {0x30, "Valid Access"},    {0x32, "Unknown Card.No"},  {0x35, "Reader Up"},
        {0x36, "Reader Down"},     {0x37, "Controller Reset"}, {0x38, "Enter Prog Mode"},
        {0x39, "Exit Prog Mode"},  {0x4A, "Wrong Time Zone"},  {0x4B, "Duress Alarm"},
        {0x50, "Slot Open"},       {0x51, "Slot Close"},       {0x52, "Slot Error"},
        {0x53, "Weapon Taken"},    {0x54, "Weapon Placed"},    {0x70, "Emergency Open"},
        {0x71, "Emergency Close"}, {0x73, "Weapon Missing"},
    };
    for (const auto &k : known)
        QTest::addRow("%02X", k.first) << k.first << QString::fromLatin1(k.second);
    // 31, 33 and 72 sit between known codes, so the table must be exact rather than a range.
    for (const int unknown : {0x00, 0x31, 0x33, 0x72, 0xFF})
        QTest::addRow("%02X unknown", unknown) << unknown << QStringLiteral("Unknown Trans Code");
}

void TestJournal::transactionDescriptions()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    QCOMPARE(journal::transactionDescription(code), description);
}

void TestJournal::systemEventDescriptions()
{
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S1")), QStringLiteral("Controller Down"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S2")), QStringLiteral("Controller Up"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S3")), QStringLiteral("Alarm Acknowledge"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S4")), QStringLiteral("Login"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S5")), QStringLiteral("Log Out"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S6")), QStringLiteral("Weapon Overdue"));
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S7")), QStringLiteral("Two-Person Release"));
    // An unknown system code gives an empty string, not a fallback text as unknown transaction
    // codes do.
    QCOMPARE(journal::systemEventDescription(QStringLiteral("S8")), QString());
}

void TestJournal::transDtNo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("seconds");
    // The test runs in a zone with daylight saving; none of it may show.
    QTest::newRow("one day") << QStringLiteral("1970/01/02 00:00:00") << true << qint64(86400);
    QTest::newRow("epoch") << QStringLiteral("1970/01/01 00:00:00") << true << qint64(0);
    QTest::newRow("before 1970") << QStringLiteral("1969/12/31 23:59:59") << true << qint64(-1);
    // Expected seconds are the UTC reading of the text: 2024/01/01 is 1704067200, plus 90 days
    // (7776000) and 2.5 hours (9000) gives 1711852200, even though this local time does not exist
    // where clocks jump forward.
    QTest::newRow("inside the spring gap")
        << QStringLiteral("2024/03/31 02:30:00") << true << qint64(1711852200);
    QTest::newRow("inside the autumn overlap")
        << QStringLiteral("2023/10/29 02:30:00") << true << qint64(1698546600);
    // The largest four-digit date is still accepted, so the result must be 64-bit.
    QTest::newRow("last second") << QStringLiteral("9999/12/31 23:59:59") << true << qint64(253402300799);
    // Dates that a field-by-field range check would pass but the calendar rejects must fail too.
    QTest::newRow("29 February of a common year")
        << QStringLiteral("2023/02/29 10:00:00") << false << qint64(0);
    QTest::newRow("month 13") << QStringLiteral("2024/13/01 10:00:00") << false << qint64(0);
    QTest::newRow("hour 24") << QStringLiteral("2024/01/01 24:00:00") << false << qint64(0);
    QTest::newRow("year 0") << QStringLiteral("0000/01/01 00:00:00") << false << qint64(0);
    QTest::newRow("letters") << QStringLiteral("20x4/01/01 00:00:00") << false << qint64(0);
    QTest::newRow("sign") << QStringLiteral("2024/-1/01 00:00:00") << false << qint64(0);
}

void TestJournal::transDtNo()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, seconds);
    const std::optional<qint64> got = journal::transDtNo(text);
    // Seconds are compared only for valid text; for invalid rows the seconds column is only a
    // filler.
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(*got, seconds);
}

void TestJournal::pollHeader_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("countIsNumber");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("batchIsNumber");
    QTest::addColumn<int>("batch");

    // A well-formed record reused to pad replies; only the header fields are under test here.
    const QByteArray r1 = record("20261213081542", "000123", "00", "53");
    QTest::newRow("count 0: batch from position 7") << reply({}, 42) << true << 0 << true << 42;
    QTest::newRow("count 3: batch before the checksum") << reply({r1, r1, r1}, 42) << true << 3 << true << 42;
    // The count field is not a number, yet the count reads 0 and the batch number is still found
    // where a zero count would put it.
    QTest::newRow("count not a digit") << linktest::replyText("0000x000042") << false << 0 << true << 42;
    QTest::newRow("batch not a number")
        << linktest::replyText(QByteArray("00001") + r1 + "00a042") << true << 1 << false << 0;
    // Too short for either field, so both are reported as not numbers.
    QTest::newRow("reply too short") << linktest::replyText("000") << false << 0 << false << 0;
    // The count is read, but the batch field runs off the end of the text.
    QTest::newRow("count 0, batch cut short") << linktest::replyText("00000123") << true << 0 << false << 0;
}

void TestJournal::pollHeader()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, countIsNumber);
    QFETCH(int, count);
    QFETCH(bool, batchIsNumber);
    QFETCH(int, batch);
    const journal::PollHeader h = journal::readPollHeader(reply);
    QCOMPARE(h.countIsNumber, countIsNumber);
    QCOMPARE(h.count, count);
    QCOMPARE(h.batchIsNumber, batchIsNumber);
    if (batchIsNumber)
        QCOMPARE(h.batchNumber, batch);
}

void TestJournal::decodeRecord_data()
{
    QTest::addColumn<QByteArray>("rec");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("journalled");
    QTest::addColumn<QStringList>("cells"); // date, slot, staff id, staff, card, code, description

    // Record arguments are date, card, slot and code; the shown slot is the hex slot plus one in
    // two decimal digits, so 00 shows as 01, 02 as 03, 09 as 10, 0a as 11 and 13 (19) as 20.
    QTest::newRow("duress of a known staff member")
        << record("20261213081542", "000123", "00", "4B") << true << true
        << QStringList{u"2026/12/13 08:15:42"_s, u"01"_s, u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"4B"_s,
                       u"Duress Alarm"_s};
    QTest::newRow("no card: the system")
        << record("20261213081542", "FFFFFF", "02", "37") << true << true
        << QStringList{u"2026/12/13 08:15:42"_s, u"03"_s, u""_s, u"System"_s, u"FFFFFF"_s, u"37"_s,
                       u"Controller Reset"_s};
    QTest::newRow("card not listed") << record("20261213081542", "000999", "09", "30") << true << true
                                     << QStringList{u"2026/12/13 08:15:42"_s, u"10"_s,     u""_s,
                                                    u"Unlisted User"_s,       u"000999"_s, u"30"_s,
                                                    u"Valid Access"_s};
    QTest::newRow("slot 13 hex is slot 20")
        << record("20261213081542", "000123", "13", "53") << true << true
        << QStringList{u"2026/12/13 08:15:42"_s, u"20"_s, u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"53"_s,
                       u"Weapon Taken"_s};
    QTest::newRow("lower-case hex, kept as received")
        << record("20261213081542", "000123", "0a", "4b") << true << true
        << QStringList{u"2026/12/13 08:15:42"_s, u"11"_s, u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"4b"_s,
                       u"Duress Alarm"_s};
    // A date that cannot be a real time is still shown, reformatted, but no TTrans row is built
    // for it.
    QTest::newRow("invalid date: grid row only")
        << record("20261332081542", "000123", "00", "54") << true << false
        << QStringList{u"2026/13/32 08:15:42"_s, u"01"_s, u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"54"_s,
                       u"Weapon Placed"_s};
    QTest::newRow("date not a number: grid row only")
        << record("2026121308:542", "000123", "00", "54") << true << false
        << QStringList{u"2026/12/13 08::5:42"_s, u"01"_s, u"S0001"_s, u"Alice Doe"_s, u"000123"_s, u"54"_s,
                       u"Weapon Placed"_s};
    // Records whose code is unknown or whose code or slot is not hex are dropped: no grid row at
    // all, and counted in dropped.
    QTest::newRow("unknown code 31 dropped")
        << record("20261213081542", "000123", "00", "31") << false << false << QStringList();
    QTest::newRow("code not hex dropped")
        << record("20261213081542", "000123", "00", "G3") << false << false << QStringList();
    QTest::newRow("slot not hex dropped")
        << record("20261213081542", "000123", "0Z", "53") << false << false << QStringList();
}

void TestJournal::decodeRecord()
{
    QFETCH(QByteArray, rec);
    QFETCH(bool, shown);
    QFETCH(bool, journalled);
    QFETCH(QStringList, cells);
    // Console 3 and batch 5; the single record is either the one shown record or the one dropped.
    const journal::DecodedBatch b = journal::decodeReply(3, kRack, reply({rec}, 5), staff());
    QCOMPARE(b.records.size(), shown ? 1 : 0);
    QCOMPARE(b.dropped, shown ? 0 : 1);
    if (!shown)
        return;
    const journal::DecodedRecord &d = b.records.first();
    const GridRow &g = d.grid;
    QCOMPARE((QStringList{g[GridRow::DateTime], g[GridRow::SlotNo], g[GridRow::StaffId], g[GridRow::Staff],
                          g[GridRow::CardNo], g[GridRow::Code], g[GridRow::Description]}),
             cells);
    QCOMPARE(g[GridRow::Rack], kRack);
    // Each grid row carries the whole batch's record part, not just its own record.
    QCOMPARE(g[GridRow::Record], QString::fromLatin1(b.recordPart));
    // Poll records never keep the staff cells; only some system events do.
    QVERIFY(!g.staffCellsKept);
    QCOMPARE(d.journalled, journalled);
    if (!journalled)
        return;
    QCOMPARE(d.row.transDt, cells.at(0));
    // The stored seconds are the shown date text read by transDtNo, so the two cannot disagree.
    QCOMPARE(d.row.transDtNo, *journal::transDtNo(cells.at(0)));
    QCOMPARE(d.row.staffId.toString(), cells.at(2));
    QVERIFY(!d.row.staffId.toString().isNull()); // empty text, not NULL
    QCOMPARE(d.row.staffName.toString(), cells.at(3));
    QCOMPARE(d.row.cardNo, cells.at(4));
    QCOMPARE(d.row.ctrlId, kRack);
    // The asset id is the shown, one-based decimal slot, not the raw hex.
    QCOMPARE(d.row.assetId, cells.at(1));
    QCOMPARE(d.row.transCode, cells.at(5));
    QCOMPARE(d.row.transDecs, cells.at(6));
    QCOMPARE(d.row.batchKey, b.key);
    // The hand-off carries the console, the two bytes at offset 24 of the raw record, the code as
    // received and the shown staff id.
    QCOMPARE(d.handOff, (HandOff{3, QString::fromLatin1(rec.mid(24, 2)), cells.at(5), cells.at(2)}));
}

// Nine records with slots 00 to 08 must show as slots 01 to 09 in reply order.
void TestJournal::nineRecordsAndTheRecordPart()
{
    QList<QByteArray> recs;
    for (int i = 0; i < 9; ++i)
        recs << record("20261213081542", "000123",
                       QByteArray::number(i, 16).rightJustified(2, '0').constData(), "53");
    const QByteArray r = reply(recs, 123456);
    const journal::DecodedBatch b = journal::decodeReply(0, kRack, r, staff());
    QCOMPARE(b.records.size(), 9);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(b.records.at(i).grid[GridRow::SlotNo],
                 QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    // With nine records the record part is exactly the 255 bytes from offset 6 of the reply text.
    QCOMPARE(b.recordPart.size(), 255);
    QCOMPARE(b.recordPart, r.mid(6, 255));
    // The batch number appears in the key between colons; anything after the second colon depends
    // on the records.
    QVERIFY(b.key.startsWith(kRack + QStringLiteral(":123456:")));
}

void TestJournal::droppedRecordsLeaveTheRestAlone()
{
    const QByteArray a = record("20261213081542", "000123", "00", "53");
    const QByteArray unknown = record("20261213081543", "000123", "01", "31");
    const QByteArray c = record("20261213081544", "000123", "02", "54");
    // The count promises five; the last two would run into the batch number and checksum.
    const QByteArray r = linktest::replyText(QByteArray("00005") + a + unknown + c + "000077");
    const journal::DecodedBatch b = journal::decodeReply(0, kRack, r, staff());
    QCOMPARE(b.records.size(), 2);
    QCOMPARE(b.records.at(0).grid[GridRow::Code], QStringLiteral("53"));
    QCOMPARE(b.records.at(1).grid[GridRow::Code], QStringLiteral("54"));
    // Three dropped: the unknown code 31 and the two promised records that are not there.
    QCOMPARE(b.dropped, 3);
}

void TestJournal::systemEvent_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("gridRack");
    QTest::addColumn<bool>("staffKept");
    QTest::addColumn<bool>("staffNull");
    QTest::addColumn<QString>("description");
    QTest::newRow("S1") << u"S1"_s << kRack << false << false << u"Controller Down"_s;
    QTest::newRow("S2") << u"S2"_s << kRack << false << false << u"Controller Up"_s;
    // From S3 on, the rack is left out of the grid and row even though kRack is passed.
    QTest::newRow("S3") << u"S3"_s << QString() << false << false << u"Alarm Acknowledge"_s;
    // Login and logout keep the staff cells in the grid and store NULL staff id and name.
    QTest::newRow("S4") << u"S4"_s << QString() << true << true << u"Login"_s;
    QTest::newRow("S5") << u"S5"_s << QString() << true << true << u"Log Out"_s;
}

void TestJournal::systemEvent()
{
    QFETCH(QString, code);
    QFETCH(QString, gridRack);
    QFETCH(bool, staffKept);
    QFETCH(bool, staffNull);
    QFETCH(QString, description);
    // 02:30:05 UTC on a spring-forward day: the text and the seconds (1711852200 plus 5) must come
    // out as if no zone applied.
    const QDateTime now(QDate(2024, 3, 31), QTime(2, 30, 5), Qt::UTC);
    const journal::SystemEvent e = journal::systemEvent(code, kRack, now);
    QCOMPARE(e.grid[GridRow::DateTime], QStringLiteral("2024/03/31 02:30:05"));
    QCOMPARE(e.grid[GridRow::Rack], gridRack);
    QCOMPARE(e.grid[GridRow::SlotNo], QString());
    QCOMPARE(e.grid.staffCellsKept, staffKept);
    QCOMPARE(e.grid[GridRow::CardNo], QStringLiteral("FFFFFF"));
    QCOMPARE(e.grid[GridRow::Code], code);
    QCOMPARE(e.grid[GridRow::Description], description);
    QCOMPARE(e.grid[GridRow::Record], QString());
    // The UTC instant becomes the seconds column directly, 5 seconds past the spring-gap case in
    // transDtNo_data.
    QCOMPARE(e.row.transDtNo, qint64(1711852205));
    QCOMPARE(e.row.staffId.isValid(), !staffNull);
    QCOMPARE(e.row.staffName.isValid(), !staffNull);
    QCOMPARE(e.row.ctrlId, gridRack);
    QCOMPARE(e.row.cardNo, QStringLiteral("FFFFFF"));
    QCOMPARE(e.row.transDecs, description);
    // System events belong to no batch, so the key is empty.
    QVERIFY(e.row.batchKey.isEmpty());
}

void TestJournal::batchIsShownThenStored()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalOn c(env);
    int journalledAtFirstRow = -1;
    // Counts stored rows when the first row reaches the host, to prove showing comes before
    // storing.
    c.host.onRow = [&](const GridRow &) {
        if (journalledAtFirstRow < 0)
            journalledAtFirstRow = env.count(QStringLiteral("TTrans"));
    };

    // Four records: 4B from a known card; 31, unknown and dropped; 53 with month 13, shown only;
    // and 54 from card FFFFFF, the system.
    const QByteArray r = reply(
        {record("20261213081542", "000123", "00", "4B"), record("20261213081543", "000123", "00", "31"),
         record("20261313081544", "000555", "01", "53"), record("20261213081545", "FFFFFF", "01", "54")},
        17);
    // Console 2, batch 17.
    QCOMPARE(c.journal.decodePollReply(2, kRack, r), BatchOutcome::Stored);
    c.journal.releaseThread();

    // Handed to the window before the store, which may wait on the database.
    QCOMPARE(journalledAtFirstRow, 0);
    // The month-13 row is shown but neither handed off nor stored; the dropped 31 appears nowhere.
    QCOMPARE(c.host.events(),
             (QStringList{u"row 4B"_s, u"hand-off 4B"_s, u"row 53"_s, u"row 54"_s, u"hand-off 54"_s}));
    const QList<Stored> rows = journalRows(env.db());
    QCOMPARE(rows.size(), 2);
    const Stored &duress = rows.at(0);
    QCOMPARE(duress.transDt, QStringLiteral("2026/12/13 08:15:42"));
    // The date text read as UTC seconds, the same reading transDtNo gives.
    QCOMPARE(duress.dtNo, qint64(1797149742));
    QCOMPARE(duress.staffId, QStringLiteral("S0001"));
    QCOMPARE(duress.staffName, QStringLiteral("Alice Doe"));
    QCOMPARE(duress.card, QStringLiteral("000123"));
    QCOMPARE(duress.rack, kRack);
    QCOMPARE(duress.asset, QStringLiteral("01"));
    QCOMPARE(duress.code, QStringLiteral("4B"));
    QCOMPARE(duress.decs, QStringLiteral("Duress Alarm"));
    QVERIFY(duress.batch.startsWith(kRack + QStringLiteral(":000017:")));
    const Stored &placed = rows.at(1);
    QCOMPARE(placed.staffName, QStringLiteral("System"));
    QVERIFY(!placed.staffIdNull);
    QCOMPARE(placed.staffId, QString());
    // Raw slot 01 is stored as asset 02.
    QCOMPARE(placed.asset, QStringLiteral("02"));
    QCOMPARE(placed.batch, duress.batch);
    QCOMPARE(c.host.handOffs().at(0),
             (HandOff{2, QStringLiteral("00"), QStringLiteral("4B"), QStringLiteral("S0001")}));
}

void TestJournal::batchSentAgainIsNotStoredTwice()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    ConnectionPool pool(env.config());
    const QByteArray r = reply({record("20261213081542", "000123", "00", "53")}, 8);
    {
        Journal journal(pool, staffSource());
        RecordingHost host;
        journal.setHost(&host);
        QCOMPARE(journal.decodePollReply(0, kRack, r), BatchOutcome::Stored);
        // The same reply a second time on the same journal is recognised by its key and not shown
        // again.
        QCOMPARE(journal.decodePollReply(0, kRack, r), BatchOutcome::AlreadyStored);
        QCOMPARE(host.rows().size(), 1);
        journal.releaseThread();
    }
    // A restart between storing and acknowledging: the rack sends the batch again.
    Journal restarted(pool, staffSource());
    RecordingHost host;
    restarted.setHost(&host);
    QCOMPARE(restarted.decodePollReply(0, kRack, r), BatchOutcome::AlreadyStored);
    QVERIFY(host.rows().isEmpty());
    QVERIFY(host.handOffs().isEmpty());
    QCOMPARE(env.count(QStringLiteral("TTrans")), 1);

    // The same number from another rack, or with other records, is another batch.
    QCOMPARE(restarted.decodePollReply(1, QStringLiteral("R-South"), r), BatchOutcome::Stored);
    // Same batch number 8 on kRack, but a different record, so the key differs and it is stored.
    const QByteArray other = reply({record("20261213081550", "000123", "00", "54")}, 8);
    QCOMPARE(restarted.decodePollReply(0, kRack, other), BatchOutcome::Stored);
    QCOMPARE(env.count(QStringLiteral("TTrans")), 3);
    restarted.releaseThread();
}

void TestJournal::failedStoreShowsTheBatchOnce()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Card 999999 is refused, so the batch fails half-way through.
    for (const QString &sql : linktest::refuseTransSql(pg(), QStringLiteral("NEW.CardNo = '999999'"))) {
        QString error;
        QVERIFY2(env.exec(sql, &error), qPrintable(error));
    }
    JournalOn c(env);
    const QByteArray r =
        reply({record("20261213081542", "000123", "00", "53"), record("20261213081543", "999999", "00", "54"),
               record("20261213081544", "000123", "00", "73")},
              9);
    // Nothing stored, not even the key, but the missing weapon is shown and handed off.
    QCOMPARE(c.journal.decodePollReply(0, kRack, r), BatchOutcome::NotStored);
    // A failed store leaves an error text and marks the journal not writable, which the host is
    // told after the rows.
    QVERIFY(!c.journal.lastError().isEmpty());
    QVERIFY(!c.journal.isWritable());
    QCOMPARE(env.count(QStringLiteral("TTrans")), 0);
    QCOMPARE(env.count(QStringLiteral("TTransBatch")), 0);
    const QStringList shown{u"row 53"_s, u"hand-off 53"_s, u"row 54"_s, u"hand-off 54"_s,
                            u"row 73"_s, u"hand-off 73"_s, u"journal not writable"_s};
    QCOMPARE(c.host.events(), shown);

    // Sent again while the database still refuses it: nothing repeats.
    QCOMPARE(c.journal.decodePollReply(0, kRack, r), BatchOutcome::NotStored);
    QCOMPARE(c.host.events(), shown);

    // Once the database takes it: stored once, shown once, and the journal is writable again.
    QVERIFY(env.exec(linktest::dropRefuseTransSql(pg())));
    QCOMPARE(c.journal.decodePollReply(0, kRack, r), BatchOutcome::Stored);
    QCOMPARE(c.journal.decodePollReply(0, kRack, r), BatchOutcome::AlreadyStored);
    QCOMPARE(env.count(QStringLiteral("TTrans")), 3);
    QCOMPARE(c.host.events(), shown + QStringList{u"journal writable"_s});
    QVERIFY(c.journal.isWritable());
}

void TestJournal::twoConsolesRaceForOneBatch()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Two consoles on one journal, each with its own connections, polling the same rack.
    JournalOn a(env), b(env);
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        const QByteArray r = reply({record("20261213081542", "000123", "00", "53"),
                                    record("20261213081543", "000123", "00", "54")},
                                   100 + round);
        // Both threads wait here until the other has arrived, so their decodes start together.
        std::latch start(2);
        BatchOutcome outcomes[2];
        auto poll = [&](JournalOn &c, BatchOutcome *out) {
            start.arrive_and_wait();
            *out = c.journal.decodePollReply(0, kRack, r);
            // Each thread calls releaseThread itself, on the thread that used the journal, before
            // it ends.
            c.journal.releaseThread();
        };
        std::thread ta(poll, std::ref(a), &outcomes[0]);
        std::thread tb(poll, std::ref(b), &outcomes[1]);
        ta.join();
        tb.join();
        QList<BatchOutcome> got{outcomes[0], outcomes[1]};
        // Sorting makes the check independent of which thread won; the expected list is in sorted
        // order, so it assumes Stored orders before AlreadyStored.
        std::sort(got.begin(), got.end());
        QCOMPARE(got, (QList<BatchOutcome>{BatchOutcome::Stored, BatchOutcome::AlreadyStored}));
    }
    QCOMPARE(env.count(QStringLiteral("TTrans")), 2 * kRounds);
    // One TTransBatch row per round, so keys were stored once each despite the race.
    QCOMPARE(env.count(QStringLiteral("TTransBatch")), kRounds);
    // Each console shows what it decoded, once, whichever of them stored it; but its first
    // batch, found already stored by the other, counts as one from before its start.
    for (const JournalOn *c : {&a, &b}) {
        QVERIFY(c->host.rows().size() <= 2 * kRounds);
        QVERIFY(c->host.rows().size() >= 2 * (kRounds - 1));
    }
}

void TestJournal::journalOutlives2038()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalOn c(env);
    // 2038/01/19 03:14:08 is 2147483648 seconds, one past the 32-bit range, and 2100/01/01 is
    // 4102444800.
    const QByteArray r = reply({record("20380119031408", "000123", "00", "53"),
                                record("21000101000000", "000123", "00", "54")},
                               11);
    QCOMPARE(c.journal.decodePollReply(0, kRack, r), BatchOutcome::Stored);
    c.journal.releaseThread();
    const QList<Stored> rows = journalRows(env.db());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).dtNo, qint64(2147483648)); // one past the last 32-bit second
    QCOMPARE(rows.at(1).dtNo, qint64(4102444800));
    QSqlQuery q(env.db());
    // Checks in the database itself that the column holds values beyond 32 bits rather than
    // wrapped ones.
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM TTrans WHERE TransDTNo > 2147483647")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
}

void TestJournal::systemEventRows()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalOn c(env);
    // The clock is injected so the stamp is known; the second event is written one second later.
    QDateTime now(QDate(2026, 12, 13), QTime(8, 0, 0));
    c.journal.setClock([&now] { return now; });
    // Console 4 on kRack; S4 below is written with console -1 and no rack.
    c.journal.writeSystemEvent(4, kRack, QStringLiteral("S1"));
    now = now.addSecs(1);
    c.journal.writeSystemEvent(-1, QString(), QStringLiteral("S4"));
    // Events are stored off the calling thread; this waits until the queue is empty and returns
    // false on timeout.
    QVERIFY(c.journal.waitForSystemEvents(std::chrono::seconds(30)));

    QCOMPARE(c.host.codes(), (QStringList{u"S1"_s, u"S4"_s}));
    QCOMPARE(c.host.rows().at(0)[GridRow::Rack], kRack);
    QVERIFY(c.host.rows().at(1).staffCellsKept);
    const QList<Stored> rows = journalRows(env.db());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).code, QStringLiteral("S1"));
    QCOMPARE(rows.at(0).transDt, QStringLiteral("2026/12/13 08:00:00"));
    // The stamp text read as UTC seconds: 942 seconds less than the 1797149742 of 08:15:42 on the
    // same day.
    QCOMPARE(rows.at(0).dtNo, qint64(1797148800));
    // S1 stores an empty staff id rather than NULL, unlike the login below.
    QVERIFY(!rows.at(0).staffIdNull);
    QCOMPARE(rows.at(0).rack, kRack);
    QCOMPARE(rows.at(0).card, QStringLiteral("FFFFFF"));
    QVERIFY(rows.at(0).batch.isEmpty());
    QCOMPARE(rows.at(1).code, QStringLiteral("S4"));
    QCOMPARE(rows.at(1).decs, QStringLiteral("Login"));
    QVERIFY(rows.at(1).staffIdNull);
    QVERIFY(rows.at(1).staffNameNull);
    QCOMPARE(rows.at(1).rack, QString());
}

void TestJournal::systemEventsFromManyThreadsAreShownOnceInStoredOrder()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalOn c(env);
    // Sixteen racks going down at once, then up again.
    constexpr int kRacks = 16;
    // All sixteen threads start writing together, so the queue receives interleaved events.
    std::latch start(kRacks);
    std::vector<std::thread> racks;
    for (int i = 0; i < kRacks; ++i)
        racks.emplace_back([&, i] {
            start.arrive_and_wait();
            const QString name = u"R%1"_s.arg(i, 2, 10, QLatin1Char('0'));
            c.journal.writeSystemEvent(i, name, u"S1"_s);
            // Each thread writes down then up, so each rack's S1 should precede its S2.
            c.journal.writeSystemEvent(i, name, u"S2"_s);
        });
    for (std::thread &t : racks)
        t.join();
    QVERIFY(c.journal.waitForSystemEvents(std::chrono::seconds(30)));

    QStringList shown;
    for (const GridRow &r : c.host.rows())
        shown << r[GridRow::Code] + u' ' + r[GridRow::Rack];
    QCOMPARE(shown.size(), 2 * kRacks);
    // Thirty-two distinct code and rack pairs: none shown twice, none lost.
    QCOMPARE(QSet<QString>(shown.cbegin(), shown.cend()).size(), 2 * kRacks);
    QStringList stored;
    QSqlQuery q(env.db());
    // TransSeq gives storing order; the host must have been shown the events in that same order.
    QVERIFY(q.exec(u"SELECT TransCode, CtrlId FROM TTrans ORDER BY TransSeq"_s));
    while (q.next())
        stored << q.value(0).toString() + u' ' + q.value(1).toString();
    QCOMPARE(stored, shown);
}

void TestJournal::systemEventsWaitOutDatabaseError()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The condition "true" refuses every TTrans insert.
    for (const QString &sql : linktest::refuseTransSql(pg(), QStringLiteral("true"))) {
        QString error;
        QVERIFY2(env.exec(sql, &error), qPrintable(error));
    }
    JournalOn c(env);
    c.journal.writeSystemEvent(0, kRack, QStringLiteral("S2"));
    QCOMPARE(c.host.codes(), QStringList{u"S2"_s}); // shown at once
    // Storing happens in the background, so the test polls until the failure has been noticed.
    QTRY_VERIFY_WITH_TIMEOUT(!c.journal.isWritable(), 30000);
    QVERIFY(!c.journal.lastError().isEmpty());
    QVERIFY(!c.journal.waitForSystemEvents(std::chrono::milliseconds(1500))); // tried again, still refused
    // The refused event stays queued for the next attempt rather than being discarded.
    QCOMPARE(c.journal.queuedSystemEvents(), 1);

    QVERIFY(env.exec(linktest::dropRefuseTransSql(pg())));
    QVERIFY(c.journal.waitForSystemEvents(std::chrono::seconds(30)));
    // The row is shown once, before any store attempt; the only later events are the writability
    // changes.
    QCOMPARE(c.host.events(), (QStringList{u"row S2"_s, u"journal not writable"_s, u"journal writable"_s}));
    // Stored once despite the retries.
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = 'S2'")), 1);
}

// The journal has no host and is never waited on; destroying it must still store what is queued.
void TestJournal::queuedSystemEventsAreStoredAsTheJournalCloses()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    ConnectionPool pool(env.config());
    QDateTime now(QDate(2026, 12, 13), QTime(8, 0, 0));
    {
        Journal journal(pool, staffSource());
        // Each clock read moves the time on by one second, so the stamp shows when the event was
        // written rather than when it was stored.
        journal.setClock([&now] { return now = now.addSecs(1); });
        for (const char *code : {"S4", "S3", "S5"})
            journal.writeSystemEvent(-1, QString(), QLatin1String(code));
    }
    QStringList journalled;
    for (const Stored &s : journalRows(env.db()))
        journalled << s.code;
    // Stored in the order written, not by code.
    QCOMPARE(journalled, (QStringList{u"S4"_s, u"S3"_s, u"S5"_s}));
    QCOMPARE(journalRows(env.db()).first().transDt, u"2026/12/13 08:00:01"_s); // stamped when it happened
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
