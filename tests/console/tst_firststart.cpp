// The console's first start on a data folder without a database: it offers an empty or the
// demo database, made by the same code as vaskctl init-db, and asks nothing once one exists.
#include "app/consoleapp.h"
#include "console/frmfirststart.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "testenv.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace vask;
using namespace Qt::StringLiterals;
using vask::test::TestEnv;
using vask::ui::MessageSeam;

class TestFirstStart : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstStart_data();
    void firstStart();
};

// Activates the message seam before each row, so the row's last check can read
// MessageSeam::shown() for a creation error instead of a real box being raised.
void TestFirstStart::init() { MessageSeam::activate(); }

// Runs after every row. The modal runner set in firstStart captures `offers` and `button` by
// reference, so it must be cleared here before those locals are gone and the next row begins.
void TestFirstStart::cleanup()
{
    ui::setModalRunner(nullptr);
    MessageSeam::deactivate();
}

void TestFirstStart::firstStart_data()
{
    QTest::addColumn<QString>("database"); // none (no file), bare (no tables) or made
    QTest::addColumn<QString>("button");   // what the offer is answered with
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("opened");
    // Number of TCtrl rows expected once the database is open. It is -1 in rows where nothing
    // opens, because the count is only read when `opened` is true.
    QTest::addColumn<int>("racks");

    QTest::newRow("no database file, demo") << u"none"_s << u"btnDemo"_s << true << true << 4;
    QTest::newRow("no database file, empty") << u"none"_s << u"btnEmpty"_s << true << true << 0;
    // Cancel leaves the folder as it was: no database file appears behind the operator's back.
    QTest::newRow("no database file, cancel") << u"none"_s << u"btnCancel"_s << true << false << -1;
    QTest::newRow("database without tables, demo") << u"bare"_s << u"btnDemo"_s << true << true << 4;
    QTest::newRow("database without tables, cancel") << u"bare"_s << u"btnCancel"_s << true << false << -1;
    // The database already has its tables, so no offer is expected. The button is then never
    // clicked and the TCtrl table is expected to be empty.
    QTest::newRow("database with tables") << u"made"_s << u"btnDemo"_s << false << true << 0;
}

void TestFirstStart::firstStart()
{
    QFETCH(QString, database);
    QFETCH(QString, button);
    QFETCH(bool, asked);
    QFETCH(bool, opened);
    QFETCH(int, racks);
    const bool noFile = database == u"none"_s;
    // The missing-file case only exists on SQLite, so those rows are skipped on Postgres. Every
    // other row needs a configured test backend.
    if (noFile && test::backendFromEnvironment() == test::Backend::Postgres)
        QSKIP("a missing database file is SQLite's first start");
    if (!noFile)
        VASK_REQUIRE_TEST_BACKEND();
    std::unique_ptr<TestEnv> env;
    QTemporaryDir folder;
    // For "none" the data folder is an empty temporary directory. Otherwise TestEnv builds the
    // database, with tables only for "made", and its data folder replaces this one.
    DataDir dir(folder.path());
    if (!noFile) {
        env = std::make_unique<TestEnv>(test::backendFromEnvironment(), database == u"made"_s);
        QVERIFY2(env->isValid(), qPrintable(env->error()));
        dir = env->dataDir();
    }

    QStringList offers;
    // Answers only the first-start dialog and rejects any other. It records the offer text and
    // checks both button captions before clicking the row's button, then returns whatever result
    // that click left on the dialog. A wrong caption rejects without a click, which shows up as a
    // failed opened or racks check.
    ui::setModalRunner([&](QDialog &d) -> int {
        if (d.objectName() != u"frmFirstStart"_s)
            return QDialog::Rejected;
        offers << d.findChild<QLabel *>(u"lblText"_s)->text();
        const auto *empty = d.findChild<QPushButton *>(u"btnEmpty"_s);
        const auto *demo = d.findChild<QPushButton *>(u"btnDemo"_s);
        if (!empty || !demo || empty->text() != u"Create an empty database"_s ||
            demo->text() != u"Create the demo database"_s)
            return QDialog::Rejected;
        d.findChild<QPushButton *>(button)->click();
        return d.result();
    });
    {
        // The app lives in its own block so it is destroyed before the file checks below look at
        // the folder.
        ConsoleApp app(dir);
        QCOMPARE(offers.size(), asked ? 1 : 0);
        if (asked)
            QVERIFY2(offers.first().contains(dir.root()), qPrintable(offers.first()));
        QCOMPARE(app.databaseOpened(), opened);
        if (opened) {
            QSqlQuery q(app.dmDB().adoDB());
            QVERIFY(q.exec(u"SELECT count(*) FROM TCtrl"_s) && q.next());
            QCOMPARE(q.value(0).toInt(), racks);
        }
    }
    // Cancelling with no file must leave no database file behind once the app is gone.
    if (noFile && !opened)
        QVERIFY(!QFile::exists(dir.databasePath()));
    if (asked && button == u"btnDemo"_s) {
        // The demo's pictures, floor plans and finger pictures came with it, as with init-db --demo.
        QVERIFY(QFile::exists(dir.file(u"Rep/RepMgr.rav"_s)));
        QVERIFY(QFile::exists(dir.mapDir() + u"/NORTH-WING.png"_s));
        QVERIFY(QFile::exists(dir.file(u"fingers/finger-1.pgm"_s)));
        QVERIFY(QFile::exists(dir.imgDir() + u"/logo.png"_s));
    }
    // This check applies to every row: no message may report that creating the database failed.
    const QStringList errors = MessageSeam::shown().filter(u"The database could not be created"_s);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
}

QTEST_MAIN(TestFirstStart)
#include "tst_firststart.moc"
