/*
 * Runs vaskctl send as a separate process against two simulated racks registered in TCtrl. A test
 * builds Racks with its own seed, starts it and passes --entry, --target, --caption, --all-racks
 * and similar options. It then inspects each rack's dumped cards and time sets and its command
 * counter. Standard output must be empty on success and hold one failure line per entry that
 * failed on a rack. A failed or unsent entry or a missing database gives exit code 1; misuse gives
 * 2 and must reach no rack at all.
 */
#include "link/commands.h"
#include "pollpeer.h"
#include "sampleentries.h"
#include "vaskctlrun.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::runVaskctl;

// vaskctl send against simulated racks: what the racks hold afterwards, the failure
// lines and the exit code.
class TestVaskctlSend : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cardRecordLandsOnlyOnItsTarget();
    void targetBehindOneAddress_data();
    void targetBehindOneAddress();
    void allRacksSendsEveryEntryToEveryRack();
    void failingRackGivesItsLinesAndExit1_data();
    void failingRackGivesItsLinesAndExit1();
    void attemptsFromSettingsOrOption_data();
    void attemptsFromSettingsOrOption();
    void entryThatReachesNoRack_data();
    void entryThatReachesNoRack();
    void misuseSendsNothing_data();
    void misuseSendsNothing();
    void withoutDatabase();
};

namespace {

// The card in every test entry; the simulator's dump keys its cards by this string.
const QString kCard = u"000123"_s;

QString cardEntry() { return test::cardEntry(kCard); }

// Two racks at their own addresses, or both behind one address, registered in TCtrl.
struct Racks
{
    explicit Racks(quint32 seed, bool oneAddress = false) : sim(seed)
    {
        for (int i = 0; i < 2; ++i) {
            racksim::RackConfig c;
            if (oneAddress)
                c.address = QHostAddress(u"127.0.0.11"_s);
            sim.addRack(c);
        }
    }
    bool start()
    {
        // Registration follows a successful start, so TCtrl rows describe running racks.
        if (!env.isValid() || !sim.start().ok || !test::registerSimRacks(env.db(), sim))
            return false;
        // No reply delay and three attempts by default; attemptsFromSettingsOrOption rewrites the
        // attempts afterwards.
        linktest::setLinkSettings(env, 0, 3);
        return true;
    }
    QString address(int rack) const { return sim.endpoint(rack).address.toString(); }
    QString addressAndPort(int rack) const
    {
        // The "address:port" form of --target, which narrows a shared address to one rack.
        return u"%1:%2"_s.arg(address(rack)).arg(sim.endpoint(rack).controllerPort);
    }
    QJsonObject cards(int rack) const { return sim.dump(rack).value(u"cards"_s).toObject(); }
    // Counts the command frames the rack received, so it also shows frames that failed.
    int commands(int rack) const { return int(sim.counters(rack).commands); }
    linktest::CtlRun send(const QStringList &args) const
    {
        return runVaskctl(QStringList{u"--data-dir"_s, env.dataDir().root(), u"send"_s} + args);
    }

    test::TestEnv env;
    racksim::RackSim sim;
};

QStringList lines(const QByteArray &out)
{
    // Empty pieces, such as the one after a trailing newline, are removed, so the count equals the
    // number of printed lines.
    QStringList l = QString::fromUtf8(out).split(u'\n');
    l.removeAll(QString());
    return l;
}

} // namespace

void TestVaskctlSend::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestVaskctlSend::cardRecordLandsOnlyOnItsTarget()
{
    Racks r(11);
    QVERIFY(r.start());
    const linktest::CtlRun run =
        r.send({u"--entry"_s, cardEntry(), u"--target"_s, r.address(0), u"--caption"_s, u"Card"_s});
    QCOMPARE(run.exitCode, 0);
    // A successful run prints no failure lines.
    QCOMPARE(run.out, QByteArray());
    const QJsonObject card = r.cards(0).value(kCard).toObject();
    // These values come from the entry built by test::cardEntry.
    QCOMPARE(card.value(u"pin"_s).toString(), u"9264"_s);
    QCOMPARE(card.value(u"timeZone"_s).toInt(), 2);
    QCOMPARE(card.value(u"active"_s).toBool(), true);
    QCOMPARE(card.value(u"slots"_s).toArray(), (QJsonArray{0, 1, 19}));
    QVERIFY(r.cards(1).isEmpty());
    // The other rack must not even be contacted, not merely be left without the card.
    QCOMPARE(r.commands(1), 0);
}

