// Commands a rack keeps, their status characters, slot records, and the access
// decision a card meets at a slot.

#include "simfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace simclient;

namespace {

// Walks a slash-separated path through the dump. Array steps take the key as an index and object
// steps take it as a key, so "timeSets/123/1" means object timeSets, then key "123", then element
// 1 of that array. A missing step yields an undefined value, and the QCOMPARE then fails against
// the expected JSON.
QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue v = root;
    for (const QString &key : path.split(u'/'))
        v = v.isArray() ? v.toArray().at(key.toInt()) : v.toObject().value(key);
    return v;
}

QJsonValue fromJson(const QByteArray &text)
{
    // Wraps the text in brackets so that a bare scalar such as "0900", as well as an object or
    // array, parses as the single element of an array.
    return QJsonDocument::fromJson("[" + text + "]").array().first();
}

// Sends each command and expects the rack's success status.
bool sendAll(const SimFixture &f, const QList<QPair<QByteArray, QByteArray>> &commands)
{
    // Each command is sent on its own connection through f.exchange. The loop stops at the first
    // refusal, so later commands are not sent.
    for (const auto &[code, data] : commands) {
        const Reply r = f.exchange(code, data);
        // Slot commands (ZS and ZA) answer '0' when carried out, and every other code answers '1'.
        // statusOverride depends on the same split.
        const char ok = (code == "ZS" || code == "ZA") ? '0' : '1';
        // An invalid checksum counts as a failure even if the status character happens to match.
        if (!r.valid || r.status() != ok) {
            qWarning("%s %s answered %c", code.constData(), data.constData(), r.status());
            return false;
        }
    }
    return true;
}

// Every record waiting at the rack, acknowledged as a console would.
QList<QByteArray> drain(const SimFixture &f)
{
    // Records come back in poll order, oldest batch first.
    QList<QByteArray> all;
    QByteArray ack = "999999";
    // The 20-poll cap bounds the loop in case the rack keeps handing out records.
    for (int i = 0; i < 20; ++i) {
        const PollReply p = f.poll(ack);
        if (p.count <= 0)
            break;
        all += p.records;
        // Each poll carries the previous batch number, which acknowledges that batch while it asks
        // for the next one.
        ack = p.batch;
    }
    // Sends the last batch number once more so that the final batch is also acknowledged. Without
    // this it would stay pending and show up in the next drain.
    f.poll(ack);
    return all;
}

// The zeros appended after the id, two dates and time zone of every access-level (code 40) row in
// these tests.
const QByteArray kAccessFiller(57, '0');

} // namespace

// Each test builds its own SimFixture with one rack and seed 1, so nothing carries over from one
// test to the next.
class TestRackSimCommands : public QObject
{
    Q_OBJECT

private slots:
    void keptAndShownInDump_data();
    void keptAndShownInDump();
    void deletions_data();
    void deletions();
    void statusCharacter_data();
    void statusCharacter();
    void clockMovesRecordTimes();
    void statusOverride();
    void slotCommandsRaiseRecords();
    void allSlotsCommandRaisesOneRecordPerSlot();
    void cardDecision_data();
    void cardDecision();
};

