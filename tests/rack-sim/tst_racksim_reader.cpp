// Fingerprint reader side: install, delete, bypass and clear, the reply packet,
// rejected packets, the reader faults, and the reader's steps in the rack's log.

#include "simfixture.h"

#include <QJsonArray>
#include <QTest>

using namespace simclient;

namespace {

constexpr quint8 kInstall = 0x07, kDelete = 0x16, kClear = 0x17, kBypass = 0xA3;

QByteArray templateBytes(char seed)
{
    QByteArray t;
    for (int i = 0; i < 384; ++i)
        t.append(char(seed + i));
    return t;
}

QByteArray installPacket(quint16 user, const QByteArray &data)
{
    return readerPacket(1, kInstall, user, 384, 0x71) + data + '\x0A';
}

} // namespace

class TestRackSimReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void deletePacketOfTheTestClient();
    void installKeepsTwoTemplates();
    void deleteBypassAndClear();
    void packetInPieces();
    void rejectedPackets_data();
    void rejectedPackets();
    void readerFaults();
    void logHoldsControllerAndReaderStepsInOrder();

private:
    // Sends the bytes in one exchange with the fixture rack's reader port and parses what comes
    // back; readerFaults passes a shorter timeout where no reply is expected.
    ReaderReply send(const QByteArray &bytes, int timeoutMs = 5000)
    {
        return readerExchange(f->rack().address, f->rack().readerPort, bytes, timeoutMs);
    }
    // The dump maps each user id, as a decimal string, to an array of that user's templates in
    // upper-case hex, in the order they were installed.
    QJsonObject templates() { return f->sim->dump(0).value(QStringLiteral("templates")).toObject(); }

    // Replaced in init, so the previous test's simulator is destroyed and each test starts with
    // empty templates, bypass list, counters and log.
    std::unique_ptr<SimFixture> f;
};

void TestRackSimReader::init()
{
    f = std::make_unique<SimFixture>();
    // Every test needs a running simulator; the start's error text is shown when it is not.
    QVERIFY2(f->started, qPrintable(f->started.error));
}

// Pins the exact bytes the test client's readerPacket builds for a delete on terminal 1 and a
// clear on terminal 2, so any change to the packet builder shows here.
void TestRackSimReader::deletePacketOfTheTestClient()
{
    QCOMPARE(readerPacket(1, kDelete, 123, 0, 0).toHex(' '),
             QByteArray("41 01 00 16 7b 00 00 00 00 00 00 00 00 d3 0a"));
    QCOMPARE(readerPacket(2, kClear, 0, 0, 0).toHex(' '),
             QByteArray("41 02 00 17 00 00 00 00 00 00 00 00 00 5a 0a"));
}

void TestRackSimReader::installKeepsTwoTemplates()
{
    // A successful install reply is a bare 15-byte header: it echoes command, terminal and user,
    // carries no data, and has a good checksum.
    const ReaderReply r = send(installPacket(4464, templateBytes('a')));
    QVERIFY(r.complete);
    QVERIFY(r.checksumOk);
    QCOMPARE(r.flag, quint8(0x61));
    QCOMPARE(r.command, kInstall);
    QCOMPARE(r.terminal, quint16(1));
    QCOMPARE(r.parameter, quint32(4464));
    QCOMPARE(r.size, quint32(0));
    QCOMPARE(r.raw.size(), 15);

    // A second install for the same user adds to the first rather than replacing it.
    QCOMPARE(send(installPacket(4464, templateBytes('b'))).flag, quint8(0x61));
    // The dump holds upper-case hex, so the expected arrays are built the same way from the same
    // seeds, oldest first.
    QCOMPARE(templates().value(QStringLiteral("4464")).toArray(),
             QJsonArray({QString::fromLatin1(templateBytes('a').toHex().toUpper()),
                         QString::fromLatin1(templateBytes('b').toHex().toUpper())}));

    QCOMPARE(send(installPacket(4464, templateBytes('c'))).flag, quint8(0x61));
    QCOMPARE(templates().value(QStringLiteral("4464")).toArray().first().toString(),
             QString::fromLatin1(templateBytes('b').toHex().toUpper())); // the oldest went
}

void TestRackSimReader::deleteBypassAndClear()
{
    QCOMPARE(send(installPacket(7, templateBytes('a'))).flag, quint8(0x61));
    QCOMPARE(send(installPacket(8, templateBytes('b'))).flag, quint8(0x61));
    // A bypass carries the user in the parameter and size 1, with no data after the header; it
    // puts user 9 on the rack's bypass list.
    QCOMPARE(send(readerPacket(1, kBypass, 9, 1, 0)).flag, quint8(0x61));
    QCOMPARE(f->sim->dump(0).value(QStringLiteral("bypass")).toArray(), QJsonArray({9}));

    // Deleting user 7 removes only that entry; user 8's templates and the bypass list stay.
    const ReaderReply del = send(readerPacket(1, kDelete, 7, 0, 0));
    QCOMPARE(del.flag, quint8(0x61));
    QCOMPARE(del.command, kDelete);
    QCOMPARE(templates().keys(), QStringList{QStringLiteral("8")});

    // Clear takes no user and empties both the templates and the bypass list.
    QCOMPARE(send(readerPacket(1, kClear, 0, 0, 0)).flag, quint8(0x61));
    QVERIFY(templates().isEmpty());
    QVERIFY(f->sim->dump(0).value(QStringLiteral("bypass")).toArray().isEmpty());
    // All five packets count: two installs, the bypass, the delete and the clear.
    QCOMPARE(f->sim->counters(0).readerPackets, 5);
}

