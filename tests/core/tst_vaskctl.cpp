#include "programrun.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// vaskctl as a user runs it.
class TestVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initDbTwiceRefuses();
    void settingsPrintsEffectiveValues();
    void upgradeDb_data();
    void upgradeDb();

private:
    int run(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);
};

int TestVaskctl::run(const QStringList &args, QByteArray *out, QByteArray *err)
{
    const vask::test::ProgramRun r = vask::test::runProgram(QStringLiteral(VASKCTL_PATH), args);
    if (out)
        *out = r.out;
    if (err)
        *err = r.err;
    return r.exitCode;
}

void TestVaskctl::initDbTwiceRefuses()
{
    QTemporaryDir dir;
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("init-db"), QStringLiteral("--demo")}), 0);
    const QString db = dir.filePath(QStringLiteral("VASK.mdb"));
    QVERIFY(QFile::exists(db));
    auto digest = [&] {
        QFile f(db);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    QByteArray err;
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("init-db"), QStringLiteral("--demo")}, nullptr,
                 &err),
             2);
    QVERIFY(err.contains("already"));
    QCOMPARE(digest(), before);
    for (const char *sub : {"img", "map", "Rep", "backup"})
        QVERIFY(QFileInfo(dir.filePath(QLatin1String(sub))).isDir());
}

void TestVaskctl::settingsPrintsEffectiveValues()
{
    QTemporaryDir dir;
    QByteArray out;
    QCOMPARE(run({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("settings")}, &out), 0);
    QCOMPARE(out, QByteArray("DB=1\nSysPollVal=500\nSysRetryVal=3\n"));
    QFile f(dir.filePath(QStringLiteral("System.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().trimmed(), QByteArray("[System]\nDB=1"));
}

void TestVaskctl::upgradeDb_data()
{
    QTest::addColumn<QStringList>("before"); // statements run on a new database; "drop all" leaves no table
    QTest::addColumn<int>("upgradeExit");
    QTest::addColumn<QByteArrayList>("upgradeSays");
    QTest::addColumn<QByteArray>("monitorSays"); // on stderr while the database is as before; empty: it runs

    QTest::newRow("older journal")
        << QStringList{QStringLiteral("DROP TABLE TTransBatch"), QStringLiteral("DROP TABLE TTrans"),
                       QStringLiteral("CREATE TABLE TTrans (TransDTNo INTEGER, TransDT TEXT, StaffId TEXT, "
                                      "StaffName TEXT, CardNo TEXT, CtrlId TEXT, AssetId TEXT, TransCode TEXT, "
                                      "TransDecs TEXT, TransType INTEGER)"),
                       QStringLiteral("CREATE INDEX ix_TTrans_1 ON TTrans (TransDT)"),
                       QStringLiteral("CREATE INDEX ix_TTrans_2 ON TTrans (TransDTNo)"),
                       QStringLiteral("INSERT INTO TTrans (TransDTNo, TransCode) VALUES (86400, 'S4')")}
        << 0
        << QByteArrayList{"upgraded ", "  added column TTrans.TransBatch\n",
                          "  added column TTrans.TransSeq, numbering the 1 rows in their present order\n",
                          "  created table TTransBatch", "  created index ix_TTrans_3 on TTrans (TransBatch)\n",
                          "  created index ix_TTrans_4 on TTrans (TransSeq)\n"}
        << QByteArray("lacks column TTrans.TransBatch, column TTrans.TransSeq, index ix_TTrans_3 on TTrans "
                      "(TransBatch), index ix_TTrans_4 on TTrans (TransSeq), table TTransBatch. "
                      "Upgrade it with: vaskctl --data-dir");
    QTest::newRow("current") << QStringList() << 0 << QByteArrayList{" is current; nothing was changed\n"}
                             << QByteArray();
    QTest::newRow("no tables") << QStringList{QStringLiteral("drop all")} << 2 << QByteArrayList()
                               << QByteArray("Create them with: vaskctl --data-dir");
}

void TestVaskctl::upgradeDb()
{
    QFETCH(QStringList, before);
    QFETCH(int, upgradeExit);
    QFETCH(QByteArrayList, upgradeSays);
    QFETCH(QByteArray, monitorSays);
    QTemporaryDir dir;
    const QString data = dir.path();
    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("init-db")}), 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(dir.filePath(QStringLiteral("VASK.mdb")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QStringList statements = before;
        if (before == QStringList{QStringLiteral("drop all")}) {
            statements.clear();
            for (const QString &t : db.tables())
                statements << QStringLiteral("DROP TABLE ") + t;
        }
        for (const QString &sql : std::as_const(statements))
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));

    const QStringList monitor{QStringLiteral("--data-dir"), data, QStringLiteral("monitor"), QStringLiteral("--seconds"),
                              QStringLiteral("1")};
    QByteArray out, err;
    if (!monitorSays.isEmpty()) {
        QCOMPARE(run(monitor, nullptr, &err), 2);
        QVERIFY2(err.contains(monitorSays), err.constData());
        const QByteArray fix = upgradeExit == 0 ? " upgrade-db" : " init-db";
        QVERIFY2(err.contains("vaskctl --data-dir \"" + data.toUtf8() + "\"" + fix), err.constData());
    }

    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("upgrade-db")}, &out, &err), upgradeExit);
    for (const QByteArray &line : std::as_const(upgradeSays))
        QVERIFY2(out.contains(line), out.constData());
    if (upgradeExit != 0)
        return;
    QCOMPARE(run({QStringLiteral("--data-dir"), data, QStringLiteral("upgrade-db")}, &out), 0);
    QVERIFY2(out.endsWith(" is current; nothing was changed\n"), out.constData());
    QCOMPARE(run(monitor, nullptr, &err), 0);
}

QTEST_GUILESS_MAIN(TestVaskctl)
#include "tst_vaskctl.moc"
