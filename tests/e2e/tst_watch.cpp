// The racks are watched whatever the window or the database is doing: a window that is
// busy holds no rack back and catches up after, a database held by another connection
// holds no alarm back, and racks going down together are each shown once.
#include "console/alarmpanel.h"
#include "app/mainform.h"
#include "console/rtgridmodel.h"
#include "consolefixture.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <functional>

using namespace vask;
using vask::test::ConsoleFixture;

class TestWatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void busyWindowHoldsNoRackBackAndCatchesUp();
    void lockedJournalHoldsNoAlarmBack();
    void racksGoingDownTogetherAreEachShownOnce();
};

namespace {

QStringList gridCodes(const RtGridModel *m)
{
    QStringList codes;
    for (int r = 0; r < m->rowCount(); ++r)
        if (!m->cell(r, RtGridModel::Code).isEmpty())
            codes << m->cell(r, RtGridModel::Code);
    return codes;
}

QStringList recordCodes(const RtGridModel *m)
{
    QStringList codes;
    for (const QString &c : gridCodes(m))
        if (!c.startsWith(u'S'))
            codes << c;
    return codes;
}

bool startConsole(ConsoleFixture &c)
{
    if (!c.start())
        return false;
    c.watchSystemEvents();
    c.main()->setDialogs(nullptr, nullptr);
    c.main()->firstActivation();
    c.main()->enablePollingAtLogin();
    return true;
}

// The UI thread busy without running its loop, as a long preview once was: at least 10 s,
// and on until `done` (the simulator takes its time per character, as racks do).
void blockWindow(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 || (!done() && t.elapsed() < 180000))
        QThread::msleep(20);
}

} // namespace

void TestWatch::init()
{
    ui::MessageSeam::activate();
    ui::PopupWindow::setEffectPauses(false);
}

void TestWatch::busyWindowHoldsNoRackBackAndCatchesUp()
{
    ConsoleFixture c;
    QVERIFY2(c.startSim({{}}), qPrintable(c.error()));
    QVERIFY2(startConsole(c), qPrintable(c.error()));
    TMainForm *main = c.main();
    QTRY_COMPARE_WITH_TIMEOUT(gridCodes(main->gridModel()), QStringList{QStringLiteral("S2")}, 20000);
    const int tonePlays = main->alarmPanel()->tone().plays();

    // A hundred records, one of them a missing weapon, while the window is blocked.
    QStringList sent;
    const QDateTime when = QDateTime::currentDateTime();
    for (int i = 0; i < 100; ++i) {
        const quint8 code = i == 50 ? 0x73 : (i % 2 ? 0x54 : 0x53);
        QVERIFY(c.sim()->inject(0, when.addSecs(i), QStringLiteral("000101"), i % 20, code).ok);
        sent << QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    }
    blockWindow([&c] { return c.sim()->counters(0).recordsAcknowledged >= 100; });
    // Still inside the block: the rack's own count, the journal, and the tone.
    const qint64 acknowledged = c.sim()->counters(0).recordsAcknowledged;
    const int stored = c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode NOT LIKE 'S%'"));
    const bool sounding = main->alarmPanel()->tone().isSounding();
    const int plays = main->alarmPanel()->tone().plays();
    const QStringList shownDuringBlock = recordCodes(main->gridModel());
    QCOMPARE(acknowledged, qint64(100));
    QCOMPARE(stored, 100);
    QVERIFY(sounding);
    QVERIFY(plays > tonePlays);
    QVERIFY(shownDuringBlock.isEmpty());
    QVERIFY(!main->isAlarmRunning()); // the strip waits for the window

    // Back in its loop: every row once, in order, with its hand-off.
    QTRY_COMPARE_WITH_TIMEOUT(recordCodes(main->gridModel()), sent, 30000);
    QCOMPARE(main->liveRowsWaiting(), 0);
    QVERIFY(main->isAlarmRunning());
    QCOMPARE(main->alarmPanel()->pendingAlarms().size(), 1);
    QCOMPARE(c.dmCommon().slotStates(0).at(50 % 20), QLatin1Char('1'));
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode NOT LIKE 'S%'")), 100);

    // Acknowledged: the tone stops.
    ui::MessageSeam::setNextAnswer(QMessageBox::Yes);
    main->alarmPanel()->advtbAlarmClick();
    QVERIFY(!main->isAlarmRunning());
    QTRY_VERIFY(!main->alarmPanel()->tone().isSounding());
}

