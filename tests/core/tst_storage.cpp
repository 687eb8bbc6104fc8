/*
 * Tests the storage layer against a database from TestEnv, which is SQLite unless the environment
 * selects PostgreSQL. It checks the schema's tables and columns, the refusal to create over data,
 * and upgrades that add missing columns, tables and indexes or hash plain passwords while leaving
 * journal rows unchanged. It also checks how TdmDB refuses a database that is old or missing,
 * values bound as data, staff and rack loading, the journal appender with its batch claims, and
 * the Transaction guard on commit, rollback and a failed BEGIN. Tests that build a TestEnv build
 * their own, so no rows carry from one test to the next.
 */
#include "core/demodata.h"
#include "core/dmdb.h"
#include "core/password.h"
#include "core/schema.h"
#include "core/tables.h"
#include "testenv.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

using namespace vask;
using vask::test::TestEnv;
using namespace Qt::StringLiterals;

// Runs against SQLite, or against PostgreSQL when VASK_TEST_BACKEND=postgres.
class TestStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void schemaHasEveryTableAndColumn();
    void createRefusesNonEmptyDatabase();
    void upgradeAddsWhatIsMissing_data();
    void upgradeAddsWhatIsMissing();
    void upgradeLeavesEmptyDatabaseToInit();
    void upgradeHashesPlainPasswords();
    void columnNamesIgnoreCase_data();
    void columnNamesIgnoreCase();
    void quotesAreData();
    void staffListTakesFirstInStaffIdOrder();
    void rackRegisterKeepsSixteen();
    void journalAppenderKeepsNulls();
    void transactionRollsBackUnlessCommitted();
    void failedCommitRollsBack_data();
    void failedCommitRollsBack();
    void failedBeginRefusesStatements_data();
    void failedBeginRefusesStatements();
    void demoSetLoads();
    void sqliteOpenNeverCreatesFile();
    void sqliteRejectsGarbageFile();
    void dmDbStartsWithMissingDatabase();

private:
    // Reads the backend from the environment on every call; tests use it to skip rows or adjust
    // their expectations.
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
    // Both the schema definition and the created database must hold 26 tables, so creation cannot
    // leave a table out or add an extra one.
    QCOMPARE(Schema::tables().size(), 26);
    const QStringList tables = env.db().tables();
    QCOMPARE(tables.size(), 26);
    for (const TableDef &t : Schema::tables()) {
        // PostgreSQL folds unquoted names to lower case; the table is the same.
        const auto it = std::find_if(tables.begin(), tables.end(), [&](const QString &n) {
            return n.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0;
        });
        QVERIFY2(it != tables.end(), t.name);
        const QSqlRecord rec = env.db().record(*it);
        QVERIFY2(!rec.isEmpty(), t.name);
        // The column count is compared as well as each name, so an extra column also fails.
        QCOMPARE(rec.count(), t.columns.size());
        for (const ColumnDef &c : t.columns)
            QVERIFY2(rec.indexOf(QLatin1String(c.name)) >= 0, c.name);
    }
}

void TestStorage::createRefusesNonEmptyDatabase()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // A single row in TDept is enough for create to refuse; the count afterwards shows the refusal
    // left that row in place.
    QVERIFY(env.exec(QStringLiteral("INSERT INTO TDept (DeptId, DeptDesc) VALUES ('A', 'B')")));
    QString error;
    QVERIFY(!Schema::create(env.db(), &error));
    QVERIFY(error.contains(QLatin1String("already")));
    QCOMPARE(env.count(QStringLiteral("TDept")), 1);
}

namespace {

// TTrans as databases made before batch keys and 64-bit times hold it.
const char *const kOlderTTrans =
    "CREATE TABLE TTrans (TransDTNo INTEGER, TransDT TEXT, StaffId TEXT, StaffName TEXT, CardNo TEXT, "
    "CtrlId TEXT, AssetId TEXT, TransCode TEXT, TransDecs TEXT, TransType INTEGER)";

// Reads the ten columns the older TTrans already has as text, showing NULL as "<null>", in a fixed
// order. Dumps taken before and after an upgrade can then be compared row for row, while the
// columns the upgrade adds stay out of the comparison.
QStringList journalDump(QSqlDatabase db)
{
    QStringList out;
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT TransDTNo, TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, "
                          "TransDecs, TransType FROM TTrans ORDER BY TransDT, TransCode"));
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < 10; ++i)
            cells << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

