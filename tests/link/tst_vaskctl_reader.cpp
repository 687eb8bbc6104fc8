/*
 * Runs the vaskctl binary's reader operations as a separate process against one simulated rack and
 * checks the fingerprint reader's state afterwards. Each test builds a fresh Reader fixture, which
 * starts the simulator and registers its rack in the test database. It then seeds TUser rows and
 * runs vaskctl with that rack's address, reader port and terminal 1. The results are read back
 * from the simulator's dump: templates keyed by reader number and the bypass list. Success must
 * exit with code 0, a reader or data failure with 1 and leave the reader empty, and bad arguments
 * with 2.
 */
#include "link/reader.h"
#include "pollpeer.h"
#include "vaskctlrun.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;
using linktest::runVaskctl;

// vaskctl reader against the simulator's fingerprint reader: what the reader holds
// afterwards, the exit code and the reason of a failure.
class TestVaskctlReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installSendsTheTemplatesOfTUser_data();
    void installSendsTheTemplatesOfTUser();
    void operations_data();
    void operations();
    void failures_data();
    void failures();
    void misuse_data();
    void misuse();
};

namespace {

// The block a template leaves in the reader: padded with 0xFF to 384 bytes.
QString stored(const QString &hex)
{
    // On bad hex the function returns the error text instead of a block, so the expected value
    // visibly differs from anything the simulator reports.
    QByteArray bytes;
    QString error;
    if (!reader::templateFromHex(hex, &bytes, &error))
        return error;
    // The last byte of the block is dropped before upper-case hex encoding; this is the form the
    // tests compare with the simulator's dump.
    return QString::fromLatin1(reader::templateBlock(bytes).chopped(1).toHex().toUpper());
}

struct Reader
{
    // Starts with one rack under simulator seed 21; every test checks ok before using the fixture.
    Reader()
    {
        sim.addRack();
        // Short-circuits, so the simulator is neither started nor registered when the environment
        // is invalid.
        ok = env.isValid() && sim.start().ok && test::registerSimRacks(env.db(), sim);
    }
    bool addStaff(const QString &card, const QString &t1, const QString &t2)
    {
        // StaffId and StaffName are derived from the card, so each card given here yields a
        // distinct row.
        return sql::insertRow(env.db(), u"TUser"_s,
                              {{u"StaffId"_s, u"S"_s + card},
                               {u"StaffName"_s, u"Staff "_s + card},
                               {u"CardId"_s, card},
                               {u"Template1"_s, t1},
                               {u"Template2"_s, t2}});
    }
    // Port 0 means the rack's own reader port; the failure test passes a closed port instead to
    // make the reader unreachable.
    QStringList endpoint(int port = 0) const
    {
        return {u"--host"_s,     sim.endpoint(0).address.toString(),
                u"--port"_s,     QString::number(port ? port : sim.endpoint(0).readerPort),
                u"--terminal"_s, u"1"_s};
    }
    linktest::CtlRun run(const QString &op, const QStringList &options) const
    {
        // The data directory points vaskctl at this fixture's database and System.ini.
        return runVaskctl(QStringList{u"--data-dir"_s, env.dataDir().root(), u"reader"_s, op} + options);
    }
    // Keys are reader numbers, the card without leading zeros (card 000123 appears as 123).
    QJsonObject templates() const { return sim.dump(0).value(u"templates"_s).toObject(); }
    QJsonArray bypass() const { return sim.dump(0).value(u"bypass"_s).toArray(); }

    test::TestEnv env;
    racksim::RackSim sim{21};
    bool ok = false;
};

} // namespace

void TestVaskctlReader::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestVaskctlReader::installSendsTheTemplatesOfTUser_data()
{
    QTest::addColumn<QString>("template1");
    QTest::addColumn<QString>("template2");
    QTest::addColumn<QStringList>("inReader");
    // The lower-case "ddee" must arrive stored the same as "DDEE", so the case of the hex digits
    // does not matter; the first template must come first in the reader.
    QTest::newRow("both, the first first")
        << u"0A1B2C"_s << u"ddee"_s << QStringList{stored(u"0A1B2C"_s), stored(u"DDEE"_s)};
    // A template of blanks counts as absent, so only the second one is expected.
    QTest::newRow("only the second") << u"  "_s << u"DDEE"_s << QStringList{stored(u"DDEE"_s)};
}

