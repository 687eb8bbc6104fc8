/*
 * Tests the reader protocol helpers and ReaderClient. Packet building, template blocks, hex and
 * card parsing, and reply checking are tested as plain functions; client operations run against a
 * CommandPeer that records each request and answers with what the test's lambda returns for the
 * request bytes and its zero-based index. Timing comes from quick() with near-zero waits, and
 * single fields are raised to exercise the first-byte wait, the read limit and stopping through a
 * std::stop_token. One test reads templates from the TUser table of a test database.
 */
#include "commandpeer.h"
#include "link/reader.h"
#include "testenv.h"

#include <QtTest>

#include <future>

using namespace vask;
using vask::test::CommandPeer;

class TestReader : public QObject
{
    Q_OBJECT
private slots:
    void packets_data();
    void packets();
    void templateBlock_data();
    void templateBlock();
    void templateFromHex_data();
    void templateFromHex();
    void userIdFromCard_data();
    void userIdFromCard();
    void replyRule_data();
    void replyRule();

    void operationOnTheWire_data();
    void operationOnTheWire();
    void installSendsEachTemplateOnItsOwnConnection();
    void installFailsWhenAnyPacketFails_data();
    void installFailsWhenAnyPacketFails();
    void installRefusesBadTemplatesBeforeSending();
    void installFromTheStaffRegister();
    void unreachableReaderFails();
    void firstByteWithinItsWait_data();
    void firstByteWithinItsWait();
    void stopEndsTheOperation_data();
    void stopEndsTheOperation();
};

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A reply packet with the given flag and a correct checksum, unless told otherwise.
QByteArray reply(quint8 flag = reader::kReplyOk, int checksumOffset = 0)
{
    // Byte 13 is the one the checksum tests change; the offset is added modulo 256 through quint8,
    // so an offset of 1 makes the checksum wrong by one.
    QByteArray p = reader::packet(1, 0x16, 0, 0, flag);
    p[13] = static_cast<char>(static_cast<quint8>(p.at(13)) + checksumOffset);
    return p;
}

// Short waits: the peer answers at once.
ReaderTiming quick()
{
    ReaderTiming t;
    t.connectTimeoutMs = 2000;
    t.installWaitMs = 0;
    t.otherWaitMs = 0;
    t.firstByteMs = 300;
    t.readLimitMs = 300;
    t.settleMs = 0;
    return t;
}

// Terminal 1 unless given.
ReaderEndpoint endpointOf(const CommandPeer &peer, int terminal = 1)
{
    return {peer.address().toString(), peer.port(), terminal};
}

// Bytes (i + seed) & 0xFF as upper-case hex, two characters per byte: 300 bytes give 600
// characters.
QString templateHex(int bytes, int seed)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((i + seed) & 0xFF));
    return QString::fromLatin1(b.toHex().toUpper());
}
} // namespace

// Needed so ReaderTiming can be a QTest data column in stopEndsTheOperation_data.
Q_DECLARE_METATYPE(vask::ReaderTiming)

void TestReader::packets_data()
{
    // Expected bytes are fixed fixtures of 30 hex digits, that is 15 bytes, the kPacketSize
    // checked below.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("delete card 000123, terminal 1")
        << reader::packetFor(reader::Operation::DeleteUser, 1, 123) << hex("410100167B0000000000000000D30A");
    QTest::newRow("clear all, terminal 2")
        << reader::packetFor(reader::Operation::ClearAll, 2) << hex("410200170000000000000000005A0A");
    QTest::newRow("bypass card 070000 travels as 4464")
        << reader::packetFor(reader::Operation::Bypass, 1, 70000)
        << hex("410100A370110000010000000067"
               "0A");
    QTest::newRow("install, size 384, flag 0x71")
        << reader::packetFor(reader::Operation::InstallTemplate, 1, 123)
        << hex("410100077B0000008001000071B60A");
    // A terminal above 255 must give the same bytes as terminal 2.
    QTest::newRow("terminal above 255 keeps its low byte")
        << reader::packetFor(reader::Operation::ClearAll, 0x102) << hex("410200170000000000000000005A0A");
    QTest::newRow("user id 65535") << reader::packetFor(reader::Operation::DeleteUser, 0, 65535)
                                   << hex("41000016FFFF0000000000000055"
                                          "0A");
}

