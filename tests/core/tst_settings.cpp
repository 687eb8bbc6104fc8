#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/systemsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vask;

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void startup_data();
    void startup();
    void attemptsKeepLow16Bits_data();
    void attemptsKeepLow16Bits();
    void dataDirChoice_data();
    void dataDirChoice();
    void databaseSettings_data();
    void databaseSettings();
};

namespace {
QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}
} // namespace

void TestSettings::startup_data()
{
    QTest::addColumn<QString>("ini"); // "<none>" = no file
    QTest::addColumn<int>("db");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("dbInFile");

    const QString none = QStringLiteral("<none>");
    QTest::newRow("no file") << none << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("DB letters") << QStringLiteral("[System]\nDB=abc\n") << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("DB zero") << QStringLiteral("[System]\nDB=0\n") << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("DB seven kept") << QStringLiteral("[System]\nDB=7\n") << 7 << 500 << 3 << QStringLiteral("7");
    QTest::newRow("DB negative kept") << QStringLiteral("[System]\nDB=-2\n") << -2 << 500 << 3 << QStringLiteral("-2");
    QTest::newRow("DB fraction") << QStringLiteral("[System]\nDB=1.5\n") << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("link values") << QStringLiteral("[System]\nDB=1\nSysPollVal=250\nSysRetryVal=5\n") << 1 << 250 << 5
                                 << QStringLiteral("1");
    QTest::newRow("retry zero") << QStringLiteral("[System]\nDB=1\nSysRetryVal=0\n") << 1 << 500 << 0
                                << QStringLiteral("1");
    QTest::newRow("non-integers default") << QStringLiteral("[System]\nDB=1\nSysPollVal=fast\nSysRetryVal=3x\n") << 1
                                          << 500 << 3 << QStringLiteral("1");
    QTest::newRow("negative delay clamped") << QStringLiteral("[System]\nDB=1\nSysPollVal=-40\n") << 1 << 0 << 3
                                            << QStringLiteral("1");
    QTest::newRow("comma is no integer") << QStringLiteral("[System]\nDB=1,2\nSysPollVal=1,5\n") << 1 << 500 << 3
                                         << QStringLiteral("1");
    QTest::newRow("retry wraps to negative") << QStringLiteral("[System]\nDB=1\nSysRetryVal=65535\n") << 1 << 500
                                             << -1 << QStringLiteral("1");
}

void TestSettings::startup()
{
    QFETCH(QString, ini);
    QFETCH(int, db);
    QFETCH(int, delay);
    QFETCH(int, attempts);
    QFETCH(QString, dbInFile);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("System.ini"));
    if (ini != QLatin1String("<none>")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini.toUtf8());
    }
    SystemSettings s(path);
    QCOMPARE(s.applyDbStartup(), db);
    const LinkSettings link = s.applyLinkStartup();
    QCOMPARE(link.replyDelayMs, delay);
    QCOMPARE(int(link.attempts), attempts);
    QCOMPARE(SystemSettings(path).readDbSetting(), dbInFile.toInt());
    if (ini == QLatin1String("<none>")) {
        // A first start leaves the key "DB" and nothing else.
        QCOMPARE(readAll(path).trimmed(), QStringLiteral("[System]\nDB=1"));
    }
}

void TestSettings::attemptsKeepLow16Bits_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("attempts");
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("32767") << 32767 << 32767;
    QTest::newRow("32768") << 32768 << -32768;
    QTest::newRow("65536") << 65536 << 0;
    QTest::newRow("65539") << 65539 << 3;
    QTest::newRow("-1") << -1 << -1;
}

void TestSettings::attemptsKeepLow16Bits()
{
    QFETCH(int, value);
    QFETCH(int, attempts);
    QCOMPARE(int(SystemSettings::attemptsFrom(value)), attempts);
}