void TestVaskctlReader::installSendsTheTemplatesOfTUser()
{
    QFETCH(QString, template1);
    QFETCH(QString, template2);
    QFETCH(QStringList, inReader);
    Reader r;
    QVERIFY(r.ok);
    QVERIFY(r.addStaff(u"000123"_s, template1, template2));
    const linktest::CtlRun run = r.run(u"install"_s, r.endpoint() + QStringList{u"--user"_s, u"000123"_s});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The card is stored as 000123 but the reader knows it as 123.
    QCOMPARE(r.templates().value(u"123"_s).toArray(), QJsonArray::fromStringList(inReader));
    // One reader packet per expected template, so a blank template sends nothing.
    QCOMPARE(r.sim.counters(0).readerPackets, qint64(inReader.size()));
}

void TestVaskctlReader::operations_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QStringList>("usersLeft");
    QTest::addColumn<QList<int>>("bypassed");
    // Deleting 123 must leave 456 untouched, and bypass must add 456 (given as 000456) without
    // removing any template.
    QTest::newRow("delete") << u"delete"_s << QStringList{u"--user"_s, u"123"_s} << QStringList{u"456"_s}
                            << QList<int>{};
    QTest::newRow("bypass") << u"bypass"_s << QStringList{u"--user"_s, u"000456"_s}
                            << QStringList{u"123"_s, u"456"_s} << QList<int>{456};
    // clear takes no user and empties both the templates and the bypass list.
    QTest::newRow("clear") << u"clear"_s << QStringList{} << QStringList{} << QList<int>{};
}

void TestVaskctlReader::operations()
{
    QFETCH(QString, op);
    QFETCH(QStringList, user);
    QFETCH(QStringList, usersLeft);
    QFETCH(QList<int>, bypassed);
    Reader r;
    QVERIFY(r.ok);
    // Both cards are installed first with one template each, so every operation starts from two
    // users in the reader.
    for (const QString &card : {u"000123"_s, u"000456"_s}) {
        QVERIFY(r.addStaff(card, u"0102"_s, QString()));
        QCOMPARE(r.run(u"install"_s, r.endpoint() + QStringList{u"--user"_s, card}).exitCode, 0);
    }
    const linktest::CtlRun run = r.run(op, r.endpoint() + user);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // QJsonObject keys come back sorted, which matches the order of usersLeft.
    QCOMPARE(r.templates().keys(), usersLeft);
    QList<int> inReader;
    for (const QJsonValue v : r.bypass())
        inReader << v.toInt();
    QCOMPARE(inReader, bypassed);
}

void TestVaskctlReader::failures_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("card");
    // Stored as int because the enum is not a registered QTest column type; it is cast back in
    // failures().
    QTest::addColumn<int>("fault"); // a ReaderFaultKind
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("reason");
    const int none = int(racksim::ReaderFaultKind::None);
    QTest::newRow("reader refuses") << u"delete"_s << u"000123"_s << int(racksim::ReaderFaultKind::Fail)
                                    << false << u"refused"_s;
    QTest::newRow("bad reply checksum")
        << u"bypass"_s << u"000123"_s << int(racksim::ReaderFaultKind::BadSum) << false << u"checksum"_s;
    QTest::newRow("reader not reached") << u"delete"_s << u"000123"_s << none << true << u"not reached"_s;
    QTest::newRow("card not in TUser")
        << u"install"_s << u"000999"_s << none << false << u"not in the staff register"_s;
    QTest::newRow("card without templates")
        << u"install"_s << u"000777"_s << none << false << u"no fingerprint template"_s;
    QTest::newRow("template not hexadecimal")
        << u"install"_s << u"000666"_s << none << false << u"no hexadecimal digit"_s;
    // 65659 modulo 65536 is 123: the reader would take the one card for the other.
    const QString clash = u"card 065659 refused: the readers know card 000123 by the same number 123"_s;
    // All three operations must refuse the clashing card with the same message.
    for (const QString &op : {u"install"_s, u"delete"_s, u"bypass"_s})
        QTest::addRow("%s a card sharing a reader number", qPrintable(op))
            << op << u"065659"_s << none << false << clash;
}