void TestReader::packets()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, bytes);
    QCOMPARE(packet.size(), reader::kPacketSize);
    // Compared as spaced hex so a failure shows which byte differs.
    QCOMPARE(packet.toHex(' '), bytes.toHex(' '));
}

void TestReader::templateBlock_data()
{
    QTest::addColumn<int>("templateSize");
    QTest::addColumn<int>("blockSize");
    // The block is the template padded with 0xFF up to 384 bytes, plus a closing 0x0A: 10 and 384
    // give 385, 400 gives 401 with no padding.
    QTest::newRow("short, padded") << 10 << 385;
    QTest::newRow("exactly 384") << 384 << 385;
    QTest::newRow("longer, sent whole") << 400 << 401;
}

void TestReader::templateBlock()
{
    QFETCH(int, templateSize);
    QFETCH(int, blockSize);
    const QByteArray t(templateSize, '\x11');
    const QByteArray block = reader::templateBlock(t);
    QCOMPARE(block.size(), blockSize);
    QVERIFY(block.startsWith(t));
    // The middle part, empty for templates of 384 bytes or more, must be all 0xFF.
    QCOMPARE(block.mid(templateSize, block.size() - templateSize - 1),
             QByteArray(block.size() - templateSize - 1, '\xFF'));
    QCOMPARE(block.back(), '\x0A');
}

void TestReader::templateFromHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("upper case") << QStringLiteral("00FFA5") << true << hex("00FFA5");
    // Surrounding blanks and line ends are trimmed and lower case is accepted; odd length, non-hex
    // digits or a blank inside fail.
    QTest::newRow("lower case, trimmed") << QStringLiteral(" 0aff \r\n") << true << hex("0AFF");
    QTest::newRow("odd length") << QStringLiteral("ABC") << false << QByteArray();
    QTest::newRow("no hex digit") << QStringLiteral("ZZ") << false << QByteArray();
    QTest::newRow("blank inside") << QStringLiteral("AB CD") << false << QByteArray();
}

void TestReader::templateFromHex()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    QByteArray out;
    QString error;
    QCOMPARE(reader::templateFromHex(text, &out, &error), ok);
    // An error text is set exactly when parsing fails.
    QCOMPARE(error.isEmpty(), ok);
    if (ok)
        QCOMPARE(out, bytes);
}

void TestReader::userIdFromCard_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("id");
    QTest::newRow("000123") << QStringLiteral("000123") << true << qint64(123);
    QTest::newRow("070000") << QStringLiteral("070000") << true << qint64(70000);
    // Only digits after trimming count; a sign, letters or an empty string fail.
    QTest::newRow("blanks around") << QStringLiteral(" 000042 ") << true << qint64(42);
    QTest::newRow("letters") << QStringLiteral("12AB56") << false << qint64(0);
    QTest::newRow("sign") << QStringLiteral("-12345") << false << qint64(0);
    QTest::newRow("empty") << QString() << false << qint64(0);
}

void TestReader::userIdFromCard()
{
    QFETCH(QString, card);
    QFETCH(bool, ok);
    QFETCH(qint64, id);
    // Preset to -1 so a success that does not write the value would be caught.
    qint64 out = -1;
    QCOMPARE(reader::userIdFromCard(card, &out), ok);
    if (ok)
        QCOMPARE(out, id);
}

