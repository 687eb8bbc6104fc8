/*
 * Checks the controller link's framing and exchange: a command frame byte for byte, a raw reply
 * scanned for its checked text, and the default exchange timing. It also runs exchangeFrame
 * against a PollPeer that plays scripted steps on loopback. PollPeer counts connections and keeps
 * every frame it receives, so tests can count attempts: the poll "M0" gets exactly one, other
 * commands as many as attempts allows. ReplyReader's byte cap, stop requests during each wait, and
 * resolveHost's deadline and stop handling are checked separately. Short timings from quick() make
 * failing cases end fast.
 */
#include "link/frame.h"
#include "link/tcplink.h"
#include "pollpeer.h"

#include <QtTest>

#include <future>
#include <memory>

using namespace vask;
using linktest::PollPeer;
using linktest::Step;

// The command frame, the reply scan and check, and the exchange against a scripted
// controller on loopback.
class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void commandFrame_data();
    void commandFrame();
    void replyScan_data();
    void replyScan();
    void defaultTimingIsTheProtocols();

    void pollIsSentOnceAsExactBytes();
    void attemptsOfOtherCommands_data();
    void attemptsOfOtherCommands();
    void replyTextRunsFromStxThroughChecksum();
    void replyOnTheWire_data();
    void replyOnTheWire();
    void laterAttemptCanSucceed();
    void unreachableControllerFailsWithoutRetry_data();
    void unreachableControllerFailsWithoutRetry();

    void replyReader_data();
    void replyReader();
    void replyPastTheCapFails_data();
    void replyPastTheCapFails();
    void stopEndsTheExchange_data();
    void stopEndsTheExchange();
    void nameLookupGivesUp_data();
    void nameLookupGivesUp();
};

namespace {

// fromHex skips characters that are not hex digits, so the expected frames may be written with
// spaces for readability.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Waits cut short so a silent or split reply does not hold the suite up.
ExchangeTiming quick(qint16 attempts = 3)
{
    // Starts from the defaults and shortens every wait except connectTimeoutMs, which keeps its
    // default.
    ExchangeTiming t;
    t.replyDelayMs = 0;
    t.attempts = attempts;
    t.dataWaitMs = 400;
    t.replyLimitMs = 600;
    t.scanPauseMs = 0;
    return t;
}

// A well-formed reply frame, used where only a valid checksum and ETX matter.
const QByteArray kGood = linktest::replyFrame("0000"
                                              "0");

} // namespace

// Lets ExchangeTiming serve as a column type in the data-driven stop test.
Q_DECLARE_METATYPE(vask::ExchangeTiming)

void TestFrame::commandFrame_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("poll acknowledging nothing") << QByteArray("M0") << QByteArray("999999") << 0
                                                << hex("0286828"
                                                       "04D30393939393939D10333");
    QTest::newRow("open the first slot")
        << QByteArray("ZS") << QByteArray("000O") << 0 << hex("028682805A53303030 4FDA0333");
    // Only the low four bits of the address are used, so 0x13 builds the same frame as address 3.
    QTest::newRow("no data, address masked to four bits")
        << QByteArray("00") << QByteArray() << 0x13 << hex("02868283 3030 AF 03 33");
}

void TestFrame::commandFrame()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, data);
    QFETCH(int, address);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex, so a mismatch shows which byte differs.
    QCOMPARE(frame::buildCommand(code, data, address).toHex(' '), expected.toHex(' '));
}

