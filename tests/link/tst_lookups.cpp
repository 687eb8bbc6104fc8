/*
 * Tests the lookups functions against a new TestEnv built for each test, on SQLite or PostgreSQL.
 * Every lookup returns a result with ok() and error, plus found and value for single rows, so "not
 * found" is a success that carries a default value. The tests check that fields are trimmed, that
 * names are bound as data, that rack lists come sorted, that card record entries use each rack's
 * own rights, and that bad column values or a closed database give errors.
 */
#include "core/tables.h"
#include "link/lookups.h"
#include "testenv.h"

#include <QtTest>

using namespace vask;
using vask::test::TestEnv;

// Runs against SQLite, or against PostgreSQL when VASK_TEST_BACKEND=postgres.
class TestLookups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rackEndpoints();
    void profileRightsOnARack();
    void namesWithQuotesAreData_data();
    void namesWithQuotesAreData();
    void rackListsInNameOrder();
    void cardRecordCarriesEachRacksOwnRights();
    void badValuesGiveAnError();
    void closedDatabaseGivesAnError();

private:
    void addRack(const QString &name, const QString &ip, int port);
    // Created in init and dropped in cleanup, so each test starts with empty tables.
    std::unique_ptr<TestEnv> m_env;
};

void TestLookups::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestLookups::init()
{
    m_env = std::make_unique<TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
}

void TestLookups::cleanup()
{
    m_env.reset();
}

// Each rack gets a reader IP padded with spaces, a reader port 1000 above its port and reader
// address 3. A failed QVERIFY2 here marks the test as failed but returns only from this helper.
void TestLookups::addRack(const QString &name, const QString &ip, int port)
{
    QString error;
    QVERIFY2(sql::insertRow(m_env->db(), QStringLiteral("TCtrl"),
                            {{QStringLiteral("CtrlName"), name},
                             {QStringLiteral("CtrlDesc"), QStringLiteral("desc")},
                             {QStringLiteral("CtrlType"), 0},
                             {QStringLiteral("CtrlIp"), ip},
                             {QStringLiteral("CtrlPort"), port},
                             {QStringLiteral("RdrIp"), QStringLiteral(" 127.0.0.21 ")},
                             {QStringLiteral("RdrPort"), port + 1000},
                             {QStringLiteral("RdrAddr"), 3}},
                            &error),
             qPrintable(error));
}

void TestLookups::rackEndpoints()
{
    // The controller IP is padded with spaces so the lookup can be checked for trimming.
    addRack(QStringLiteral("R1"), QStringLiteral(" 127.0.0.11 "), 4001);
    const auto r = lookups::rackEndpoints(m_env->db(), QStringLiteral("R1"));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.found);
    QCOMPARE(r.value.ctrlIp, QStringLiteral("127.0.0.11"));
    QCOMPARE(r.value.ctrlPort, 4001);
    QCOMPARE(r.value.rdrIp, QStringLiteral("127.0.0.21"));
    // 4001 + 1000, from addRack.
    QCOMPARE(r.value.rdrPort, 5001);
    QCOMPARE(r.value.rdrAddr, 3);

    // An unknown rack is not an error: ok() is true and found is false.
    const auto none = lookups::rackEndpoints(m_env->db(), QStringLiteral("R2"));
    QVERIFY(none.ok());
    QVERIFY(!none.found);
}