void TestReader::replyRule_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<reader::ReplyStatus>("status");
    QTest::newRow("flag 0x61, right checksum") << reply() << reader::ReplyStatus::Ok;
    QTest::newRow("checksum off by one") << reply(0x61, 1) << reader::ReplyStatus::BadChecksum;
    QTest::newRow("failure flag") << reply(0x62) << reader::ReplyStatus::BadFlag;
    // Bytes before the packet are skipped and bytes after it are ignored; only the first packet
    // found is judged.
    QTest::newRow("bytes before the packet")
        << QByteArray("\x00\x13\x99", 3) + reply() << reader::ReplyStatus::Ok;
    QTest::newRow("bytes after the packet") << reply() + QByteArray("junk") << reader::ReplyStatus::Ok;
    QTest::newRow("first packet counts") << reply(0x62) + reply() << reader::ReplyStatus::BadFlag;
    // 14 bytes are one short of a packet, and a wrong last byte or a missing first byte also leave
    // no packet.
    QTest::newRow("one byte short") << reply().left(14) << reader::ReplyStatus::NoPacket;
    QTest::newRow("no end code") << reply().left(14) + 'x' << reader::ReplyStatus::NoPacket;
    QTest::newRow("no start code") << QByteArray(20, '\x61') << reader::ReplyStatus::NoPacket;
    QTest::newRow("empty") << QByteArray() << reader::ReplyStatus::NoPacket;
}

void TestReader::replyRule()
{
    QFETCH(QByteArray, raw);
    QFETCH(reader::ReplyStatus, status);
    QCOMPARE(reader::checkReply(raw), status);
}

void TestReader::operationOnTheWire_data()
{
    // 0 is delete, 1 bypass, anything else clear all, as mapped in the switch of
    // operationOnTheWire.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("expectedRequest");
    QTest::addColumn<bool>("ok");
    const QByteArray del = hex("410100167B0000000000000000D30A");
    QTest::newRow("delete, accepted") << 0 << reply() << del << true;
    QTest::newRow("delete, refused") << 0 << reply(0x62) << del << false;
    QTest::newRow("delete, bad checksum") << 0 << reply(0x61, 1) << del << false;
    QTest::newRow("delete, silent") << 0 << QByteArray() << del << false;
    // These two noise rows differ only by a third noise byte, which turns success into failure.
    QTest::newRow("delete, noise before the reply")
        << 0 << QByteArray("\x0D\x0A\x41") + reply() << del << false;
    QTest::newRow("delete, other noise before the reply")
        << 0 << QByteArray("\x0D\x0A") + reply() << del << true;
    // 300000 bytes that never form a packet must still end in failure.
    QTest::newRow("delete, flood without a packet") << 0 << QByteArray(300000, 'x') << del << false;
    QTest::newRow("bypass") << 1 << reply() << hex("410100A37B0000000100000000610A") << true;
    QTest::newRow("clear all") << 2 << reply() << hex("41010017000000000000000000590A") << true;
}

void TestReader::operationOnTheWire()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, expectedRequest);
    QFETCH(bool, ok);
    // The peer gives the same answer to every request.
    CommandPeer peer([answer](const QByteArray &, int) { return answer; });
    QVERIFY(peer.listening());
    const ReaderClient client(quick());
    ReaderResult r;
    switch (operation) {
    case 0:
        r = client.deleteUser(endpointOf(peer), 123);
        break;
    case 1:
        r = client.bypass(endpointOf(peer), 123);
        break;
    default:
        r = client.clearAll(endpointOf(peer));
    }
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.error.isEmpty(), ok);
    // Exactly one packet is sent and received in every row, including the failures.
    QCOMPARE(r.packetsSent, 1);
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(peer.requests().at(0).toHex(' '), expectedRequest.toHex(' '));
}

