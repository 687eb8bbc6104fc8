// Poll protocol of the simulated controller: framing, stop-and-wait batches,
// burst mode, and a controller that survives hostile peers.

#include "simfixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace simclient;

class TestRackSimPoll : public QObject
{
    Q_OBJECT

private slots:
    void pollFrameOfTheTestClient();
    void idleRackAnswersCountZero();
    void recordLayout_data();
    void recordLayout();
    void stopAndWait();
    void consoleThatNeverAcknowledges();
    void consoleRestartGetsTheSameBatch();
    void recordsInjectedMeanwhileWaitTheirTurn();
    void batchNumberWraps();
    void burstSendsNineEveryPoll();
    void racksAreIndependent();
    void partialFramesOnManyConnections();
    void corruptFrameIsNotAnswered();
    void hostileInput_data();
    void hostileInput();
    void endlessFrameIsDropped();
    void peerClosingEarly();
};

// The client must build the exact frame the console sends, or every other test is moot.
void TestRackSimPoll::pollFrameOfTheTestClient()
{
    // Comparing hex strings with spaces makes a mismatch print byte by byte in the failure
    // message.
    QCOMPARE(commandFrame("M0", "999999").toHex(' '),
             QByteArray("02 86 82 80 4d 30 39 39 39 39 39 39 d1 03 33"));
}

void TestRackSimPoll::idleRackAnswersCountZero()
{
    SimFixture f;
    QVERIFY2(f.started, qPrintable(f.started.error));
    const PollReply p = f.poll("999999");
    QVERIFY(p.reply.valid);
    QCOMPARE(p.count, 0);
    QCOMPARE(p.batch, QByteArray("999999"));
    QCOMPARE(p.reply.text.size(), 13); // STX, 4 header bytes, count, six digits, checksum
    // The four header bytes must not be \x02 or \x03. Otherwise a reader scanning for those bytes
    // would take a header byte for a frame boundary.
    for (int i = 1; i < 5; ++i) {
        QVERIFY(p.reply.text[i] != '\x02');
        QVERIFY(p.reply.text[i] != '\x03');
    }
}

// Each expected record is the date and time as yyyyMMddHHmmss, then the card, then the slot as six
// uppercase hex digits, then the code as two hex digits. For example, slot 19 gives 000013 and
// slot 10 gives 00000A. The split literals simply concatenate.
void TestRackSimPoll::recordLayout_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("first slot") << "000123" << 0 << 0x30
                                << QByteArray("20240301081502000123000000"
                                              "30");
    QTest::newRow("hex slot") << "000123" << 19 << 0x53
                              << QByteArray("20240301081502000123000013"
                                            "53");
    QTest::newRow("letter code") << "004711" << 10 << 0x4A
                                 << QByteArray("20240301081502004711"
                                               "0000"
                                               "0A"
                                               "4A");
    QTest::newRow("system") << "FFFFFF" << 2 << 0x50
                            << QByteArray("20240301081502FFFFFF000002"
                                          "50");
}

void TestRackSimPoll::recordLayout()
{
    QFETCH(QString, card);
    QFETCH(int, slot);
    QFETCH(int, code);
    QFETCH(QByteArray, expected);

    SimFixture f;
    // Injecting at 2024-03-01 08:15:02 produces the leading "20240301081502" shared by every row.
    QVERIFY(f.sim->inject(0, QDateTime(QDate(2024, 3, 1), QTime(8, 15, 2)), card, slot, quint8(code)));
    const PollReply p = f.poll("999999");
    QCOMPARE(p.count, 1);
    QCOMPARE(p.records.first(), expected);
}

