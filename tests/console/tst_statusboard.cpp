// The status board: rows of the journal feed give slot cells, links and hour counts; the
// start-up read of the journal; the page in the main window.

#include "app/mainform.h"
#include "console/alarmpanel.h"
#include "consolefixture.h"
#include "console/statusboard.h"
#include "core/clock.h"
#include "link/dmcommon.h"
#include "link/journal.h"
#include "testenv.h"
#include "ui/messages.h"

#include <QBarSet>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace vask;
using Cell = StatusBoard::Cell;
using Link = StatusBoard::Link;

Q_DECLARE_METATYPE(vask::StatusBoard::Cell)
Q_DECLARE_METATYPE(vask::StatusBoard::Link)

namespace {

// Each test's clock returns this fixed noon, so today for the board is this day, and rows of other
// days fall outside the hour counts.
const QDateTime kNow(QDate(2026, 3, 5), QTime(12, 0, 0));

// Racks R1 (long guns, 10 slots) and R2 (short guns, 20 slots), as the communication module lists them.
QStringList twoRacks()
{
    // The list has kMaxRacks entries, and only the first two are filled. The test expects racks 0
    // and 1 to get 10 and 20 slots.
    QStringList d(kMaxRacks);
    d[0] = u"00R1 (Guard room)"_s;
    d[1] = u"01R2 (Office)"_s;
    return d;
}

// "CODE RACK SLOT [HH:mm:ss [yyyy/MM/dd]]", as the grid would get it.
GridRow row(const QString &spec)
{
    // Missing fields come back empty from value(). A missing time defaults to nine o'clock and a
    // missing date to kNow's day, joined as date, space, time. For example, "53 R1 03" is a take
    // at 09:00 today, and "S1 R1" has an empty slot number.
    const QStringList f = spec.split(u' ');
    GridRow r;
    r[GridRow::Code] = f.value(0);
    r[GridRow::Rack] = f.value(1);
    r[GridRow::SlotNo] = f.value(2);
    r[GridRow::DateTime] = f.value(4, u"2026/03/05"_s) + u' ' + f.value(3, u"09:00:00"_s);
    return r;
}

struct JournalRow
{
    // These fields are stored in the TTrans table as they are.
    QString dt, rack, slot, code;
};

bool addRows(test::TestEnv &env, const QList<JournalRow> &rows, QString *error)
{
    // TransSeq counts from 1 in list order, so each row gets its own sequence number.
    qint64 seq = 0;
    for (const JournalRow &r : rows) {
        // A date-time that transDtNo cannot turn into a number is stored with TransDTNo 0.
        if (!env.insert("TTrans", {{"TransDTNo", journal::transDtNo(r.dt).value_or(0)},
                                   {"TransDT", r.dt},
                                   {"StaffId", u"7"_s},
                                   {"StaffName", u"Ann"_s},
                                   {"CardNo", u"000007"_s},
                                   {"CtrlId", r.rack},
                                   {"AssetId", r.slot},
                                   {"TransCode", r.code},
                                   {"TransDecs", u""_s},
                                   {"TransType", 0},
                                   {"TransSeq", ++seq}},
                        error))
            return false;
    }
    return true;
}

} // namespace

class TestStatusBoard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowsGiveSlotCells_data();
    void rowsGiveSlotCells();
    void linkFromRowsAndBeat_data();
    void linkFromRowsAndBeat();
    void takingsAndReturnsPerHour();
    void newDayStartsTheCountsAfresh();
    void startFillReadsTheJournal();
    void startFillThatFailsKeepsFollowing();
    void pageFollowsTheMainWindow();
};

void TestStatusBoard::init()
{
    clock::set([] { return kNow; });
}

// Setting an empty function after each test takes the fixed time away again.
void TestStatusBoard::cleanup() { clock::set({}); }