void TestStorage::upgradeAddsWhatIsMissing_data()
{
    QTest::addColumn<QStringList>("older");  // statements that make the current schema older
    QTest::addColumn<QStringList>("changes"); // what the upgrade says it did; PostgreSQL adds the widening
    QTest::addColumn<bool>("widens");

    // TTransBatch and TTrans are dropped, TTrans is recreated in its older layout with its two
    // indexes, and two rows are added, one with NULL staff fields, which must survive the upgrade
    // unchanged.
    const QStringList olderJournal{
        u"DROP TABLE TTransBatch"_s, u"DROP TABLE TTrans"_s, QString::fromLatin1(kOlderTTrans),
        u"CREATE INDEX ix_TTrans_1 ON TTrans (TransDT)"_s, u"CREATE INDEX ix_TTrans_2 ON TTrans (TransDTNo)"_s,
        u"INSERT INTO TTrans VALUES (86400, '1970/01/02 00:00:00', NULL, NULL, 'FFFFFF', '', '', 'S4', "
        "'Login', 0)"_s,
        u"INSERT INTO TTrans VALUES (1797149742, '2026/12/13 08:15:42', 'S0001', 'Alice Doe', '000123', "
        "'R-North', '01', '4B', 'Duress Alarm', 0)"_s};
    // The expected changes are compared in order. The older table holds no TransBatch values, so
    // the new TTransBatch starts with 0 keys.
    QTest::newRow("journal without batch keys")
        << olderJournal
        << QStringList{u"added column TTrans.TransBatch"_s,
                       u"added column TTrans.TransSeq, numbering the 2 rows in their present order"_s,
                       u"created table TTransBatch with the 0 batch keys already in TTrans"_s,
                       u"created index ix_TTrans_3 on TTrans (TransBatch)"_s,
                       u"created index ix_TTrans_4 on TTrans (TransSeq)"_s}
        << true;
    // Inserted out of time order: the numbers follow the order of insertion, not the times.
    QTest::newRow("journal without its sequence")
        << QStringList{u"DROP INDEX ix_TTrans_4"_s, u"ALTER TABLE TTrans DROP COLUMN TransSeq"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode) VALUES "
                       "(5, '1970/01/01 00:00:05', '000123', '54')"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode) VALUES "
                       "(5, '1970/01/01 00:00:05', '000123', '53')"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode) VALUES "
                       "(1, '1970/01/01 00:00:01', '000123', '51')"_s}
        << QStringList{u"added column TTrans.TransSeq, numbering the 3 rows in their present order"_s,
                       u"created index ix_TTrans_4 on TTrans (TransSeq)"_s}
        << false;
    // Three journal rows share two distinct batch keys, hence "2 batch keys".
    QTest::newRow("batch keys without their table")
        << QStringList{u"DROP TABLE TTransBatch"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode, TransBatch) VALUES "
                       "(1, '1970/01/01 00:00:01', '000123', '53', 'R:000001:a')"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode, TransBatch) VALUES "
                       "(2, '1970/01/01 00:00:02', '000123', '54', 'R:000001:a')"_s,
                       u"INSERT INTO TTrans (TransDTNo, TransDT, CardNo, TransCode, TransBatch) VALUES "
                       "(3, '1970/01/01 00:00:03', '000123', '53', 'R:000002:b')"_s}
        << QStringList{u"created table TTransBatch with the 2 batch keys already in TTrans"_s} << false;
    QTest::newRow("staff without qualification dates")
        << QStringList{u"ALTER TABLE TUser DROP COLUMN QualLapsed"_s, u"ALTER TABLE TUser DROP COLUMN QualExpiry"_s,
                       u"DROP TABLE TAccSent"_s}
        << QStringList{u"added column TUser.QualExpiry"_s, u"added column TUser.QualLapsed"_s,
                       u"created table TAccSent"_s}
        << false;
    QTest::newRow("an armoury without its audit trail")
        << QStringList{u"DROP TABLE TAudit"_s} << QStringList{u"created table TAudit"_s} << false;
    QTest::newRow("slots without a longest time out")
        << QStringList{u"ALTER TABLE TSlot DROP COLUMN SlotMaxOut"_s}
        << QStringList{u"added column TSlot.SlotMaxOut"_s} << false;
    QTest::newRow("a lost index") << QStringList{u"DROP INDEX ix_TTrans_3"_s}
                                  << QStringList{u"created index ix_TTrans_3 on TTrans (TransBatch)"_s} << false;
    // A current database needs no changes, and TdmDB accepts it straight away.
    QTest::newRow("current") << QStringList() << QStringList() << false;
}

