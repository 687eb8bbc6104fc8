#include "core/demodata.h"
#include "core/dmdb.h"
#include "core/schema.h"
#include "core/tables.h"
#include "testenv.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace vask;
using vask::test::TestEnv;

// Runs against SQLite, or against PostgreSQL when VASK_TEST_BACKEND=postgres.
class TestStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void schemaHasEveryTableAndColumn();
    void createRefusesNonEmptyDatabase();
    void columnNamesIgnoreCase_data();
    void columnNamesIgnoreCase();
    void quotesAreData();
    void staffListTakesFirstInStaffIdOrder();
    void rackRegisterKeepsSixteen();
    void journalAppenderKeepsNulls();
    void transactionRollsBackUnlessCommitted();
    void failedCommitRollsBack();
    void demoSetLoads();
    void sqliteOpenNeverCreatesFile();
    void sqliteRejectsGarbageFile();
    void dmDbStartsWithMissingDatabase();

private:
    bool pg() const { return test::backendFromEnvironment() == test::Backend::Postgres; }
};

void TestStorage::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestStorage::schemaHasEveryTableAndColumn()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QCOMPARE(Schema::tables().size(), 19);
    const QStringList tables = env.db().tables();
    QCOMPARE(tables.size(), 19);
    for (const TableDef &t : Schema::tables()) {
        // PostgreSQL folds unquoted names to lower case; the table is the same.
        const auto it = std::find_if(tables.begin(), tables.end(), [&](const QString &n) {
            return n.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0;
        });
        QVERIFY2(it != tables.end(), t.name);
        const QSqlRecord rec = env.db().record(*it);
        QVERIFY2(!rec.isEmpty(), t.name);
        QCOMPARE(rec.count(), t.columns.size());
        for (const ColumnDef &c : t.columns)
            QVERIFY2(rec.indexOf(QLatin1String(c.name)) >= 0, c.name);
    }
}

void TestStorage::createRefusesNonEmptyDatabase()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(env.exec(QStringLiteral("INSERT INTO TDept (DeptId, DeptDesc) VALUES ('A', 'B')")));
    QString error;
    QVERIFY(!Schema::create(env.db(), &error));
    QVERIFY(error.contains(QLatin1String("already")));
    QCOMPARE(env.count(QStringLiteral("TDept")), 1);
}

void TestStorage::columnNamesIgnoreCase_data()
{
    QTest::addColumn<QString>("column");
    for (const char *c : {"CtrlIp", "CtrlIP", "ctrlip", "RdrIP", "CTRLNAME"})
        QTest::newRow(c) << QString::fromLatin1(c);
}

void TestStorage::columnNamesIgnoreCase()
{
    QFETCH(QString, column);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(sql::insertRow(env.db(), QStringLiteral("TCtrl"),
                           {{QStringLiteral("CtrlName"), QStringLiteral("R1")},
                            {QStringLiteral("CtrlIp"), QStringLiteral("10.0.0.1")},
                            {QStringLiteral("RdrIp"), QStringLiteral("10.0.0.2")}}));
    QSqlQuery q(env.db());
    QVERIFY(q.exec(QStringLiteral("SELECT * FROM TCtrl WHERE %1 IS NOT NULL").arg(column)));
    QVERIFY(q.next());
    QVERIFY(!q.value(column).toString().isEmpty());
}

void TestStorage::quotesAreData()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString name = QStringLiteral("O'Brien'); DELETE FROM TUser; --");
    QVERIFY(sql::insertRow(env.db(), QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), QStringLiteral("1")}, {QStringLiteral("StaffName"), name},
                            {QStringLiteral("CardId"), QStringLiteral("000001")}}));
    StaffList staff;
    QString err;
    QVERIFY(standing::loadStaffList(env.db(), &staff, &err));
    QCOMPARE(staff.value(QStringLiteral("000001")).staffName, name);
}