// Each row gives one command, the dump path where its effect shows up, and the JSON expected at
// that path.
void TestRackSimCommands::keptAndShownInDump_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");

    // The id is sent as "03" but appears in the dump under key "3". Its six HHMM fields appear in
    // order as strings.
    QTest::newRow("time set") << QByteArray("20")
                              << QByteArray("03"
                                            "0800"
                                            "1200"
                                            "1300"
                                            "1700"
                                            "0000"
                                            "0000")
                              << "timeSets/3" << QByteArray(R"(["0800","1200","1300","1700","0000","0000"])");
    // A three-digit id makes the data 27 characters instead of 26, and the dump keys it as "123".
    QTest::newRow("time set above 99") << QByteArray("20")
                                       << QByteArray("123"
                                                     "0700"
                                                     "0900" +
                                                     QByteArray(16, '0'))
                                       << "timeSets/123/1" << QByteArray(R"("0900")");
    // Nine three-digit fields: Sunday through Saturday, then holiday, then a final "000" that does
    // not appear in the dump. The values show up as numbers without their leading zeros.
    QTest::newRow("time zone, Sunday first")
        << QByteArray("30")
        << QByteArray("05"
                      "000"
                      "002"
                      "002"
                      "002"
                      "002"
                      "002"
                      "000"
                      "001"
                      "000")
        << "timeZones/5"
        << QByteArray(R"({"sun":0,"mon":2,"tue":2,"wed":2,"thu":2,"fri":2,"sat":0,"holiday":1})");
    // Both dates stay DDMMYYYY strings, and the time-zone field "003" becomes the number 3.
    QTest::newRow("access level") << QByteArray("40")
                                  << QByteArray("03"
                                                "01032024"
                                                "28022029"
                                                "003") +
                                         kAccessFiller
                                  << "accessLevels/3"
                                  << QByteArray(
                                         R"({"validFrom":"01032024","validUntil":"28022029","timeZone":3})");
    // Two MMDD holidays followed by zeros, 121 characters in all, the same length as the "no
    // holidays" row. The "0000" entries are not listed in the dump.
    QTest::newRow("holidays") << QByteArray("80")
                              << QByteArray("0101"
                                            "1225") +
                                     QByteArray(113, '0')
                              << "holidays" << QByteArray(R"(["0101","1225"])");
    // All filler gives an empty list, not a missing key.
    QTest::newRow("no holidays") << QByteArray("80") << QByteArray(121, '0') << "holidays"
                                 << QByteArray("[]");
    // Builds "0101" to "0131", 124 characters with no filler, along with the matching JSON array.
    QByteArray many;
    QByteArray manyJson = "[";
    for (int d = 1; d <= 31; ++d) {
        many += "01" + QByteArray::number(d).rightJustified(2, '0');
        // The first element gets no leading comma, so the result is valid JSON.
        manyJson += (d > 1 ? ",\"01" : "\"01") + QByteArray::number(d).rightJustified(2, '0') + "\"";
    }
    QTest::newRow("31 holidays, no filler") << QByteArray("80") << many << "holidays" << manyJson + "]";
    // Mask "080003" read as hex is 0x080003 = 2^19 + 2^1 + 2^0, so the dump lists slots 0, 1 and
    // 19. The flag field "01000" here is the only field that differs from the inactive row's
    // "00000" apart from the card number and mask.
    QTest::newRow("active card")
        << QByteArray("A0")
        << QByteArray("000123"
                      "9264"
                      "003"
                      "000"
                      "01000"
                      "080003")
        << "cards/000123"
        << QByteArray(R"({"pin":"9264","timeZone":3,"active":true,"slotMask":"080003","slots":[0,1,19]})");
    // A mask digit above 9 is written as the character that many steps above '0'. So '?' (0x3F =
    // '0' + 15) stands for 15, and the dump shows it as "F": bits 4 to 7, which are slots 4, 5, 6
    // and 7.
    QTest::newRow("inactive card, mask above 9")
        << QByteArray("A0")
        << QByteArray("000124"
                      "9264"
                      "001"
                      "000"
                      "00000"
                      "0000?0")
        << "cards/000124"
        << QByteArray(R"({"pin":"9264","timeZone":1,"active":false,"slotMask":"0000F0","slots":[4,5,6,7]})");
    // A leading "9", a two-digit slot, a four-character tag and a two-digit release time. The
    // release time appears as the number 10.
    QTest::newRow("slot setting") << QByteArray("ZS")
                                  << QByteArray("9"
                                                "05"
                                                "G-17"
                                                "10")
                                  << "slotSettings/5" << QByteArray(R"({"tag":"G-17","releaseTime":10})");
    // The tag is a fixed four characters, so an embedded blank is kept as part of it.
    QTest::newRow("slot setting, tag with blank")
        << QByteArray("ZS")
        << QByteArray("9"
                      "00"
                      "R 12"
                      "05")
        << "slotSettings/0" << QByteArray(R"({"tag":"R 12","releaseTime":5})");
}

