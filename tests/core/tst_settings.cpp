/*
 * Tests the settings read at startup, the choice of data and asset folders, and the database
 * connection settings. startup writes a temporary System.ini, or none at all, and checks both what
 * SystemSettings applies and what it writes back. dataDirDefault and assetFolder pass explicit
 * inputs to DataDir's path functions, using one FakeInstall built on disk so that links and
 * canonical paths really resolve. databaseSettings checks how DbConfig normalises the driver name
 * and the connect timeout, and that a refused driver opens nothing.
 */
#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/systemsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vask;
using namespace Qt::StringLiterals;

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
    void dataDirDefault_data();
    void dataDirDefault();
    void assetFolder_data();
    void assetFolder();
    void databaseSettings_data();
    void databaseSettings();
};

namespace {
// An install prefix with its bin folder, a link to that folder and a build folder beside it.
struct FakeInstall
{
    QTemporaryDir tmp;
    // These members are declared after tmp so the temporary folder exists when they are built from
    // it; bin also relies on prefix being initialised before it.
    QString prefix = tmp.filePath(QStringLiteral("usr"));
    QString bin = prefix + QStringLiteral("/bin");
    QString linkedBin = tmp.filePath(QStringLiteral("bin"));
    QString build = tmp.filePath(QStringLiteral("src/build/src"));
    FakeInstall()
    {
        QDir().mkpath(bin);
        QDir().mkpath(build);
        // The link sits directly in the temporary folder, so its parent differs from the parent of
        // the bin folder it points at.
        QFile::link(bin, linkedBin);
    }
};
// One FakeInstall is shared by every row and test, created on first use and kept until the program
// ends. The _data functions hand out its paths, and the test functions use those paths later, so
// the folders must outlive each single call.
FakeInstall &fakeInstall()
{
    static FakeInstall f;
    return f;
}

// Returns "<missing>" rather than an empty string when the file cannot be opened, so a file that
// was never written cannot pass as one with empty content.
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
    // db is what applyDbStartup returns, and delay and attempts are what applyLinkStartup returns.
    // dbInFile, after toInt, is what a fresh SystemSettings reads back from the file.
    QTest::addColumn<QString>("ini"); // "<none>" = no file
    QTest::addColumn<int>("db");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("dbInFile");

    const QString none = QStringLiteral("<none>");
    QTest::newRow("no file") << none << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("DB letters") << QStringLiteral("[System]\nDB=abc\n") << 1 << 500 << 3 << QStringLiteral("1");
    // Zero, letters and a fraction all fall back to 1, and dbInFile shows that the 1 is written
    // back to the file, while -2 is kept as it stands.
    QTest::newRow("DB zero") << QStringLiteral("[System]\nDB=0\n") << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("DB seven kept") << QStringLiteral("[System]\nDB=7\n") << 7 << 500 << 3 << QStringLiteral("7");
    QTest::newRow("DB negative kept") << QStringLiteral("[System]\nDB=-2\n") << -2 << 500 << 3 << QStringLiteral("-2");
    QTest::newRow("DB fraction") << QStringLiteral("[System]\nDB=1.5\n") << 1 << 500 << 3 << QStringLiteral("1");
    QTest::newRow("link values") << QStringLiteral("[System]\nDB=1\nSysPollVal=250\nSysRetryVal=5\n") << 1 << 250 << 5
                                 << QStringLiteral("1");
    QTest::newRow("retry zero") << QStringLiteral("[System]\nDB=1\nSysRetryVal=0\n") << 1 << 500 << 0
                                << QStringLiteral("1");
    // Values that are not integers fall back to the defaults, 500 for the delay and 3 for the
    // attempts, while the explicit 0 for retries above is kept.
    QTest::newRow("non-integers default") << QStringLiteral("[System]\nDB=1\nSysPollVal=fast\nSysRetryVal=3x\n") << 1
                                          << 500 << 3 << QStringLiteral("1");
    // A negative delay becomes 0 rather than the default 500.
    QTest::newRow("negative delay clamped") << QStringLiteral("[System]\nDB=1\nSysPollVal=-40\n") << 1 << 0 << 3
                                            << QStringLiteral("1");
    QTest::newRow("comma is no integer") << QStringLiteral("[System]\nDB=1,2\nSysPollVal=1,5\n") << 1 << 500 << 3
                                         << QStringLiteral("1");
    // 65535 is sixteen one-bits, so read as a signed 16-bit count it becomes -1, as
    // attemptsKeepLow16Bits shows.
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
    // A second SystemSettings is built from the same path so that the DB value is read from the
    // file as written, not from this object's memory.
    SystemSettings s(path);
    QCOMPARE(s.applyDbStartup(), db);
    const LinkSettings link = s.applyLinkStartup();
    QCOMPARE(link.replyDelayMs, delay);
    QCOMPARE(int(link.attempts), attempts);
    QCOMPARE(SystemSettings(path).readDbSetting(), dbInFile.toInt());
    // Only the row without a file has a fully known content afterwards.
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
    // 32768 is 0x8000, whose low 16 bits read as a signed value give -32768. 65536 keeps no low
    // bits and gives 0, and 65539 = 65536 + 3 gives 3.
    QTest::newRow("32768") << 32768 << -32768;
    QTest::newRow("65536") << 65536 << 0;
    QTest::newRow("65539") << 65539 << 3;
    QTest::newRow("-1") << -1 << -1;
}

