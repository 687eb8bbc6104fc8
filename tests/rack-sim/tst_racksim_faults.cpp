// Controller faults: each kind does to the reply what it says, repeats with its
// seed, and never costs a record.

#include "simfixture.h"

#include <QTest>

#include <cerrno>

using namespace simclient;
using racksim::Fault;
using racksim::FaultKind;

// Registering FaultKind as a metatype lets it serve as a QTest data column and be read back with
// QFETCH in faultsNeverLoseRecords.
Q_DECLARE_METATYPE(racksim::FaultKind)

namespace {

// Each call opens its own connection, so a fault that silenced or cut the previous exchange does
// not carry over. The timeout bounds how long a silent or delayed reply holds up the caller's
// loop. A failed send returns a default-constructed PollReply instead of reading.
PollReply pollWithin(const SimFixture &f, const QByteArray &ack, int timeoutMs)
{
    Connection c = f.connect();
    if (!c.send(commandFrame("M0", ack)))
        return {};
    return parsePoll(parseReply(c.readFrame(timeoutMs)));
}

} // namespace

class TestRackSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void silentKeepsConnectionAndRecords();
    void refusedClosesThePortUntilCleared();
    void badSumSpoilsOnlyTheChecksum();
    void splitArrivesInTwoParts();
    void garbageComesBeforeTheFrame_data();
    void garbageComesBeforeTheFrame();
    void slowReplyComesLate();
    void resetCutsTheReply();
    void bytewiseArrivesOneByteAtATime();
    void commandRepliesAreFaultedToo();
    void probabilityRepeatsWithTheSeed();
    void faultsNeverLoseRecords_data();
    void faultsNeverLoseRecords();

private:
    // init rebuilds the fixture before every test function, so each test starts with a fresh
    // simulator holding exactly one queued record.
    std::unique_ptr<SimFixture> f;
    QByteArray normal; // rack 0's reply to a poll of its one record, without fault
};

// A 999999 poll acknowledges nothing, so the injected record stays outstanding. Every later
// fault-free poll in a test therefore returns the same bytes, and tests can compare a faulted
// reply byte for byte with normal.
void TestRackSimFaults::init()
{
    f = std::make_unique<SimFixture>();
    QVERIFY2(f->started, qPrintable(f->started.error));
    QVERIFY(f->sim->inject(0, QDateTime(QDate(2024, 3, 1), QTime(9, 0)), QStringLiteral("000123"), 4, 0x53));
    normal = f->poll("999999").reply.raw;
    QVERIFY(parseReply(normal).valid);
}

// The silenced poll must neither close the connection nor consume the record. After the fault is
// cleared, the next poll returns the baseline, and the acknowledged count is still zero.
void TestRackSimFaults::silentKeepsConnectionAndRecords()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::Silent}));
    Connection c = f->connect();
    QVERIFY(c.send(commandFrame("M0", "999999")));
    // An empty chunk after the one-second wait means not a single byte of the reply arrived.
    QVERIFY(c.readChunk(1000).isEmpty());
    QVERIFY(!c.peerClosed());

    QVERIFY(f->sim->setFault(0, {FaultKind::None}));
    QCOMPARE(f->poll("999999").reply.raw, normal);
    QCOMPARE(f->sim->counters(0).recordsAcknowledged, 0);
}

void TestRackSimFaults::refusedClosesThePortUntilCleared()
{
    // While Refused is set, connecting fails with ECONNREFUSED. Clearing the fault reopens the
    // same controller port.
    QVERIFY(f->sim->setFault(0, {FaultKind::Refused}));
    Connection refused = f->connect();
    QVERIFY(!refused.connected());
    QCOMPARE(refused.connectErrno(), ECONNREFUSED);

    QVERIFY(f->sim->setFault(0, {FaultKind::None}));
    QCOMPARE(f->poll("999999").reply.raw, normal); // same port again
}