void TestSettings::dataDirChoice_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("rest");
    QTest::newRow("option wins") << QStringList{QStringLiteral("--data-dir"), QStringLiteral("/tmp/a"), QStringLiteral("x")}
                                 << QStringLiteral("/tmp/b") << QStringLiteral("/tmp/a") << QStringList{QStringLiteral("x")};
    QTest::newRow("option with =") << QStringList{QStringLiteral("--data-dir=/tmp/c")} << QString()
                                   << QStringLiteral("/tmp/c") << QStringList{};
    QTest::newRow("environment") << QStringList{QStringLiteral("y")} << QStringLiteral("/tmp/b")
                                 << QStringLiteral("/tmp/b") << QStringList{QStringLiteral("y")};
    QTest::newRow("program folder") << QStringList{} << QString() << QCoreApplication::applicationDirPath()
                                    << QStringList{};
}

void TestSettings::dataDirChoice()
{
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QFETCH(QStringList, rest);
    if (env.isEmpty())
        qunsetenv("VASK_HOME");
    else
        qputenv("VASK_HOME", env.toUtf8());
    const DataDir d = DataDir::fromArguments(args);
    QCOMPARE(d.root(), expected);
    QCOMPARE(args, rest);
    QCOMPARE(d.databasePath(), expected + QStringLiteral("/VASK.mdb"));
}

void TestSettings::databaseSettings_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("connectTimeout");

    QTest::newRow("nothing set") << QString() << QStringLiteral("QSQLITE") << true << 5;
    QTest::newRow("empty driver") << QStringLiteral("DBDriver=\n") << QStringLiteral("QSQLITE") << true << 5;
    QTest::newRow("postgres in lower case") << QStringLiteral("DBDriver= qpsql\n") << QStringLiteral("QPSQL") << true << 5;
    QTest::newRow("another engine") << QStringLiteral("DBDriver=QMYSQL\n") << QStringLiteral("QMYSQL") << false << 5;
    QTest::newRow("a typo") << QStringLiteral("DBDriver=QSQLITE3\n") << QStringLiteral("QSQLITE3") << false << 5;
    QTest::newRow("timeout set") << QStringLiteral("DBConnectTimeout=20\n") << QStringLiteral("QSQLITE") << true << 20;
    // 0 would mean "wait for ever" to the client library.
    QTest::newRow("timeout zero") << QStringLiteral("DBConnectTimeout=0\n") << QStringLiteral("QSQLITE") << true << 1;
    QTest::newRow("timeout negative") << QStringLiteral("DBConnectTimeout=-3\n") << QStringLiteral("QSQLITE") << true << 1;
    QTest::newRow("timeout huge") << QStringLiteral("DBConnectTimeout=999999\n") << QStringLiteral("QSQLITE") << true
                                  << 300;
    QTest::newRow("timeout letters") << QStringLiteral("DBConnectTimeout=soon\n") << QStringLiteral("QSQLITE") << true
                                     << 5;
}

void TestSettings::databaseSettings()
{
    QFETCH(QString, ini);
    QFETCH(QString, driver);
    QFETCH(bool, accepted);
    QFETCH(int, connectTimeout);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("System.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[System]\n" + ini.toUtf8());
    f.close();
    const DbConfig config = DbConfig::forDataDir(path, dir.filePath(QStringLiteral("VASK.mdb")));
    QCOMPARE(config.settings.driver, driver);
    QCOMPARE(config.settings.connectTimeoutSeconds, connectTimeout);
    QString error;
    QCOMPARE(config.checkDriver(&error), accepted);
    if (!accepted) {
        QVERIFY2(error.contains(QStringLiteral("QSQLITE or QPSQL")), qPrintable(error));
        QVERIFY2(error.contains(driver), qPrintable(error));
        // Nothing is opened, so no database file appears either.
        QVERIFY(!DbConnection::open(config, QStringLiteral("refused"), true, &error).isOpen());
        QVERIFY(!QFile::exists(config.sqlitePath));
    }
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
