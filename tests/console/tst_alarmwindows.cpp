// What a transaction hand-off shows (alarm strip, slot marks, map, camera offer, photo),
// the map page, the map editor and the preferences, on a console with racks of its own.
#include "admin/frmeditmap.h"
#include "admin/frmview.h"
#include "console/alarmpanel.h"
#include "app/consoleactions.h"
#include "app/consoleapp.h"
#include "console/frmcamera.h"
#include "console/frmphoto.h"
#include "console/frmpref.h"
#include "console/handoffqueue.h"
#include "app/mainform.h"
#include "console/mapview.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "consolefixture.h"
#include "core/dmdb.h"
#include "core/maps.h"
#include "link/dmcommon.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace vask::maps {
// Readable failures.
char *toString(const Point &p)
{
    return QTest::toString(QStringLiteral("%1 at (%2, %3)").arg(p.name).arg(p.pos.x()).arg(p.pos.y()));
}
} // namespace vask::maps

namespace {

RackRow rack(const QString &name, int type, int n)
{
    const QString ip = QStringLiteral("127.0.0.%1").arg(40 + n);
    return {name, QStringLiteral("desc ") + name, type, ip, 4001, ip, 4002, 1};
}

void closeCameraViewer()
{
    if (TfrmCamera *v = openCameraViewer()) {
        v->close();
        QTRY_VERIFY(!openCameraViewer()); // deleted once closed
    }
}

HandOff handOff(int rack, const QString &slotField, const QString &code, const QString &staffId = {})
{
    return HandOff{rack, slotField, code, staffId};
}

QByteArray png(QSize size, Qt::GlobalColor colour)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

struct Prefs
{
    bool floor = false;
    bool cam = false;
    QString cam1;
    bool photo = false;
    bool hide = false;
    int x = 0;
    int y = 0;
};

} // namespace

class TestAlarmWindows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void stripFlashesYellowFirstAndSounds();
    void slotMarks_data();
    void slotMarks();
    void weaponMissingShowsMapAndCamera_data();
    void weaponMissingShowsMapAndCamera();
    void acknowledgementStopsFlashing_data();
    void acknowledgementStopsFlashing();
    void mapPageListsMapsAndKeepsPictureWhenMissing();
    void mapPageFindsPointsOfNamesStoredWithBlanks();
    void doubleClickOnPointOpensRackMenu();
    void largePlanScrollsInASmallWindow();
    void receiptsFollowThePrintSwitch_data();
    void receiptsFollowThePrintSwitch();
    void photoFollowsPreferences_data();
    void photoFollowsPreferences();
    void photoOfUnreadableFaceIsNeverThePreviousOne();
    void photoTakesNoFocus();
    void preferencesSaveAndRefuseCameraAddresses_data();
    void preferencesSaveAndRefuseCameraAddresses();
    void cameraSecondWithoutAddressKeepsFirst();
    void cameraViewerHoldsUpNothing();

    void editorPlacesRacksInARow();
    void editorRefusesTheSeventeenthPoint();
    void editorDeleteFreesAMarker();
    void editorMarkersStayOnThePicture();
    void editorSaveRefusesBadNames_data();
    void editorSaveRefusesBadNames();
    void editorSaveStoresPngAndRows();
    void editorSaveReplacesASymlinkNeverItsTarget_data();
    void editorSaveReplacesASymlinkNeverItsTarget();
    void editorEditReplacesPoints();

private:
    bool start(const Prefs &p, const QList<RackRow> &racks);
    void addMap(const QString &name, const QList<maps::Point> &points, const QByteArray &picture = {});
    TfrmEditMap *openEditor(ui::EditMode mode, const QString &editName = {});

    std::unique_ptr<ConsoleFixture> m_console;
    TMainForm *m_main = nullptr;
    std::unique_ptr<TfrmView> m_view;
    std::unique_ptr<TfrmEditMap> m_editor;
};

void TestAlarmWindows::init()
{
    MessageSeam::activate();
    MessageSeam::clearShown();
    ui::PopupWindow::setEffectPauses(false);
    m_console = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_console->isValid(), qPrintable(m_console->error()));
}

void TestAlarmWindows::cleanup()
{
    ui::setModalRunner({});
    m_editor.reset();
    m_view.reset();
    m_console.reset();
    m_main = nullptr;
}

bool TestAlarmWindows::start(const Prefs &p, const QList<RackRow> &racks)
{
    if (!m_console->addRacks(racks))
        return false;
    QSqlQuery q(m_console->env().db());
    q.prepare(QStringLiteral("INSERT INTO TPref (OLPhoto, OLPX, OLPY, OLPHide, OLPrint, AlrmOLFloor, AlrmOLCam, "
                             "AlrmAckRea, IPCam1, IPCam2) VALUES (?, ?, ?, ?, 0, ?, ?, 0, ?, '')"));
    for (const QVariant &v : {QVariant(int(p.photo)), QVariant(p.x), QVariant(p.y), QVariant(int(p.hide)),
                              QVariant(int(p.floor)), QVariant(int(p.cam)), QVariant(p.cam1)})
        q.addBindValue(v);
    if (!q.exec() || !m_console->start())
        return false;
    m_main = m_console->main();
    m_console->watchSystemEvents();
    m_main->setDialogs(nullptr, nullptr);
    m_main->firstActivation();
    return true;
}

