// The query window, the console's receipts and its backup, on a whole console.

#include "console/alarmpanel.h"
#include "app/consoleapp.h"
#include "app/mainform.h"
#include "consolefixture.h"
#include "core/dmdb.h"
#include "journalrows.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "reports/backupaction.h"
#include "reports/frmquery.h"
#include "reporting/receiptqueue.h"
#include "reporting/reportproject.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

// Drives the console's query window, its receipt printing and its backup inside a whole console
// started by ConsoleFixture, with dialogs and message boxes intercepted rather than shown. init
// makes a fresh fixture for each test and names a receipt printer that does not exist, so receipts
// become PDF files under Rep/receipts, which receipts() lists. Tests add journal rows with
// addToday and write the project with installProject before calling startConsole.
// ui::setModalRunner hands each modal dialog to a lambda whose return value stands for the
// dialog's result. MessageSeam records each message as "kind: text" and answers a confirm with the
// preset answer.
class TestReportWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void queryOpensWithItsControls();
    void findReadsTheGridLazily();
    void previewShowsTheShownRows();
    void previewWithoutAProjectReportsTheFile();
    void exportAndWeaponsOutNow();
    void exportAndPreviewFollowTheViewShown();
    void columnsFitTheirContents();
    void longLogIsOfferedAsAPdf();
    void receiptsFollowThePrintSwitch_data();
    void receiptsFollowThePrintSwitch();
    void receiptsWaitForTheMainWindowMutex();
    void logoPrintsTheTestReceipt();
    void backupGivesEachRackItsPollFlagBack();
    void backupAnsweredNoChangesNothing();
    void pollingGoesOnDuringTheBackup();
    void failedBackupSaysWhy();

private:
    bool startConsole(bool withRacks = false);
    void installProject();
    QStringList receipts() const;
    void addToday(int count);

    // Made in init and reset in cleanup, so each test gets its own data directory and console.
    std::unique_ptr<ConsoleFixture> m_console;
};

void TestReportWindows::init()
{
    m_console = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_console->isValid(), qPrintable(m_console->error()));
    // Written before any test starts the console; the settings object's destructor at the end of
    // init writes it to the file.
    QSettings ini(m_console->env().dataDir().iniPath(), QSettings::IniFormat);
    // No printer: receipts become PDF files, whatever printers the machine has.
    ini.setValue(u"System/ReceiptPrinter"_s, u"vask-test-no-such-printer"_s);
}

void TestReportWindows::cleanup()
{
    // The hooks are cleared before the fixture goes, because test lambdas capture locals by
    // reference and must not run after their test has ended.
    ui::setModalRunner({});
    MessageSeam::setOnShow({});
    MessageSeam::clearShown();
    m_console.reset();
}

bool TestReportWindows::startConsole(bool withRacks)
{
    // With racks, a two-rack simulator is started first, so the console has poll threads 0 and 1.
    if (withRacks && !m_console->startSim({{}, {}}))
        return false;
    if (!m_console->start())
        return false;
    // Replaces the console's system event writer with one that does nothing.
    m_console->main()->setSystemEventWriter([](const QString &) {});
    return true;
}

void TestReportWindows::installProject()
{
    const QString path = m_console->env().dataDir().file(u"Rep/RepMgr.rav"_s);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reports::defaultProjectText().toUtf8());
}

QStringList TestReportWindows::receipts() const
{
    const QDir dir(m_console->env().dataDir().file(u"Rep/receipts"_s));
    QStringList files;
    // Sorted by name; receiptsFollowThePrintSwitch reads index 0 as the first hand-off's receipt.
    for (const QString &f : dir.entryList({u"*.pdf"_s}, QDir::Files, QDir::Name))
        files << dir.filePath(f);
    return files;
}