void TestRackSimCommands::keptAndShownInDump()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);

    // A fresh single-rack simulator, so the command sent in this row is at index 0 of the command
    // log.
    SimFixture f;
    QVERIFY(sendAll(f, {{code, data}}));
    const QJsonObject dump = f.sim->dump(0);
    QCOMPARE(at(dump, path), fromJson(expected));
    // The dump also logs each command's data exactly as sent. That is checked here for every row.
    QCOMPARE(at(dump, QStringLiteral("commands/0/data")).toString().toLatin1(), data);
}

// Every row stores id 07, so that the delete of "07" in deletions hits it.
void TestRackSimCommands::deletions_data()
{
    QTest::addColumn<QByteArray>("setCode");
    QTest::addColumn<QByteArray>("setData");
    QTest::addColumn<QByteArray>("deleteCode");
    QTest::addColumn<QString>("collection");

    QTest::newRow("time set") << QByteArray("20") << QByteArray("07" + QByteArray(24, '0'))
                              << QByteArray("21") << "timeSets";
    // 27 ones make nine "111" fields, which the rack accepts as a time zone.
    QTest::newRow("time zone") << QByteArray("30") << QByteArray("07" + QByteArray(27, '1'))
                               << QByteArray("31") << "timeZones";
    QTest::newRow("access level") << QByteArray("40")
                                  << QByteArray("07"
                                                "01032024"
                                                "28022029"
                                                "007") +
                                         kAccessFiller
                                  << QByteArray("41") << "accessLevels";
}

void TestRackSimCommands::deletions()
{
    QFETCH(QByteArray, setCode);
    QFETCH(QByteArray, setData);
    QFETCH(QByteArray, deleteCode);
    QFETCH(QString, collection);

    SimFixture f;
    QVERIFY(sendAll(f, {{setCode, setData}}));
    // The dump keys ids without leading zeros, so "07" is found as "7".
    QVERIFY(at(f.sim->dump(0), collection).toObject().contains(QStringLiteral("7")));
    // Both deletes must answer '1', including the one for id 08 that was never stored.
    QVERIFY(sendAll(f, {{deleteCode, "07"}, {deleteCode, "08"}})); // deleting what is not there is fine
    QVERIFY(at(f.sim->dump(0), collection).toObject().isEmpty());
}