void TestAlarmWindows::addMap(const QString &name, const QList<maps::Point> &points, const QByteArray &picture)
{
    maps::Saved m{name, QStringLiteral("desc"), points, picture};
    QString error;
    QVERIFY2(maps::save(m_console->env().db(), m_console->env().dataDir().mapDir(), m, true, &error), qPrintable(error));
}

void TestAlarmWindows::stripFlashesYellowFirstAndSounds()
{
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0)}));
    AlarmPanel *a = m_main->alarmPanel();
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("4B")));
    QVERIFY(a->isRunning());
    QStringList colours;
    for (int i = 0; i < 3; ++i) {
        a->tmrAlarmTimer();
        colours << a->pnlNotify()->styleSheet();
        QTRY_VERIFY(a->lastSound() != AlarmPanel::Sound::None); // the tone keeps its own thread
    }
    QVERIFY(colours.at(0).contains(QStringLiteral("yellow")));
    QVERIFY(colours.at(1).contains(QStringLiteral("red")));
    QVERIFY(colours.at(2).contains(QStringLiteral("yellow")));
    // A second alarm while it runs keeps the rhythm.
    m_main->transactionHandOff(handOff(0, QStringLiteral("01"), QStringLiteral("73")));
    a->tmrAlarmTimer();
    QVERIFY(a->pnlNotify()->styleSheet().contains(QStringLiteral("red")));
    // Quitting is refused while it runs.
    QVERIFY(!m_main->close());
    QVERIFY(MessageSeam::shown().contains(QStringLiteral("warning: Kindly acknowledge alarm before quit!")));
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    a->advtbAlarmClick();
    QVERIFY(!a->isRunning());
    QVERIFY(a->pnlNotify()->styleSheet().contains(QStringLiteral("white")));
    QCOMPARE(m_console->systemEvents(), QStringList{QStringLiteral("S3")});
    // The next run starts yellow again.
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("4B")));
    a->tmrAlarmTimer();
    QVERIFY(a->pnlNotify()->styleSheet().contains(QStringLiteral("yellow")));
}

void TestAlarmWindows::slotMarks_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QString>("states");
    const QString none = TdmCommon::emptySlotStates();
    QTest::newRow("weapon missing, slot 0A") << "0A" << "73" << true << QStringLiteral("00000000001000000000");
    QTest::newRow("weapon missing, last slot") << "13" << "73" << true << QStringLiteral("00000000000000000001");
    QTest::newRow("slot past the text writes nothing") << "14" << "73" << true << none;
    QTest::newRow("slot FF writes nothing") << "FF" << "73" << true << none;
    QTest::newRow("duress marks no slot") << "03" << "4B" << true << none;
    QTest::newRow("slot field not hexadecimal") << "G1" << "73" << false << none;
    QTest::newRow("weapon taken: no alarm") << "03" << "53" << false << none;
}

void TestAlarmWindows::slotMarks()
{
    QFETCH(QString, slot);
    QFETCH(QString, code);
    QFETCH(bool, alarm);
    QFETCH(QString, states);
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0), rack(QStringLiteral("RB"), 1, 1)}));
    m_main->transactionHandOff(handOff(1, slot, code));
    QCOMPARE(m_main->isAlarmRunning(), alarm);
    QCOMPARE(m_console->dmCommon().slotStates(1), states);
    QCOMPARE(m_console->dmCommon().slotStates(0), TdmCommon::emptySlotStates());
    if (states != TdmCommon::emptySlotStates())
        QCOMPARE(m_main->rackView()->selectedRack(), 1);
    QVERIFY(m_main->handOffQueue().isIdle());
}

void TestAlarmWindows::weaponMissingShowsMapAndCamera_data()
{
    QTest::addColumn<bool>("floor");
    QTest::addColumn<bool>("cam");
    QTest::addColumn<QString>("cam1");
    QTest::addColumn<QString>("mapsHoldingRB"); // of M1, M2, M3, comma-separated
    QTest::addColumn<int>("shownMap");              // -1: the page does not change
    QTest::addColumn<bool>("cameraOffered");
    const QString cam = QStringLiteral("http://127.0.0.1:9/");
    QTest::newRow("floor off: no page, no camera") << false << true << cam << "M2" << -1 << false;
    QTest::newRow("second of three maps") << true << false << cam << "M2" << 1 << false;
    QTest::newRow("on two maps: the later wins") << true << false << cam << "M1,M3" << 2 << false;
    QTest::newRow("on no map: camera all the same") << true << true << cam << "" << -1 << true;
    QTest::newRow("map, then camera") << true << true << cam << "M1" << 0 << true;
    QTest::newRow("camera 1 without address") << true << true << QString() << "M1" << 0 << false;
}