void TestReader::installSendsEachTemplateOnItsOwnConnection()
{
    CommandPeer peer([](const QByteArray &, int) { return reply(); });
    const ReaderClient client(quick());
    const QString t1 = templateHex(300, 1);
    const QString t2 = templateHex(384, 2);

    // Both templates give two requests, each the install packet for terminal 4 and card 70000
    // followed by its own template block.
    const ReaderResult both = client.installTemplates(endpointOf(peer, 4), 70000, t1, t2);
    QVERIFY2(both.ok, qPrintable(both.error));
    QCOMPARE(both.packetsSent, 2);
    const QList<QByteArray> requests = peer.requests();
    QCOMPARE(requests.size(), 2);
    const QByteArray head = reader::packetFor(reader::Operation::InstallTemplate, 4, 70000);
    QByteArray b1, b2;
    QString error;
    QVERIFY(reader::templateFromHex(t1, &b1, &error));
    QVERIFY(reader::templateFromHex(t2, &b2, &error));
    QCOMPARE(requests.at(0), head + reader::templateBlock(b1));
    QCOMPARE(requests.at(1), head + reader::templateBlock(b2));
    // A 300-byte template is padded to a 385-byte block; with the 15-byte head that is 400 bytes.
    QCOMPARE(requests.at(0).size(), 15 + 385);

    // Only Template2: one packet.
    const ReaderResult one = client.installTemplates(endpointOf(peer, 4), 70000, QStringLiteral("  "), t2);
    QVERIFY(one.ok);
    QCOMPARE(one.packetsSent, 1);
    QCOMPARE(peer.requests().size(), 3);
    QCOMPARE(peer.requests().at(2), head + reader::templateBlock(b2));

    // With both templates blank the install fails and sends nothing.
    const ReaderResult none =
        client.installTemplates(endpointOf(peer, 4), 70000, QString(), QStringLiteral(" "));
    QVERIFY(!none.ok);
    QCOMPARE(none.packetsSent, 0);
    QCOMPARE(peer.requests().size(), 3);
}

void TestReader::installFailsWhenAnyPacketFails_data()
{
    QTest::addColumn<quint8>("first");
    QTest::addColumn<quint8>("second");
    QTest::addColumn<bool>("ok");
    QTest::newRow("both taken") << reader::kReplyOk << reader::kReplyOk << true;
    QTest::newRow("Template1 refused") << quint8(0x62) << reader::kReplyOk << false;
    QTest::newRow("Template2 refused") << reader::kReplyOk << quint8(0x62) << false;
}

void TestReader::installFailsWhenAnyPacketFails()
{
    QFETCH(quint8, first);
    QFETCH(quint8, second);
    QFETCH(bool, ok);
    const QString t = templateHex(10, 0);
    // The first request gets the first flag, every later one the second.
    CommandPeer peer([first, second](const QByteArray &, int n) { return reply(n == 0 ? first : second); });
    const ReaderResult r = ReaderClient(quick()).installTemplates(endpointOf(peer), 1, t, t);
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.error.isEmpty(), ok);
    QCOMPARE(r.packetsSent, 2); // Template2 is still sent after a refused Template1
}

// A bad Template2 stops the install before any packet, even though Template1 is valid.
void TestReader::installRefusesBadTemplatesBeforeSending()
{
    CommandPeer peer([](const QByteArray &, int) { return reply(); });
    const ReaderClient client(quick());
    const ReaderResult r =
        client.installTemplates(endpointOf(peer), 1, templateHex(10, 0), QStringLiteral("0G"));
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(r.packetsSent, 0);
    QVERIFY(peer.requests().isEmpty());
}