void TestFrame::replyScan_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("text");

    // replyText gives a frame's text from the STX through the checksum, without the ETX; each row
    // appends its own ETX.
    const QByteArray text = linktest::replyText("0000"
                                                "3");
    // badSum flips the lowest bit of the checksum byte, which must fail the check. bit7Clear
    // clears bit 7, which the check ignores.
    QByteArray badSum = text;
    badSum[badSum.size() - 1] = char(badSum.back() ^ 0x01);
    QByteArray bit7Clear = text;
    bit7Clear[bit7Clear.size() - 1] = char(bit7Clear.back() & 0x7F);

    QTest::newRow("plain") << text + '\x03' << true << text;
    QTest::newRow("garbage before the STX") << QByteArray("\xFFxyz\x7F", 5) + text + '\x03' << true << text;
    QTest::newRow("bytes after the ETX") << text + '\x03' + "junk\x02\x03" << true << text;
    // When two STX bytes appear, the scan starts the frame at the later one.
    QTest::newRow("two STX: the second starts the frame") << QByteArray("\x02"
                                                                        "ab") +
                                                                 text + '\x03'
                                                          << true << text;
    QTest::newRow("checksum bit 7 is not checked") << bit7Clear + '\x03' << true << bit7Clear;
    QTest::newRow("bad checksum") << badSum + '\x03' << false << badSum;
    // With no STX, the check runs over the bytes before the ETX: "\xD5" passes and "ab" fails.
    // Either way those bytes come back as the text.
    QTest::newRow("no STX, the check holds") << QByteArray("\xD5\x03", 2) << true << QByteArray("\xD5", 1);
    QTest::newRow("no STX, the check fails") << QByteArray("ab\x03", 3) << false << QByteArray("ab");
    // Without an ETX the scan fails, yet the text found so far is still returned.
    QTest::newRow("no ETX") << text << false << text;
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    // An ETX alone fails and leaves the text empty.
    QTest::newRow("ETX alone") << QByteArray("\x03", 1) << false << QByteArray();
}

void TestFrame::replyScan()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, valid);
    QFETCH(QByteArray, text);
    QByteArray got;
    // got is filled even when the scan fails, and the bad-checksum and no-ETX rows rely on that.
    QCOMPARE(frame::scanReply(raw, &got), valid);
    QCOMPARE(got.toHex(' '), text.toHex(' '));
}

void TestFrame::defaultTimingIsTheProtocols()
{
    // A default-constructed timing must carry these values; quick() changes every one of them
    // except connectTimeoutMs.
    const ExchangeTiming t;
    QCOMPARE(t.replyDelayMs, 500);
    QCOMPARE(t.attempts, qint16(3));
    QCOMPARE(t.connectTimeoutMs, 3000);
    QCOMPARE(t.dataWaitMs, 1000);
    QCOMPARE(t.replyLimitMs, 5000);
    QCOMPARE(t.scanPauseMs, 10);
}

void TestFrame::pollIsSentOnceAsExactBytes()
{
    PollPeer peer;
    QVERIFY(peer.isListening());
    // A reply whose checksum is one bit off fails every attempt, so any retry would show as
    // another connection.
    QByteArray bad = linktest::replyText("0000"
                                         "0");
    bad[bad.size() - 1] = char(bad.back() ^ 0x01);
    peer.setFallback(Step::reply(bad + '\x03'));
    // Five attempts are allowed, yet the poll connects once and sends one frame.
    const ExchangeResult r = exchangeFrame(quick(5), "M0", "999999", peer.host(), peer.port());
    QVERIFY(!r.ok);
    // Polls so that a connection still being counted by the peer is not missed.
    QTRY_COMPARE(peer.connections(), 1);
    QCOMPARE(peer.frames().size(), 1);
    QCOMPARE(peer.frames().at(0).toHex(' '), hex("02 86 82 80 4D 30 39 39 39 39 39 39 D1 03 33").toHex(' '));
}

void TestFrame::attemptsOfOtherCommands_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("connections");
    QTest::newRow("default three") << 3 << 3;
    QTest::newRow("one") << 1 << 1;
    // Zero or negative attempts send nothing, not even a connection.
    QTest::newRow("zero: nothing is sent") << 0 << 0;
    QTest::newRow("negative: nothing is sent") << -1 << 0;
}

