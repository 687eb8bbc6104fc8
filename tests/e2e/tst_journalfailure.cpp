// A journal that refuses rows never silences an alarm: the console shows the rows, sounds
// the alarm and says the journal is not writable, and the rack keeps the batch until it is.
#include "../link/refusetrigger.h"
#include "console/alarmpanel.h"
#include "app/mainform.h"
#include "console/rtgridmodel.h"
#include "consolefixture.h"
#include "link/contthread.h"
#include "ui/messages.h"

#include <QLabel>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;

class TestJournalFailure : public QObject
{
    Q_OBJECT
private slots:
    void alarmShownWhileTheJournalRefusesRows();
};

namespace {
int rowsWithCode(const RtGridModel *m, const QString &code)
{
    int n = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        n += m->cell(r, RtGridModel::Code) == code ? 1 : 0;
    return n;
}
} // namespace

void TestJournalFailure::alarmShownWhileTheJournalRefusesRows()
{
    ConsoleFixture c;
    QVERIFY2(c.startSim({{}}), qPrintable(c.error()));
    const bool pg = c.env().backend() == vask::test::Backend::Postgres;
    for (const QString &sql : linktest::refuseTransSql(pg, QStringLiteral("true")))
        QVERIFY(c.env().exec(sql));
    QVERIFY2(c.start(), qPrintable(c.error()));
    c.watchSystemEvents();
    TMainForm *main = c.main();
    auto *strip = main->findChild<QLabel *>(QStringLiteral("lblJournal"));
    QVERIFY(strip);

    QVERIFY(c.sim()->inject(0, QDateTime::currentDateTime(), QStringLiteral("000101"), 0, 0x73).ok);
    main->enablePollingAtLogin();
    // Shown and sounding although nothing could be stored.
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithCode(main->gridModel(), QStringLiteral("73")), 1, 20000);
    QTRY_VERIFY(main->isAlarmRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!strip->isHidden(), 10000);
    QCOMPARE(strip->text(), AlarmPanel::journalWarning());
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")), 0);
    // The rack keeps sending it; the retries show nothing again.
    const quint64 cycles = main->pollThread(0)->cycles();
    QTRY_VERIFY_WITH_TIMEOUT(main->pollThread(0)->cycles() > cycles + 2, 20000);
    QCOMPARE(rowsWithCode(main->gridModel(), QStringLiteral("73")), 1);

    QVERIFY(c.env().exec(linktest::dropRefuseTransSql(pg)));
    QTRY_COMPARE_WITH_TIMEOUT(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(strip->isHidden(), 10000);
    QCOMPARE(rowsWithCode(main->gridModel(), QStringLiteral("73")), 1);
    // Stored once, however often it was sent.
    const quint64 after = main->pollThread(0)->cycles();
    QTRY_VERIFY_WITH_TIMEOUT(main->pollThread(0)->cycles() > after + 2, 20000);
    QCOMPARE(c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")), 1);
}

QTEST_MAIN(TestJournalFailure)
#include "tst_journalfailure.moc"