void TestRackSimPoll::stopAndWait()
{
    SimFixture f;
    QList<QByteArray> injected;
    for (int i = 0; i < 11; ++i) {
        QVERIFY(f.sim->inject(0, {}, QStringLiteral("000123"), i, 0x30));
        // The rack's dump lists pending records in batches.pending, and the last entry is the one
        // just injected. Taking it from the dump keeps the expected list in the rack's own
        // formatting.
        injected.append(f.sim->dump(0)
                            .value(QStringLiteral("batches"))
                            .toObject()
                            .value(QStringLiteral("pending"))
                            .toArray()
                            .last()
                            .toString()
                            .toLatin1());
    }

    const PollReply first = f.poll("999999");
    // Eleven records split into batches of nine and two.
    QCOMPARE(first.count, 9);
    QCOMPARE(first.batch, QByteArray("000001"));
    QCOMPARE(first.records, injected.mid(0, 9));
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 0);

    // Naming the batch acknowledges it and brings the next one in the same reply.
    const PollReply second = f.poll("000001");
    QCOMPARE(second.count, 2);
    QCOMPARE(second.batch, QByteArray("000002"));
    QCOMPARE(second.records, injected.mid(9));
    QCOMPARE(f.sim->acknowledgedRecords(0), injected.mid(0, 9));

    // Nothing left: the acknowledged number is echoed so the console returns to 999999.
    const PollReply echo = f.poll("000002");
    QCOMPARE(echo.count, 0);
    QCOMPARE(echo.batch, QByteArray("000002"));
    QCOMPARE(f.sim->acknowledgedRecords(0), injected);

    const PollReply idle = f.poll("999999");
    QCOMPARE(idle.count, 0);
    QCOMPARE(idle.batch, QByteArray("999999"));

    const racksim::RackCounters c = f.sim->counters(0);
    QCOMPARE(c.recordsQueued, 11);
    QCOMPARE(c.recordsSent, 11);
    QCOMPARE(c.recordsAcknowledged, 11);
    // Four polls were counted here: three in the acknowledgement sequence plus the closing 999999
    // poll.
    QCOMPARE(c.polls, 4);
    QCOMPARE(c.commands, 0);
}

void TestRackSimPoll::consoleThatNeverAcknowledges()
{
    SimFixture f;
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.sim->inject(0, {}, QStringLiteral("000123"), i, 0x30));
    const PollReply first = f.poll("999999");
    // Any acknowledge value other than the outstanding batch number brings the same batch back.
    // That includes 999999, a different number, letters, and a five-digit value.
    for (const QByteArray ack : {"999999", "000000", "000002", "ABCDEF", "12345", "999999"}) {
        const PollReply again = f.poll(ack);
        QVERIFY2(again.reply.valid, ack.constData());
        QCOMPARE(again.batch, first.batch);
        QCOMPARE(again.records, first.records);
    }
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 0);
    // The first poll plus six repeats sent the same three records seven times, which gives 21
    // records sent.
    QCOMPARE(f.sim->counters(0).recordsSent, 3 * 7);
}

void TestRackSimPoll::consoleRestartGetsTheSameBatch()
{
    SimFixture f;
    for (int i = 0; i < 12; ++i)
        QVERIFY(f.sim->inject(0, {}, QStringLiteral("000200"), i, 0x53));
    // Twelve records form batch 000001 with nine records and batch 000002 with three.
    QCOMPARE(f.poll("999999").batch, QByteArray("000001"));
    const PollReply second = f.poll("000001");
    QCOMPARE(second.batch, QByteArray("000002"));

    // A restarted console knows no batch and polls 999999: batch 2 comes again, unchanged.
    const PollReply afterRestart = f.poll("999999");
    QCOMPARE(afterRestart.batch, QByteArray("000002"));
    QCOMPARE(afterRestart.records, second.records);
    // Only the first batch has been acknowledged at this point, so the count is 9.
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 9);

    QCOMPARE(f.poll("000002").count, 0);
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 12);
}

void TestRackSimPoll::recordsInjectedMeanwhileWaitTheirTurn()
{
    SimFixture f;
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000001"), 0, 0x30));
    const PollReply first = f.poll("999999");
    QCOMPARE(first.count, 1);
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000002"), 1, 0x30));
    // A record injected while a batch is outstanding is held for the next batch. The repeat
    // carries only the original record.
    QCOMPARE(f.poll("999999").records, first.records); // the outstanding batch does not grow
    const PollReply next = f.poll(first.batch);
    QCOMPARE(next.count, 1);
    QVERIFY(next.records.first().contains("000002"));
}