void TestFrame::attemptsOfOtherCommands()
{
    QFETCH(int, attempts);
    QFETCH(int, connections);
    PollPeer peer;
    QByteArray bad = linktest::replyText("0000"
                                         "1");
    bad[bad.size() - 1] = char(bad.back() ^ 0x01);
    peer.setFallback(Step::reply(bad + '\x03'));
    // The failing reply makes every allowed attempt run, so connections equals attempts.
    const ExchangeResult r =
        exchangeFrame(quick(qint16(attempts)), "00", "20261213081542", peer.host(), peer.port());
    QVERIFY(!r.ok);
    QTRY_COMPARE(peer.connections(), connections);
    // Each attempt sends the same frame that buildCommand gives with its default address.
    for (const QByteArray &f : peer.frames())
        QCOMPARE(f, frame::buildCommand("00", "20261213081542"));
}

void TestFrame::replyTextRunsFromStxThroughChecksum()
{
    PollPeer peer;
    // Every character is one byte, those above 127 included.
    const QByteArray body = QByteArray("\x86\xFF"
                                       "ab"
                                       "1",
                                       5);
    // The noise before the frame and the tail after it are dropped from r.reply.
    peer.setFallback(Step::reply("noise" + linktest::replyFrame(body) + "tail"));
    const ExchangeResult r = exchangeFrame(quick(), "ZS", "000O", peer.host(), peer.port());
    QVERIFY(r.ok);
    QCOMPARE(r.reply.toHex(' '), linktest::replyText(body).toHex(' '));
    // at() counts from 1: at(1) is the STX, at(6) is the body's '1', and an index past the end
    // gives '\0'.
    QCOMPARE(r.at(1), '\x02');
    QCOMPARE(r.at(6), '1');
    QCOMPARE(r.at(99), '\0');
}

void TestFrame::replyOnTheWire_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("ok");
    QTest::newRow("one burst") << int(Step::Reply) << true;
    QTest::newRow("two parts with a pause") << int(Step::Split) << false;
    QTest::newRow("silent") << int(Step::Silent) << false;
    QTest::newRow("closed without a reply") << int(Step::Close) << false;
}

void TestFrame::replyOnTheWire()
{
    QFETCH(int, step);
    QFETCH(bool, ok);
    PollPeer peer;
    // A poll reply holding one record. Only how it is delivered matters here, not what it holds.
    const QByteArray reply =
        linktest::pollFrame({linktest::record("20261213081542", "000123", "00", "53")}, 7);
    // The kind comes from the row. Split is rebuilt as the first 10 bytes, a 200 ms pause, then
    // the rest.
    Step s{Step::Kind(step), reply, {}, 0};
    if (s.kind == Step::Split)
        s = Step::split(reply.left(10), reply.mid(10), 200);
    peer.push(s);
    const ExchangeResult r = exchangeFrame(quick(), "M0", "999999", peer.host(), peer.port());
    // Only the single burst succeeds. A split reply fails like silence or a closed connection.
    QCOMPARE(r.ok, ok);
    QCOMPARE(peer.connections(), 1); // the poll makes one attempt whatever happens
}

void TestFrame::laterAttemptCanSucceed()
{
    PollPeer peer;
    // Steps play one per connection in push order: silence, then a split reply, both failing, then
    // a good reply on the third and last allowed attempt.
    peer.push(Step::silent());
    peer.push(Step::split(kGood.left(3), kGood.mid(3), 200));
    peer.push(Step::reply(kGood));
    const ExchangeResult r = exchangeFrame(quick(3), "0B", "", peer.host(), peer.port());
    QVERIFY(r.ok);
    QCOMPARE(peer.connections(), 3);
}

void TestFrame::unreachableControllerFailsWithoutRetry_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // closedPort gives a port with no listener, so the connection is refused.
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << int(linktest::closedPort());
    QTest::newRow("empty address") << QString() << 4001;
    QTest::newRow("port 0") << QStringLiteral("127.0.0.1") << 0;
    // Names under .invalid never resolve.
    QTest::newRow("name that does not resolve") << QStringLiteral("rack.invalid") << 4001;
}