void TestRackSimFaults::badSumSpoilsOnlyTheChecksum()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::BadSum}));
    const Reply r = f->poll("999999").reply;
    QVERIFY(r.complete);
    QVERIFY(!r.valid);
    QCOMPARE(r.raw.size(), normal.size());
    // All bytes before the last two must equal the baseline, and the byte at size-2 must differ.
    // The last byte is not compared.
    QCOMPARE(r.raw.left(normal.size() - 2), normal.left(normal.size() - 2));
    QVERIFY(r.raw[normal.size() - 2] != normal[normal.size() - 2]);
}

void TestRackSimFaults::splitArrivesInTwoParts()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::Split, 500}));
    Connection c = f->connect();
    QVERIFY(c.send(commandFrame("M0", "999999")));
    const QByteArray first = c.readChunk(5000);
    QVERIFY(!first.isEmpty());
    // The first part must not contain the \x03 end byte. That proves the frame really arrived in
    // pieces, not whole in one chunk.
    QVERIFY(!first.contains('\x03'));
    QCOMPARE(first + c.readFrame(), normal);
}

void TestRackSimFaults::garbageComesBeforeTheFrame_data()
{
    QTest::addColumn<int>("arg");
    QTest::addColumn<int>("minBytes");
    QTest::addColumn<int>("maxBytes");
    QTest::newRow("twelve bytes") << 12 << 12 << 12;
    // An arg of -1 leaves the length to the simulator, which this row allows to be anywhere from 1
    // to 16 bytes. An explicit arg must produce exactly that many bytes.
    QTest::newRow("default") << -1 << 1 << 16;
    QTest::newRow("many") << 2000 << 2000 << 2000;
}

void TestRackSimFaults::garbageComesBeforeTheFrame()
{
    QFETCH(int, arg);
    QFETCH(int, minBytes);
    QFETCH(int, maxBytes);

    QVERIFY(f->sim->setFault(0, {FaultKind::Garbage, arg}));
    // Several rounds sample the default length repeatedly, and each one must fall inside the row's
    // range.
    for (int round = 0; round < 5; ++round) {
        const QByteArray raw = f->poll("999999").reply.raw;
        QVERIFY(raw.endsWith(normal));
        const QByteArray garbage = raw.left(raw.size() - normal.size());
        QVERIFY(garbage.size() >= minBytes && garbage.size() <= maxBytes);
        QVERIFY(!garbage.contains('\x03'));
        // The reply parser must skip the leading garbage and still find the valid frame behind it.
        QVERIFY(parseReply(raw).valid);
    }
}

void TestRackSimFaults::slowReplyComesLate()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::Slow, 1500}));
    Connection c = f->connect();
    QVERIFY(c.send(commandFrame("M0", "999999")));
    // With a 1500 ms delay, nothing may arrive within 200 ms, yet the full baseline frame must
    // arrive within ten seconds.
    QVERIFY(c.readChunk(200).isEmpty());
    QCOMPARE(c.readFrame(10000), normal);
}

void TestRackSimFaults::resetCutsTheReply()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::Reset, 10}));
    Connection c = f->connect();
    QVERIFY(c.send(commandFrame("M0", "999999")));
    // The predicate never ends the read, so readUntil keeps collecting until the peer goes away or
    // five seconds pass. It therefore returns every byte that was sent.
    const QByteArray got = c.readUntil(5000, [](const QByteArray &) { return false; });
    QCOMPARE(got, normal.left(10));
    QVERIFY(c.peerClosed());
    QCOMPARE(c.readErrno(), ECONNRESET); // a reset, not an orderly close
}

void TestRackSimFaults::bytewiseArrivesOneByteAtATime()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::Bytewise, 150}));
    Connection c = f->connect();
    QVERIFY(c.send(commandFrame("00", "20240301101500")));
    const QByteArray first = c.readChunk(5000);
    // The first read returns exactly one byte. readFrame then assembles the rest into a valid
    // reply to the "00" command.
    QCOMPARE(first.size(), 1);
    const Reply r = parseReply(first + c.readFrame());
    QVERIFY(r.valid);
    QCOMPARE(r.status(), '1');
}

// A faulted command reply still means the rack carried the command out, as when a reply is lost.
void TestRackSimFaults::commandRepliesAreFaultedToo()
{
    QVERIFY(f->sim->setFault(0, {FaultKind::BadSum}));
    const Reply r = f->exchange("ZS", "003O");
    QVERIFY(r.complete);
    QVERIFY(!r.valid);
    // The command counter shows that the ZS command was executed, even though its reply failed
    // validation.
    QCOMPARE(f->sim->counters(0).commands, 1);
}

