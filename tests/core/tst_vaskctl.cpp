#include "programrun.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// vaskctl as a user runs it.
class TestVaskctl : public QObject
{
    Q_OBJECT
private slots:
    void initDbTwiceRefuses();
    void settingsPrintsEffectiveValues();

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

QTEST_GUILESS_MAIN(TestVaskctl)
#include "tst_vaskctl.moc"