void TestRackSimReader::packetInPieces()
{
    // Seven junk bytes, among them a stray 0x0A, go ahead of the packet, and everything is written
    // in 100-byte pieces; the reader has to skip the junk and gather the packet across several
    // reads before its single reply.
    const QByteArray bytes = QByteArray("\x07\x0A junk", 7) + installPacket(12, templateBytes('z'));
    Connection c(f->rack().address, f->rack().readerPort);
    for (qsizetype at = 0; at < bytes.size(); at += 100)
        QVERIFY(c.send(bytes.mid(at, 100)));
    // Waits for at least 15 bytes, the length of a reply.
    const ReaderReply r =
        parseReaderReply(c.readUntil(5000, [](const QByteArray &b) { return b.size() >= 15; }));
    QCOMPARE(r.flag, quint8(0x61));
    QVERIFY(templates().contains(QStringLiteral("12")));
}

void TestRackSimReader::rejectedPackets_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Byte 13 is the checksum byte; adding one makes the sum fail.
    QByteArray badSum = readerPacket(1, kDelete, 7, 0, 0);
    badSum[13] = char(badSum[13] + 1);
    QByteArray badEnd = readerPacket(1, kDelete, 7, 0, 0);
    // Byte 14 is the end code; 0x0B takes its place.
    badEnd[14] = '\x0B';
    QByteArray unclosed = installPacket(7, templateBytes('a'));
    // An install ends with the block's closing 0x0A; 0xFF there leaves the block unclosed.
    unclosed[unclosed.size() - 1] = '\xFF';

    QTest::newRow("checksum off by one") << badSum;
    QTest::newRow("bad end code") << badEnd;
    QTest::newRow("unknown command") << readerPacket(1, 0x99, 7, 0, 0);
    QTest::newRow("install, wrong size")
        << readerPacket(1, kInstall, 7, 100, 0x71) + QByteArray(100, 'x') + '\x0A';
    QTest::newRow("install, wrong flag")
        << readerPacket(1, kInstall, 7, 384, 0x00) + templateBytes('a') + '\x0A';
    QTest::newRow("install, block not closed") << unclosed;
    // The header claims 0x7FFFFFFF bytes of data and none follow; rejectedPackets still expects a
    // complete failure reply within the timeout.
    QTest::newRow("install, huge size") << readerPacket(1, kInstall, 7, 0x7FFFFFFF, 0x71);
    // 70000 does not fit in 16 bits.
    QTest::newRow("user id in four bytes") << readerPacket(1, kDelete, 70000, 0, 0);
    // Clear must carry user 0; a user of 7 is refused.
    QTest::newRow("clear with a user") << readerPacket(1, kClear, 7, 0, 0);
}

// A packet the reader cannot take gets a failure reply and changes nothing.
void TestRackSimReader::rejectedPackets()
{
    QFETCH(QByteArray, bytes);

    // User 7 starts with one template, so each row can show nothing changed: the template is still
    // there and still alone.
    QCOMPARE(send(installPacket(7, templateBytes('k'))).flag, quint8(0x61));
    // The failure reply itself is well formed, complete and with a good checksum; only its flag
    // differs from 0x61.
    const ReaderReply r = send(bytes);
    QVERIFY(r.complete);
    QVERIFY(r.checksumOk);
    QVERIFY(r.flag != 0x61);
    QVERIFY(templates().contains(QStringLiteral("7")));
    QCOMPARE(templates().value(QStringLiteral("7")).toArray().size(), 1);
    QVERIFY(!f->sim->dump(0).value(QStringLiteral("lastError")).toString().isEmpty());
    QCOMPARE(send(readerPacket(1, kDelete, 7, 0, 0)).flag, quint8(0x61)); // still serving
}