void TestStorage::staffListTakesFirstInStaffIdOrder()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    for (const auto &[id, card] : {std::pair{"B", "000123"}, std::pair{"A", "000123"}, std::pair{"C", "000777"}})
        QVERIFY(sql::insertRow(env.db(), QStringLiteral("TUser"),
                               {{QStringLiteral("StaffId"), QLatin1String(id)},
                                {QStringLiteral("StaffName"), QStringLiteral("n") + QLatin1String(id)},
                                {QStringLiteral("CardId"), QLatin1String(card)}}));
    StaffList staff;
    QString err;
    QVERIFY(standing::loadStaffList(env.db(), &staff, &err));
    QCOMPARE(staff.size(), 2);
    QCOMPARE(staff.value(QStringLiteral("000123")).staffId, QStringLiteral("A"));
    QCOMPARE(staff.value(QStringLiteral("000777")).staffName, QStringLiteral("nC"));
    QVERIFY(!staff.contains(QStringLiteral("000999")));
}

void TestStorage::rackRegisterKeepsSixteen()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Inserted out of order: the register is read in CtrlName order.
    for (int i = 17; i >= 1; --i)
        QVERIFY(sql::insertRow(env.db(), QStringLiteral("TCtrl"),
                               {{QStringLiteral("CtrlName"), QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0'))},
                                {QStringLiteral("CtrlDesc"), QStringLiteral("d")},
                                {QStringLiteral("CtrlType"), i % 2},
                                {QStringLiteral("CtrlIp"), QStringLiteral("127.0.0.%1").arg(i)},
                                {QStringLiteral("CtrlPort"), 4000 + i},
                                {QStringLiteral("RdrIp"), QStringLiteral("127.0.1.%1").arg(i)},
                                {QStringLiteral("RdrPort"), 5000 + i},
                                {QStringLiteral("RdrAddr"), i}}));
    RackRegister reg;
    QString err;
    QVERIFY(standing::loadRackRegister(env.db(), &reg, &err));
    QCOMPARE(reg.racks.size(), 16);
    QCOMPARE(reg.racks.first().name, QStringLiteral("R01"));
    QCOMPARE(reg.racks.last().name, QStringLiteral("R16"));
    QCOMPARE(reg.leftOut, QStringList{QStringLiteral("R17")});
    QCOMPARE(reg.racks.at(1).descriptor(), QStringLiteral("00R02 (d)"));
    QCOMPARE(reg.racks.at(0).endpointLine(), QStringLiteral("127.0.0.1;4001;127.0.1.1;5001;1;"));
}

void TestStorage::journalAppenderKeepsNulls()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    JournalAppender app(env.db());
    JournalRow login;
    login.transDtNo = 86400;
    login.transDt = QStringLiteral("1970/01/02 00:00:00");
    login.cardNo = QStringLiteral("FFFFFF");
    login.transCode = QStringLiteral("S4");
    login.transDecs = QStringLiteral("Login");
    QString err;
    QVERIFY2(app.append(login, &err), qPrintable(err));
    JournalRow rec = login;
    rec.staffId = QString();
    rec.staffName = QStringLiteral("Unlisted User");
    rec.batchKey = QStringLiteral("R1:000042:abc");
    QVERIFY2(app.append(rec, &err), qPrintable(err));
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE StaffId IS NULL")), 1);
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE StaffId = ''")), 1);
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransType = 0")), 2);
    QVERIFY(app.hasBatch(QStringLiteral("R1:000042:abc")));
    QVERIFY(!app.hasBatch(QStringLiteral("R1:000043:abc")));
}

void TestStorage::transactionRollsBackUnlessCommitted()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        Transaction tx(env.db());
        QVERIFY(tx.isActive());
        QVERIFY(env.exec(QStringLiteral("INSERT INTO TJob (JobId) VALUES ('lost')")));
    }
    {
        Transaction tx(env.db());
        QVERIFY(env.exec(QStringLiteral("INSERT INTO TJob (JobId) VALUES ('kept')")));
        QVERIFY(tx.commit());
    }
    QCOMPARE(env.count(QStringLiteral("TJob")), 1);
    QCOMPARE(env.count(QStringLiteral("TJob"), QStringLiteral("WHERE JobId = 'kept'")), 1);
}