void TestFrame::unreachableControllerFailsWithoutRetry()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    const ExchangeResult r = exchangeFrame(quick(3), "00", "", host, quint16(port));
    // Each case fails before any reply byte arrives, so none is kept.
    QVERIFY(!r.ok);
    QVERIFY(r.reply.isEmpty());
}

void TestFrame::replyReader_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("overflowed");

    const QByteArray frame = kGood;
    // kCap is the most bytes a ReplyReader keeps.
    const qsizetype cap = frame::ReplyReader::kCap;
    QTest::newRow("one frame") << QList<QByteArray>{frame} << frame << true << false;
    QTest::newRow("stops at the first ETX")
        << QList<QByteArray>{frame + "junk\x02\x03"} << frame << true << false;
    // An empty chunk in the middle changes nothing.
    QTest::newRow("frame in pieces") << QList<QByteArray>{frame.left(2), QByteArray(), frame.mid(2)} << frame
                                     << true << false;
    QTest::newRow("no ETX yet") << QList<QByteArray>{frame.chopped(1)} << frame.chopped(1) << false << false;
    // cap − 1 bytes plus the ETX fill exactly cap bytes, and the frame is complete.
    QTest::newRow("ETX as the last byte the cap allows")
        << QList<QByteArray>{QByteArray(cap - 1, 'x'), "\x03"} << QByteArray(cap - 1, 'x') + '\x03' << true
        << false;
    // Here byte number cap is 'y', so the cap is reached with no ETX. The ETX after it is dropped
    // and the reader reports an overflow.
    QTest::newRow("cap reached without an ETX") << QList<QByteArray>{QByteArray(cap - 1, 'x'), "y\x03"}
                                                << QByteArray(cap - 1, 'x') + 'y' << false << true;
    // Of 200,000 bytes only the first cap are kept, and the frame fed after them is ignored.
    QTest::newRow("a flood keeps the cap")
        << QList<QByteArray>{QByteArray(200000, 'x'), frame} << QByteArray(cap, 'x') << false << true;
}

void TestFrame::replyReader()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, kept);
    QFETCH(bool, complete);
    QFETCH(bool, overflowed);
    frame::ReplyReader reader;
    bool wantsMore = true;
    for (const QByteArray &c : chunks)
        wantsMore = reader.feed(c.constData(), c.size());
    QCOMPARE(reader.raw().toHex(' '), kept.toHex(' '));
    QCOMPARE(reader.complete(), complete);
    QCOMPARE(reader.overflowed(), overflowed);
    QCOMPARE(wantsMore, !complete && !overflowed);
}

void TestFrame::replyPastTheCapFails_data()
{
    QTest::addColumn<int>("junk");
    QTest::addColumn<bool>("ok");
    // Bytes before the STX are ignored, as long as the whole reply stays within the cap.
    QTest::newRow("within the cap") << int(frame::ReplyReader::kCap - kGood.size()) << true;
    // One more junk byte pushes the ETX past the cap.
    QTest::newRow("one byte past the cap") << int(frame::ReplyReader::kCap - kGood.size() + 1) << false;
    QTest::newRow("200,000 bytes before the ETX") << 200000 << false;
}

void TestFrame::replyPastTheCapFails()
{
    QFETCH(int, junk);
    QFETCH(bool, ok);
    PollPeer peer;
    peer.setFallback(Step::reply(QByteArray(junk, 'x') + kGood));
    // Two attempts are allowed. A reply past the cap fails each one, so the peer sees two
    // connections.
    const ExchangeResult r = exchangeFrame(quick(2), "0B", "", peer.host(), peer.port());
    QCOMPARE(r.ok, ok);
    QCOMPARE(peer.connections(), ok ? 1 : 2); // a reply past the cap fails its attempt
}