void TestSettings::attemptsKeepLow16Bits()
{
    QFETCH(int, value);
    QFETCH(int, attempts);
    // The result of attemptsFrom is converted to int before comparing, so the signed wrap is what
    // gets checked.
    QCOMPARE(int(SystemSettings::attemptsFrom(value)), attempts);
}

void TestSettings::dataDirChoice_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("rest");
    // The option beats VASK_HOME, and both the option and its value are removed from args, leaving
    // only "x".
    QTest::newRow("option wins") << QStringList{QStringLiteral("--data-dir"), QStringLiteral("/tmp/a"), QStringLiteral("x")}
                                 << QStringLiteral("/tmp/b") << QStringLiteral("/tmp/a") << QStringList{QStringLiteral("x")};
    QTest::newRow("option with =") << QStringList{QStringLiteral("--data-dir=/tmp/c")} << QString()
                                   << QStringLiteral("/tmp/c") << QStringList{};
    QTest::newRow("environment") << QStringList{QStringLiteral("y")} << QStringLiteral("/tmp/b")
                                 << QStringLiteral("/tmp/b") << QStringList{QStringLiteral("y")};
    // With neither the option nor VASK_HOME, the root is the test program's own folder.
    QTest::newRow("program folder") << QStringList{} << QString() << QCoreApplication::applicationDirPath()
                                    << QStringList{};
}

void TestSettings::dataDirChoice()
{
    // This test runs from its build: the default is its own folder, and the assets are the
    // source tree's, not the copies built in.
    const QString project = DataDir::asset(QStringLiteral("Rep/RepMgr.rav"));
    // A file that exists in the source tree must be found there on disk, not as a resource path.
    QVERIFY2(!project.startsWith(QLatin1Char(':')) && QFileInfo(project).isFile(), qPrintable(project));
    // An asset that cannot be found is still returned, as its path under ":/assets/".
    QCOMPARE(DataDir::asset(QStringLiteral("Rep/no-such-file")), QStringLiteral(":/assets/Rep/no-such-file"));
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    QFETCH(QStringList, rest);
    // VASK_HOME is set or cleared on every row, because a value left over from an earlier row
    // would otherwise decide the result.
    if (env.isEmpty())
        qunsetenv("VASK_HOME");
    else
        qputenv("VASK_HOME", env.toUtf8());
    const DataDir d = DataDir::fromArguments(args);
    QCOMPARE(d.root(), expected);
    // fromArguments edits the list it is given, removing what it consumed.
    QCOMPARE(args, rest);
    QCOMPARE(d.databasePath(), expected + QStringLiteral("/VASK.mdb"));
}