void TestStorage::failedCommitRollsBack()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // A constraint checked only at commit makes the commit fail; SQLite then keeps the
    // transaction open unless it is rolled back.
    if (env.backend() == test::Backend::Sqlite)
        QVERIFY(env.exec(QStringLiteral("PRAGMA foreign_keys = ON")));
    QVERIFY(env.exec(QStringLiteral("CREATE TABLE TParentT (Id INTEGER PRIMARY KEY)")));
    QVERIFY(env.exec(QStringLiteral("CREATE TABLE TChildT (ParentId INTEGER REFERENCES TParentT (Id) "
                                    "DEFERRABLE INITIALLY DEFERRED)")));
    {
        Transaction tx(env.db());
        QVERIFY(tx.isActive());
        QVERIFY(env.exec(QStringLiteral("INSERT INTO TChildT (ParentId) VALUES (7)")));
        QVERIFY(!tx.commit());
        QVERIFY(!tx.isActive());
    }
    QCOMPARE(env.count(QStringLiteral("TChildT")), 0);
    Transaction next(env.db()); // the connection is out of the failed transaction
    QVERIFY(next.isActive());
}

void TestStorage::demoSetLoads()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString err;
    QVERIFY2(demo::fill(env.db(), &err), qPrintable(err));
    QCOMPARE(env.count(QStringLiteral("TCtrl")), demo::kRacks);
    QCOMPARE(env.count(QStringLiteral("TSlot")), demo::kRacks * 20);
    QVERIFY(env.count(QStringLiteral("TUser")) > 0);
    QCOMPARE(env.count(QStringLiteral("TSysUser")), 0);
    RackRegister reg;
    QVERIFY(standing::loadRackRegister(env.db(), &reg, &err));
    QCOMPARE(reg.racks.first().ctrlIp, QStringLiteral("127.0.0.11"));
}

void TestStorage::sqliteOpenNeverCreatesFile()
{
    if (pg())
        QSKIP("SQLite only");
    QTemporaryDir dir;
    DbConfig c;
    c.sqlitePath = dir.filePath(QStringLiteral("VASK.mdb"));
    QString err;
    QSqlDatabase db = DbConnection::open(c, QStringLiteral("nocreate"), false, &err);
    QVERIFY(!db.isOpen());
    QVERIFY(!err.isEmpty());
    db = QSqlDatabase();
    DbConnection::close(QStringLiteral("nocreate"));
    QVERIFY(!QFile::exists(c.sqlitePath));
}

void TestStorage::sqliteRejectsGarbageFile()
{
    if (pg())
        QSKIP("SQLite only");
    QTemporaryDir dir;
    DbConfig c;
    c.sqlitePath = dir.filePath(QStringLiteral("VASK.mdb"));
    {
        QFile f(c.sqlitePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    QString err;
    QSqlDatabase db = DbConnection::open(c, QStringLiteral("garbage"), false, &err);
    QVERIFY(!db.isOpen());
    QVERIFY(!err.isEmpty());
    db = QSqlDatabase();
    DbConnection::close(QStringLiteral("garbage"));
}

void TestStorage::dmDbStartsWithMissingDatabase()
{
    if (pg())
        QSKIP("SQLite only");
    QTemporaryDir dir;
    TdmDB dm{DataDir(dir.path())};
    QVERIFY(!dm.start());
    QVERIFY(!dm.isOpen());
    QVERIFY(!dm.lastError().isEmpty());
    QCOMPARE(dm.dbSetting(), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("VASK.mdb"))));
    QVERIFY(dm.rackRegister().racks.isEmpty());
    QVERIFY(dm.staffList()->isEmpty());
}

QTEST_GUILESS_MAIN(TestStorage)
#include "tst_storage.moc"