void TestStorage::upgradeAddsWhatIsMissing()
{
    QFETCH(QStringList, older);
    QFETCH(QStringList, changes);
    QFETCH(bool, widens);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    for (const QString &sql : std::as_const(older)) {
        QString error;
        QVERIFY2(env.exec(sql, &error), qPrintable(error));
    }
    // On PostgreSQL, the widening is reported third, after the two added columns.
    if (widens && pg())
        changes.insert(2, u"widened TTrans.TransDTNo to a 64-bit integer"_s);
    // Taken after the older statements and before anything is upgraded.
    const QStringList rowsBefore = journalDump(env.db());

    // The console and the monitor refuse it, naming the command that fixes it.
    {
        // dm lives in its own scope, so it is gone before Schema::upgrade runs on env's
        // connection.
        TdmDB dm{env.dataDir()};
        QVERIFY(dm.start());
        // checkSchema passes only when this row expects no changes; otherwise its error must name
        // both the upgrade command and the data folder.
        QCOMPARE(dm.checkSchema(), changes.isEmpty());
        if (!changes.isEmpty()) {
            QVERIFY2(dm.lastError().contains(u"upgrade-db"_s), qPrintable(dm.lastError()));
            QVERIFY(dm.lastError().contains(env.dataDir().root()));
            QVERIFY(!dm.isOpen());
        }
    }

    QStringList done;
    QString error;
    QVERIFY2(Schema::upgrade(env.db(), &done, &error), qPrintable(error));
    QCOMPARE(done, changes);
    QList<SchemaGap> gaps;
    // gaps confirms nothing is missing afterwards, and the dump confirms the journal rows are
    // unchanged.
    QVERIFY(Schema::gaps(env.db(), &gaps, &error));
    QVERIFY(gaps.isEmpty());
    QCOMPARE(journalDump(env.db()), rowsBefore);
    // done held the first run's changes and must now be empty, so a second upgrade finds nothing
    // to do and does not append to the list.
    QVERIFY(Schema::upgrade(env.db(), &done, &error));
    QVERIFY(done.isEmpty());
    // Rows inserted as 54, 53 and 51 get TransSeq 1, 2 and 3 in insertion order, even though 51
    // has the earliest time.
    if (qstrcmp(QTest::currentDataTag(), "journal without its sequence") == 0) {
        QSqlQuery q(env.db());
        QVERIFY(q.exec(u"SELECT TransSeq, TransCode FROM TTrans ORDER BY TransSeq"_s));
        QStringList numbered;
        while (q.next())
            numbered << q.value(0).toString() + u' ' + q.value(1).toString();
        QCOMPARE(numbered, (QStringList{u"1 54"_s, u"2 53"_s, u"3 51"_s}));
    }

    // Batches journalled before keep being recognised; new ones and late times are stored.
    JournalAppender app(env.db());
    // Only the "batch keys without their table" row journals R:000001:a. There the upgrade copied
    // the key into TTransBatch, so the claim reports AlreadyStored; every other row claims the key
    // afresh.
    QCOMPARE(app.claimBatch(u"R:000001:a"_s, &error),
             env.count(u"TTrans"_s, u"WHERE TransBatch = 'R:000001:a'"_s) ? BatchClaim::AlreadyStored
                                                                          : BatchClaim::Claimed);
    JournalRow late;
    // 4102444800 is above 2147483647, the largest signed 32-bit value, so storing it needs the
    // wider TransDTNo.
    late.transDtNo = 4102444800; // 2100
    late.transDt = u"2100/01/01 00:00:00"_s;
    late.transCode = u"S4"_s;
    late.batchKey = u"R:000009:c"_s;
    QVERIFY2(app.append(late, &error), qPrintable(error));
    QCOMPARE(env.count(u"TTrans"_s, u"WHERE TransDTNo = 4102444800"_s), 1);
    // After the upgrade, a new TdmDB accepts the schema.
    TdmDB dm{env.dataDir()};
    QVERIFY(dm.start());
    QVERIFY2(dm.checkSchema(), qPrintable(dm.lastError()));
}