void TestStatusBoard::rowsGiveSlotCells_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("marks"); // the alarm panel's marks of R1
    QTest::addColumn<Cell>("cell");     // of R1 slot 3
    QTest::newRow("nothing yet") << QStringList{} << QString() << Cell::In;
    QTest::newRow("taken") << QStringList{u"53 R1 03"_s} << QString() << Cell::Out;
    QTest::newRow("taken and returned") << QStringList{u"53 R1 03"_s, u"54 R1 03"_s} << QString() << Cell::In;
    QTest::newRow("overdue after the take") << QStringList{u"53 R1 03"_s, u"S6 R1 03"_s} << QString() << Cell::Overdue;
    QTest::newRow("overdue until the return")
        << QStringList{u"53 R1 03"_s, u"S6 R1 03"_s, u"54 R1 03"_s} << QString() << Cell::In;
    QTest::newRow("taken again after an overdue return")
        << QStringList{u"53 R1 03"_s, u"S6 R1 03"_s, u"54 R1 03"_s, u"53 R1 03"_s} << QString() << Cell::Out;
    QTest::newRow("overdue event after the return") << QStringList{u"53 R1 03"_s, u"54 R1 03"_s, u"S6 R1 03"_s}
                                                    << QString() << Cell::In;
    QTest::newRow("overdue event of another slot") << QStringList{u"53 R1 03"_s, u"S6 R1 04"_s} << QString() << Cell::Out;
    QTest::newRow("same slot of another rack") << QStringList{u"53 R2 03"_s} << QString() << Cell::In;
    // Each character of the marks string is one slot: the third character is slot 3. The row
    // below, "0100000000", marks slot 2 instead.
    QTest::newRow("alarm mark over a weapon out") << QStringList{u"53 R1 03"_s} << u"0010000000"_s << Cell::Triggered;
    QTest::newRow("alarm mark over an overdue weapon")
        << QStringList{u"53 R1 03"_s, u"S6 R1 03"_s} << u"0010000000"_s << Cell::Triggered;
    QTest::newRow("mark of another slot") << QStringList{u"53 R1 03"_s} << u"0100000000"_s << Cell::Out;
    QTest::newRow("lower-case code") << QStringList{u"53 R1 03"_s, u"s6 R1 03"_s} << QString() << Cell::Overdue;
    // Rows the board cannot place change nothing and break nothing.
    QTest::newRow("unknown rack, slot past the rack, no slot number")
        << QStringList{u"53 R9 03"_s, u"53 R1 11"_s, u"53 R1 xx"_s, u"53 R1 00"_s, u"53  03"_s} << QString() << Cell::In;
}

void TestStatusBoard::rowsGiveSlotCells()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, marks);
    QFETCH(Cell, cell);
    StatusBoard board;
    board.setRacks(twoRacks());
    // Only rack 0 gets the row's marks, and every other rack gets the empty slot states.
    board.setMarkSource([marks](int rack) { return rack == 0 ? marks : TdmCommon::emptySlotStates(); });
    for (const QString &r : std::as_const(rows))
        board.addRow(row(r));
    // The marks are read here, after all rows are in, so a mark can override the state the rows
    // gave.
    board.refreshMarks();
    QCOMPARE(board.cell(0, 3), cell);
    QVERIFY(board.cellLabel(0, 3)->text().endsWith(StatusBoard::cellText(cell)));
    // The first line of the label carries the slot number, and the last part carries the text of
    // its state.
    QVERIFY(board.cellLabel(0, 3)->text().section(u'\n', 0, 0).contains(u"03"_s));
    // The other slots keep what they had.
    QCOMPARE(board.cell(0, 5), Cell::In);
    QCOMPARE(board.slotCount(0), 10);
    QCOMPARE(board.slotCount(1), 20);
    // Slots are counted from 1, so rack 0's last slot is 10, rack 1 has a label for slot 20, and
    // slot 11 has none.
    QVERIFY(!board.cellLabel(0, 11));
    QVERIFY(board.cellLabel(1, 20));
}