// '1' is success for ordinary codes, '0' is success for slot codes, and '2' marks data the rack
// refuses.
void TestRackSimCommands::statusCharacter_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<char>("status");

    // The clock data is yyyyMMddHHmmss: 14 digits.
    QTest::newRow("clock") << QByteArray("00") << QByteArray("20240301101500") << '1';
    QTest::newRow("clock, month 13") << QByteArray("00") << QByteArray("20241301101500") << '2';
    // Ten digits, so the seconds and minutes are missing.
    QTest::newRow("clock, short") << QByteArray("00") << QByteArray("2024030110") << '2';
    QTest::newRow("time set, short") << QByteArray("20") << QByteArray("030800") << '2';
    QTest::newRow("time zone, letters") << QByteArray("30")
                                        << QByteArray("05"
                                                      "00A" +
                                                      QByteArray(24, '0'))
                                        << '2';
    // Month 13, day 32.
    QTest::newRow("holiday, month 13")
        << QByteArray("80") << QByteArray("1332") + QByteArray(117, '0') << '2';
    // A "0000" filler ends the holiday list, so a real date after it is refused.
    QTest::newRow("holiday after filler") << QByteArray("80")
                                          << QByteArray("0101"
                                                        "0000"
                                                        "0704")
                                          << '2';
    // 'G' is not accepted as a mask digit, unlike '0' to '9' and '?'.
    QTest::newRow("card, mask letter") << QByteArray("A0")
                                       << QByteArray("000123"
                                                     "9264"
                                                     "003"
                                                     "000"
                                                     "01000"
                                                     "08000G")
                                       << '2';
    QTest::newRow("card, short") << QByteArray("A0")
                                 << QByteArray("000123"
                                               "9264")
                                 << '2';
    // Data is "0", a two-digit slot, and an action letter. O, S and C are accepted (C is used in
    // slotCommandsRaiseRecords), and X is refused.
    QTest::newRow("open slot") << QByteArray("ZS") << QByteArray("002O") << '0';
    QTest::newRow("stop slot") << QByteArray("ZS") << QByteArray("002S") << '0';
    // Slot 24 is refused. Slots run 0 to 23, matching the 24 records of the all-slots test.
    QTest::newRow("slot out of range") << QByteArray("ZS") << QByteArray("024O") << '2';
    QTest::newRow("slot action unknown") << QByteArray("ZS") << QByteArray("002X") << '2';
    QTest::newRow("slot setting out of range") << QByteArray("ZS")
                                               << QByteArray("9"
                                                             "30"
                                                             "TAG"
                                                             "10")
                                               << '2';
    // ZA takes "99" where ZS takes a slot number. "98" is refused.
    QTest::newRow("open all") << QByteArray("ZA") << QByteArray("099O") << '0';
    QTest::newRow("all slots, wrong marker") << QByteArray("ZA") << QByteArray("098O") << '2';
    QTest::newRow("unknown code") << QByteArray("Q9") << QByteArray() << '2';
    QTest::newRow("delete, letters") << QByteArray("41") << QByteArray("ab") << '2';
}

void TestRackSimCommands::statusCharacter()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, data);
    QFETCH(char, status);

    SimFixture f;
    const Reply r = f.exchange(code, data);
    QVERIFY(r.valid);
    // A status-only reply is 7 bytes, and bytes 3 and 4 echo the command code back.
    QCOMPARE(r.text.size(), 7); // STX, 4 header bytes, status, checksum
    QCOMPARE(QByteArray(r.text.mid(3, 2)), code);
    QCOMPARE(r.status(), status);
    // lastError is set exactly when the status is '2'. '0' and '1' both leave it empty.
    QCOMPARE(f.sim->dump(0).value(QStringLiteral("lastError")).toString().isEmpty(), status != '2');
}

// The rack stamps its records with its own clock, which the date-and-time command sets.
void TestRackSimCommands::clockMovesRecordTimes()
{
    SimFixture f;
    // The clock is set to 1999-07-05 10:15:00 before the open command, so the open record is
    // stamped with that time.
    QVERIFY(sendAll(f, {{"00", "19990705101500"}, {"ZS", "001O"}}));
    QVERIFY(
        f.sim->dump(0).value(QStringLiteral("clock")).toString().startsWith(QStringLiteral("1999070510")));
    const QList<QByteArray> records = drain(f);
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().startsWith("1999070510"), records.first().constData());
}