void TestStorage::upgradeLeavesEmptyDatabaseToInit()
{
    // This environment starts with no tables, as the check after the upgrade confirms.
    TestEnv env(test::backendFromEnvironment(), false);
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QStringList done;
    QString error;
    // upgrade refuses an empty database, points to init-db and creates nothing.
    QVERIFY(!Schema::upgrade(env.db(), &done, &error));
    QVERIFY(error.contains(u"init-db"_s));
    QVERIFY(env.db().tables().isEmpty());
    TdmDB dm{env.dataDir()};
    QVERIFY(dm.start());
    QVERIFY(!dm.checkSchema());
    QVERIFY2(dm.lastError().contains(u"init-db"_s), qPrintable(dm.lastError()));
}

void TestStorage::upgradeHashesPlainPasswords()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // kept is already a hash, and "none" has no password. Only "secret" is plain text, hence "1
    // system user(s)".
    const QString kept = password::hash(u"kept"_s);
    QVERIFY(env.insert("TSysUser", {{"SysUserId", u"plain"_s}, {"SysUserPwd", u"secret"_s}}));
    QVERIFY(env.insert("TSysUser", {{"SysUserId", u"none"_s}, {"SysUserPwd", QString()}}));
    QVERIFY(env.insert("TSysUser", {{"SysUserId", u"hashed"_s}, {"SysUserPwd", kept}}));
    // Plain-text passwords alone are reason enough for an upgrade.
    QStringList done;
    QString err;
    QVERIFY2(Schema::upgrade(env.db(), &done, &err), qPrintable(err));
    QCOMPARE(done, QStringList{u"hashed the plain-text passwords of 1 system user(s) in TSysUser"_s});
    auto stored = [&](const QString &user) {
        QSqlQuery q(env.db());
        q.prepare(u"SELECT SysUserPwd FROM TSysUser WHERE SysUserId = ?"_s);
        q.addBindValue(user);
        return q.exec() && q.next() ? q.value(0).toString() : u"<missing>"_s;
    };
    QVERIFY2(password::isHash(stored(u"plain"_s)), qPrintable(stored(u"plain"_s)));
    // The plain password is now stored hashed and still verifies.
    QVERIFY(password::verify(stored(u"plain"_s), u"secret"_s));
    QCOMPARE(stored(u"none"_s), QString());
    QCOMPARE(stored(u"hashed"_s), kept);
    // With every password hashed, a second upgrade finds nothing to do.
    QVERIFY2(Schema::upgrade(env.db(), &done, &err), qPrintable(err));
    QVERIFY(done.isEmpty());
}

void TestStorage::columnNamesIgnoreCase_data()
{
    QTest::addColumn<QString>("column");
    // Each row spells a column name in a different case from the one used when inserting.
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
    // The name is spliced into the SQL text, so the engine must match it in any case, and
    // q.value(column) must match it as well.
    QVERIFY(q.exec(QStringLiteral("SELECT * FROM TCtrl WHERE %1 IS NOT NULL").arg(column)));
    QVERIFY(q.next());
    QVERIFY(!q.value(column).toString().isEmpty());
}