void TestLookups::profileRightsOnARack()
{
    // Rights rows are added without any TCtrl row; the lookups read TSlotAccDet and TTzAccDet by
    // profile and rack name alone.
    QVERIFY(m_env->exec(QStringLiteral(
        "INSERT INTO TSlotAccDet (SlotAccName, CtrlName, SlotDet) VALUES ('P', 'R1', '1100000000')")));
    QVERIFY(
        m_env->exec(QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'R1', 7)")));

    const auto rights = lookups::slotRights(m_env->db(), QStringLiteral("P"), QStringLiteral("R1"));
    QVERIFY(rights.ok() && rights.found);
    QCOMPARE(rights.value, QStringLiteral("1100000000"));
    const auto noRights = lookups::slotRights(m_env->db(), QStringLiteral("P"), QStringLiteral("R2"));
    QVERIFY(noRights.ok() && !noRights.found);
    // When no row is found the slot rights default to twenty zeros.
    QCOMPARE(noRights.value, QStringLiteral("00000000000000000000"));

    const auto tz = lookups::rackTimeZone(m_env->db(), QStringLiteral("T"), QStringLiteral("R1"));
    QVERIFY(tz.ok() && tz.found);
    QCOMPARE(tz.value, 7);
    const auto noTz = lookups::rackTimeZone(m_env->db(), QStringLiteral("X"), QStringLiteral("R1"));
    QVERIFY(noTz.ok() && !noTz.found);
    // When no row is found the time zone defaults to 0.
    QCOMPARE(noTz.value, 0);
}

void TestLookups::namesWithQuotesAreData_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("apostrophe") << QStringLiteral("O'Brien's rack");
    QTest::newRow("injection") << QStringLiteral("x' OR '1'='1");
    QTest::newRow("comment") << QStringLiteral("R1'; --");
}

void TestLookups::namesWithQuotesAreData()
{
    QFETCH(QString, name);
    addRack(QStringLiteral("R1"), QStringLiteral("127.0.0.11"), 4001);
    // Before the quoted name is inserted it matches nothing, not even R1, so it is not read as
    // SQL.
    QVERIFY(!lookups::rackEndpoints(m_env->db(), name).found);
    addRack(name, QStringLiteral("127.0.0.12"), 4002);
    const auto r = lookups::rackEndpoints(m_env->db(), name);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(r.found);
    QCOMPARE(r.value.ctrlPort, 4002);

    QString error;
    QVERIFY(sql::insertRow(
        m_env->db(), QStringLiteral("TTzAccDet"),
        {{QStringLiteral("TzAccName"), name}, {QStringLiteral("CtrlName"), name}, {QStringLiteral("Tz"), 4}},
        &error));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSlotAccDet"),
                           {{QStringLiteral("SlotAccName"), name},
                            {QStringLiteral("CtrlName"), name},
                            {QStringLiteral("SlotDet"), QStringLiteral("1")}},
                           &error));
    // Each lookup finds the rows whose profile and rack names equal the quoted name exactly.
    QCOMPARE(lookups::rackTimeZone(m_env->db(), name, name).value, 4);
    QCOMPARE(lookups::slotRights(m_env->db(), name, name).value, QStringLiteral("1"));
    QCOMPARE(lookups::racksOfProfile(m_env->db(), name).value, QStringList{name});
}