void TestRackSimCommands::statusOverride()
{
    SimFixture f;
    // An override on rack 0 for code A0 only.
    QVERIFY(f.sim->setStatusOverride(0, '9', "A0"));
    QCOMPARE(f.exchange("A0", "000123"
                              "9264"
                              "003"
                              "000"
                              "01000"
                              "080003")
                 .status(),
             '9');
    // The forced reply counts as a failure, so the card is not stored.
    QVERIFY(f.sim->dump(0).value(QStringLiteral("cards")).toObject().isEmpty()); // failed, so not kept
    QCOMPARE(f.exchange("00", "20240301101500").status(), '1');                  // other codes untouched

    // Without a code, the override covers every code on rack 0.
    QVERIFY(f.sim->setStatusOverride(0, '0'));
    QCOMPARE(f.exchange("20", "03" + QByteArray(24, '0')).status(), '0');
    // For code 20, '0' is not its success status, so the time set is not kept.
    QVERIFY(f.sim->dump(0).value(QStringLiteral("timeSets")).toObject().isEmpty());
    QCOMPARE(f.exchange("ZS", "004O").status(), '0'); // "0" is success for a slot command: carried out
    QCOMPARE(drain(f).size(), 1);
    // The A0 override set earlier still answers '9' even though the rack-wide override is '0'.
    QCOMPARE(f.exchange("A0", "000123"
                              "9264"
                              "003"
                              "000"
                              "01000"
                              "080003")
                 .status(),
             '9'); // per code wins

    // A status of 0 clears an override: first the rack-wide one, then the one for A0.
    QVERIFY(f.sim->setStatusOverride(0, 0));
    QVERIFY(f.sim->setStatusOverride(0, 0, "A0"));
    QCOMPARE(f.exchange("20", "03" + QByteArray(24, '0')).status(), '1');
    QCOMPARE(f.exchange("A0", "000123"
                              "9264"
                              "003"
                              "000"
                              "01000"
                              "080003")
                 .status(),
             '1');
    // 0x03 is the ETX byte that ends a reply, so it cannot be a status.
    QVERIFY(!f.sim->setStatusOverride(0, '\x03'));
    // The fixture has only rack 0, so rack 3 is refused.
    QVERIFY(!f.sim->setStatusOverride(3, '1'));
}

void TestRackSimCommands::slotCommandsRaiseRecords()
{
    SimFixture f;
    QVERIFY(sendAll(f, {{"ZS", "002O"}}));
    QCOMPARE(at(f.sim->dump(0), QStringLiteral("slots/2/state")).toString(), QStringLiteral("open"));
    // Stop answers '0', but the slot stays open and no record is raised. Only two records come out
    // below.
    QVERIFY(sendAll(f, {{"ZS", "002S"}})); // a stop leaves the slot and raises nothing
    QCOMPARE(at(f.sim->dump(0), QStringLiteral("slots/2/state")).toString(), QStringLiteral("open"));
    QVERIFY(sendAll(f, {{"ZS", "002C"}}));
    QCOMPARE(at(f.sim->dump(0), QStringLiteral("slots/2/state")).toString(), QStringLiteral("closed"));

    const QList<QByteArray> records = drain(f);
    QCOMPARE(records.size(), 2);
    // After the 14-digit timestamp a record holds a six-character card ("FFFFFF" for none),
    // "0000", the slot as two hex digits, and a two-character code: 50 after open, 51 after close.
    QCOMPARE(records[0].mid(14), QByteArray("FFFFFF"
                                            "0000"
                                            "02"
                                            "50"));
    QCOMPARE(records[1].mid(14), QByteArray("FFFFFF"
                                            "0000"
                                            "02"
                                            "51"));
}

void TestRackSimCommands::allSlotsCommandRaisesOneRecordPerSlot()
{
    SimFixture f;
    QVERIFY(sendAll(f, {{"ZA", "099O"}}));
    const QList<QByteArray> records = drain(f);
    // One record per slot, in slot order.
    QCOMPARE(records.size(), racksim::kSlotsPerRack);
    for (int slot = 0; slot < racksim::kSlotsPerRack; ++slot) {
        QCOMPARE(records[slot].mid(14), "FFFFFF"
                                        "0000" +
                                            QByteArray::number(slot, 16).rightJustified(2, '0').toUpper() +
                                            "50");
        QCOMPARE(at(f.sim->dump(0), QStringLiteral("slots/%1/state").arg(slot)).toString(),
                 QStringLiteral("open"));
    }
    QVERIFY(sendAll(f, {{"ZA", "099C"}}));
    const QList<QByteArray> closing = drain(f);
    QCOMPARE(closing.size(), racksim::kSlotsPerRack);
    // The last closing record is for slot 0x17 = 23, the highest slot.
    QVERIFY(closing.last().endsWith("1751"));
}