void TestStorage::quotesAreData()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The name carries a quote and SQL text. Loading the staff list afterwards must find the row
    // under its card with the name unchanged, so the text was bound as a value and not run.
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
    // Two staff share card 000123, and B is inserted before A.
    for (const auto &[id, card] : {std::pair{"B", "000123"}, std::pair{"A", "000123"}, std::pair{"C", "000777"}})
        QVERIFY(sql::insertRow(env.db(), QStringLiteral("TUser"),
                               {{QStringLiteral("StaffId"), QLatin1String(id)},
                                {QStringLiteral("StaffName"), QStringLiteral("n") + QLatin1String(id)},
                                {QStringLiteral("CardId"), QLatin1String(card)}}));
    StaffList staff;
    QString err;
    QVERIFY(standing::loadStaffList(env.db(), &staff, &err));
    // The list is keyed by card, giving 2 entries. For the shared card, the lowest StaffId wins,
    // A, and not the first one inserted.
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
    // The register keeps 16 racks. The zero-padded names make name order numeric, so R01 to R16
    // are kept and R17 is listed in leftOut.
    QCOMPARE(reg.racks.size(), 16);
    QCOMPARE(reg.racks.first().name, QStringLiteral("R01"));
    QCOMPARE(reg.racks.last().name, QStringLiteral("R16"));
    QCOMPARE(reg.leftOut, QStringList{QStringLiteral("R17")});
    QCOMPARE(reg.racks.at(1).descriptor(), QStringLiteral("00R02 (d)"));
    // For R01 the line joins CtrlIp, CtrlPort 4001, RdrIp, RdrPort 5001 and RdrAddr 1 with
    // semicolons.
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
    // rec copies login and changes only staffId, staffName and batchKey. TransType is never set,
    // yet both rows store 0.
    JournalRow rec = login;
    rec.staffId = QString();
    rec.staffName = QStringLiteral("Unlisted User");
    rec.batchKey = QStringLiteral("R1:000042:abc");
    QVERIFY2(app.append(rec, &err), qPrintable(err));
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE StaffId IS NULL")), 1);
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE StaffId = ''")), 1);
    QCOMPARE(env.count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransType = 0")), 2);
    // Appending a row with this batch key did not claim it, since the first claim still succeeds.
    // Claiming it again reports AlreadyStored, and TTransBatch ends with one row per successful
    // claim.
    QCOMPARE(app.claimBatch(QStringLiteral("R1:000042:abc"), &err), BatchClaim::Claimed);
    QCOMPARE(app.claimBatch(QStringLiteral("R1:000042:abc"), &err), BatchClaim::AlreadyStored);
    QCOMPARE(app.claimBatch(QStringLiteral("R1:000043:abc"), &err), BatchClaim::Claimed);
    QCOMPARE(env.count(QStringLiteral("TTransBatch")), 2);
}

void TestStorage::transactionRollsBackUnlessCommitted()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        // This guard ends without commit, so "lost" is rolled back; only the committed "kept" row
        // remains.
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

void TestStorage::failedCommitRollsBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("commitSays"); // part of the commit's own error, any case
    // A constraint checked only at commit; SQLite then keeps the transaction open unless it is rolled back.
    QTest::newRow("deferred constraint") << u"constraint"_s << u"foreign key"_s;
    // The engine ends the transaction itself, as SQLite does on a full disk: the rollback then
    // fails too, and its error must not replace the commit's.
    QTest::newRow("transaction ended by the engine") << u"ended"_s << u"cannot commit"_s;
}

void TestStorage::failedCommitRollsBack()
{
    QFETCH(QString, fault);
    QFETCH(QString, commitSays);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    if (fault == u"ended"_s && pg())
        QSKIP("PostgreSQL takes a COMMIT without a transaction as a warning");
    // SQLite checks foreign keys only when they are switched on for the connection.
    if (env.backend() == test::Backend::Sqlite)
        QVERIFY(env.exec(QStringLiteral("PRAGMA foreign_keys = ON")));
    QVERIFY(env.exec(QStringLiteral("CREATE TABLE TParentT (Id INTEGER PRIMARY KEY)")));
    // The reference is deferred, so inserting ParentId 7 with no parent succeeds, and the failure
    // comes only at commit.
    QVERIFY(env.exec(QStringLiteral("CREATE TABLE TChildT (ParentId INTEGER REFERENCES TParentT (Id) "
                                    "DEFERRABLE INITIALLY DEFERRED)")));
    {
        Transaction tx(env.db());
        QVERIFY(tx.isActive());
        QVERIFY(env.exec(QStringLiteral("INSERT INTO TChildT (ParentId) VALUES (7)")));
        if (fault == u"ended"_s)
            QVERIFY(env.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(!tx.commit());
        // After a failed commit the guard is no longer active, and the child row is gone, as the
        // count shows.
        QVERIFY(!tx.isActive());
        QVERIFY2(tx.error().contains(commitSays, Qt::CaseInsensitive), qPrintable(tx.error()));
        // Callers read the connection's error after a failed commit.
        QVERIFY2(env.db().lastError().text().contains(commitSays, Qt::CaseInsensitive),
                 qPrintable(env.db().lastError().text()));
    }
    QCOMPARE(env.count(QStringLiteral("TChildT")), 0);
    Transaction next(env.db()); // the connection is out of the failed transaction
    QVERIFY(next.isActive());
}

void TestStorage::failedBeginRefusesStatements_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("insert") << u"insert"_s;
    QTest::newRow("update") << u"update"_s;
    QTest::newRow("delete") << u"delete"_s;
}