void TestLookups::rackListsInNameOrder()
{
    // The trailing space in "Rack C " should be gone from the returned list.
    addRack(QStringLiteral("Rack C "), QStringLiteral("127.0.0.13"), 4003);
    addRack(QStringLiteral("Rack A"), QStringLiteral("127.0.0.11"), 4001);
    addRack(QStringLiteral("Rack B"), QStringLiteral("127.0.0.12"), 4002);
    const auto all = lookups::allRacks(m_env->db());
    QVERIFY(all.ok());
    // The names come back trimmed and sorted, not in insertion order.
    QCOMPARE(all.value,
             (QStringList{QStringLiteral("Rack A"), QStringLiteral("Rack B"), QStringLiteral("Rack C")}));

    QVERIFY(m_env->exec(
        QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'Rack C ', 1)")));
    QVERIFY(m_env->exec(
        QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'Rack A', 1)")));
    QVERIFY(m_env->exec(
        QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('U', 'Rack B', 1)")));
    const auto ofT = lookups::racksOfProfile(m_env->db(), QStringLiteral("T"));
    QVERIFY(ofT.ok());
    // Only racks whose TTzAccDet rows name profile T are listed, trimmed and sorted; Rack B
    // belongs to U.
    QCOMPARE(ofT.value, (QStringList{QStringLiteral("Rack A"), QStringLiteral("Rack C")}));
    // An unknown profile gives an empty list.
    QVERIFY(lookups::racksOfProfile(m_env->db(), QStringLiteral("none")).value.isEmpty());
}

void TestLookups::cardRecordCarriesEachRacksOwnRights()
{
    QVERIFY(
        m_env->exec(QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'R1', 5)")));
    QVERIFY(
        m_env->exec(QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'R2', 1)")));
    QVERIFY(m_env->exec(QStringLiteral("INSERT INTO TSlotAccDet (SlotAccName, CtrlName, SlotDet) VALUES "
                                       "('S', 'R1', '11000000000000000001')")));
    const lookups::StaffValues staff{QStringLiteral("000123"), QStringLiteral("T"), QStringLiteral("S"),
                                     true};

    const auto r1 =
        lookups::cardRecordEntry(m_env->db(), staff, QStringLiteral("R1"), QStringLiteral("9264"));
    QVERIFY2(r1.ok(), qPrintable(r1.error));
    // R1 and R2 give different entries because each rack's TTzAccDet and TSlotAccDet rows are
    // looked up by its own CtrlName.
    QCOMPARE(r1.value, QStringLiteral("4130000123926400500001000080003"));
    // R2: full access by time zone, no slot row.
    const auto r2 =
        lookups::cardRecordEntry(m_env->db(), staff, QStringLiteral("R2"), QStringLiteral("9264"));
    QCOMPARE(r2.value, QStringLiteral("4130000123926400100001000000000"));

    // A three-digit card number is refused: the result is not ok and its value is empty.
    const lookups::StaffValues badCard{QStringLiteral("123"), QStringLiteral("T"), QStringLiteral("S"), true};
    const auto bad =
        lookups::cardRecordEntry(m_env->db(), badCard, QStringLiteral("R1"), QStringLiteral("9264"));
    QVERIFY(!bad.ok());
    QVERIFY(bad.value.isEmpty());
}

void TestLookups::badValuesGiveAnError()
{
    if (m_env->backend() == test::Backend::Postgres)
        QSKIP("PostgreSQL keeps text out of integer columns");
    // SQLite stores 'abc' in the integer column; the lookup must report an error that names the Tz
    // column.
    QVERIFY(m_env->exec(
        QStringLiteral("INSERT INTO TTzAccDet (TzAccName, CtrlName, Tz) VALUES ('T', 'R1', 'abc')")));
    const auto tz = lookups::rackTimeZone(m_env->db(), QStringLiteral("T"), QStringLiteral("R1"));
    QVERIFY(!tz.ok());
    QVERIFY2(tz.error.contains(QLatin1String("Tz")), qPrintable(tz.error));

    // A text CtrlPort makes the whole lookup fail, with found false and the column named in the
    // error.
    QVERIFY(m_env->exec(QStringLiteral("INSERT INTO TCtrl (CtrlName, CtrlIp, CtrlPort, RdrIp, RdrPort, "
                                       "RdrAddr) VALUES ('R1', 'h', 'x', 'h', 1, 1)")));
    const auto ep = lookups::rackEndpoints(m_env->db(), QStringLiteral("R1"));
    QVERIFY(!ep.ok());
    QVERIFY(!ep.found);
    QVERIFY2(ep.error.contains(QLatin1String("CtrlPort")), qPrintable(ep.error));
}

void TestLookups::closedDatabaseGivesAnError()
{
    // The copy shares the connection of the test's handle, so closing it affects every call below;
    // each lookup must return an error rather than a default value.
    QSqlDatabase db = m_env->db();
    db.close();
    QVERIFY(!lookups::allRacks(db).ok());
    QVERIFY(!lookups::rackEndpoints(db, QStringLiteral("R1")).ok());
    const auto rights = lookups::slotRights(db, QStringLiteral("P"), QStringLiteral("R1"));
    QVERIFY(!rights.ok());
    QVERIFY(!lookups::cardRecordEntry(db, {QStringLiteral("000123"), {}, {}, true}, QStringLiteral("R1"),
                                      QStringLiteral("9264"))
                 .ok());
}

QTEST_GUILESS_MAIN(TestLookups)
#include "tst_lookups.moc"