// Cards 000100 to 000106 and time zones 5 to 7 are the ones set up in cardDecision. Card 000102 is
// limited to slot 2 and to time zone 5: time set 3 (08:00–12:00 and 13:00–17:00) on weekdays, and
// time set 1 on holidays.
void TestRackSimCommands::cardDecision_data()
{
    QTest::addColumn<QByteArray>("clock");
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("take");
    QTest::addColumn<int>("code");

    // 2024-03-06 is a Wednesday; 2024-03-09 a Saturday on the holiday list.
    const QByteArray wed = "20240306";
    // Time zone 1 is never sent to the rack, yet the row expects access: code 0x30.
    QTest::newRow("time zone 1, always") << wed + "103000"
                                         << "000100" << 5 << true << 0x30;
    QTest::newRow("return") << wed + "103000"
                            << "000100" << 5 << false << 0x30;
    QTest::newRow("unknown card") << wed + "103000"
                                  << "999999" << 5 << true << 0x32;
    // An inactive card is refused (0x4A) even though its mask covers every slot.
    QTest::newRow("inactive card") << wed + "103000"
                                   << "000101" << 5 << true << 0x4A;
    QTest::newRow("slot not in mask") << wed + "103000"
                                      << "000102" << 3 << true << 0x4A;
    QTest::newRow("slot in mask, inside interval") << wed + "103000"
                                                   << "000102" << 2 << true << 0x30;
    // A start time is inclusive: 08:00 is inside 08:00–12:00.
    QTest::newRow("interval start") << wed + "080000"
                                    << "000102" << 2 << true << 0x30;
    // An end time is exclusive: 12:00 falls outside.
    QTest::newRow("interval end") << wed + "120000"
                                  << "000102" << 2 << true << 0x4A;
    QTest::newRow("between intervals") << wed + "123000"
                                       << "000102" << 2 << true << 0x4A;
    QTest::newRow("second interval") << wed + "165900"
                                     << "000102" << 2 << true << 0x30;
    QTest::newRow("before first interval") << wed + "075900"
                                           << "000102" << 2 << true << 0x4A;
    // Sunday maps to time set 0 in time zone 5, so there is no access.
    QTest::newRow("Sunday, no access") << QByteArray("20240303103000") << "000102" << 2 << true << 0x4A;
    // On a listed holiday the holiday field applies instead of Saturday's 0. That field is time
    // set 1, which is never sent, yet access is expected.
    QTest::newRow("Saturday, holiday") << QByteArray("20240309103000") << "000102" << 2 << true << 0x30;
    QTest::newRow("Saturday, no holiday") << QByteArray("20240316103000") << "000102" << 2 << true << 0x4A;
    // Time zone 0 gives no access.
    QTest::newRow("time zone 0") << wed + "103000"
                                 << "000103" << 2 << true << 0x4A;
    QTest::newRow("time zone not on rack") << wed + "103000"
                                           << "000104" << 2 << true << 0x4A;
    // Time zone 6 uses time set 4 (22:00–06:00) every day. An interval whose end is earlier than
    // its start runs across midnight, so 23:00 Wednesday and 05:59 Thursday are both inside it.
    QTest::newRow("overnight, late") << wed + "230000"
                                     << "000105" << 2 << true << 0x30;
    QTest::newRow("overnight, early") << QByteArray("20240307055900") << "000105" << 2 << true << 0x30;
    QTest::newRow("overnight, daytime") << wed + "103000"
                                        << "000105" << 2 << true << 0x4A;
    // Card 000106 uses time zone 7, whose time set 8 is never sent, so it is refused.
    QTest::newRow("time set not on rack") << wed + "103000"
                                          << "000106" << 2 << true << 0x4A;
}

