// Alarms against simulated racks: a camera viewer left open holds up no other rack, and
// the viewer shows the simulator's camera page through the browser view.
#include "console/alarmpanel.h"
#include "console/frmcamera.h"
#include "console/handoffqueue.h"
#include "app/mainform.h"
#include "console/mapview.h"
#include "consolefixture.h"
#include "core/maps.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "simcamera.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QApplication>
#include <QSqlQuery>
#include <QWebEngineView>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;

class TestAlarms : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void openCameraViewerHoldsUpNoOtherRack();
    void cameraViewerShowsTheSimulatorsPage();
};

void TestAlarms::init()
{
    ui::MessageSeam::activate();
    ui::PopupWindow::setEffectPauses(false);
}

void TestAlarms::cleanup() { ui::setModalRunner({}); }

void TestAlarms::openCameraViewerHoldsUpNoOtherRack()
{
    ConsoleFixture c;
    // Starts a simulator with two racks named RACK-A and RACK-B; later calls address them as rack
    // 0 and rack 1 in that order.
    QVERIFY2(c.startSim({{}, {}}, {{QStringLiteral("RACK-A"), QStringLiteral("RACK-B")}, {0, 1}}),
             qPrintable(c.error()));
    // Stores one TPref row with AlrmOLFloor and AlrmOLCam set to 1 and a camera URL on the
    // loopback address, so the camera viewer can open without reaching any outside host.
    QVERIFY(c.env().exec(QStringLiteral("INSERT INTO TPref (OLPhoto, OLPX, OLPY, OLPHide, OLPrint, AlrmOLFloor, "
                                        "AlrmOLCam, AlrmAckRea, IPCam1, IPCam2) "
                                        "VALUES (0, 0, 0, 0, 0, 1, 1, 0, 'http://127.0.0.1:9/', '')")));
    QString error;
    // Places both racks on map HALL, which gives the map view the RACK-B item whose flashing is
    // awaited below.
    QVERIFY2(maps::save(c.env().db(), c.env().dataDir().mapDir(),
                        {QStringLiteral("HALL"), QString(),
                         {{QStringLiteral("RACK-A"), QPoint(10, 10)}, {QStringLiteral("RACK-B"), QPoint(60, 10)}}, {}},
                        true, &error),
             qPrintable(error));
    QVERIFY2(c.start(), qPrintable(c.error()));
    TMainForm *main = c.main();
    c.watchSystemEvents();
    main->setDialogs(nullptr, nullptr);
    main->firstActivation();

    // Each 0x73 injection is expected to store one row with TransCode '73', so after the second
    // injection the count is 2.
    auto seventyThrees = [&c] { return c.env().count(QStringLiteral("TTrans"), QStringLiteral("WHERE TransCode = '73'")); };
    QStringList modal;
    // Any modal dialog is recorded by name and rejected at once, so it cannot block the test; the
    // check that `modal` stays empty then proves no dialog was modal.
    ui::setModalRunner([&](QDialog &d) {
        modal << d.objectName();
        return int(QDialog::Rejected);
    });
    // Injected before polling is enabled, so the record waits in the rack and is read on the first
    // poll.
    QVERIFY(c.sim()->inject(0, QDateTime::currentDateTime(), QStringLiteral("000101"), 1, 0x73).ok);
    main->enablePollingAtLogin();
    QTRY_VERIFY_WITH_TIMEOUT(openCameraViewer() && openCameraViewer()->isVisible(), 30000);
    TfrmCamera *viewer = openCameraViewer();
    // The operator watches rack A's camera; rack B loses a weapon meanwhile: its records are
    // shown while the viewer stays open, and the same viewer is brought forward.
    c.sim()->inject(1, QDateTime::currentDateTime(), QStringLiteral("000101"), 4, 0x73);
    QTRY_VERIFY_WITH_TIMEOUT(c.dmCommon().slotStates(1).at(4) == QLatin1Char('1') && seventyThrees() == 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(main->mapView()->isFlashing(QStringLiteral("RACK-B")), 30000);
    // Waits for pending hand-offs to finish so the checks below see a settled state and not a
    // moment mid-transfer.
    QTRY_VERIFY_WITH_TIMEOUT(main->handOffQueue().isIdle(), 30000);
    QVERIFY(viewer->isVisible());
    QCOMPARE(openCameraViewer(), viewer);
    QCOMPARE(modal, QStringList()); // never modal
    // Rack A's slot 1 still reads '1': the second alarm did not clear or replace the first.
    QCOMPARE(c.dmCommon().slotStates(0).at(1), QLatin1Char('1'));
    QVERIFY(main->isAlarmRunning());
    QCOMPARE(main->alarmPanel()->pendingAlarms().size(), 2);
    QCOMPARE(main->alarmPanel()->pendingAlarms().at(0).rack, 0); // in record order
    // The lambda capturing `modal` by reference stays installed until cleanup clears it.
    viewer->close();
    QTRY_VERIFY(!openCameraViewer());
}

void TestAlarms::cameraViewerShowsTheSimulatorsPage()
{
    racksim::CameraPages cameras;
    // A zero result from addCamera fails the test.
    QVERIFY(cameras.addCamera(QStringLiteral("RACK-A"), QHostAddress::LocalHost) != 0);
    QVERIFY(cameras.addCamera(QStringLiteral("RACK-B"), QHostAddress::LocalHost) != 0);
    // The viewer gets both camera URLs; it starts on the first, as the RACK-A title check expects.
    TfrmCamera viewer(cameras.url(0), cameras.url(1));
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // Generous: the browser's processes start on a shared machine.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.webBrowser()->title(), racksim::CameraPages::pageTitle(QStringLiteral("RACK-A")), 60000);
    // The click with 2 is expected to switch to the second camera, RACK-B's page.
    viewer.rgCamClick(2);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.webBrowser()->title(), racksim::CameraPages::pageTitle(QStringLiteral("RACK-B")), 60000);
    viewer.hide();
}

int main(int argc, char **argv)
{
    // Runs before the QApplication object exists.
    prepareWebEngine();
    QApplication app(argc, argv);
    TestAlarms t;
    // Lets QFINDTESTDATA resolve paths relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_alarms.moc"