void TestStorage::failedBeginRefusesStatements()
{
    QFETCH(QString, statement);
    if (pg())
        QSKIP("PostgreSQL takes a BEGIN inside a transaction as a warning");
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(env.exec(QStringLiteral("INSERT INTO TJob (JobId, JobDesc) VALUES ('J1', 'before')")));
    // A transaction the guard does not know of makes its BEGIN fail; whatever ran then
    // would be committed with that other transaction.
    QVERIFY(env.exec(QStringLiteral("BEGIN")));
    {
        Transaction tx(env.db());
        // BEGIN fails because a transaction is already open, so the guard is inactive.
        QVERIFY(!tx.isActive());
        QString err;
        bool ran = false;
        // Each statement helper must refuse while the failed guard exists, reporting the failed
        // BEGIN rather than running inside the outside transaction.
        if (statement == u"insert"_s)
            ran = sql::insertRow(env.db(), u"TJob"_s, {{u"JobId"_s, u"J2"_s}}, &err);
        else if (statement == u"update"_s)
            ran = sql::updateRows(env.db(), u"TJob"_s, {{u"JobDesc"_s, u"after"_s}}, {{u"JobId"_s, u"J1"_s}}, &err);
        else
            ran = sql::deleteRows(env.db(), u"TJob"_s, {{u"JobId"_s, u"J1"_s}}, &err);
        QVERIFY(!ran);
        QVERIFY2(err.startsWith(u"No transaction could be begun"_s), qPrintable(err));
        QVERIFY(!tx.commit());
    }
    // After the outside transaction commits, J1 still reads "before" and no J2 exists, so none of
    // the refused statements ran.
    QVERIFY(env.exec(QStringLiteral("COMMIT")));
    QCOMPARE(env.count(u"TJob"_s), 1);
    QCOMPARE(env.count(u"TJob"_s, u"WHERE JobId = 'J1' AND JobDesc = 'before'"_s), 1);
    // Once the guard is gone the connection works as before.
    QVERIFY(sql::insertRow(env.db(), u"TJob"_s, {{u"JobId"_s, u"J3"_s}}));
}

void TestStorage::demoSetLoads()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString err;
    QVERIFY2(demo::fill(env.db(), &err), qPrintable(err));
    QCOMPARE(env.count(QStringLiteral("TCtrl")), demo::kRacks);
    // The demo set gives every rack 20 slots and creates no system users.
    QCOMPARE(env.count(QStringLiteral("TSlot")), demo::kRacks * 20);
    QVERIFY(env.count(QStringLiteral("TUser")) > 0);
    QCOMPARE(env.count(QStringLiteral("TSysUser")), 0);
    RackRegister reg;
    QVERIFY(standing::loadRackRegister(env.db(), &reg, &err));
    QCOMPARE(reg.racks.first().ctrlIp, QStringLiteral("127.0.0.11"));
    // Holidays are real dates, or the racks could not be sent them.
    QSqlQuery q(env.db());
    QVERIFY(q.exec(QStringLiteral("SELECT Hol1 FROM THoliday")));
    int holidays = 0;
    while (q.next()) {
        ++holidays;
        // Each Hol1 must parse as a yyyyMMdd date.
        QVERIFY2(QDate::fromString(q.value(0).toString(), QStringLiteral("yyyyMMdd")).isValid(),
                 qPrintable(q.value(0).toString()));
    }
    QVERIFY(holidays > 0);
}

void TestStorage::sqliteOpenNeverCreatesFile()
{
    if (pg())
        QSKIP("SQLite only");
    QTemporaryDir dir;
    DbConfig c;
    c.sqlitePath = dir.filePath(QStringLiteral("VASK.mdb"));
    QString err;
    // The open must fail on a missing file and leave no file behind.
    QSqlDatabase db = DbConnection::open(c, QStringLiteral("nocreate"), false, &err);
    QVERIFY(!db.isOpen());
    QVERIFY(!err.isEmpty());
    // The handle is dropped first, so no copy of the connection is still held when it is closed by
    // name.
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
        // 4096 bytes of 'x' are not a database; the open must fail with an error rather than
        // accept the file.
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
    // The folder is empty: start fails without creating the database file, dbSetting keeps 1, and
    // the rack register and staff list are empty but still readable.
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
