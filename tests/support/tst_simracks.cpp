// The racks of a simulator in the register: in process, and through register-sim-racks
// from the endpoints rack-sim writes, which must give the same rows.
#include "programrun.h"
#include "racksim.h"
#include "simracks.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;

namespace {

// Reads every TCtrl row sorted by CtrlName and joins its eight selected columns with '|', so two
// databases can be compared as plain string lists; a failed query gives the one-entry list "query
// failed" instead of an empty list.
QStringList rows(test::TestEnv &env)
{
    QStringList out;
    QSqlQuery q(env.db());
    if (!q.exec(u"SELECT CtrlName, CtrlDesc, CtrlType, CtrlIp, CtrlPort, RdrIp, RdrPort, RdrAddr FROM TCtrl "
                u"ORDER BY CtrlName"_s))
        return {u"query failed"_s};
    while (q.next()) {
        QStringList cells;
        // Eight is the count of columns named in the SELECT above; a column added there needs this
        // bound raised too.
        for (int i = 0; i < 8; ++i)
            cells << q.value(i).toString();
        out << cells.join(u'|');
    }
    return out;
}

// Writes the report bytes to ready.json in the environment's data directory, then runs the
// register program on that file and directory; a failed or short write returns a default
// ProgramRun without starting the program.
test::ProgramRun registerFrom(const test::TestEnv &env, const QByteArray &ready)
{
    const QString path = env.dataDir().file(u"ready.json"_s);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(ready) != ready.size())
        return {};
    // Closed before the run so the whole report is on disk when the other process opens it.
    f.close();
    return test::runProgram(QStringLiteral(REGISTER_PATH),
                            {u"--data-dir"_s, env.dataDir().root(), u"--ready-file"_s, path});
}

} // namespace

class TestSimRacks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void simulatorRacksInProcessAndByProgram();
    void programRefusesWhatIsNoEndpointReport_data();
    void programRefusesWhatIsNoEndpointReport();

private:
    // One simulator serves every test in this class; initTestCase adds its two racks and starts it
    // before any test runs.
    racksim::RackSim m_sim{5};
};

void TestSimRacks::initTestCase()
{
    if (test::backendFromEnvironment() == test::Backend::Postgres && !test::postgresAvailable())
        QSKIP("PostgreSQL run asked for, but no server given");
    m_sim.addRack();
    m_sim.addRack(racksim::RackConfig{QHostAddress(u"127.0.0.11"_s)});
    QVERIFY(m_sim.start());
}

void TestSimRacks::simulatorRacksInProcessAndByProgram()
{
    test::TestEnv inProcess;
    QVERIFY2(inProcess.isValid(), qPrintable(inProcess.error()));
    QString error;
    QVERIFY2(test::registerSimRacks(inProcess.db(), m_sim, {{u"RACK-A"_s}, {0}, u"Rack %1"_s}, &error),
             qPrintable(error));
    const racksim::RackEndpoint a = m_sim.endpoint(0);
    const racksim::RackEndpoint b = m_sim.endpoint(1);
    // R2 comes first because rows are sorted by CtrlName and '2' sorts before 'A'; only the first
    // rack takes the given name RACK-A, and both descriptions come from "Rack %1" with the rack
    // number.
    QCOMPARE(rows(inProcess),
             (QStringList{u"R2|Rack 1|1|127.0.0.11|%1|127.0.0.11|%2|2"_s.arg(b.controllerPort).arg(b.readerPort),
                          u"RACK-A|Rack 0|0|%1|%2|%1|%3|1"_s.arg(a.address.toString())
                              .arg(a.controllerPort)
                              .arg(a.readerPort)}));

    test::TestEnv byProgram;
    QVERIFY2(byProgram.isValid(), qPrintable(byProgram.error()));
    // The program gets the same endpoints as JSON text; its rows must equal those registerSimRacks
    // writes with its default options into a third, fresh database.
    const test::ProgramRun run = registerFrom(byProgram, QJsonDocument(m_sim.endpointsJson()).toJson());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    test::TestEnv defaults;
    QVERIFY(test::registerSimRacks(defaults.db(), m_sim));
    QCOMPARE(rows(byProgram), rows(defaults));
}

void TestSimRacks::programRefusesWhatIsNoEndpointReport_data()
{
    QTest::addColumn<QByteArray>("ready");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("READY {") << u"is no endpoint report"_s;
    QTest::newRow("no racks") << QByteArray(R"({"racks":[]})") << u"no racks"_s;
    QTest::newRow("rack without a reader port")
        << QByteArray(R"({"racks":[{"rack":0,"host":"127.0.0.11","ctrlPort":4001}]})") << u"without"_s;
}

// Nothing is written: a half-registered simulator would give figures of the wrong racks.
void TestSimRacks::programRefusesWhatIsNoEndpointReport()
{
    QFETCH(QByteArray, ready);
    QFETCH(QString, error);
    test::TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const test::ProgramRun run = registerFrom(env, ready);
    // Exit code 1 plus a stderr fragment tell which refusal happened; each data row gives one
    // fragment, matched as a substring.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(error), run.err.constData());
    QCOMPARE(env.count(u"TCtrl"_s), 0);
}

QTEST_GUILESS_MAIN(TestSimRacks)
#include "tst_simracks.moc"