void TestStatusBoard::linkFromRowsAndBeat_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("beat"); // -1: none; 0 polling, 1 polling but down, 2 not polled, 3 beat stale
    QTest::addColumn<Link>("link");
    QTest::newRow("no news") << QStringList{} << -1 << Link::Unknown;
    QTest::newRow("down") << QStringList{u"S1 R1"_s} << -1 << Link::Down;
    QTest::newRow("down then up") << QStringList{u"S1 R1"_s, u"S2 R1"_s} << -1 << Link::Up;
    QTest::newRow("up then down") << QStringList{u"S2 R1"_s, u"S1 R1"_s} << -1 << Link::Down;
    QTest::newRow("another rack's outage") << QStringList{u"S2 R1"_s, u"S1 R2"_s} << -1 << Link::Up;
    QTest::newRow("beat: polling") << QStringList{u"S1 R1"_s} << 0 << Link::Up;
    QTest::newRow("beat: down") << QStringList{} << 1 << Link::Down;
    QTest::newRow("beat: not polled") << QStringList{} << 2 << Link::NotPolled;
    QTest::newRow("beat too old") << QStringList{u"S2 R1"_s} << 3 << Link::NotWatched;
}

void TestStatusBoard::linkFromRowsAndBeat()
{
    QFETCH(QStringList, rows);
    QFETCH(int, beat);
    QFETCH(Link, link);
    StatusBoard board;
    board.setRacks(twoRacks());
    for (const QString &r : std::as_const(rows))
        board.addRow(row(r));
    if (beat >= 0)
        board.setPollStates({armoury::RackPollState{u"R1"_s, beat != 2, beat == 1, beat == 1 ? 12 : 0},
                             armoury::RackPollState{u"R7"_s, true, false, 0}},
                            beat == 3);
    QCOMPARE(board.link(0), link);
    QCOMPARE(board.linkLabel(0)->text(), StatusBoard::linkText(link));
    // Link rows move no slot.
    QCOMPARE(board.cell(0, 1), Cell::In);
}

void TestStatusBoard::takingsAndReturnsPerHour()
{
    StatusBoard board;
    board.setRacks(twoRacks());
    // Expected counts: takings at hour 0 (00:00:00 and 00:59:59), hour 9 and hour 23, and returns
    // at hours 1 and 23. Hour boundaries fall on the full hour, so 00:59:59 is hour 0 and 01:00:00
    // is hour 1.
    const QStringList rows{
        u"53 R1 01 00:00:00"_s, u"53 R1 02 00:59:59"_s, u"54 R1 01 01:00:00"_s, u"53 R2 20 23:59:59"_s,
        u"54 R2 20 23:59:59"_s,
        // Counted whatever rack they come from: the day's movements of the armoury.
        u"53 R9 05 09:30:00"_s,
        // Not today's, not a movement, or no time at all.
        u"53 R1 03 10:00:00 2026/03/04"_s, u"54 R1 03 10:00:00 2026/03/06"_s, u"30 R1 03 10:00:00"_s,
        u"S6 R1 02 10:00:00"_s, u"53 R1 04 xx:00:00"_s};
    for (const QString &r : rows)
        board.addRow(row(r));
    QList<int> taken, returned;
    for (int h = 0; h < 24; ++h) {
        taken << board.takenIn(h);
        returned << board.returnedIn(h);
    }
    QList<int> wantTaken(24, 0), wantReturned(24, 0);
    wantTaken[0] = 2;
    wantTaken[9] = 1;
    wantTaken[23] = 1;
    wantReturned[1] = 1;
    wantReturned[23] = 1;
    QCOMPARE(taken, wantTaken);
    QCOMPARE(returned, wantReturned);
    // The chart follows shortly after a burst.
    QTRY_COMPARE(board.takenSet()->at(0), 2.0);
    QCOMPARE(board.returnedSet()->at(23), 1.0);
    // The bar set has one value for each hour of the day.
    QCOMPARE(board.takenSet()->count(), 24);
}