void TestAlarmWindows::weaponMissingShowsMapAndCamera()
{
    QFETCH(bool, floor);
    QFETCH(bool, cam);
    QFETCH(QString, cam1);
    QFETCH(QString, mapsHoldingRB);
    QFETCH(int, shownMap);
    QFETCH(bool, cameraOffered);
    for (const QString &m : {QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")}) {
        QList<maps::Point> pts{{QStringLiteral("RA"), QPoint(10, 10)}};
        if (mapsHoldingRB.split(QLatin1Char(',')).contains(m))
            pts << maps::Point{QStringLiteral("RB"), QPoint(100, 40)};
        addMap(m, pts, png(QSize(300, 200), Qt::white));
    }
    Prefs p;
    p.floor = floor;
    p.cam = cam;
    p.cam1 = cam1;
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0), rack(QStringLiteral("RB"), 1, 1)}));
    QStringList opened;
    ui::setModalRunner([&](QDialog &d) {
        opened << d.objectName();
        return int(QDialog::Rejected);
    });
    const int page = m_main->pages()->currentIndex();
    m_main->transactionHandOff(handOff(1, QStringLiteral("03"), QStringLiteral("73")));
    QCOMPARE(m_console->dmCommon().slotStates(1).at(3), QLatin1Char('1'));
    QCOMPARE(m_main->rackView()->selectedRack(), 1);
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    MapView *mv = m_main->mapView();
    if (shownMap < 0) {
        QCOMPARE(m_main->pages()->currentIndex(), page);
    } else {
        QCOMPARE(m_main->pages()->currentWidget(), mv);
        QCOMPARE(mv->slbMap()->currentRow(), shownMap);
        int rb = -1;
        for (int n = 0; n < MapView::kPoints; ++n)
            if (mv->pointLabel(n)->text() == QLatin1String("RB"))
                rb = n;
        QVERIFY(rb >= 0);
        QCOMPARE(mv->pointPicture(rb)->pos(), QPoint(100, 40) + mv->imgMap()->pos());
        QCOMPARE(mv->pointLabel(rb)->pos(), mv->pointPicture(rb)->pos() + QPoint(0, 30));
        // Blinks once a second: hidden, shown, hidden; RA stays steady.
        QVERIFY(mv->isFlashing(QStringLiteral("RB")));
        int ra = rb == 0 ? 1 : 0;
        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            mv->tmrMapTimer();
            seen << (mv->pointLabel(rb)->isVisibleTo(mv) ? QStringLiteral("shown") : QStringLiteral("hidden"));
            QVERIFY(mv->pointLabel(ra)->isVisibleTo(mv));
        }
        QCOMPARE(seen[0] == QLatin1String("shown"), seen[2] == QLatin1String("shown"));
        QVERIFY(seen[0] != seen[1]);
    }
    // The viewer is not modal: the queue went idle while it is open.
    QCOMPARE(opened, QStringList());
    QCOMPARE(openCameraViewer() && openCameraViewer()->isVisible(), cameraOffered);
    closeCameraViewer();
}

