/*
 * Checks the text entries that the command builders produce and the queue's handling of them, with
 * no database or rack. An entry starts with its two-character command code written as two hex
 * digits per character ("5A53" decodes to "ZS"), followed by fixed-width data. The catalogue pairs
 * each builder call with its exact expected string and decodes it back to code and data. Further
 * cases cover the slot mask, builders that refuse bad values, the default PIN read from
 * System.ini, decoding edge cases, which reply status counts as success, and PIN masking in logs.
 */
#include "core/systemsettings.h"
#include "link/commands.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vask;
using namespace vask::commands;

class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    void catalogue_data();
    void catalogue();
    void slotMask_data();
    void slotMask();
    void builderRefusesMisalignedValues_data();
    void builderRefusesMisalignedValues();
    void defaultPinIsASetting();
    void decodeEntry_data();
    void decodeEntry();
    void statusRule_data();
    void statusRule();
    void logMasksPin_data();
    void logMasksPin();
};

namespace {
QString zeros(int n)
{
    return QString(n, QLatin1Char('0'));
}

// Every card built here has PIN 9264, so the catalogue strings can spell it out.
CardRecordValues card(const QString &id, bool active, int tz, const QString &slotDet)
{
    CardRecordValues v;
    v.cardId = id;
    v.pin = QStringLiteral("9264");
    v.timeZone = tz;
    v.active = active;
    v.slotDet = slotDet;
    return v;
}

// Sets each listed index to '1'. Each index must be below length, or QString's operator[] is out
// of range.
QString slotDetWith(std::initializer_list<int> bits, int length = 20)
{
    QString s = zeros(length);
    for (const int k : bits)
        s[k] = QLatin1Char('1');
    return s;
}
} // namespace