void TestStatusBoard::newDayStartsTheCountsAfresh()
{
    StatusBoard board;
    board.setRacks(twoRacks());
    board.addRow(row(u"53 R1 01 23:50:00"_s));
    QCOMPARE(board.takenIn(23), 1);
    // Moving the clock a day ahead, then adding a row of that day, switches the board to the new
    // day. The hour counts start from zero, but the slot still takes the return.
    clock::set([] { return kNow.addDays(1); });
    board.addRow(row(u"54 R1 01 00:10:00 2026/03/06"_s));
    QCOMPARE(board.day(), QDate(2026, 3, 6));
    QCOMPARE(board.takenIn(23), 0);
    QCOMPARE(board.returnedIn(0), 1);
    QCOMPARE(board.cell(0, 1), Cell::In);
}

void TestStatusBoard::startFillReadsTheJournal()
{
    VASK_REQUIRE_TEST_BACKEND();
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString error;
    // The journal holds rows of yesterday, of today and of tomorrow, a rack the board does not
    // list (R9), and a code 30 row that is no movement. The expectations below count only today's
    // takings and returns.
    QVERIFY2(addRows(env,
                     {
                         // R1 01: out since yesterday (not today's count).
                         {u"2026/03/04 18:00:00"_s, u"R1"_s, u"01"_s, u"53"_s},
                         // R1 02: out, and an overdue event followed.
                         {u"2026/03/05 08:10:00"_s, u"R1"_s, u"02"_s, u"53"_s},
                         {u"2026/03/05 09:10:00"_s, u"R1"_s, u"02"_s, u"S6"_s},
                         // R1 03: overdue once, returned.
                         {u"2026/03/05 08:20:00"_s, u"R1"_s, u"03"_s, u"53"_s},
                         {u"2026/03/05 09:20:00"_s, u"R1"_s, u"03"_s, u"S6"_s},
                         {u"2026/03/05 09:40:00"_s, u"R1"_s, u"03"_s, u"54"_s},
                         // R2 20: overdue, returned, taken again: out, not overdue.
                         {u"2026/03/05 06:00:00"_s, u"R2"_s, u"20"_s, u"53"_s},
                         {u"2026/03/05 07:00:00"_s, u"R2"_s, u"20"_s, u"S6"_s},
                         {u"2026/03/05 07:30:00"_s, u"R2"_s, u"20"_s, u"54"_s},
                         {u"2026/03/05 11:00:00"_s, u"R2"_s, u"20"_s, u"53"_s},
                         // A rack this console does not serve, and tomorrow's record.
                         {u"2026/03/05 10:00:00"_s, u"R9"_s, u"01"_s, u"53"_s},
                         {u"2026/03/06 10:00:00"_s, u"R1"_s, u"05"_s, u"54"_s},
                         {u"2026/03/05 10:00:00"_s, u"R1"_s, u"06"_s, u"30"_s},
                     },
                     &error),
             qPrintable(error));

    StatusBoard board;
    board.setRacks(twoRacks());
    QSignalSpy filled(&board, &StatusBoard::filled);
    // The read runs in the background and filled reports its end, so the row added next is held
    // and applied after the journal rows.
    board.fillFrom(env.config());
    // A row that comes while the read runs is applied after it.
    board.addRow(row(u"54 R1 01 11:30:00"_s));
    // Nothing from the journal has arrived yet, so the slot is still in its starting state.
    QCOMPARE(board.cell(0, 1), Cell::In);
    QVERIFY(filled.wait(20000));
    QVERIFY2(board.fillError().isEmpty(), qPrintable(board.fillError()));
    QVERIFY(board.isFilled());

    QCOMPARE(board.cell(0, 1), Cell::In); // returned after the read
    QCOMPARE(board.cell(0, 2), Cell::Overdue);
    QCOMPARE(board.cell(0, 3), Cell::In);
    QCOMPARE(board.cell(1, 20), Cell::Out);
    QCOMPARE(board.cell(0, 5), Cell::In);
    QCOMPARE(board.takenIn(6), 1);
    // Hour 8 counts R1 02 at 08:10 and R1 03 at 08:20.
    QCOMPARE(board.takenIn(8), 2);
    // The single taking at 10:00 is the R9 row, counted even though the board lists no R9.
    QCOMPARE(board.takenIn(10), 1);
    QCOMPARE(board.takenIn(11), 1);
    // Yesterday's 18:00 taking is not in today's counts, though it still set R1 01 out.
    QCOMPARE(board.takenIn(18), 0);
    QCOMPARE(board.returnedIn(7), 1);
    QCOMPARE(board.returnedIn(9), 1);
    // Tomorrow's return at 10:00 is not counted.
    QCOMPARE(board.returnedIn(10), 0);
    QCOMPARE(board.returnedIn(11), 1); // the held row
    // Later rows go on from there: the overdue weapon comes back.
    board.addRow(row(u"54 R1 02 11:45:00"_s));
    QCOMPARE(board.cell(0, 2), Cell::In);
    QCOMPARE(board.returnedIn(11), 2);
}