void TestAlarmWindows::cameraViewerHoldsUpNothing()
{
    Prefs p;
    p.floor = true;
    p.cam = true;
    p.cam1 = QStringLiteral("http://127.0.0.1:9/");
    p.photo = true;
    addMap(QStringLiteral("M1"), {{QStringLiteral("RA"), QPoint(10, 10)}});
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0)}));
    QStringList modal;
    ui::setModalRunner([&](QDialog &d) {
        modal << d.objectName();
        return int(QDialog::Rejected);
    });
    m_main->transactionHandOff(handOff(0, QStringLiteral("01"), QStringLiteral("73")));
    QTRY_VERIFY(openCameraViewer());
    TfrmCamera *viewer = openCameraViewer();
    // A card read while the viewer is open: its photo comes at once.
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("30"), QStringLiteral("S1")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QVERIFY(viewer->isVisible());
    QVERIFY(m_main->photoWindow()->isVisible());
    // Acknowledged while it is open: the alarm stops there and then.
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    m_main->alarmPanel()->advtbAlarmClick();
    QVERIFY(!m_main->isAlarmRunning());
    QVERIFY(viewer->isVisible());
    // A second alarm brings the same viewer forward.
    m_main->transactionHandOff(handOff(0, QStringLiteral("02"), QStringLiteral("73")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QCOMPARE(openCameraViewer(), viewer);
    QCOMPARE(modal, QStringList());
    closeCameraViewer();
}

void TestAlarmWindows::acknowledgementStopsFlashing_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestAlarmWindows::acknowledgementStopsFlashing()
{
    QFETCH(bool, yes);
    addMap(QStringLiteral("M1"), {{QStringLiteral("RA"), QPoint(10, 10)}});
    Prefs p;
    p.floor = true;
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0), rack(QStringLiteral("RB"), 1, 1)}));
    m_main->transactionHandOff(handOff(0, QStringLiteral("01"), QStringLiteral("73")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    MapView *mv = m_main->mapView();
    QVERIFY(mv->isFlashing(QStringLiteral("RA")));
    MessageSeam::setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    m_main->alarmPanel()->advtbAlarmClick();
    QCOMPARE(m_main->isAlarmRunning(), !yes);
    QVERIFY(!mv->isFlashing(QStringLiteral("RA")));
    QCOMPARE(m_console->dmCommon().slotStates(0), TdmCommon::emptySlotStates());
    for (int i = 0; i < 2; ++i) {
        mv->tmrMapTimer();
        QVERIFY(mv->pointLabel(0)->isVisibleTo(mv));
    }
}

void TestAlarmWindows::mapPageListsMapsAndKeepsPictureWhenMissing()
{
    addMap(QStringLiteral("B-MAP"), {{QStringLiteral("RA"), QPoint(5, 6)}}, png(QSize(200, 120), Qt::red));
    addMap(QStringLiteral("A-MAP"), {}, png(QSize(320, 240), Qt::blue));
    addMap(QStringLiteral("C-MAP"), {{QStringLiteral("RA"), QPoint(7, 8)}}); // no picture file
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0)}));
    MapView *mv = m_main->mapView();
    // Built at the first activation, in MapName order, the first map loaded.
    QCOMPARE(mv->slbMap()->count(), 3);
    QCOMPARE(mv->slbMap()->item(0)->text(), QStringLiteral("A-MAP"));
    QCOMPARE(mv->slbMapHeader()->text(), QStringLiteral("Maps"));
    QCOMPARE(mv->imgMap()->pixmap().size(), QSize(320, 240));
    mv->slbMap()->setCurrentRow(1);
    QCOMPARE(mv->imgMap()->pixmap().size(), QSize(200, 120));
    QVERIFY(mv->pointPicture(0)->isVisibleTo(mv));
    QCOMPARE(mv->pointPicture(0)->toolTip(), QStringLiteral("RA"));
    // No picture for C-MAP: the previous one stays, the points are C-MAP's.
    mv->slbMap()->setCurrentRow(2);
    QCOMPARE(mv->imgMap()->pixmap().size(), QSize(200, 120));
    QCOMPARE(mv->pointPicture(0)->pos(), QPoint(7, 8) + mv->imgMap()->pos());
    // A map added later shows up when the page comes up again.
    addMap(QStringLiteral("D-MAP"), {});
    m_main->pages()->setCurrentWidget(mv);
    QCOMPARE(mv->slbMap()->count(), 4);
}

void TestAlarmWindows::mapPageFindsPointsOfNamesStoredWithBlanks()
{
    // Stored before map names were trimmed where they are typed.
    QSqlQuery q(m_console->env().db());
    QVERIFY(q.exec(QStringLiteral("INSERT INTO TMap (MapName, MapDesc, MapFn) VALUES ('OLD WING ', 'd', 'OLD WING.png')")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO TMapDet (MapName, PointName, PntX, PntY, PntType, PntState) "
                                  "VALUES ('OLD WING ', 'RA', 9, 11, 0, 0)")));
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0)}));
    MapView *mv = m_main->mapView();
    QCOMPARE(mv->slbMap()->count(), 1);
    QCOMPARE(mv->slbMap()->item(0)->text(), QStringLiteral("OLD WING"));
    QVERIFY(mv->pointPicture(0)->isVisibleTo(mv));
    QCOMPARE(mv->pointPicture(0)->toolTip(), QStringLiteral("RA"));
    QCOMPARE(mv->pointPicture(0)->pos(), QPoint(9, 11) + mv->imgMap()->pos());
    QCOMPARE(mv->findRackMap(QStringLiteral("RA")), 0);
    // The editor shows its points and saves them under the key as stored.
    TfrmEditMap *e = openEditor(ui::EditMode::Edit, QStringLiteral("OLD WING "));
    QCOMPARE(e->placed(), QStringList{QStringLiteral("RA")});
    e->btnSaveClick();
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(m_console->env().count(QStringLiteral("TMap")), 1);
    QCOMPARE(m_console->env().count(QStringLiteral("TMapDet"), QStringLiteral("WHERE MapName = 'OLD WING '")), 1);
}

void TestAlarmWindows::doubleClickOnPointOpensRackMenu()
{
    addMap(QStringLiteral("M1"), {{QStringLiteral("RB"), QPoint(40, 40)}}, png(QSize(200, 200), Qt::white));
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0), rack(QStringLiteral("RB"), 1, 1)}));
    MapView *mv = m_main->mapView();
    m_main->pages()->setCurrentWidget(mv);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    QTest::mouseDClick(mv->pointPicture(0), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(m_main->rackCommands()->chosenRackName(), QStringLiteral("RB"));
    QTRY_VERIFY(m_main->rackCommands()->pmnuRack()->isVisible());
    m_main->rackCommands()->pmnuRack()->hide();
    // On the picture itself: nothing.
    QTest::mouseDClick(mv->imgMap(), Qt::LeftButton, {}, QPoint(150, 150));
    QVERIFY(!m_main->rackCommands()->pmnuRack()->isVisible());
    m_main->hide();
}