void TestFrame::stopEndsTheExchange_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<int>("step");
    QTest::addColumn<ExchangeTiming>("timing");

    // Each wait is a minute long; a stop must end it long before.
    ExchangeTiming delay = quick(1);
    // The reply delay stage alone lasts a minute.
    delay.replyDelayMs = 60000;
    ExchangeTiming silent = quick(1);
    // The peer stays silent, and both the data wait and the reply limit last a minute.
    silent.dataWaitMs = 60000;
    silent.replyLimitMs = 60000;
    ExchangeTiming scan = quick(1);
    scan.scanPauseMs = 60; // some 60 s for a reply of a thousand characters
    ExchangeTiming trickle = quick(1);
    trickle.dataWaitMs = 50;
    trickle.replyLimitMs = 60000;
    QTest::newRow("reply delay") << QStringLiteral("delay") << int(Step::Reply) << delay;
    QTest::newRow("waiting for the first byte") << QStringLiteral("silent") << int(Step::Silent) << silent;
    QTest::newRow("scan pause") << QStringLiteral("scan") << int(Step::Reply) << scan;
    QTest::newRow("waiting past the limit for a silent peer")
        << QStringLiteral("limit") << int(Step::Silent) << trickle;
}

void TestFrame::stopEndsTheExchange()
{
    QFETCH(QString, stage);
    QFETCH(int, step);
    QFETCH(ExchangeTiming, timing);
    PollPeer peer;
    // The same long reply serves every row; the Silent rows never send it.
    const QByteArray longReply = linktest::replyFrame(QByteArray(1000, 'a'));
    peer.setFallback(Step{Step::Kind(step), longReply, {}, 0});
    std::stop_source stop;
    // exchangeFrame runs on another thread with the stop token, so the test can request a stop in
    // the middle of a wait.
    auto done = std::async(std::launch::async, [&] {
        return exchangeFrame(timing, "0B", "", peer.host(), peer.port(), 0, stop.get_token());
    });
    // Waiting until the frame reaches the peer puts the exchange past its send before the stage's
    // wait begins.
    QTRY_COMPARE(peer.frames().size(), 1);
    QTest::qWait(200); // into the wait of this stage
    QElapsedTimer sinceStop;
    sinceStop.start();
    // Timing starts at the request, so the bound below measures only how fast the stop takes
    // effect.
    stop.request_stop();
    // Generous: the unstopped wait is a minute.
    QVERIFY2(done.wait_for(std::chrono::seconds(10)) == std::future_status::ready, qPrintable(stage));
    // A stopped exchange reports failure.
    QVERIFY(!done.get().ok);
    QVERIFY2(sinceStop.elapsed() < 10000, qPrintable(QString::number(sinceStop.elapsed())));
}

void TestFrame::nameLookupGivesUp_data()
{
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("at the deadline") << 300 << false;
    QTest::newRow("on a stop request") << 60000 << true;
}

void TestFrame::nameLookupGivesUp()
{
    QFETCH(int, deadlineMs);
    QFETCH(bool, stopped);
    // A name server that answers only after half a minute, and then with a usable address.
    auto release = std::make_shared<std::atomic_bool>(false);
    // The lookup ignores the name and returns only once it is released or after 30 s. The flag is
    // shared so it stays alive for every copy of the lookup.
    const HostLookup slow = [release](const std::string &, quint16 port, HostAddress *out) {
        const auto until = SteadyClock::now() + std::chrono::seconds(30);
        while (!release->load() && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return systemLookup("127.0.0.1", port, out);
    };
    std::stop_source stop;
    // resolveHost gets both a deadline and a stop token; either must end the wait long before the
    // 30 s lookup does.
    auto done = std::async(std::launch::async, [&] {
        HostAddress a;
        return resolveHost(QStringLiteral("rack.example"), 4001,
                           SteadyClock::now() + std::chrono::milliseconds(deadlineMs), stop.get_token(), &a,
                           slow);
    });
    // The stop row waits 100 ms so the lookup is already under way when the stop arrives.
    if (stopped) {
        QTest::qWait(100);
        stop.request_stop();
    }
    const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The release comes before the checks, so the lookup ends even when a check fails.
    release->store(true);
    QVERIFY(finished);
    QVERIFY(!done.get()); // given up: the poll or attempt fails
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