void TestWatch::lockedJournalHoldsNoAlarmBack()
{
    constexpr int kRacks = 8;
    ConsoleFixture c;
    QVERIFY2(c.startSim(QList<racksim::RackConfig>(kRacks)), qPrintable(c.error()));
    QVERIFY2(startConsole(c), qPrintable(c.error()));
    TMainForm *main = c.main();
    QTRY_COMPARE_WITH_TIMEOUT(gridCodes(main->gridModel()).size(), kRacks, 30000);

    // Another program holds the journal's write lock for 20 s.
    const bool pg = c.env().backend() == vask::test::Backend::Postgres;
    QSqlDatabase holder = c.env().db();
    QSqlQuery q(holder);
    QVERIFY2(q.exec(pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")), qPrintable(q.lastError().text()));
    if (pg)
        QVERIFY2(q.exec(QStringLiteral("LOCK TABLE TTrans, TTransBatch IN EXCLUSIVE MODE")),
                 qPrintable(q.lastError().text()));
    auto release = qScopeGuard([&q] { q.exec(QStringLiteral("ROLLBACK")); });
    QElapsedTimer held;
    held.start();
    for (int r = 0; r < kRacks; ++r)
        QVERIFY(c.sim()->inject(r, QDateTime::currentDateTime(), QStringLiteral("000101"), r, 0x73).ok);

    // All shown and sounding while the lock is still held.
    QTRY_COMPARE_WITH_TIMEOUT(recordCodes(main->gridModel()).size(), kRacks, 15000);
    QVERIFY(held.elapsed() < 20000);
    QVERIFY(main->isAlarmRunning());
    QVERIFY(main->alarmPanel()->tone().isSounding());
    QCOMPARE(main->alarmPanel()->pendingAlarms().size(), kRacks);
    for (int r = 0; r < kRacks; ++r)
        QCOMPARE(c.sim()->counters(r).recordsAcknowledged, qint64(0));

    QTest::qWait(int(qMax<qint64>(0, 20000 - held.elapsed())));
    release.dismiss();
    QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
    // Stored once each after the lock ends, acknowledged, and not shown again.
    QTRY_COMPARE_WITH_TIMEOUT(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")), kRacks,
                              60000);
    for (int r = 0; r < kRacks; ++r)
        QTRY_COMPARE_WITH_TIMEOUT(c.sim()->counters(r).recordsAcknowledged, qint64(1), 30000);
    QCOMPARE(recordCodes(main->gridModel()).size(), kRacks);
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")), kRacks);
}

void TestWatch::racksGoingDownTogetherAreEachShownOnce()
{
    constexpr int kRacks = 6;
    ConsoleFixture c;
    QVERIFY2(c.startSim(QList<racksim::RackConfig>(kRacks)), qPrintable(c.error()));
    QVERIFY2(startConsole(c), qPrintable(c.error()));
    TMainForm *main = c.main();
    QTRY_COMPARE_WITH_TIMEOUT(gridCodes(main->gridModel()).count(QStringLiteral("S2")), kRacks, 30000);
    c.sim()->stop(); // every rack at once
    QTRY_COMPARE_WITH_TIMEOUT(gridCodes(main->gridModel()).count(QStringLiteral("S1")), kRacks, 120000);
    QVERIFY(c.dmCommon().journal().waitForSystemEvents(std::chrono::seconds(30)));
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = 'S1'")), kRacks);
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = 'S2'")), kRacks);
    QTest::qWait(500);
    QCOMPARE(gridCodes(main->gridModel()).count(QStringLiteral("S1")), kRacks);
    QCOMPARE(gridCodes(main->gridModel()).count(QStringLiteral("S2")), kRacks);
}

QTEST_MAIN(TestWatch)
#include "tst_watch.moc"