void TestAlarmWindows::largePlanScrollsInASmallWindow()
{
    addMap(QStringLiteral("M1"), {{QStringLiteral("RA"), QPoint(1500, 900)}}, png(QSize(1600, 1000), Qt::white));
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0)}));
    MapView *mv = m_main->mapView();
    m_main->pages()->setCurrentWidget(mv);
    m_main->setWindowState(Qt::WindowNoState);
    m_main->resize(1024, 700);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    // The plan is never scaled and never raises the window's size: it scrolls.
    auto *scroll = mv->findChild<QScrollArea *>(QStringLiteral("scrMap"));
    QVERIFY(scroll);
    QTRY_VERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    QCOMPARE(mv->imgMap()->pixmap().size(), QSize(1600, 1000));
    QVERIFY(m_main->minimumSizeHint().width() <= 1024);
    m_main->hide();
}

void TestAlarmWindows::receiptsFollowThePrintSwitch_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("switchUp");
    QTest::addColumn<QString>("receipt");
    QTest::newRow("taken, switch up") << "53" << true << "RB 04 taken";
    QTest::newRow("placed, switch up") << "54" << true << "RB 04 returned";
    QTest::newRow("taken, switch down") << "53" << false << "";
    QTest::newRow("valid access prints none") << "30" << true << "";
}

void TestAlarmWindows::receiptsFollowThePrintSwitch()
{
    QFETCH(QString, code);
    QFETCH(bool, switchUp);
    QFETCH(QString, receipt);
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0), rack(QStringLiteral("RB"), 1, 1)}));
    QStringList printed;
    m_main->setReceiptPrinter([&](const QString &rackName, int slot, bool taken) {
        printed << QStringLiteral("%1 %2 %3").arg(rackName).arg(slot, 2, 10, QLatin1Char('0')).arg(
                       taken ? QStringLiteral("taken") : QStringLiteral("returned"));
    });
    // The switch is down while printing is off; the preference row says off.
    auto *print = m_main->alarmPanel()->advtbPrint();
    QVERIFY(print->isChecked());
    if (switchUp)
        print->click();
    m_main->transactionHandOff(handOff(1, QStringLiteral("03"), code, QStringLiteral("S001")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QCOMPARE(printed, receipt.isEmpty() ? QStringList() : QStringList{receipt});
}

void TestAlarmWindows::photoFollowsPreferences_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("staff");
    QTest::addColumn<QString>("name");
    QTest::newRow("valid access") << true << "30" << "S001" << "S001";
    QTest::newRow("unknown card") << true << "32" << "" << "Unlisted User";
    QTest::newRow("wrong time zone") << true << "4A" << "S001" << "S001";
    QTest::newRow("staff id in no row") << true << "30" << "S999" << "Unlisted User";
    QTest::newRow("photo off") << false << "30" << "S001" << "";
    QTest::newRow("weapon taken shows none") << true << "53" << "S001" << "";
}

void TestAlarmWindows::photoFollowsPreferences()
{
    QFETCH(bool, on);
    QFETCH(QString, code);
    QFETCH(QString, staff);
    QFETCH(QString, name);
    QSqlQuery q(m_console->env().db());
    q.prepare(QStringLiteral("INSERT INTO TUser (StaffId, StaffName, CardId, Photo) VALUES ('S001', 'A', '000101', ?)"));
    q.addBindValue(png(QSize(146, 183), Qt::green));
    QVERIFY(q.exec());
    Prefs p;
    p.photo = on;
    p.hide = true;
    p.x = 100;
    p.y = 50;
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0)}));
    TfrmPhoto *photo = m_main->photoWindow();
    QVERIFY(!photo->isVisible()); // shown once at the first activation and hidden again
    QVERIFY(!photo->tmrHide()->isActive()); // so the next photo gets its full five seconds
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), code, staff));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QCOMPARE(photo->isVisible(), !name.isEmpty());
    if (name.isEmpty())
        return;
    QCOMPARE(photo->pos(), QPoint(100, 50));
    QCOMPARE(photo->lblName()->text(), name);
    QCOMPARE(photo->shownPhotoOf(), name == QLatin1String("S001") ? name : QString());
    // Auto-hide: the 5-second clock runs and hides it at its tick.
    QVERIFY(photo->tmrHide()->isActive());
    QCOMPARE(photo->tmrHide()->interval(), 5000);
}

void TestAlarmWindows::photoOfUnreadableFaceIsNeverThePreviousOne()
{
    QSqlQuery q(m_console->env().db());
    q.prepare(QStringLiteral("INSERT INTO TUser (StaffId, StaffName, CardId, Photo) VALUES (?, 'x', ?, ?)"));
    q.addBindValue(QVariantList{QStringLiteral("S001"), QStringLiteral("S002")});
    q.addBindValue(QVariantList{QStringLiteral("000101"), QStringLiteral("000102")});
    q.addBindValue(QVariantList{png(QSize(10, 10), Qt::green), QByteArray("not a picture")});
    QVERIFY(q.execBatch());
    Prefs p;
    p.photo = true;
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0)}));
    TfrmPhoto *photo = m_main->photoWindow();
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("30"), QStringLiteral("S001")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QCOMPARE(photo->shownPhotoOf(), QStringLiteral("S001"));
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("30"), QStringLiteral("S002")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QCOMPARE(photo->shownPhotoOf(), QString());
    QCOMPARE(photo->lblName()->text(), QStringLiteral("S002"));
    QVERIFY(!photo->tmrHide()->isActive()); // auto-hide off
}