void TestReportWindows::addToday(int count)
{
    QList<reportstest::Row> rows;
    const QString today = QDate::currentDate().toString(u"yyyy/MM/dd"_s);
    for (int i = 0; i < count; ++i)
        rows << reportstest::Row{today + u" %1:%2:00"_s.arg(i / 60 % 24, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                                 u"S%1"_s.arg(i % 7), u"Staff %1"_s.arg(i), u"%1"_s.arg(i % 7, 6, 10, QLatin1Char('0')),
                                 u"R1"_s, u"%1"_s.arg(i % 10 + 1, 2, 10, QLatin1Char('0')), i % 2 ? u"54"_s : u"53"_s,
                                 i % 2 ? u"Weapon Placed"_s : u"Weapon Taken"_s};
    QString error;
    QVERIFY2(reportstest::addRows(m_console->env().db(), rows, &error), qPrintable(error));
}

void TestReportWindows::queryOpensWithItsControls()
{
    // Two users whose ids sort "10" before "9" as text.
    QVERIFY(m_console->env().exec(u"INSERT INTO TUser (StaffId, StaffName, CardId) VALUES ('9', 'Nine', '000009'), "
                                  u"('10', 'Ten', '000010')"_s));
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    QStringList opened;
    ui::setModalRunner([&](QDialog &d) {
        opened << d.objectName();
        auto *clb = d.findChild<QListWidget *>(u"clbTrans"_s);
        auto *panel = d.findChild<QFrame *>(u"pnlTrans"_s);
        // A QVERIFY or QCOMPARE failure returns from the function it is in. This inner lambda
        // returns void, so the outer lambda still returns its int.
        [&] {
            QVERIFY(clb && panel);
            QCOMPARE(clb->count(), 22);
            QCOMPARE(clb->item(0)->text(), u"30 - Valid Access"_s);
            QCOMPARE(clb->item(21)->text(), u"S5 - Log Out"_s);
            for (int i = 0; i < clb->count(); ++i)
                QCOMPARE(clb->item(i)->checkState(), Qt::Unchecked);
            // The transaction panel starts collapsed at width 0. imgShowTrans opens it to 210 and
            // btnAdd closes it again.
            QCOMPARE(panel->width(), 0);
            d.findChild<QPushButton *>(u"imgShowTrans"_s)->click();
            QCOMPARE(panel->width(), 210);
            d.findChild<QPushButton *>(u"btnAdd"_s)->click();
            QCOMPARE(panel->width(), 0);
            // Text order: "10" before "9".
            auto *from = d.findChild<QComboBox *>(u"cbStaffFrom"_s);
            QCOMPARE(from->count(), 2);
            QCOMPARE(from->currentText(), u"10"_s);
            QCOMPARE(d.findChild<QComboBox *>(u"cbCardTo"_s)->currentText(), u"000009"_s);
            auto *slot = d.findChild<QSpinBox *>(u"seSlot"_s);
            QCOMPARE(slot->value(), 1);
            QCOMPARE(slot->maximum(), 20);
        }();
        // Rejected closes the window without running a query.
        return int(QDialog::Rejected);
    });
    m_console->main()->action(u"actQuery"_s)->trigger();
    QCOMPARE(opened, QStringList{u"frmQuery"_s});
}

void TestReportWindows::findReadsTheGridLazily()
{
    addToday(1000);
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    {
        // The model alone: its own grid would fetch as it lays itself out.
        reports::JournalModel model;
        reports::JournalFilter today;
        today.from = today.to = QDate::currentDate();
        QString error;
        QVERIFY2(model.reset(reports::JournalCursor::find(m_console->dmDB().adoDB(), today), &error), qPrintable(error));
        // The first fetch holds 256 of the 1000 rows; the rest come only through fetchMore.
        QCOMPARE(model.rowCount(), 256);
        QVERIFY(model.canFetchMore({}));
        // After the reset: Qt 6.4's tester fetches inside a reset and then blames the model.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        while (model.canFetchMore({}))
            model.fetchMore({});
        QCOMPARE(model.rowCount(), 1000);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), u"Date/ Time"_s);
        // Oldest first: the first row is i = 0, at 00:00:00.
        QVERIFY(model.index(0, 0).data().toString().endsWith(u" 00:00:00"_s));
    }
    TfrmQuery w(m_console->dmDB(), m_console->main());
    // The opening query shows 100 rows and offers no more.
    QCOMPARE(w.model()->rowCount(), 100); // the opening query
    QCOMPARE(w.model()->canFetchMore({}), false);
    w.btnQClick(); // From and To are today
    // A Find over today returns its first batch, with the remainder still to fetch.
    QVERIFY(w.model()->rowCount() < 1000 && w.model()->canFetchMore({}));
    w.findChild<QCheckBox *>(u"chkNewest"_s)->setChecked(true);
    w.findChild<QCheckBox *>(u"chkSlot"_s)->setChecked(true);
    w.findChild<QSpinBox *>(u"seSlot"_s)->setValue(5);
    // Newest first, slot 5 only. Slot 5 needs i % 10 == 4, which gives 100 of the 1000 rows.
    w.btnQClick();
    while (w.model()->canFetchMore({}))
        w.model()->fetchMore({});
    QCOMPARE(w.model()->rowCount(), 100);
    QCOMPARE(w.model()->index(0, 5).data().toString(), u"05"_s);
    // The timestamp text sorts, so newest first means row 0 is later than row 99.
    QVERIFY(w.model()->index(0, 0).data().toString() > w.model()->index(99, 0).data().toString());
}