void TestSettings::dataDirDefault_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("vaskHome");
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("installedBinDir");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("expected");

    const FakeInstall &f = fakeInstall();
    const QString home = QStringLiteral("/home/ops");
    const QString userData = home + QStringLiteral("/.local/share/vask");
    const QString none;
    // For an installed program, the data goes to XDG_DATA_HOME/vask, or to home/.local/share/vask
    // when that variable is unset.
    QTest::newRow("installed, XDG_DATA_HOME set") << none << none << f.bin << f.bin << u"/data/ops"_s << u"/data/ops/vask"_s;
    QTest::newRow("installed, XDG_DATA_HOME unset") << none << none << f.bin << f.bin << none << userData;
    // The XDG rule: a relative XDG_DATA_HOME is ignored.
    QTest::newRow("installed, relative XDG_DATA_HOME") << none << none << f.bin << f.bin << u"data"_s << userData;
    // A program folder reached through a link, or written with a trailing slash, still counts as
    // the install's bin folder.
    QTest::newRow("installed, run through a link to bin") << none << none << f.linkedBin << f.bin << none << userData;
    QTest::newRow("installed, bin written with a slash") << none << none << f.bin + u"/"_s << f.bin << none << userData;
    // This prefix does not exist on disk, yet equal paths are still treated as installed.
    QTest::newRow("installed, prefix not on this machine")
        << none << none << u"/opt/vask/bin"_s << u"/opt/vask/bin"_s << none << userData;
    // Run from a build folder, the data root is the program folder itself, and XDG_DATA_HOME plays
    // no part.
    QTest::newRow("build folder") << none << none << f.build << f.bin << u"/data/ops"_s << f.build;
    QTest::newRow("folder beside the prefix's bin") << none << none << f.prefix << f.bin << none << f.prefix;
    // Without a known install folder, the program folder is used.
    QTest::newRow("no install folder known") << none << none << f.bin << none << none << f.bin;
    QTest::newRow("VASK_HOME wins when installed") << none << u"/srv/vask"_s << f.bin << f.bin << u"/data/ops"_s
                                                   << u"/srv/vask"_s;
    QTest::newRow("VASK_HOME wins in a build") << none << u"/srv/vask"_s << f.build << f.bin << none << u"/srv/vask"_s;
    QTest::newRow("--data-dir wins over VASK_HOME, installed")
        << u"/var/lib/vask"_s << u"/srv/vask"_s << f.bin << f.bin << u"/data/ops"_s << u"/var/lib/vask"_s;
    QTest::newRow("--data-dir wins in a build") << u"/tmp/d"_s << none << f.build << f.bin << none << u"/tmp/d"_s;
}

void TestSettings::dataDirDefault()
{
    QFETCH(QString, option);
    QFETCH(QString, vaskHome);
    QFETCH(QString, programDir);
    QFETCH(QString, installedBinDir);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    DataDirInputs in;
    in.option = option;
    in.vaskHome = vaskHome;
    in.programDir = programDir;
    in.installedBinDir = installedBinDir;
    in.xdgDataHome = xdgDataHome;
    // home is fixed so that the .local/share rows do not depend on the account running the test.
    in.home = QStringLiteral("/home/ops");
    QCOMPARE(DataDir::chooseRoot(in), expected);
}

void TestSettings::assetFolder_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("expected");
    const FakeInstall &f = fakeInstall();
    // canonicalFilePath resolves any link in the temporary folder's own path as well, matching a
    // root taken from where bin really is.
    const QString share = QFileInfo(f.prefix).canonicalFilePath() + u"/share/vask"_s;
    QTest::newRow("installed: share/vask beside bin") << f.bin << share;
    // Not the link's own parent: ../share/vask is taken from where bin really is.
    QTest::newRow("installed through a link") << f.linkedBin << share;
    QTest::newRow("build: the source tree") << f.build << u"/src/tree/assets"_s;
}

void TestSettings::assetFolder()
{
    QFETCH(QString, programDir);
    QFETCH(QString, expected);
    const FakeInstall &f = fakeInstall();
    // assetRoot is given the program folder, the installed bin folder, the share path relative to
    // that bin, and the source tree's asset folder. The result is compared through
    // absoluteFilePath.
    const QString root = DataDir::assetRoot(programDir, f.bin, u"../share/vask"_s, u"/src/tree/assets"_s);
    QCOMPARE(QFileInfo(root).absoluteFilePath(), expected);
}

void TestSettings::databaseSettings_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("connectTimeout");

    // The driver defaults to QSQLITE; surrounding blanks are trimmed and lower case is raised. Any
    // other name is kept as written but refused by checkDriver. The timeout defaults to 5 and is
    // held between 1 and 300, and letters give the default.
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
    // Every row's text goes under a [System] group; an empty ini leaves only the group header.
    f.write("[System]\n" + ini.toUtf8());
    f.close();
    // The second argument is where the SQLite file would live inside the data folder.
    const DbConfig config = DbConfig::forDataDir(path, dir.filePath(QStringLiteral("VASK.mdb")));
    QCOMPARE(config.settings.driver, driver);
    QCOMPARE(config.settings.connectTimeoutSeconds, connectTimeout);
    QString error;
    QCOMPARE(config.checkDriver(&error), accepted);
    if (!accepted) {
        // The refusal must name both the accepted drivers and the rejected one.
        QVERIFY2(error.contains(QStringLiteral("QSQLITE or QPSQL")), qPrintable(error));
        QVERIFY2(error.contains(driver), qPrintable(error));
        // Nothing is opened, so no database file appears either.
        QVERIFY(!DbConnection::open(config, QStringLiteral("refused"), true, &error).isOpen());
        QVERIFY(!QFile::exists(config.sqlitePath));
    }
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