// Every entry the catalogue describes, and that it decodes back to its command.
void TestCommands::catalogue_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("code");

    // The clock entry writes the date and time as YYYYMMDDhhmmss after the "3030" code.
    QTest::newRow("00 clock") << dateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)))
                              << QStringLiteral("303020240305140709") << QByteArray("00");

    TimeSetValues ts{3,
                     QStringLiteral("0800"),
                     QStringLiteral("1200"),
                     QStringLiteral("1300"),
                     QStringLiteral("1700"),
                     QStringLiteral("0000"),
                     QStringLiteral("0000")};
    // Time set 3 is written as "03", then the six four-digit intervals in order.
    QTest::newRow("20 time set 3") << timeSet(ts) << QStringLiteral("323003080012001300170000000000")
                                   << QByteArray("20");
    // Blanks around the intervals are dropped, so " 0800 " is sent as "0800".
    TimeSetValues padded{7,
                         QStringLiteral(" 0800 "),
                         QStringLiteral("1200 "),
                         QStringLiteral("0000"),
                         QStringLiteral("0000"),
                         QStringLiteral("0000"),
                         QStringLiteral("0000")};
    QTest::newRow("20 intervals trimmed")
        << timeSet(padded) << QStringLiteral("323007080012000000000000000000") << QByteArray("20");
    TimeSetValues wide{123,
                       QStringLiteral("0800"),
                       QStringLiteral("1200"),
                       QStringLiteral("0000"),
                       QStringLiteral("0000"),
                       QStringLiteral("0000"),
                       QStringLiteral("0000")};
    // Number 123 is written in full ("123"), so this entry is one character longer than the
    // others.
    QTest::newRow("20 number wider than two digits")
        << timeSet(wide) << QStringLiteral("3230123080012000000000000000000") << QByteArray("20");
    QTest::newRow("21 delete time set") << deleteTimeSet(3) << QStringLiteral("323103") << QByteArray("21");

    TimeZoneValues tz;
    tz.tzId = 5;
    tz.mon = tz.tue = tz.wed = tz.thu = tz.fri = 2;
    tz.sat = tz.sun = 0;
    tz.hol = 1;
    // Days follow the number, Sunday first, three digits each, then the holiday value and "000".
    // With Monday to Friday at 2 this gives "000", five "002", "000", "001", "000".
    QTest::newRow("30 time zone 5, Sunday first")
        << timeZone(tz)
        << QStringLiteral("3330") + QStringLiteral("05") + QStringLiteral("000") +
               QStringLiteral("002").repeated(5) + QStringLiteral("000") + QStringLiteral("001") +
               QStringLiteral("000")
        << QByteArray("30");
    TimeZoneValues days;
    days.tzId = 12;
    days.sun = 11;
    days.mon = 12;
    days.tue = 13;
    days.wed = 14;
    days.thu = 15;
    days.fri = 16;
    days.sat = 17;
    days.hol = 18;
    // Each day gets its own value (Sunday 11 to Saturday 17, holiday 18), so any swap of days
    // would change the string.
    QTest::newRow("30 day order") << timeZone(days) << QStringLiteral("333012011012013014015016017018000")
                                  << QByteArray("30");
    QTest::newRow("31 delete time zone") << deleteTimeZone(5) << QStringLiteral("333105") << QByteArray("31");

    // The start date is written DDMMYYYY, and the end is 1825 days later: 2024 and 2028 have 366
    // days, so 2024-01-01 plus 1825 days is 2028-12-30, written "30122028". The level follows as
    // "005", then 57 zeros.
    QTest::newRow("40 access level, 1825 days")
        << accessLevel(5, QDate(2024, 1, 1))
        << QStringLiteral("3430") + QStringLiteral("05") + QStringLiteral("01012024") +
               QStringLiteral("30122028") + QStringLiteral("005") + zeros(57)
        << QByteArray("40");
    QTest::newRow("41 delete access level")
        << deleteAccessLevel(5) << QStringLiteral("343105") << QByteArray("41");

    // Each holiday is written as MMDD ("20241225" gives "1225"), and the data is padded with zeros
    // to 121 characters: 8 plus 113.
    QTest::newRow("80 two holidays") << holidayList({QStringLiteral("20240101"), QStringLiteral("20241225")})
                                     << QStringLiteral("3830") + QStringLiteral("01011225") + zeros(113)
                                     << QByteArray("80");
    QTest::newRow("80 no holiday") << holidayList({}) << QStringLiteral("3830") + zeros(121)
                                   << QByteArray("80");
    QStringList many;
    for (int i = 0; i < 31; ++i)
        many << QStringLiteral("202403%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    QString manyData;
    for (int i = 0; i < 31; ++i)
        manyData += QStringLiteral("03%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    // Thirty-one dates give 124 characters, which go out whole with no padding and no cut.
    QTest::newRow("80 more than 121 characters, sent whole")
        << holidayList(many) << QStringLiteral("3830") + manyData << QByteArray("80");

    // The data is card "000123", PIN "9264", time zone "005", "000", "01000", then the slot mask
    // "080003" for slots 0, 1 and 19.
    QTest::newRow("A0 active, slots 0 1 19")
        << cardRecord(card(QStringLiteral("000123"), true, 5, slotDetWith({0, 1, 19})))
        << QStringLiteral("4130") + QStringLiteral("000123") + QStringLiteral("9264") +
               QStringLiteral("005") + QStringLiteral("000") + QStringLiteral("01000") +
               QStringLiteral("080003")
        << QByteArray("A0");
    // An inactive card keeps the same 27 data characters: zeros follow the PIN.
    QTest::newRow("A0 inactive, no slot row")
        << cardRecord(card(QStringLiteral("070000"), false, 0, zeros(20)))
        << QStringLiteral("4130070000926400000000000000000") << QByteArray("A0");

    // The slot is written as three digits and the action as one letter: slot 2 with Open gives
    // "002O".
    QTest::newRow("ZS open third slot")
        << slotCommand(2, SlotAction::Open) << QStringLiteral("5A53002O") << QByteArray("ZS");
    QTest::newRow("ZS open first slot")
        << slotCommand(0, SlotAction::Open) << QStringLiteral("5A53000O") << QByteArray("ZS");
    QTest::newRow("ZS close") << slotCommand(19, SlotAction::Close) << QStringLiteral("5A53019C")
                              << QByteArray("ZS");
    QTest::newRow("ZS stop") << slotCommand(5, SlotAction::Stop) << QStringLiteral("5A53005S")
                             << QByteArray("ZS");
    // Slot configuration writes "9" plus the slot in two digits, the trimmed tag, and the release
    // time in two digits ("10", or "05" for 5).
    QTest::newRow("ZS slot configuration") << slotConfiguration(3, QStringLiteral(" G-17 "), 10)
                                           << QStringLiteral("5A53903G-1710") << QByteArray("ZS");
    QTest::newRow("ZS slot configuration, short release time")
        << slotConfiguration(0, QStringLiteral("AK47"), 5) << QStringLiteral("5A53900AK4705")
        << QByteArray("ZS");
    QTest::newRow("ZA open all") << allSlots(AllSlotsAction::Open) << QStringLiteral("5A41099O")
                                 << QByteArray("ZA");
    QTest::newRow("ZA close all") << allSlots(AllSlotsAction::Close) << QStringLiteral("5A41099C")
                                  << QByteArray("ZA");
}

// The built entry must match exactly and decode back: the code from the first four characters, the
// data equal to the rest as Latin-1.
void TestCommands::catalogue()
{
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    QFETCH(QByteArray, code);
    QCOMPARE(entry, expected);
    const queue::DecodedEntry d = queue::decode(entry);
    QVERIFY2(d.ok, qPrintable(d.error));
    QCOMPARE(d.code, code);
    QCOMPARE(QString::fromLatin1(d.data), expected.mid(4));
}

void TestCommands::slotMask_data()
{
    QTest::addColumn<QString>("slotDet");
    QTest::addColumn<QString>("mask");
    // Each group of four characters becomes one digit, written '0' plus its value, with the last
    // group first. Slots 0 and 1 give 3 in the last place, and slot 19 is the top bit of the fifth
    // group, giving 8 in the second place: "080003".
    QTest::newRow("slots 0, 1 and 19") << slotDetWith({0, 1, 19}) << QStringLiteral("080003");
    QTest::newRow("characters 5 to 8") << slotDetWith({4, 5, 6, 7}) << QStringLiteral("0000?0");
    QTest::newRow("no row") << zeros(20) << QStringLiteral("000000");
    QTest::newRow("empty") << QString() << QStringLiteral("000000");
    QTest::newRow("shorter than 20 grants what it names") << QStringLiteral("1") << QStringLiteral("000001");
    QTest::newRow("only the first 24 count") << QString(30, QLatin1Char('1')) << QStringLiteral("??????");
    // Values above 9 continue past '9': 15 is '?', and 10 is ':'.
    QTest::newRow("digits 10 to 15, most significant first")
        << QStringLiteral("010111010011101101111111") << QStringLiteral("?>=<;:");
    // Only the '1' at index 3 counts, the top bit of the first group, so the result is "000008".
    QTest::newRow("anything but 1 is not allowed") << QStringLiteral("2x 1") << QStringLiteral("000008");
}

void TestCommands::slotMask()
{
    QFETCH(QString, slotDet);
    QFETCH(QString, mask);
    QCOMPARE(commands::slotMask(slotDet), mask);
}

void TestCommands::builderRefusesMisalignedValues_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("errorPart");
    QString e1, e2, e3, e4, e5;
    // A refused value gives an empty entry and the reason in the error string.
    const QString b1 = cardRecord(card(QStringLiteral("12345"), true, 1, {}), &e1);
    const QString b2 = cardRecord(card(QStringLiteral("12a456"), true, 1, {}), &e2);
    CardRecordValues longPin = card(QStringLiteral("123456"), true, 1, {});
    longPin.pin = QStringLiteral("92645");
    const QString b3 = cardRecord(longPin, &e3);
    const QString b4 = holidayList({QStringLiteral("20240101"), QStringLiteral("2024125")}, &e4);
    const QString b5 = holidayList({QStringLiteral("2024-1-1")}, &e5);
    QTest::newRow("card of five digits") << b1 + QLatin1Char('|') + e1 << QStringLiteral("six digits");
    QTest::newRow("card with a letter") << b2 + QLatin1Char('|') + e2 << QStringLiteral("six digits");
    QTest::newRow("PIN of five digits") << b3 + QLatin1Char('|') + e3 << QStringLiteral("PIN");
    QTest::newRow("short holiday date") << b4 + QLatin1Char('|') + e4 << QStringLiteral("2024125");
    QTest::newRow("holiday date with dashes") << b5 + QLatin1Char('|') + e5 << QStringLiteral("eight digits");
    // A blank tag also gives an empty entry; no error string is asked for, so an empty errorPart
    // matches any text.
    QTest::newRow("slot configuration without tag")
        << slotConfiguration(4, QStringLiteral("   "), 10) + QLatin1Char('|') << QString();
}