void TestReportWindows::previewShowsTheShownRows()
{
    addToday(150);
    installProject();
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    int pages = -1;
    // The runner lays out the preview and records its page count, then rejects the dialog.
    ui::setModalRunner([&](QDialog &d) {
        auto *view = d.findChild<QPrintPreviewWidget *>();
        if (view) {
            view->updatePreview();
            pages = view->pageCount();
        }
        return int(QDialog::Rejected);
    });
    w.btnPreviewClick(); // before any Find: the opening query's 100 rows
    const int openingPages = pages;
    QVERIFY(openingPages >= 2);
    // A Find over all 150 rows must preview on more pages than the opening 100.
    w.btnQClick();
    w.btnPreviewClick();
    QVERIFY(pages > openingPages);
    QVERIFY2(MessageSeam::shown().isEmpty(), qPrintable(MessageSeam::shown().join(u'\n')));
    // An empty result still prints its one page.
    w.findChild<QCheckBox *>(u"chkTrans"_s)->setChecked(true);
    // The first entry is code 30. addToday writes only 53 and 54, so the filter leaves no rows.
    w.findChild<QListWidget *>(u"clbTrans"_s)->item(0)->setCheckState(Qt::Checked);
    w.btnQClick();
    QCOMPARE(w.model()->rowCount(), 0);
    w.btnPreviewClick();
    QCOMPARE(pages, 1);
}

void TestReportWindows::previewWithoutAProjectReportsTheFile()
{
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    bool previewed = false;
    ui::setModalRunner([&](QDialog &) {
        previewed = true;
        return int(QDialog::Rejected);
    });
    w.btnPreviewClick();
    // Without a project the preview dialog never opens; instead there is exactly one general error
    // naming the file.
    QVERIFY(!previewed);
    QCOMPARE(MessageSeam::shown().size(), 1);
    QVERIFY2(MessageSeam::shown().first().startsWith(u"general error: "_s) &&
                 MessageSeam::shown().first().contains(u"RepMgr.rav"_s),
             qPrintable(MessageSeam::shown().first()));
}

void TestReportWindows::exportAndWeaponsOutNow()
{
    addToday(3);
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    w.btnQClick();
    const QString csv = m_console->env().dataDir().file(u"out.csv"_s);
    QVERIFY(w.exportCsv(csv));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Split on '\n' leaves the last line's '\r' and a trailing empty piece.
    QCOMPARE(lines.size(), 5); // header, three rows, and the end of the last line
    QCOMPARE(lines.at(0), QByteArray("Date/ Time,Staff.No,Name,Card.No,Rack,Slot,Code,Description\r"));
    // The folder does not exist, so the export fails and reports a general error.
    QVERIFY(!w.exportCsv(m_console->env().dataDir().file(u"no/such/folder/out.csv"_s)));
    QVERIFY(MessageSeam::shown().last().startsWith(u"general error: "_s));

    // Out-now replaces the grid's model. Row 1's slot column shows 03 because slot 02 was
    // returned.
    w.btnOutNowClick(); // slots 1 and 3 were taken and not returned
    auto *grid = w.findChild<QTableView *>(u"gridQ"_s);
    QCOMPARE(grid->model(), w.outNowModel());
    QCOMPARE(w.outNowModel()->rowCount(), 2);
    QCOMPARE(w.outNowModel()->item(1, 1)->text(), u"03"_s);
    // Find puts the journal model back into the grid.
    w.btnQClick();
    QCOMPARE(grid->model(), w.model());
}

