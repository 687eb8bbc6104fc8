/*
 * Table-driven check of password::verify, where each row gives a stored value, a typed value,
 * whether they should match, and whether the stored form should be rewritten. Any stored value
 * that starts with "#hash:" is replaced by password::hash of the rest before verifying, so a row
 * can name the plain text while the test runs against a real hash.
 */
#include "core/password.h"

#include <QtTest>

using namespace vask;

class TestPassword : public QObject
{
    Q_OBJECT
private slots:
    void verify_data();
    void verify();
};

void TestPassword::verify_data()
{
    QTest::addColumn<QString>("stored"); // "#hash:" prefix = hash of the rest
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("rehash");
    QTest::newRow("hash, right") << QStringLiteral("#hash:Morvin") << QStringLiteral("Morvin") << true << false;
    QTest::newRow("hash, wrong case") << QStringLiteral("#hash:Morvin") << QStringLiteral("morvin") << false << false;
    QTest::newRow("hash, trailing blank") << QStringLiteral("#hash:Morvin") << QStringLiteral("Morvin ") << false << false;
    QTest::newRow("hash, empty") << QStringLiteral("#hash:Morvin") << QString() << false << false;
    QTest::newRow("plain, right") << QStringLiteral("Morvin") << QStringLiteral("Morvin") << true << true;
    QTest::newRow("plain, wrong") << QStringLiteral("Morvin") << QStringLiteral("Morvi") << false << false;
    QTest::newRow("no password stored, empty typed") << QString() << QString() << false << false;
    QTest::newRow("no password stored, text typed") << QString() << QStringLiteral("x") << false << false;
    QTest::newRow("hash, blanks around kept")
        << QStringLiteral("#hash: pw ") << QStringLiteral(" pw ") << true << false;
    QTest::newRow("unicode") << QStringLiteral("#hash:p\u00e4ss") << QStringLiteral("p\u00e4ss") << true << false;
}

void TestPassword::verify()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(bool, rehash);
    // The six characters of "#hash:" are cut off as they stand, so "#hash: pw " hashes " pw " with
    // both blanks, and that row shows that hashing and verifying trim nothing.
    if (stored.startsWith(QLatin1String("#hash:"))) {
        const QString plain = stored.mid(6);
        stored = password::hash(plain);
        QVERIFY(password::isHash(stored));
        // The hash must not carry the plain text inside it.
        QVERIFY(!stored.contains(plain));
    }
    // The rows expect this to become true only when a plain-text stored value matches; a match
    // against a hash leaves it false.
    bool needs = false;
    QCOMPARE(password::verify(stored, typed, &needs), ok);
    QCOMPARE(needs, rehash);
}

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