void TestCommands::builderRefusesMisalignedValues()
{
    QFETCH(QString, entry);
    QFETCH(QString, errorPart);
    // Nothing to send, and the reason said.
    QVERIFY(entry.startsWith(QLatin1Char('|')));
    // The '|' at the start shows the built entry was empty.
    QVERIFY2(entry.contains(errorPart), qPrintable(entry));
}

void TestCommands::defaultPinIsASetting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("System.ini"));
    // The directory is new, so System.ini does not exist yet and the first PIN comes from the
    // setting's default.
    SystemSettings settings(ini);
    CardRecordValues v = card(QStringLiteral("000123"), true, 0, {});
    v.pin = settings.defaultCardPin();
    // Four code characters and six card digits come first, so the PIN takes characters 10 to 13.
    QCOMPARE(cardRecord(v).mid(10, 4), QStringLiteral("9264"));

    {
        // The scope makes the QSettings writer sync the file when it is destroyed, before the
        // setting is read again.
        QSettings w(ini, QSettings::IniFormat);
        w.setValue(QStringLiteral("System/DefaultPin"), QStringLiteral("4711"));
    }
    v.pin = settings.defaultCardPin();
    QCOMPARE(cardRecord(v).mid(10, 4), QStringLiteral("4711"));
}

void TestCommands::decodeEntry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("slot open") << QStringLiteral("5A53000O") << true << QByteArray("ZS")
                               << QByteArray("000O");
    QTest::newRow("lower-case hex") << QStringLiteral("5a41099C") << true << QByteArray("ZA")
                                    << QByteArray("099C");
    QTest::newRow("no data") << QStringLiteral("3030") << true << QByteArray("00") << QByteArray();
    // The data is " \t05 1\r\n"; blanks and control characters are trimmed only at the ends, so
    // the inner blank stays: "05 1".
    QTest::newRow("blanks and controls trimmed")
        << QStringLiteral(" \t05 1\r\n").prepend(QStringLiteral("3231")) << true << QByteArray("21")
        << QByteArray("05 1");
    QTest::newRow("data cut to 255") << QStringLiteral("3830") + QString(300, QLatin1Char('7')) << true
                                     << QByteArray("80") << QByteArray(255, '7');
    // 254 sevens, a blank and an 8 make 256 characters. The cut to 255 drops the 8 first, and
    // trimming then removes the trailing blank, leaving 254 sevens.
    QTest::newRow("cut before trimmed")
        << QStringLiteral("3830") + QString(254, QLatin1Char('7')) + QStringLiteral(" 8") << true
        << QByteArray("80") << QByteArray(254, '7');
    // U+00E9 fits in one Latin-1 byte and is kept as that byte.
    QTest::newRow("Latin-1 data is one byte each")
        << QStringLiteral("3030") + QChar(0xE9) << true << QByteArray("00") << QByteArray("\xE9");
    QTest::newRow("too short") << QStringLiteral("5A5") << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QString() << false << QByteArray() << QByteArray();
    QTest::newRow("bad hex digit") << QStringLiteral("5G53000O") << false << QByteArray() << QByteArray();
    // '+' is refused as a code digit even though a number parser could take it as a sign.
    QTest::newRow("sign is no hex digit")
        << QStringLiteral("+A53000O") << false << QByteArray() << QByteArray();
    QTest::newRow("character above one byte")
        << QStringLiteral("5A53") + QChar(0x263A) << false << QByteArray() << QByteArray();
}