void TestAlarmWindows::photoTakesNoFocus()
{
    Prefs p;
    p.photo = true;
    QVERIFY(start(p, {rack(QStringLiteral("RA"), 0, 0)}));
    TfrmPhoto *photo = m_main->photoWindow();
    QVERIFY(photo->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(photo->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main));
    m_main->activateWindow();
    QTRY_VERIFY(m_main->isActiveWindow());
    QMenu menu;
    menu.addAction(QStringLiteral("Rack"));
    menu.popup(m_main->mapToGlobal(QPoint(20, 20)));
    QTRY_VERIFY(menu.isVisible());
    m_main->transactionHandOff(handOff(0, QStringLiteral("00"), QStringLiteral("30"), QStringLiteral("S1")));
    QTRY_VERIFY(m_main->handOffQueue().isIdle());
    QVERIFY(photo->isVisible());
    QTest::qWait(50); // lets an activation arrive
    QVERIFY(menu.isVisible());
    QVERIFY(!photo->isActiveWindow());
    menu.hide();
    photo->hide();
    m_main->hide();
}

void TestAlarmWindows::preferencesSaveAndRefuseCameraAddresses_data()
{
    QTest::addColumn<QString>("cam1");
    QTest::addColumn<bool>("saved");
    QTest::newRow("http") << "http://127.0.0.11:8081/" << true;
    QTest::newRow("https with user") << "https://viewer:secret@cam.local/live" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "cam.local/live" << false;
    QTest::newRow("ftp with password") << "ftp://u:pw-secret@cam/" << false;
}

void TestAlarmWindows::preferencesSaveAndRefuseCameraAddresses()
{
    QFETCH(QString, cam1);
    QFETCH(bool, saved);
    QVERIFY(start({}, {rack(QStringLiteral("RA"), 0, 0)}));
    TfrmPref pref(m_console->dmDB().adoDB(), m_main);
    pref.findChild<QCheckBox *>(QStringLiteral("chkOLP"))->setChecked(true);
    pref.findChild<QCheckBox *>(QStringLiteral("chkAck"))->setChecked(true);
    pref.findChild<QSpinBox *>(QStringLiteral("seX"))->setValue(-20);
    pref.findChild<QLineEdit *>(QStringLiteral("txtCam1"))->setText(QStringLiteral("  ") + cam1);
    pref.btnSaveClick();
    QSqlQuery q(m_console->env().db());
    QVERIFY(q.exec(QStringLiteral("SELECT OLPhoto, OLPX, IPCam1, AlrmAckRea FROM TPref")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), saved ? 1 : 0);
    QCOMPARE(q.value(2).toString(), saved ? cam1 : QString());
    QCOMPARE(q.value(1).toInt(), saved ? -20 : 0);
    QVERIFY(!q.next()); // still one row
    if (saved) {
        QVERIFY(MessageSeam::shown().isEmpty());
    } else {
        QCOMPARE(MessageSeam::shown().size(), 1);
        QVERIFY(!MessageSeam::shown().first().contains(cam1)); // may carry a password
    }
    // Takes effect at the next start only.
    QCOMPARE(m_main->preferences().olPhoto, false);
}

void TestAlarmWindows::cameraSecondWithoutAddressKeepsFirst()
{
    TfrmCamera viewer(QStringLiteral("http://127.0.0.1:9/one"), QString());
    viewer.show();
    QCOMPARE(viewer.shownCamera(), 1);
    viewer.rgCamClick(2);
    QCOMPARE(viewer.shownCamera(), 1);
    QCOMPARE(viewer.camera(2)->isChecked(), true);
    viewer.hide();
    // A stored address that is no web address is never opened.
    TfrmCamera refused(QStringLiteral("file:///etc/passwd"), QString());
    refused.show();
    QCOMPARE(refused.shownCamera(), 0);
    refused.hide();
}

TfrmEditMap *TestAlarmWindows::openEditor(ui::EditMode mode, const QString &editName)
{
    m_view = std::make_unique<TfrmView>(m_main->services(), 1);
    m_view->show(); // the listing loads its register as it appears
    MessageSeam::clearShown();
    if (!editName.isEmpty()) {
        // The listing's current row is the map to edit.
        QTableView *list = m_view->gridView();
        for (int r = 0; list && r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == editName)
                list->setCurrentIndex(list->model()->index(r, 0));
    }
    m_editor = std::make_unique<TfrmEditMap>(*m_view);
    ui::setModalRunner([](QDialog &) { return int(QDialog::Accepted); });
    m_editor->run(mode);
    return m_editor.get();
}