void TestVaskctlSend::targetBehindOneAddress_data()
{
    QTest::addColumn<bool>("withPort");
    QTest::addColumn<QList<bool>>("reached");
    // Rack 1's port picks it alone out of the two racks behind the shared address.
    QTest::newRow("address and port: that rack only") << true << QList<bool>{false, true};
    QTest::newRow("address alone: every rack behind it") << false << QList<bool>{true, true};
}

void TestVaskctlSend::targetBehindOneAddress()
{
    QFETCH(bool, withPort);
    QFETCH(QList<bool>, reached);
    Racks r(12, true);
    QVERIFY(r.start());
    QCOMPARE(r.address(0), r.address(1));
    const QString target = withPort ? r.addressAndPort(1) : r.address(1);
    QCOMPARE(r.send({u"--entry"_s, cardEntry(), u"--target"_s, target}).exitCode, 0);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(r.cards(i).contains(kCard), reached.at(i));
}

void TestVaskctlSend::allRacksSendsEveryEntryToEveryRack()
{
    Racks r(13);
    QVERIFY(r.start());
    // Time set 3 with its six times; the dump is checked for its first one, 0800.
    commands::TimeSetValues ts{3, u"0800"_s, u"1200"_s, u"1300"_s, u"1700"_s, u"0000"_s, u"0000"_s};
    // The target of the first entry does not narrow an all-racks run.
    const linktest::CtlRun run = r.send({u"--entry"_s, cardEntry(), u"--target"_s, r.address(0),
                                         u"--all-racks"_s, u"--entry"_s, commands::timeSet(ts)});
    QCOMPARE(run.exitCode, 0);
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(r.cards(i).contains(kCard), qPrintable(u"rack %1"_s.arg(i)));
        QCOMPARE(r.sim.dump(i).value(u"timeSets"_s).toObject().value(u"3"_s).toArray().first().toString(),
                 u"0800"_s);
    }
}

void TestVaskctlSend::failingRackGivesItsLinesAndExit1_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("rack answers with a failure status") << false;
    QTest::newRow("rack cannot be reached") << true;
}

void TestVaskctlSend::failingRackGivesItsLinesAndExit1()
{
    QFETCH(bool, unreachable);
    Racks r(14);
    QVERIFY(r.start());
    if (unreachable) {
        QSqlQuery q(r.env.db());
        QVERIFY(q.prepare(u"UPDATE TCtrl SET CtrlPort = ? WHERE CtrlName = ?"_s));
        q.addBindValue(linktest::closedPort());
        // Only the second rack's row is pointed at a closed port, so the first rack still receives
        // both entries.
        q.addBindValue(u"R2"_s);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    } else {
        // Rack 1 answers status '0' to code A0, the code of the card entries here.
        QVERIFY(r.sim.setStatusOverride(1, '0', "A0").ok);
    }

    // Two copies of the same card entry, only the first with a caption, so the two failure lines
    // show both the caption form and the "Entry 2 (A0)" form.
    const linktest::CtlRun run = r.send({u"--all-racks"_s, u"--entry"_s, cardEntry(), u"--caption"_s,
                                         u"Card 000123"_s, u"--entry"_s, cardEntry()});
    QCOMPARE(run.exitCode, 1);
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), 2); // both entries failed on the second rack, none on the first
    // A rack that answered says what; one that did not gives the caption alone.
    const QString why = unreachable ? QString() : u" - refused by the rack (status 0)"_s;
    // A failure line begins with a non-blank prefix and ends with the caption, plus the reason
    // when the rack answered.
    QVERIFY2(QRegularExpression(u"^\\S.* - Card 000123"_s + QRegularExpression::escape(why) + u"$"_s)
                 .match(out.at(0))
                 .hasMatch(),
             qPrintable(out.at(0)));
    QVERIFY2(out.at(1).endsWith(u" - Entry 2 (A0)"_s + why), qPrintable(out.at(1)));
    // The first rack still got the card, so one failing rack does not stop the others.
    QVERIFY(r.cards(0).contains(kCard));
    QVERIFY(r.cards(1).isEmpty());
}

void TestVaskctlSend::attemptsFromSettingsOrOption_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<int>("frames");
    // The System.ini value of 4 set in the test becomes four frames; --attempts 2 overrides it.
    QTest::newRow("System.ini") << QStringList{} << 4;
    QTest::newRow("--attempts") << QStringList{u"--attempts"_s, u"2"_s} << 2;
}