void TestStatusBoard::startFillThatFailsKeepsFollowing()
{
    QTemporaryDir dir;
    DbConfig config;
    config.settings.driver = u"QSQLITE"_s;
    // The file sits in a directory that does not exist, so the journal cannot be read and
    // fillError is set.
    config.sqlitePath = dir.filePath(u"missing/VASK.mdb"_s);
    StatusBoard board;
    board.setRacks(twoRacks());
    QSignalSpy filled(&board, &StatusBoard::filled);
    // The failed read logs this warning, which the test declares as expected so it does not count
    // as unexpected output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"status board could not read the journal"_s));
    board.fillFrom(config);
    board.addRow(row(u"53 R1 04"_s));
    QVERIFY(filled.wait(20000));
    QVERIFY(!board.fillError().isEmpty());
    // The row added during the failed read is still applied once the read ends. It is taken at the
    // default 09:00, giving the count at hour 9.
    QCOMPARE(board.cell(0, 4), Cell::Out);
    QCOMPARE(board.takenIn(9), 1);
}

void TestStatusBoard::pageFollowsTheMainWindow()
{
    test::ConsoleFixture c;
    // RA and RB become racks 0 and 1 of the board, as the rack index checks below confirm.
    QVERIFY(c.addRacks({{u"RA"_s, u"Guard room"_s, 0, u"127.0.0.11"_s, 4001, u"127.0.0.11"_s, 4002, 1},
                        {u"RB"_s, u"Office"_s, 1, u"127.0.0.12"_s, 4001, u"127.0.0.12"_s, 4002, 1}}));
    QVERIFY2(c.start(), qPrintable(c.error()));
    c.watchSystemEvents();
    TMainForm *main = c.main();
    StatusBoard *board = main->statusBoard();
    QVERIFY(board);
    QTabWidget *tabs = main->pages();
    QCOMPARE(tabs->tabText(0), u"Real-Time Transaction"_s);
    QCOMPARE(tabs->tabText(1), u"Status Board"_s);
    QCOMPARE(tabs->widget(1), board);
    QCOMPARE(board->rackIndex(u"RB"_s), 1);
    QCOMPARE(board->slotCount(0), 10);
    // The start-up read runs in the background, so the test waits until the board reports it is
    // filled.
    QTRY_VERIFY(board->isFilled());

    // The grid's rows reach the board.
    GridRow take = row(u"53 RB 07"_s);
    // Rows given to the main window's grid reach the board at once, with no waiting before the
    // check.
    main->addGridRow(take);
    QCOMPARE(board->cell(1, 7), Cell::Out);
    main->addGridRow(row(u"S1 RA"_s));
    QCOMPARE(board->link(0), Link::Down);
    // A Weapon Missing marks the slot through the alarm panel (slot field 06: slot 7).
    main->transactionHandOff(HandOff{1, u"06"_s, u"73"_s, {}});
    QCOMPARE(board->cell(1, 7), Cell::Triggered);
    // The acknowledgement takes the mark away; the weapon is still out.
    ui::MessageSeam::activate();
    ui::MessageSeam::setNextAnswer(QMessageBox::Yes);
    main->alarmPanel()->advtbAlarmClick();
    ui::MessageSeam::deactivate();
    QCOMPARE(board->cell(1, 7), Cell::Out);
}

QTEST_MAIN(TestStatusBoard)
#include "tst_statusboard.moc"