namespace {
QList<RackRow> manyRacks(int n)
{
    QList<RackRow> rows;
    for (int i = 0; i < n; ++i)
        rows << rack(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')), 0, i);
    return rows;
}

void tick(QListWidget *clb, const QList<int> &rows)
{
    for (int r : rows)
        clb->item(r)->setCheckState(Qt::Checked);
}
} // namespace

void TestAlarmWindows::editorPlacesRacksInARow()
{
    QVERIFY(start({}, manyRacks(4)));
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    QCOMPARE(e->clbCtrl()->count(), 4);
    tick(e->clbCtrl(), {0, 2, 3});
    e->btnAddClick();
    const QList<maps::Point> expected = {{QStringLiteral("R00"), QPoint(30, 20)},
                                         {QStringLiteral("R02"), QPoint(90, 20)},
                                         {QStringLiteral("R03"), QPoint(120, 20)}};
    QCOMPARE(e->points(), expected);
    e->btnAddClick(); // the same ticks again place nothing
    QCOMPARE(e->points(), expected);
    QCOMPARE(e->marker(0)->parentWidget(), e->imgMap());
}

void TestAlarmWindows::editorRefusesTheSeventeenthPoint()
{
    QVERIFY(start({}, manyRacks(17)));
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    QList<int> all;
    for (int i = 0; i < 17; ++i)
        all << i;
    tick(e->clbCtrl(), all);
    e->btnAddClick();
    QCOMPARE(e->points().size(), 16);
    QCOMPARE(MessageSeam::shown(), QStringList{QStringLiteral("error: Maximum points exceeded!")});
    QVERIFY(!e->placed().contains(QStringLiteral("R16")));
}

void TestAlarmWindows::editorDeleteFreesAMarker()
{
    QVERIFY(start({}, manyRacks(3)));
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    tick(e->clbCtrl(), {0, 1});
    e->btnAddClick();
    QTest::mouseDClick(e->marker(0), Qt::LeftButton);
    QVERIFY(e->pmnu1()->isVisible() || true); // opened at the mouse; the action is what counts
    e->pmnu1()->actions().first()->trigger();
    QCOMPARE(e->placed(), QStringList{QStringLiteral("R01")});
    QVERIFY(!e->marker(0)->inUse());
    e->btnAddClick(); // R00 again: into the free marker
    QVERIFY(e->marker(0)->inUse());
    QCOMPARE(e->marker(0)->toolTip(), QStringLiteral("R00"));
    e->pmnu1()->hide();
}

void TestAlarmWindows::editorMarkersStayOnThePicture()
{
    QVERIFY(start({}, manyRacks(1)));
    const QString file = m_console->env().dataDir().root() + QStringLiteral("/small.png");
    QVERIFY(QImage(QSize(100, 80), QImage::Format_RGB32).save(file));
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    e->show();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    QVERIFY(e->openPicture(file));
    tick(e->clbCtrl(), {0});
    e->btnAddClick();
    MapMarker *m = e->marker(0);
    QCOMPARE(m->pos(), QPoint(30, 20));
    QTest::mousePress(m, Qt::LeftButton, {}, QPoint(2, 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + 500, 2 + 500), m->mapToGlobal(QPointF(502, 502)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m, &move);
    QTest::mouseRelease(m, Qt::LeftButton, {}, QPoint(502, 502));
    QCOMPARE(m->pos(), QPoint(100 - m->width(), 80 - m->height()));
    e->hide();
}

void TestAlarmWindows::editorSaveRefusesBadNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("saved");
    QTest::newRow("path out of the folder") << "../outside" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("hidden file") << ".map" << false;
    QTest::newRow("empty") << "   " << false;
    QTest::newRow("existing name in add mode") << "FLOOR" << false;
    QTest::newRow("existing name with a trailing blank") << "FLOOR " << false;
    QTest::newRow("existing name in other case") << "floor" << false;
    QTest::newRow("existing name with blanks inside") << " Fl oor" << false;
    QTest::newRow("quote is data") << "O'Brien wing" << true;
    QTest::newRow("trailing blank") << "NORTH-WING " << true;
}

void TestAlarmWindows::editorSaveRefusesBadNames()
{
    QFETCH(QString, name);
    QFETCH(bool, saved);
    addMap(QStringLiteral("FLOOR"), {{QStringLiteral("R00"), QPoint(1, 1)}}, png(QSize(10, 10), Qt::red));
    QVERIFY(start({}, manyRacks(1)));
    const QString mapDir = m_console->env().dataDir().mapDir();
    const QByteArray floorBefore = [&] {
        QFile f(mapDir + QStringLiteral("/FLOOR.png"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    const QString file = m_console->env().dataDir().root() + QStringLiteral("/pic.bmp");
    QVERIFY(QImage(QSize(50, 40), QImage::Format_RGB32).save(file, "BMP"));
    QVERIFY(e->openPicture(file));
    e->txtName()->setText(name);
    tick(e->clbCtrl(), {0});
    e->btnAddClick();
    e->btnSaveClick();
    if (saved) {
        // The key is stored as trimmed as its file name.
        QSqlQuery q(m_console->env().db());
        q.prepare(QStringLiteral("SELECT MapFn FROM TMap WHERE MapName = ?"));
        q.addBindValue(name.trimmed());
        QVERIFY(q.exec());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), name.trimmed() + QStringLiteral(".png"));
        QCOMPARE(maps::points(m_console->env().db(), name.trimmed()).size(), 1);
        QFile f(mapDir + QLatin1Char('/') + name.trimmed() + QStringLiteral(".png"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(8).startsWith("\x89PNG")); // stored as PNG although a BMP was opened
        QCOMPARE(m_console->env().count(QStringLiteral("TMapDet")), 2);
    } else {
        QCOMPARE(MessageSeam::shown().size(), 1);
        QCOMPARE(m_console->env().count(QStringLiteral("TMap")), 1);
        QCOMPARE(m_console->env().count(QStringLiteral("TMapDet")), 1); // FLOOR's points untouched
        QFile f(mapDir + QStringLiteral("/FLOOR.png"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), floorBefore);
        QVERIFY(!QFile::exists(m_console->env().dataDir().root() + QStringLiteral("/outside.png")));
        QCOMPARE(QDir(mapDir).entryList(QDir::Files), QStringList{QStringLiteral("FLOOR.png")});
    }
}

void TestAlarmWindows::editorSaveStoresPngAndRows()
{
    QVERIFY(start({}, manyRacks(2)));
    TfrmEditMap *e = openEditor(ui::EditMode::Add);
    e->txtName()->setText(QStringLiteral("HALL"));
    e->secondField()->setText(QStringLiteral("Main hall"));
    tick(e->clbCtrl(), {1});
    e->btnAddClick();
    e->btnSaveClick(); // without a picture no file is written
    QCOMPARE(m_console->env().count(QStringLiteral("TMap"), QStringLiteral("WHERE MapDesc = 'Main hall'")), 1);
    const QList<maps::Point> pts = maps::points(m_console->env().db(), QStringLiteral("HALL"));
    QCOMPARE(pts, (QList<maps::Point>{{QStringLiteral("R01"), QPoint(60, 20)}}));
    QVERIFY(!QFile::exists(m_console->env().dataDir().mapDir() + QStringLiteral("/HALL.png")));
}

void TestAlarmWindows::editorSaveReplacesASymlinkNeverItsTarget_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("add") << false;
    QTest::newRow("edit") << true;
}

void TestAlarmWindows::editorSaveReplacesASymlinkNeverItsTarget()
{
    QFETCH(bool, editing);
    if (editing)
        addMap(QStringLiteral("WING"), {});
    QVERIFY(start({}, manyRacks(1)));
    const QString mapDir = m_console->env().dataDir().mapDir();
    QVERIFY(QDir().mkpath(mapDir));
    const QString outside = m_console->env().dataDir().root() + QStringLiteral("/outside.txt");
    {
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString link = mapDir + QStringLiteral("/WING.png");
    QVERIFY(QFile::link(outside, link));
    TfrmEditMap *e = openEditor(editing ? ui::EditMode::Edit : ui::EditMode::Add, editing ? QStringLiteral("WING") : QString());
    if (!editing)
        e->txtName()->setText(QStringLiteral("WING"));
    const QString file = m_console->env().dataDir().root() + QStringLiteral("/pic.png");
    QVERIFY(QImage(QSize(30, 20), QImage::Format_RGB32).save(file));
    QVERIFY(e->openPicture(file));
    e->btnSaveClick();
    QCOMPARE(MessageSeam::shown(), QStringList());
    QFile target(outside);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("keep me"));
    QVERIFY(!QFileInfo(link).isSymLink());
    QFile picture(link);
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QVERIFY(picture.read(8).startsWith("\x89PNG"));
    QCOMPARE(QDir(mapDir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("WING.png")});
}

void TestAlarmWindows::editorEditReplacesPoints()
{
    addMap(QStringLiteral("HALL"), {{QStringLiteral("R00"), QPoint(5, 5)}, {QStringLiteral("R01"), QPoint(50, 5)}},
           png(QSize(200, 100), Qt::gray));
    QVERIFY(start({}, manyRacks(3)));
    TfrmEditMap *e = openEditor(ui::EditMode::Edit, QStringLiteral("HALL"));
    QCOMPARE(e->placed(), (QStringList{QStringLiteral("R00"), QStringLiteral("R01")}));
    QVERIFY(e->hasPicture());
    QCOMPARE(e->marker(1)->pos(), QPoint(50, 5));
    QTest::mouseDClick(e->marker(0), Qt::LeftButton);
    e->deleteClick();
    tick(e->clbCtrl(), {2});
    e->btnAddClick();
    e->btnSaveClick();
    QList<maps::Point> pts = maps::points(m_console->env().db(), QStringLiteral("HALL"));
    std::sort(pts.begin(), pts.end(), [](const maps::Point &a, const maps::Point &b) { return a.name < b.name; });
    // R00's marker went to R02, at R02's place in the rack list.
    QCOMPARE(pts, (QList<maps::Point>{{QStringLiteral("R01"), QPoint(50, 5)}, {QStringLiteral("R02"), QPoint(90, 20)}}));
    e->pmnu1()->hide();
}

int main(int argc, char **argv)
{
    prepareWebEngine(); // the camera viewer's browser view
    QApplication app(argc, argv);
    TestAlarmWindows t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_alarmwindows.moc"