void TestVaskctlSend::attemptsFromSettingsOrOption()
{
    QFETCH(QStringList, option);
    QFETCH(int, frames);
    Racks r(15);
    QVERIFY(r.start());
    linktest::setLinkSettings(r.env, 0, 4);
    // With every reply's checksum spoiled, each attempt fails, so the rack's command count equals
    // the attempt count.
    QVERIFY(r.sim.setFault(0, {racksim::FaultKind::BadSum}).ok);
    const linktest::CtlRun run =
        r.send(QStringList{u"--entry"_s, cardEntry(), u"--target"_s, r.address(0)} + option);
    QCOMPARE(run.exitCode, 1);
    // However many attempts are made, the one entry gives one failure line.
    QCOMPARE(lines(run.out).size(), 1);
    QCOMPARE(r.commands(0), frames);
}

void TestVaskctlSend::entryThatReachesNoRack_data()
{
    QTest::addColumn<QStringList>("targetOption");
    QTest::addColumn<QString>("note");
    QTest::newRow("no target, all-racks off") << QStringList{} << u"reaches no rack"_s;
    QTest::newRow("target of no rack") << QStringList{u"--target"_s, u"127.0.0.99"_s} << u"matches no rack"_s;
}

void TestVaskctlSend::entryThatReachesNoRack()
{
    QFETCH(QStringList, targetOption);
    QFETCH(QString, note);
    Racks r(16);
    QVERIFY(r.start());
    const linktest::CtlRun run = r.send(QStringList{u"--entry"_s, cardEntry()} + targetOption);
    QCOMPARE(run.exitCode, 1); // nothing was sent, and the failure lines say so
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), 1);
    // The entry gets a failure line, and stderr says why it went nowhere.
    QVERIFY2(out.at(0).endsWith(u" - Entry 1 (A0) - rack not served"_s), qPrintable(out.at(0)));
    QVERIFY2(run.err.contains(note.toUtf8()), run.err.constData());
    QCOMPARE(r.commands(0) + r.commands(1), 0);
}

void TestVaskctlSend::misuseSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // A good first entry for the first rack: the mistake after it must stop the run
    // before anything goes out.
    const QStringList good{u"--entry"_s, cardEntry(), u"--target"_s, u"127.0.0.11"_s};
    QTest::newRow("no entry") << QStringList{u"--all-racks"_s} << u"at least one --entry"_s;
    QTest::newRow("target before any entry")
        << QStringList{u"--target"_s, u"127.0.0.11"_s} + good << u"before any --entry"_s;
    // Each of the next three rows spoils the second entry: a non-hex digit, too few characters,
    // and a character outside one byte.
    QTest::newRow("bad hexadecimal code") << good + QStringList{u"--entry"_s, u"5G53000O"_s} << u"entry 2"_s;
    QTest::newRow("short entry") << good + QStringList{u"--entry"_s, u"5A5"_s} << u"entry 2"_s;
    QTest::newRow("data beyond one byte")
        << good + QStringList{u"--entry"_s, u"5A53\u20ac"_s} << u"entry 2"_s;
    // Port 0 in the "address:port" form of a target is rejected.
    QTest::newRow("port 0") << good + QStringList{u"--entry"_s, cardEntry(), u"--target"_s, u"127.0.0.11:0"_s}
                            << u"bad target"_s;
    QTest::newRow("two targets") << good + QStringList{u"--target"_s, u"127.0.0.12"_s} << u"two targets"_s;
    QTest::newRow("two captions") << good + QStringList{u"--caption"_s, u"a"_s, u"--caption"_s, u"b"_s}
                                  << u"two captions"_s;
    QTest::newRow("attempts 0") << good + QStringList{u"--attempts"_s, u"0"_s} << u"--attempts"_s;
    QTest::newRow("negative delay") << good + QStringList{u"--reply-delay"_s, u"-1"_s} << u"--reply-delay"_s;
    QTest::newRow("unknown option") << good + QStringList{u"--fast"_s} << u"unknown option"_s;
    QTest::newRow("missing value") << good + QStringList{u"--entry"_s} << u"missing value"_s;
}

void TestVaskctlSend::misuseSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Racks r(17);
    QVERIFY(r.start());
    // Ties the good entry's target to rack 0, so a zero command count there shows the good entry
    // was held back too.
    QCOMPARE(r.address(0), u"127.0.0.11"_s);
    const linktest::CtlRun run = r.send(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(r.commands(0), 0);
}

void TestVaskctlSend::withoutDatabase()
{
    // An empty directory holds no database, which vaskctl reports as a run failure (code 1) rather
    // than misuse.
    QTemporaryDir empty;
    const linktest::CtlRun run =
        runVaskctl({u"--data-dir"_s, empty.path(), u"send"_s, u"--all-racks"_s, u"--entry"_s, cardEntry()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot open the database"), run.err.constData());
}

QTEST_GUILESS_MAIN(TestVaskctlSend)
#include "tst_vaskctl_send.moc"