void TestVaskctlReader::failures()
{
    QFETCH(QString, op);
    QFETCH(QString, card);
    QFETCH(int, fault);
    QFETCH(bool, closedPort);
    QFETCH(QString, reason);
    Reader r;
    QVERIFY(r.ok);
    // 000123 has a valid template, 000777 has none and 000666 has non-hex digits; each failure row
    // picks one of them or a card absent from TUser.
    QVERIFY(r.addStaff(u"000123"_s, u"0102"_s, QString()));
    QVERIFY(r.addStaff(u"000777"_s, QString(), QString()));
    QVERIFY(r.addStaff(u"000666"_s, u"01zz"_s, QString()));
    if (card == u"065659"_s) {
        QVERIFY(r.addStaff(card, u"0304"_s, QString()));
        QSqlQuery q(r.env.db());
        // The clash rows run with every TUser row marked enabled, 000123 included.
        QVERIFY(q.exec(u"UPDATE TUser SET Enabled = 1"_s));
    }
    // Most rows use None, which leaves the reader answering normally.
    QVERIFY(r.sim.setReaderFault(0, {racksim::ReaderFaultKind(fault)}).ok);
    const linktest::CtlRun run =
        r.run(op, r.endpoint(closedPort ? linktest::closedPort() : 0) + QStringList{u"--user"_s, card});
    // Exit code 1 marks a failed operation, as distinct from the 2 of misuse.
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    // No row installs anything before the failing run, so the reader must stay empty whichever
    // operation failed.
    QVERIFY(r.templates().isEmpty());
    if (card == u"065659"_s)
        QVERIFY(r.bypass().isEmpty());
}

void TestVaskctlReader::misuse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // A valid host, port and terminal; the rows below remove or spoil one piece at a time.
    const QStringList at{u"--host"_s, u"127.0.0.11"_s, u"--port"_s, u"4100"_s, u"--terminal"_s, u"1"_s};
    const QStringList user{u"--user"_s, u"123"_s};
    QTest::newRow("no operation") << at + user << u"name the operation"_s;
    QTest::newRow("unknown operation") << QStringList{u"enrol"_s} + at + user << u"name the operation"_s;
    // mid(2) drops the --host pair and keeps the port and terminal.
    QTest::newRow("no host") << QStringList{u"delete"_s} + at.mid(2) + user << u"--host"_s;
    QTest::newRow("port out of range")
        << QStringList{u"delete"_s, u"--host"_s, u"h"_s, u"--port"_s, u"65536"_s, u"--terminal"_s, u"1"_s} +
               user
        << u"--port"_s;
    QTest::newRow("terminal above a byte")
        << QStringList{u"delete"_s} + at.mid(0, 5) + QStringList{u"256"_s} + user << u"--terminal"_s;
    QTest::newRow("delete without user") << QStringList{u"delete"_s} + at << u"needs --user"_s;
    QTest::newRow("clear with user") << QStringList{u"clear"_s} + at + user << u"takes no --user"_s;
    QTest::newRow("user not a number")
        << QStringList{u"bypass"_s} + at + QStringList{u"--user"_s, u"12A"_s} << u"--user"_s;
    QTest::newRow("unknown option") << QStringList{u"delete"_s} + at + user + QStringList{u"--fast"_s}
                                    << u"unknown option"_s;
    QTest::newRow("missing value") << QStringList{u"delete"_s} + at + QStringList{u"--user"_s}
                                   << u"missing value"_s;
}

void TestVaskctlReader::misuse()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The empty temporary directory holds no database, so exit code 2 shows that the arguments
    // were rejected on their own.
    QTemporaryDir dir;
    const linktest::CtlRun run = runVaskctl(QStringList{u"--data-dir"_s, dir.path(), u"reader"_s} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(TestVaskctlReader)
#include "tst_vaskctl_reader.moc"