void TestRackSimReader::readerFaults()
{
    // A Fail fault with no flag given answers with 0x62.
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::Fail}));
    QCOMPARE(send(installPacket(5, templateBytes('a'))).flag, quint8(0x62));
    QVERIFY(templates().isEmpty()); // a failing reader keeps nothing
    // The second field sets the failure flag, and 0x6A comes back as given.
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::Fail, 0x6A}));
    QCOMPARE(send(readerPacket(1, kBypass, 5, 1, 0)).flag, quint8(0x6A));

    // BadSum keeps the success flag but spoils the reply's checksum, so the client sees a complete
    // reply that fails its check.
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::BadSum}));
    const ReaderReply bad = send(readerPacket(1, kDelete, 5, 0, 0));
    QVERIFY(bad.complete);
    QVERIFY(!bad.checksumOk);
    QCOMPARE(bad.flag, quint8(0x61));

    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::Silent}));
    // Silent sends nothing back; the 1000 ms timeout keeps the wait short.
    QVERIFY(send(readerPacket(1, kDelete, 5, 0, 0), 1000).raw.isEmpty());

    // None restores normal replies, as the good checksum of the last delete shows.
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::None}));
    QVERIFY(send(readerPacket(1, kDelete, 5, 0, 0)).checksumOk);
}

// A download as the console runs it on one rack: card record, the reader's delete and two
// installs, a slot setting, then bypass and clear. Polls and unreadable packets are no steps.
void TestRackSimReader::logHoldsControllerAndReaderStepsInOrder()
{
    const QByteArray card = "000124"
                            "9264"
                            "001"
                            "000"
                            "00000"
                            "0000?0";
    const QByteArray slot = "9"
                            "05"
                            "G-17"
                            "10";
    // A delete with its checksum off by one: it gets a failure reply and, like the poll, leaves no
    // step in the log.
    QByteArray badSum = readerPacket(1, kDelete, 9, 0, 0);
    badSum[13] = char(badSum[13] + 1);

    QCOMPARE(f->exchange("A0", card).status(), '1');
    QCOMPARE(send(readerPacket(1, kDelete, 124, 0, 0)).flag, quint8(0x61));
    QVERIFY(f->poll("000000").reply.valid);
    QCOMPARE(send(installPacket(124, templateBytes('a'))).flag, quint8(0x61));
    QCOMPARE(send(installPacket(124, templateBytes('b'))).flag, quint8(0x61));
    QCOMPARE(f->exchange("ZS", slot).status(), '0');
    QVERIFY(send(badSum).flag != 0x61);
    QCOMPARE(send(readerPacket(1, kBypass, 125, 1, 0)).flag, quint8(0x61));
    // While Fail is set, the install for user 126 is refused with 0x62, yet it is still logged,
    // without a template number.
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::Fail}));
    QCOMPARE(send(installPacket(126, templateBytes('c'))).flag, quint8(0x62));
    QVERIFY(f->sim->setReaderFault(0, {racksim::ReaderFaultKind::None}));
    QCOMPARE(send(readerPacket(2, kClear, 0, 0, 0)).flag, quint8(0x61));

    QStringList steps;
    // Each entry's text is the controller code with its data, or "reader" with the command and
    // user.
    for (const racksim::LogEntry &e : f->sim->commandLog(0))
        steps << e.text();
    QCOMPARE(steps, (QStringList{QStringLiteral("A0 ") + QString::fromLatin1(card),
                                 QStringLiteral("reader delete 124"),
                                 QStringLiteral("reader install 124 template 1"),
                                 QStringLiteral("reader install 124 template 2"),
                                 QStringLiteral("ZS ") + QString::fromLatin1(slot),
                                 QStringLiteral("reader bypass 125"),
                                 QStringLiteral("reader install 126"), // the failing reader kept nothing
                                 QStringLiteral("reader clear")}));

    // The control channel's dump shows the same log, with the replies.
    QVERIFY(f->sim->startControl());
    ControlClient ctl(f->sim->controlAddress(), f->sim->controlPort());
    const QJsonArray log = ctl.jsonObject(QStringLiteral("dump 0")).value(QStringLiteral("commands")).toArray();
    // The control dump's commands array has one entry per step, with the reply fields added.
    QCOMPARE(log.size(), steps.size());
    QCOMPARE(log.at(0).toObject(), (QJsonObject{{QStringLiteral("link"), QStringLiteral("controller")},
                                                {QStringLiteral("code"), QStringLiteral("A0")},
                                                {QStringLiteral("data"), QString::fromLatin1(card)},
                                                {QStringLiteral("status"), QStringLiteral("1")}}));
    // Index 3 is the second install for 124; reader entries carry the terminal, user, template
    // number and the reply flag as hex text.
    QCOMPARE(log.at(3).toObject(), (QJsonObject{{QStringLiteral("link"), QStringLiteral("reader")},
                                                {QStringLiteral("code"), QStringLiteral("install")},
                                                {QStringLiteral("terminal"), 1},
                                                {QStringLiteral("user"), 124},
                                                {QStringLiteral("template"), 2},
                                                {QStringLiteral("flag"), QStringLiteral("61")}}));
    // Index 6 is the refused install, with its flag 62 from the Fail fault.
    QCOMPARE(log.at(6).toObject().value(QStringLiteral("flag")).toString(), QStringLiteral("62"));
    // Index 7 is the clear, which was sent from terminal 2.
    QCOMPARE(log.at(7).toObject().value(QStringLiteral("terminal")).toInt(), 2);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRackSimReader)
#include "tst_racksim_reader.moc"