void TestRackSimFaults::probabilityRepeatsWithTheSeed()
{
    // Each call builds a one-rack simulator with the given seed and applies BadSum with
    // probability 0.5 to 40 polls. The outcome is recorded as + for a valid reply and x for a
    // spoiled one.
    auto pattern = [](quint32 seed) {
        SimFixture g(1, seed);
        g.sim->setFault(0, {FaultKind::BadSum, -1, 0.5});
        QString outcome;
        for (int i = 0; i < 40; ++i)
            outcome += g.poll("999999").reply.valid ? u'+' : u'x';
        return outcome;
    };
    const QString a = pattern(7);
    QVERIFY2(a.contains(u'+') && a.contains(u'x'), qPrintable(a));
    // The same seed must repeat the pattern exactly, and the pattern must contain both outcomes. A
    // different seed must give a different pattern.
    QCOMPARE(pattern(7), a);
    QVERIFY(pattern(8) != a);
}

void TestRackSimFaults::faultsNeverLoseRecords_data()
{
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<int>("arg");
    QTest::addColumn<bool>("repliesLost"); // garbage before the STX does not cost a reply
    QTest::newRow("silent") << FaultKind::Silent << -1 << true;
    QTest::newRow("badsum") << FaultKind::BadSum << -1 << true;
    QTest::newRow("garbage") << FaultKind::Garbage << -1 << false;
    QTest::newRow("reset") << FaultKind::Reset << -1 << true;
    // pauses beyond the 150 ms the reader below waits for a byte
    QTest::newRow("split") << FaultKind::Split << 300 << true;
    QTest::newRow("slow") << FaultKind::Slow << 300 << true;
}

// A console that follows the acknowledgement rules gets every record once, in order,
// however often replies go astray.
void TestRackSimFaults::faultsNeverLoseRecords()
{
    QFETCH(FaultKind, kind);
    QFETCH(int, arg);
    QFETCH(bool, repliesLost);

    // This test uses its own one-rack fixture with seed 42. Thirty records are injected one second
    // apart from 10:00:00, with slots cycling through 0 to 23.
    SimFixture g(1, 42);
    for (int i = 0; i < 30; ++i) {
        QVERIFY(g.sim->inject(0, QDateTime(QDate(2024, 3, 1), QTime(10, 0, i)), QStringLiteral("000123"),
                              i % 24, 0x30));
    }
    QVERIFY(g.sim->setFault(0, {kind, arg, 0.5}));

    QList<QByteArray> journal;
    QByteArray ack = "999999";
    int faulted = 0;
    // The loop ends when all 30 records are journaled and ack is back at 999999, which happens
    // only after the final batch was acknowledged and echoed. The cap of 300 attempts stops a
    // stuck exchange.
    for (int i = 0; i < 300 && (journal.size() < 30 || ack != "999999"); ++i) {
        const PollReply p = pollWithin(g, ack, 150);
        if (p.count < 0) {
            ++faulted;
            continue; // the console keeps its acknowledge number
        }
        journal += p.records;
        // Trace: 999999 brings batch 000001, so ack becomes 000001. The next reply carries 000002,
        // and so on. When nothing is left, the rack echoes the acknowledged number, p.batch equals
        // ack, and ack returns to 999999.
        ack = p.batch == ack ? QByteArray("999999") : p.batch;
    }
    // With probability 0.5, every lossy kind must have lost at least one reply under this seed,
    // while Garbage must have lost none.
    QCOMPARE(faulted > 0, repliesLost);
    QCOMPARE(journal.size(), 30);
    // The journal must match the rack's acknowledged records exactly and in order. A resent batch
    // that had already been journaled would show up here as a duplicate.
    QCOMPARE(g.sim->acknowledgedRecords(0), journal);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(journal[i].mid(8, 6), "1000" + QByteArray::number(i).rightJustified(2, '0'));
}

QTEST_GUILESS_MAIN(TestRackSimFaults)
#include "tst_racksim_faults.moc"