void TestReportWindows::exportAndPreviewFollowTheViewShown()
{
    addToday(3); // slots 01 and 03 taken, 02 returned
    installProject();
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    w.btnQClick();
    w.btnOutNowClick();
    QVERIFY(w.showingOutNow());
    const QString csv = m_console->env().dataDir().file(u"out.csv"_s);
    QVERIFY(w.exportCsv(csv));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Header, the two weapons still out, and a trailing empty piece.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QByteArray("Rack,Slot,Staff.No,Name,Card.No,Taken,Due,Overdue\r"));
    QVERIFY(lines.at(1).startsWith("R1,01,S0,Staff 0,000000,"));
    QVERIFY(lines.at(2).startsWith("R1,03,S2,Staff 2,000002,"));

    // The preview prints what the grid shows; its printer is turned to a PDF to read it back.
    const QString pdf = m_console->env().dataDir().file(u"preview.pdf"_s);
    // The printer is turned to a PDF file, and emitting paintRequested makes the preview draw into
    // it.
    ui::setModalRunner([&](QDialog &d) {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(&d);
        if (dialog) {
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(pdf);
            emit dialog->paintRequested(dialog->printer());
        }
        return int(QDialog::Rejected);
    });
    w.btnPreviewClick();
    QString error;
    QString text = reportstest::pdfText(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // (pdftotext joins "ff" into one glyph, so cards are compared, not names.)
    QVERIFY2(text.contains(u"Weapons out now"_s) && text.contains(u"000000"_s) && text.contains(u"000002"_s), qPrintable(text));
    // Slot 02, which was returned, and the journal's descriptions must not appear in the out-now
    // printout.
    QVERIFY2(!text.contains(u"000001"_s) && !text.contains(u"Weapon Placed"_s), qPrintable(text));
    // Back on the journal, both follow it again.
    w.btnQClick();
    QVERIFY(!w.showingOutNow());
    w.btnPreviewClick();
    text = reportstest::pdfText(pdf, &error);
    QVERIFY2(text.contains(u"Weapon Placed"_s), qPrintable(text));
    QVERIFY(w.exportCsv(csv));
    // Reopened so the read starts at the beginning of the newly written file.
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readLine().startsWith("Date/ Time,"));
}

void TestReportWindows::columnsFitTheirContents()
{
    addToday(2);
    // A long rack name and a late timestamp. The row is a take that is never returned, so it also
    // shows among the weapons out now.
    const QString rack = u"NORTH-WING ARMOURY RACK 01"_s;
    const QString dt = QDate::currentDate().toString(u"yyyy/MM/dd"_s) + u" 23:59:58"_s;
    QString error;
    QVERIFY2(reportstest::addRows(m_console->env().db(),
                                  {reportstest::Row{dt, u"S1"_s, u"Staff 1"_s, u"000001"_s, rack, u"04"_s, u"53"_s,
                                                    u"Weapon Taken"_s}},
                                  &error),
             qPrintable(error));
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    auto *grid = w.findChild<QTableView *>(u"gridQ"_s);
    w.btnQClick();
    const QFontMetrics fm(grid->font());
    // Date/ Time and Rack of the journal; Rack and Taken of the weapons out now.
    QVERIFY(grid->columnWidth(0) > fm.horizontalAdvance(dt));
    QVERIFY(grid->columnWidth(4) > fm.horizontalAdvance(rack));
    w.btnOutNowClick();
    // In the out-now view, Rack is column 0 and Taken is column 5, matching its CSV header.
    QVERIFY(grid->columnWidth(0) > fm.horizontalAdvance(rack));
    QVERIFY(grid->columnWidth(5) > fm.horizontalAdvance(dt));
}