void TestRackSimPoll::batchNumberWraps()
{
    SimFixture f;
    QVERIFY(f.sim->setNextBatchNumber(0, 999998));
    // 999999 is reserved for the console's nothing-to-acknowledge poll, so the rack refuses it as
    // a batch number.
    QVERIFY(!f.sim->setNextBatchNumber(0, 999999));
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000001"), 0, 0x30));
    QCOMPARE(f.poll("999999").batch, QByteArray("999998"));
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000001"), 1, 0x30));
    // After 999998 the numbering continues at 000001, skipping 999999.
    QCOMPARE(f.poll("999998").batch, QByteArray("000001"));
}

// In burst mode every batch carries nine records, although none were injected. Acknowledgement
// still works stop-and-wait: each batch is acknowledged by naming it.
void TestRackSimPoll::burstSendsNineEveryPoll()
{
    SimFixture f;
    QVERIFY(f.sim->setBurst(0, true));
    QByteArray ack = "999999";
    for (int round = 1; round <= 3; ++round) {
        const PollReply p = f.poll(ack);
        QVERIFY(p.reply.valid);
        QCOMPARE(p.count, 9);
        QCOMPARE(p.batch, QByteArray::number(round).rightJustified(6, '0'));
        QCOMPARE(f.poll("999999").records, p.records); // still stop-and-wait
        ack = p.batch;
    }
    // Naming 000003 acknowledges the third batch, for 27 records in all, and still brings a fourth
    // burst batch of nine.
    QCOMPARE(f.poll(ack).count, 9);
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 27);

    QVERIFY(f.sim->setBurst(0, false));
    // Naming 000004 acknowledges the last burst batch. With burst now off and nothing injected,
    // the reply carries no records.
    QCOMPARE(f.poll("000004").count, 0);
}

void TestRackSimPoll::racksAreIndependent()
{
    // The fixture starts two racks, and a record injected on rack 1 must not appear in rack 0's
    // replies.
    SimFixture f(2);
    QVERIFY(f.rack(0).address != f.rack(1).address);
    QVERIFY(f.sim->inject(1, {}, QStringLiteral("000777"), 3, 0x54));
    QCOMPARE(f.poll("999999", 0).count, 0);
    QCOMPARE(f.poll("999999", 1).count, 1);
}

void TestRackSimPoll::partialFramesOnManyConnections()
{
    SimFixture f;
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000123"), 0, 0x30));
    const QByteArray frame = commandFrame("M0", "999999");
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < 10; ++i) {
        conns.push_back(std::make_unique<Connection>(f.rack().address, f.rack().controllerPort));
        // Each connection leaves a prefix of 1 to 7 bytes, given by i % 7, waiting at the rack.
        // The rack must buffer each connection's partial frame separately.
        QVERIFY(conns.back()->send(frame.left(1 + i % 7)));
    }
    for (int i = 9; i >= 0; --i) {
        // Connections are completed in reverse order. Each still gets a count of 1, because 999999
        // never acknowledges the record.
        QVERIFY(conns[i]->send(frame.mid(1 + i % 7)));
        const PollReply p = parsePoll(parseReply(conns[i]->readFrame()));
        QVERIFY(p.reply.valid);
        QCOMPARE(p.count, 1);
    }

    // One byte per write from the peer side too.
    Connection slow(f.rack().address, f.rack().controllerPort);
    for (char b : commandFrame("00", "20240301101500"))
        QVERIFY(slow.send(QByteArray(1, b)));
    QCOMPARE(parseReply(slow.readFrame()).status(), '1');
}

// A corrupt frame gets no reply; the next good frame on the same connection does.
void TestRackSimPoll::corruptFrameIsNotAnswered()
{
    SimFixture f;
    QByteArray bad = commandFrame("ZS", "002O");
    // Flipping the low bit of the third-to-last byte makes the ZS frame fail its check. The rack
    // must drop it without carrying it out.
    bad[bad.size() - 3] = char(bad[bad.size() - 3] ^ 0x01);
    Connection c = f.connect();
    QVERIFY(c.send(bad + commandFrame("M0", "999999")));
    const PollReply p = parsePoll(parseReply(c.readFrame()));
    QVERIFY(p.reply.valid);
    QCOMPARE(p.count, 0); // the slot command was not carried out
    // The command at offset 3 of the reply text shows that the answer belongs to the M0 poll.
    QCOMPARE(QByteArray(p.reply.text.mid(3, 2)), QByteArray("M0"));
    QCOMPARE(f.sim->counters(0).rejectedFrames, 1);
    QCOMPARE(f.sim->counters(0).commands, 0);
}