void TestReader::installFromTheStaffRegister()
{
    VASK_REQUIRE_TEST_BACKEND();
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString t1 = templateHex(20, 7);
    // Template2 is empty, so only Template1 is installed.
    QVERIFY(env.exec(QStringLiteral("INSERT INTO TUser (StaffId, CardId, Template1, Template2) "
                                    "VALUES ('S1', '070000', '%1', '')")
                         .arg(t1)));
    CommandPeer peer([](const QByteArray &, int) { return reply(); });
    const ReaderClient client(quick());

    const ReaderResult r = client.installTemplates(endpointOf(peer, 2), env.db(), 70000);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(peer.requests().size(), 1);
    QByteArray b1;
    QString error;
    QVERIFY(reader::templateFromHex(t1, &b1, &error));
    QCOMPARE(peer.requests().at(0),
             reader::packetFor(reader::Operation::InstallTemplate, 2, 70000) + reader::templateBlock(b1));

    // An unknown card fails before sending; the error names it as six digits, "071000".
    const ReaderResult missing = client.installTemplates(endpointOf(peer, 2), env.db(), 71000);
    QVERIFY(!missing.ok);
    QVERIFY2(missing.error.contains(QLatin1String("071000")), qPrintable(missing.error));
    QCOMPARE(peer.requests().size(), 1);
}

void TestReader::unreachableReaderFails()
{
    // The port comes from a listener that is closed at the end of the block, so nothing listens on
    // it when the client connects.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const ReaderClient client(quick());
    const ReaderResult r = client.deleteUser({QStringLiteral("127.0.0.1"), port, 1}, 123);
    QVERIFY(!r.ok);
    QCOMPARE(r.packetsSent, 0);
    QVERIFY2(r.error.contains(QLatin1String("not reached")), qPrintable(r.error));
}

void TestReader::firstByteWithinItsWait_data()
{
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at once") << 0 << true;
    // Within the read limit, but the first byte came after its own wait.
    QTest::newRow("after the first-byte wait") << 1500 << false;
}

void TestReader::firstByteWithinItsWait()
{
    QFETCH(int, answerAfterMs);
    QFETCH(bool, ok);
    CommandPeer peer([answerAfterMs](const QByteArray &, int) {
        QThread::msleep(static_cast<unsigned long>(answerAfterMs));
        return reply();
    });
    ReaderTiming t = quick();
    t.firstByteMs = 300;
    t.readLimitMs = 4000;
    const ReaderResult r = ReaderClient(t).deleteUser(endpointOf(peer), 123);
    QCOMPARE(r.ok, ok);
}

void TestReader::stopEndsTheOperation_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<ReaderTiming>("timing");
    // Each row makes one phase a minute long: the wait before reading, the reading itself against
    // a silent peer, or the settle.
    ReaderTiming waitFirst = quick();
    waitFirst.otherWaitMs = 60000;
    ReaderTiming silent = quick();
    silent.firstByteMs = 60000;
    silent.readLimitMs = 60000;
    ReaderTiming settle = quick();
    settle.settleMs = 60000;
    QTest::newRow("the wait before reading") << false << waitFirst;
    QTest::newRow("a silent reader") << true << silent;
    QTest::newRow("the settle") << false << settle;
}

void TestReader::stopEndsTheOperation()
{
    QFETCH(bool, silent);
    QFETCH(ReaderTiming, timing);
    CommandPeer peer([silent](const QByteArray &, int) { return silent ? QByteArray() : reply(); });
    std::stop_source stop;
    // The operation runs on another thread so this one can request the stop while it waits.
    auto done = std::async(std::launch::async, [&] {
        return ReaderClient(timing, stop.get_token()).deleteUser(endpointOf(peer), 123);
    });
    // Waits until the request has reached the peer, then 200 ms more so the client is inside the
    // long phase.
    QTRY_COMPARE(peer.requests().size(), 1);
    QTest::qWait(200);
    QElapsedTimer took;
    took.start();
    stop.request_stop();
    // The operation must end within 10 s of the stop, well short of the one-minute phase.
    QVERIFY(done.wait_for(std::chrono::seconds(10)) == std::future_status::ready); // the wait is a minute
    QVERIFY(took.elapsed() < 10000);
    const ReaderResult r = done.get();
    QVERIFY(!r.ok);
    // A stopped operation fails with the exact error "stopped".
    QCOMPARE(r.error, QStringLiteral("stopped"));
}

QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