void TestReportWindows::longLogIsOfferedAsAPdf()
{
    addToday(150);
    installProject();
    {
        QSettings ini(m_console->env().dataDir().iniPath(), QSettings::IniFormat);
        // A limit of one page makes the 150 rows too long to preview. The block ends before the
        // console reads the file.
        ini.setValue(u"System/PreviewMaxPages"_s, 1);
    }
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TfrmQuery w(m_console->dmDB(), m_console->main());
    w.btnQClick();
    bool previewed = false;
    ui::setModalRunner([&](QDialog &) {
        previewed = true;
        return int(QDialog::Rejected);
    });
    // Answering No to the offer writes nothing and opens no preview.
    MessageSeam::setNextAnswer(QMessageBox::No);
    w.btnPreviewClick();
    QVERIFY(!previewed);
    QCOMPARE(MessageSeam::shown(),
             QStringList{u"confirm: The log has more than 1 pages, too many to preview. Write it to a PDF file instead?"_s});
    // The PDF is written in a worker: every row, on as many pages as it takes.
    const QString pdf = m_console->env().dataDir().file(u"log.pdf"_s);
    QVERIFY(w.writeLogPdf(pdf));
    QString error;
    const QString text = reportstest::pdfText(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // All 150 rows must be present: the first at 00:00:00, the last (i = 149) at 02:29:00, and a
    // second page.
    QVERIFY2(text.contains(u" 00:00:00 "_s) && text.contains(u" 02:29:00 "_s) && text.contains(u"Page 2"_s), qPrintable(text));
    QVERIFY(!w.writeLogPdf(m_console->env().dataDir().file(u"no/such/folder/log.pdf"_s)));
    QVERIFY(MessageSeam::shown().last().startsWith(u"general error: "_s));
}

void TestReportWindows::receiptsFollowThePrintSwitch_data()
{
    QTest::addColumn<bool>("printOn");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("action"); // empty: nothing printed
    // An empty action means no receipt is expected from the first hand-off.
    QTest::newRow("taken, switch up") << true << u"53"_s << u"Taken by"_s;
    QTest::newRow("placed, switch up") << true << u"54"_s << u"Return by"_s;
    QTest::newRow("taken, switch down") << false << u"53"_s << QString();
    QTest::newRow("valid access") << true << u"30"_s << QString();
}

void TestReportWindows::receiptsFollowThePrintSwitch()
{
    QFETCH(bool, printOn);
    QFETCH(QString, code);
    QFETCH(QString, action);
    installProject();
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    // The alarm panel's print switch decides whether hand-offs print receipts.
    main->alarmPanel()->setOnlinePrint(printOn);
    const QString rackName = m_console->dmCommon().rackName(0);
    // Slot "06" in the hand-off prints as "Slot: 07", and "00" below prints as "Slot: 01".
    main->transactionHandOff(HandOff{0, u"06"_s, code, QString()});
    // The second hand-off is always a return, so when the switch is up it prints whatever the
    // first one does.
    main->transactionHandOff(HandOff{0, u"00"_s, u"54"_s, QString()});
    if (action.isEmpty()) {
        // Only the returned weapon's receipt, if the switch is up.
        QTRY_COMPARE_WITH_TIMEOUT(receipts().size(), printOn ? 1 : 0, 30000);
        // Waits for the queue to drain before the final count, so a late receipt from the first
        // hand-off would still be counted.
        QTRY_COMPARE_WITH_TIMEOUT(main->alarmPanel()->receipts()->pending(), 0, 30000);
        QCOMPARE(receipts().size(), printOn ? 1 : 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(receipts().size(), 2, 30000);
    QString error;
    const QString first = reportstest::pdfText(receipts().at(0), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(first.contains(action) && first.contains(u"Slot: 07"_s) && first.contains(rackName), qPrintable(first));
    // In order: the second hand-off's receipt comes second.
    QVERIFY(reportstest::pdfText(receipts().at(1), &error).contains(u"Slot: 01"_s));
}

void TestReportWindows::receiptsWaitForTheMainWindowMutex()
{
    installProject();
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    main->alarmPanel()->setOnlinePrint(true);
    std::timed_mutex &mutex = main->mainWindowMutex();
    // Another thread holds the mutex, as a poll thread's journal decoder does, until released.
    struct Holder
    {
        std::timed_mutex &mutex;
        std::mutex release;
        std::atomic<bool> holding{false};
        std::thread thread;
        explicit Holder(std::timed_mutex &m) : mutex(m)
        {
            // The test thread locks release, so the helper thread, once it has the timed mutex and
            // has set holding, blocks on release until stop unlocks it.
            release.lock();
            thread = std::thread([this] {
                std::lock_guard hold(mutex);
                holding = true;
                std::lock_guard wait(release);
            });
        }
        void stop()
        {
            // stop unlocks release on the thread that locked it, then joins. After a join the
            // thread is no longer joinable, so the destructor's call does nothing. The destructor
            // also frees the helper if the test fails early.
            if (thread.joinable()) {
                release.unlock();
                thread.join();
            }
        }
        ~Holder() { stop(); }
    } holder(mutex);
    // The hand-off must come only once the helper really holds the mutex.
    QTRY_VERIFY(holder.holding.load());
    main->transactionHandOff(HandOff{0, u"01"_s, u"53"_s, QString()});
    // About 200 ms with events processed: the receipt must stay queued, not be written or dropped.
    for (int i = 0; i < 20; ++i)
        QTest::qWait(10);
    QCOMPARE(receipts().size(), 0);
    QCOMPARE(main->alarmPanel()->receipts()->pending(), 1);
    holder.stop();
    // Releasing the mutex lets the queued receipt be written.
    QTRY_COMPARE_WITH_TIMEOUT(receipts().size(), 1, 30000);
}

void TestReportWindows::logoPrintsTheTestReceipt()
{
    installProject();
    QVERIFY2(startConsole(), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    // The test receipt prints even with the switch down.
    main->alarmPanel()->setOnlinePrint(false); // whatever the switch shows
    QLabel *logo = main->alarmPanel()->imgTolvar();
    QTest::mouseClick(logo, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(receipts().size(), 1, 30000);
    QString error;
    const QString text = reportstest::pdfText(receipts().first(), &error);
    QVERIFY2(text.contains(u"Taken by"_s) && text.contains(u"Rack: Test"_s) && text.contains(u"Slot: 01"_s), qPrintable(text));
    // There is no printer, and the status bar says where the receipt went.
    auto *notice = main->statusBar()->findChild<QLabel *>(u"StatusReceipt"_s);
    QVERIFY(notice);
    QCOMPARE(notice->text(), u"No printer: receipt written to %1"_s.arg(receipts().first()));
    // Without a project the error reaches the general error box and the console goes on.
    QFile::remove(m_console->env().dataDir().file(u"Rep/RepMgr.rav"_s));
    QTest::mouseClick(logo, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!MessageSeam::shown().isEmpty(), 30000);
    QVERIFY(MessageSeam::shown().last().contains(u"RepMgr.rav"_s));
    QCOMPARE(receipts().size(), 1);
}

void TestReportWindows::backupGivesEachRackItsPollFlagBack()
{
    if (m_console->env().backend() != test::Backend::Sqlite)
        QSKIP("the SQLite copy");
    addToday(20);
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    QVERIFY(main->pollThread(0) && main->pollThread(1));
    main->pollThread(0)->setPollEnabled(true);
    // Rack 1 starts stopped, to check that the backup restores each rack's own flag rather than
    // turning both on.
    main->pollThread(1)->setPollEnabled(false); // stopped with its check box
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    main->action(u"actBackup"_s)->trigger();
    // Yes to the confirm runs the backup; completion is the only other message.
    QCOMPARE(MessageSeam::shown(), (QStringList{u"confirm: Suspend to perform backup?"_s, u"information: Backup completed!"_s}));
    QCOMPARE(main->pollThread(0)->isPollEnabled(), true);
    QCOMPARE(main->pollThread(1)->isPollEnabled(), false);
    const QString backup = QDir(m_console->env().dataDir().backupDir()).filePath(u"BACKUP.mdb"_s);
    QString error;
    QCOMPARE(reportstest::sqliteCli(backup, u"PRAGMA integrity_check"_s, &error), QStringList{u"ok"_s});
    // The polled rack may have journalled its own events meanwhile.
    const QStringList count = reportstest::sqliteCli(backup, u"SELECT count(*) FROM TTrans WHERE TransCode IN ('53', '54')"_s, &error);
    QCOMPARE(count, QStringList{u"20"_s});
}

void TestReportWindows::backupAnsweredNoChangesNothing()
{
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    main->pollThread(0)->setPollEnabled(true);
    MessageSeam::setNextAnswer(QMessageBox::No);
    main->action(u"actBackup"_s)->trigger();
    QCOMPARE(MessageSeam::shown(), QStringList{u"confirm: Suspend to perform backup?"_s});
    // Answering No writes no backup and leaves polling as it was.
    QVERIFY(QDir(m_console->env().dataDir().backupDir()).isEmpty());
    QVERIFY(main->pollThread(0)->isPollEnabled());
}

void TestReportWindows::pollingGoesOnDuringTheBackup()
{
    addToday(20);
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    ContThread *t0 = main->pollThread(0);
    ContThread *t1 = main->pollThread(1);
    QVERIFY(t0 && t1);
    t0->setPollEnabled(true);
    t1->setPollEnabled(true);
    // Held in its copy, the backup waits until each rack has been polled twice more.
    racksim::RackSim *sim = m_console->sim();
    auto polledTwiceMore = [sim](const std::array<qint64, 2> &from) {
        return sim->counters(0).polls >= from[0] + 2 && sim->counters(1).polls >= from[1] + 2;
    };
    std::atomic<bool> polled{false};
    QStringList stages;
    // The stage callback blocks the backup inside its copy stage until both racks have each been
    // polled twice more, or 60 s pass. The result is read after the loop, so an expired deadline
    // leaves polled false.
    const reports::BackupResult r = runBackup(main->services(), [&](const QString &stage) {
        stages << stage;
        if (stage != u"Copying the database"_s)
            return;
        const std::array<qint64, 2> from{sim->counters(0).polls, sim->counters(1).polls};
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && !polledTwiceMore(from))
            QThread::msleep(20);
        polled = polledTwiceMore(from);
    });
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(stages.contains(u"Copying the database"_s));
    QVERIFY(polled.load());
    // Both racks are still enabled once the backup has finished.
    QVERIFY(t0->isPollEnabled() && t1->isPollEnabled());
}

void TestReportWindows::failedBackupSaysWhy()
{
    QVERIFY2(startConsole(true), qPrintable(m_console->error()));
    TMainForm *main = m_console->main();
    main->pollThread(1)->setPollEnabled(true);
    // Removing the backup folder makes the backup fail after the confirm.
    QVERIFY(QDir(m_console->env().dataDir().backupDir()).removeRecursively());
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    main->action(u"actBackup"_s)->trigger();
    const QStringList shown = MessageSeam::shown();
    // The confirm, the failure notice and a general error giving the cause, in that order.
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.at(1), u"error: Backup failed!"_s);
    QCOMPARE(shown.at(2), u"general error: the folder %1 does not exist"_s.arg(m_console->env().dataDir().backupDir()));
    // Rack 1 goes back to polling. Rack 0 was never enabled here and stays off.
    QVERIFY(main->pollThread(1)->isPollEnabled());
    QVERIFY(!main->pollThread(0)->isPollEnabled());
}

QTEST_MAIN(TestReportWindows)
#include "tst_reportwindows.moc"