void TestRackSimCommands::cardDecision()
{
    QFETCH(QByteArray, clock);
    QFETCH(QString, card);
    QFETCH(int, slot);
    QFETCH(bool, take);
    QFETCH(int, code);

    SimFixture f;
    // Six '?' characters, each standing for 15, set every bit of the mask.
    const QByteArray all = "??????"; // every slot
    // The clock goes first, so that the decision and the record times use the row's own moment.
    QVERIFY(sendAll(f, {
                           {"00", clock},
                           {"20", "03"
                                  "0800"
                                  "1200"
                                  "1300"
                                  "1700"
                                  "0000"
                                  "0000"},
                           {"20", "04"
                                  "2200"
                                  "0600"
                                  "0000"
                                  "0000"
                                  "0000"
                                  "0000"},
                           {"30", "05"
                                  "000"
                                  "003"
                                  "003"
                                  "003"
                                  "003"
                                  "003"
                                  "000"
                                  "001"
                                  "000"},
                           {"30", "06"
                                  "004"
                                  "004"
                                  "004"
                                  "004"
                                  "004"
                                  "004"
                                  "004"
                                  "004"
                                  "000"},
                           {"30", "07"
                                  "008"
                                  "008"
                                  "008"
                                  "008"
                                  "008"
                                  "008"
                                  "008"
                                  "008"
                                  "000"},
                           {"80", "0309" + QByteArray(117, '0')},
                           {"A0", "000100"
                                  "9264"
                                  "001"
                                  "000"
                                  "01000" +
                                      all},
                           {"A0", "000101"
                                  "9264"
                                  "001"
                                  "000"
                                  "00000" +
                                      all},
                           {"A0", "000102"
                                  "9264"
                                  "005"
                                  "000"
                                  "01000"
                                  "000004"},
                           {"A0", "000103"
                                  "9264"
                                  "000"
                                  "000"
                                  "01000" +
                                      all},
                           {"A0", "000104"
                                  "9264"
                                  "009"
                                  "000"
                                  "01000" +
                                      all},
                           {"A0", "000105"
                                  "9264"
                                  "006"
                                  "000"
                                  "01000" +
                                      all},
                           {"A0", "000106"
                                  "9264"
                                  "007"
                                  "000"
                                  "01000" +
                                      all},
                       }));

    // Decides one take or return at the slot, using the rack clock set above.
    const racksim::CardOutcome outcome =
        f.sim->cardAction(0, card, slot, take ? racksim::CardAction::Take : racksim::CardAction::Return);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    QCOMPARE(int(outcome.code), code);

    // The outcome code is written as uppercase hex, e.g. 0x4A becomes "4A". Only 0x30 adds a
    // second record: "53" for a take or "54" for a return.
    QByteArrayList expected = {QByteArray::number(code, 16).toUpper()};
    if (code == 0x30)
        expected.append(take ? "53" : "54");
    const QList<QByteArray> records = drain(f);
    QCOMPARE(records.size(), expected.size());
    const QByteArray slotHex = QByteArray::number(slot, 16).rightJustified(2, '0').toUpper();
    for (int i = 0; i < records.size(); ++i) {
        // Records match the row's clock to the minute (yyyyMMddHHmm), because the seconds may have
        // moved on.
        QCOMPARE(records[i].left(12), clock.left(12));
        QCOMPARE(records[i].mid(14), card.toLatin1() + "0000" + slotHex + expected[i]);
    }
    // A slot starts with its weapon there. Only a take with outcome 0x30 removes it, so refused
    // takes and returns leave it in place.
    const bool weaponThere = !(code == 0x30 && take);
    QCOMPARE(at(f.sim->dump(0), QStringLiteral("slots/%1/weapon").arg(slot)).toBool(), weaponThere);
}

QTEST_GUILESS_MAIN(TestRackSimCommands)
#include "tst_racksim_commands.moc"