void TestCommands::decodeEntry()
{
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, data);
    const queue::DecodedEntry d = queue::decode(entry);
    QCOMPARE(d.ok, ok);
    // An error message is given exactly when decoding fails.
    QCOMPARE(d.error.isEmpty(), ok);
    if (ok) {
        QCOMPARE(d.code, code);
        QCOMPARE(d.data, data);
    }
}

void TestCommands::statusRule_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<char>("status");
    QTest::addColumn<bool>("success");
    // ZS and ZA succeed on '0' or '9', A0 only on '1' of the shown statuses, and 00 on '1'. A '\0'
    // status, standing for a reply too short to carry one, fails for every code.
    QTest::newRow("ZS 0") << QByteArray("ZS") << '0' << true;
    QTest::newRow("ZS 9") << QByteArray("ZS") << '9' << true;
    QTest::newRow("ZS 1") << QByteArray("ZS") << '1' << false;
    QTest::newRow("ZA 0") << QByteArray("ZA") << '0' << true;
    QTest::newRow("ZA 9") << QByteArray("ZA") << '9' << true;
    QTest::newRow("ZA 2") << QByteArray("ZA") << '2' << false;
    QTest::newRow("A0 1") << QByteArray("A0") << '1' << true;
    QTest::newRow("A0 9") << QByteArray("A0") << '9' << false;
    QTest::newRow("A0 0") << QByteArray("A0") << '0' << false;
    QTest::newRow("00 1") << QByteArray("00") << '1' << true;
    QTest::newRow("80 short reply") << QByteArray("80") << '\0' << false;
    QTest::newRow("ZS short reply") << QByteArray("ZS") << '\0' << false;
}

void TestCommands::statusRule()
{
    QFETCH(QByteArray, code);
    QFETCH(char, status);
    QFETCH(bool, success);
    QCOMPARE(queue::statusMeansSuccess(code, status), success);
}

void TestCommands::logMasksPin_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("logged");
    // For A0, the four PIN characters after the six card digits become '*'.
    QTest::newRow("card record") << QByteArray("A0") << QByteArray("000123926400500001000080003")
                                 << QByteArray("000123****00500001000080003");
    // A cut record masks only the PIN characters present, keeping its length; six digits or fewer
    // pass unchanged.
    QTest::newRow("card record cut short")
        << QByteArray("A0") << QByteArray("00012392") << QByteArray("000123**");
    QTest::newRow("card number alone") << QByteArray("A0") << QByteArray("000123") << QByteArray("000123");
    QTest::newRow("other commands as they are")
        << QByteArray("20") << QByteArray("03080012001300170000000000")
        << QByteArray("03080012001300170000000000");
}

void TestCommands::logMasksPin()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, logged);
    QCOMPARE(queue::dataForLog(code, data), logged);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
