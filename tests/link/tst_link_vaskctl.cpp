#include "core/tables.h"
#include "link/frame.h"
#include "pollpeer.h"
#include "racksim.h"
#include "refusetrigger.h"
#include "programrun.h"
#include "simracks.h"
#include "testenv.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::PollPeer;
using linktest::Step;

// vaskctl exchange and vaskctl monitor, run as a user runs them.
class TestLinkVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exchangePrintsTheReplyText();
    void exchangeFailure();
    void exchangeGivesUpOnAnEndlessReply();
    void exchangeMisuse_data();
    void exchangeMisuse();
    void monitorPrintsEveryGridRow();
    void monitorSaysWhenTheJournalRefusesRows();
    void monitorStopsCleanlyOnSignal();

private:
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

namespace {

int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    const test::ProgramRun r = test::runProgram(QStringLiteral(VASKCTL_PATH), args);
    if (out)
        *out = r.out;
    if (err)
        *err = r.err;
    return r.exitCode;
}

// The racks of the simulator in TCtrl, a rack without an address, a staff member, and
// link settings without a reply delay.
void prepare(test::TestEnv &env, const racksim::RackSim &sim)
{
    test::registerSimRacks(env.db(), sim);
    sql::insertRow(env.db(), u"TCtrl"_s,
                   {{u"CtrlName"_s, u"R9"_s},
                    {u"CtrlDesc"_s, u"unwired"_s},
                    {u"CtrlType"_s, 0},
                    {u"CtrlIp"_s, u""_s},
                    {u"CtrlPort"_s, 0}});
    sql::insertRow(
        env.db(), u"TUser"_s,
        {{u"StaffId"_s, u"S0001"_s}, {u"StaffName"_s, u"Alice Doe"_s}, {u"CardId"_s, u"000123"_s}});
    QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(u"System/SysPollVal"_s, 0);
    ini.sync();
}

QList<QStringList> gridLines(const QByteArray &out)
{
    QList<QStringList> lines;
    for (const QByteArray &l : out.split('\n'))
        if (!l.isEmpty())
            lines << QString::fromUtf8(l).split(u'\t');
    return lines;
}

} // namespace

void TestLinkVaskctl::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestLinkVaskctl::exchangePrintsTheReplyText()
{
    QTemporaryDir dir;
    PollPeer peer;
    peer.setFallback(Step::reply("xx" + linktest::replyFrame("0000"
                                                             "1")));
    QByteArray out;
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"ZS"_s, u"--data"_s, u"000O"_s,
                  u"--reply-delay"_s, u"0"_s},
                 &out),
             0);
    QCOMPARE(out, linktest::replyText("0000"
                                      "1")
                          .toHex(' ')
                          .toUpper() +
                      '\n');
    QCOMPARE(peer.frames(), QList<QByteArray>{frame::buildCommand("ZS", "000O")});
}

void TestLinkVaskctl::exchangeFailure()
{
    QTemporaryDir dir;
    QByteArray out;
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, u"127.0.0.1"_s, u"--port"_s,
                  QString::number(linktest::closedPort()), u"--code"_s, u"00"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));

    PollPeer peer;
    QByteArray bad = linktest::replyText("0000"
                                         "1");
    bad[bad.size() - 1] = char(bad.back() ^ 0x01);
    peer.setFallback(Step::reply(bad + '\x03'));
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"0B"_s, u"--attempts"_s, u"2"_s,
                  u"--reply-delay"_s, u"0"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));
    QCOMPARE(peer.connections(), 2);
}

void TestLinkVaskctl::exchangeGivesUpOnAnEndlessReply()
{
    // A controller that streams 200,000 bytes before its ETX: each attempt stops at the
    // reply cap instead of keeping (and pausing over) every byte.
    QTemporaryDir dir;
    PollPeer peer;
    peer.setFallback(Step::reply(QByteArray(200000, 'x') + linktest::replyFrame("0000"
                                                                                "1")));
    const int attempts = 2;
    // attempts x (connect time-out + reply delay + read limit + cap x scan pause), with room.
    const qint64 boundMs = attempts * (3000 + 0 + 5000 + frame::ReplyReader::kCap * 10) + 10000;
    QElapsedTimer took;
    took.start();
    QByteArray out;
    QCOMPARE(run({u"--data-dir"_s, dir.path(), u"exchange"_s, u"--host"_s, peer.host(), u"--port"_s,
                  QString::number(peer.port()), u"--code"_s, u"0B"_s, u"--attempts"_s,
                  QString::number(attempts), u"--reply-delay"_s, u"0"_s},
                 &out),
             1);
    QCOMPARE(out, QByteArray("failed\n"));
    QVERIFY2(took.elapsed() < boundMs, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(peer.connections(), attempts);
}

void TestLinkVaskctl::exchangeMisuse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no host") << QStringList{u"--port"_s, u"4001"_s, u"--code"_s, u"00"_s};
    QTest::newRow("port out of range")
        << QStringList{u"--host"_s, u"h"_s, u"--port"_s, u"70000"_s, u"--code"_s, u"00"_s};
    QTest::newRow("code of three") << QStringList{u"--host"_s, u"h"_s,      u"--port"_s,
                                                  u"1"_s,      u"--code"_s, u"M00"_s};
    QTest::newRow("negative delay") << QStringList{u"--host"_s, u"h"_s,  u"--port"_s,        u"1"_s,
                                                   u"--code"_s, u"00"_s, u"--reply-delay"_s, u"-5"_s};
    QTest::newRow("unknown option") << QStringList{u"--host"_s, u"h"_s,  u"--port"_s, u"1"_s,
                                                   u"--code"_s, u"00"_s, u"--fast"_s};
    QTest::newRow("missing value") << QStringList{u"--host"_s};
}