void TestRackSimPoll::hostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rejected");

    QByteArray noise; // every byte value but ETX, STX among them
    for (int i = 0; i < 500; ++i)
        noise.append(char((i * 37 + 11) % 256 == 3 ? 4 : (i * 37 + 11) % 256));
    QByteArray badHeader = commandFrame("M0", "999999");
    badHeader[1] = '\x85';
    QByteArray badAddress = commandFrame("M0", "999999");
    badAddress[3] = '\x40';
    QByteArray highData = commandFrame("A0", QByteArray("00012\xE9", 6) + "926400100001000000000");

    QTest::newRow("noise without ETX") << noise << 0;
    QTest::newRow("many STX") << QByteArray(300, '\x02') << 0;
    QTest::newRow("ETX alone") << QByteArray("\x03\x03\x03") << 0;
    // Only input that reaches a \x03 end byte counts as a rejected frame. Junk that never ends a
    // frame leaves the rejected count at zero.
    QTest::newRow("frame too short") << QByteArray("\x02\x86\x82\x03") << 1;
    QTest::newRow("bad header") << badHeader << 1;
    QTest::newRow("bad address byte") << badAddress << 1;
    QTest::newRow("byte above ASCII in data") << highData << 1;
    QTest::newRow("NUL bytes") << QByteArray(64, '\0') << 0;
}

// A frame without end is dropped at a bound instead of growing the buffer for ever.
void TestRackSimPoll::endlessFrameIsDropped()
{
    SimFixture f;
    {
        Connection c = f.connect();
        // The connection closes at the end of the block with the frame still open. The rack must
        // discard it at its size bound, count one rejection, and keep serving.
        QVERIFY(c.send(QByteArray("\x02") + QByteArray(3000, 'A')));
    }
    // The rack handles the bytes asynchronously, so QTRY_COMPARE retries until the counter reaches
    // the expected value or times out.
    QTRY_COMPARE(f.sim->counters(0).rejectedFrames, 1);
    QVERIFY(f.poll("999999").reply.valid);
}

// Whatever arrives, the rack answers the next honest console.
void TestRackSimPoll::hostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rejected);

    SimFixture f;
    {
        Connection c = f.connect();
        QVERIFY(c.send(bytes));
        // A poll after the junk on the same connection is still answered.
        QVERIFY(c.send(commandFrame("M0", "999999")));
        QVERIFY(parseReply(c.readFrame()).valid);
    }
    {
        Connection c = f.connect();
        QVERIFY(c.send(bytes));
    }
    // The junk was sent on two connections, so each malformed frame counts twice.
    QTRY_COMPARE(f.sim->counters(0).rejectedFrames, qint64(rejected) * 2);
    QVERIFY(f.poll("999999").reply.valid);
}

void TestRackSimPoll::peerClosingEarly()
{
    SimFixture f;
    QVERIFY(f.sim->inject(0, {}, QStringLiteral("000123"), 0, 0x30));
    {
        Connection half = f.connect();
        // Five bytes leave only a partial frame, which the rack must not count as a poll.
        QVERIFY(half.send(commandFrame("M0", "999999").left(5)));
    }
    {
        Connection noRead = f.connect();
        QVERIFY(noRead.send(commandFrame("M0", "999999")));
    }
    // The unread reply acknowledged nothing: the batch is still there.
    QTRY_COMPARE(f.sim->counters(0).polls, 1);
    const PollReply p = f.poll("999999");
    QCOMPARE(p.count, 1);
    QCOMPARE(f.sim->counters(0).recordsAcknowledged, 0);
}

QTEST_GUILESS_MAIN(TestRackSimPoll)
#include "tst_racksim_poll.moc"