void TestLinkVaskctl::exchangeMisuse()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QCOMPARE(run(QStringList{u"--data-dir"_s, dir.path(), u"exchange"_s} + args), 2);
}

void TestLinkVaskctl::monitorPrintsEveryGridRow()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(5);
    sim.addRack();
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 15, 42));
    QVERIFY(sim.inject(0, when, u"000123"_s, 0, 0x4B).ok);
    QVERIFY(sim.inject(0, when.addSecs(1), u"FFFFFF"_s, 0x13, 0x51).ok);

    QByteArray out, err;
    QCOMPARE(run({u"--data-dir"_s, env.dataDir().root(), u"monitor"_s, u"--seconds"_s, u"3"_s}, &out, &err),
             0);
    const QList<QStringList> lines = gridLines(out);
    QStringList codes;
    for (const QStringList &l : lines) {
        QCOMPARE(l.size(), 9);
        codes << l.at(6);
    }
    QCOMPARE(codes.count(u"S2"_s), 2); // the rack without an address is never polled
    QCOMPARE(codes.mid(codes.indexOf(u"4B"_s)).mid(0, 2), (QStringList{u"4B"_s, u"51"_s}));
    const QStringList duress = lines.at(codes.indexOf(u"4B"_s));
    QCOMPARE(duress.mid(0, 8), (QStringList{u"2026/12/13 08:15:42"_s, u"R1"_s, u"01"_s, u"S0001"_s,
                                            u"Alice Doe"_s, u"000123"_s, u"4B"_s, u"Duress Alarm"_s}));
    QCOMPARE(lines.at(codes.indexOf(u"51"_s)).at(2), u"20"_s);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode IN ('4B', '51')"_s), 2);
    QCOMPARE(sim.counters(0).recordsAcknowledged, 2);
}

void TestLinkVaskctl::monitorSaysWhenTheJournalRefusesRows()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    for (const QString &sql : linktest::refuseTransSql(pg(), u"NEW.TransCode = '73'"_s)) {
        QString error;
        QVERIFY2(env.exec(sql, &error), qPrintable(error));
    }
    racksim::RackSim sim(7);
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    QVERIFY(sim.inject(0, QDateTime(QDate(2026, 12, 13), QTime(8, 15, 42)), u"000123"_s, 2, 0x73).ok);
    const QStringList monitor{u"--data-dir"_s, env.dataDir().root(), u"monitor"_s, u"--seconds"_s, u"3"_s};

    // The missing weapon is shown; the rack keeps it, and stderr says why.
    QByteArray out, err;
    QCOMPARE(run(monitor, &out, &err), 0);
    QVERIFY2(out.contains("\t73\tWeapon Missing\t"), out.constData());
    QVERIFY2(err.contains("vaskctl monitor: the journal is not writable ("), err.constData());
    QCOMPARE(sim.counters(0).recordsAcknowledged, 0);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 0);

    QVERIFY(env.exec(linktest::dropRefuseTransSql(pg())));
    QCOMPARE(run(monitor, &out, &err), 0);
    QVERIFY2(!err.contains("not writable"), err.constData());
    QCOMPARE(sim.counters(0).recordsAcknowledged, 1);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '73'"_s), 1);
}

void TestLinkVaskctl::monitorStopsCleanlyOnSignal()
{
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    racksim::RackSim sim(6);
    sim.addRack();
    QVERIFY(sim.start().ok);
    prepare(env, sim);
    const QDateTime when(QDate(2026, 12, 13), QTime(8, 15, 42));
    for (int i = 0; i < 3; ++i)
        QVERIFY(sim.inject(0, when.addSecs(i), u"000123"_s, i, 0x53).ok);

    QProcess p;
    p.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, env.dataDir().root(), u"monitor"_s});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sim.counters(0).recordsAcknowledged >= 3, 30000);
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QList<QStringList> lines = gridLines(p.readAllStandardOutput());
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.first().at(6), u"S2"_s);
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransCode = '53'"_s), 3);
}

QTEST_GUILESS_MAIN(TestLinkVaskctl)
#include "tst_link_vaskctl.moc"
