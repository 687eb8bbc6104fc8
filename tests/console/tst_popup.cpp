/*
 * Qt Test cases for PopupWindow, the black frameless dialog, and for where the message boxes from
 * vask::ui::error appear. initTestCase switches the effect pauses off once, before any test runs.
 * Each test then builds its own window and checks its state right after a call, with no waiting:
 * its look and place over the main window, fade and slide, closing, dragging and the contrast of
 * checked marks. Tests that register a main window through setMainWindow clear it again before
 * their stack widgets are destroyed.
 */
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using vask::ui::PopupWindow;

class TestPopup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lookAndPlace();
    void fadeOutEndsTransparentAndNextShowIsOpaque();
    void slideInMovesTwentyOnePixels();
    void closePictureCloses();
    void dragsByAnyPointThatIsNoControl();
    void checkedMarksStandOut_data();
    void checkedMarksStandOut();
    void messageBoxesSitOverTheirWindow_data();
    void messageBoxesSitOverTheirWindow();
};

namespace {
// The share of the indicator's pixels that change clearly between unchecked and checked.
template <typename Button> double changedShare(Button *b)
{
    // initFrom copies the widget's state, direction and font into the option, so the style reports
    // the indicator rectangle as this button would draw it.
    QStyleOptionButton opt;
    opt.initFrom(b);
    // The indicator kind is chosen at compile time from the template type, so one body serves both
    // radio buttons and check boxes.
    const QRect mark = b->style()->subElementRect(
        std::is_same_v<Button, QRadioButton> ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
    b->setChecked(false);
    // Both grabs cover the same rectangle and are converted to RGB32, so the images have the same
    // size and pixel() returns comparable colours.
    const QImage off = b->grab(mark).toImage().convertToFormat(QImage::Format_RGB32);
    b->setChecked(true);
    const QImage on = b->grab(mark).toImage().convertToFormat(QImage::Format_RGB32);
    int changed = 0;
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width(); ++x) {
            const QRgb a = off.pixel(x, y);
            const QRgb c = on.pixel(x, y);
            // A pixel counts only if its summed channel difference exceeds 150 out of a possible
            // 765. For example, black to white gives 765 and counts, while a shift of 50 in each
            // channel gives exactly 150 and does not.
            if (qAbs(qRed(a) - qRed(c)) + qAbs(qGreen(a) - qGreen(c)) + qAbs(qBlue(a) - qBlue(c)) > 150)
                ++changed;
        }
    // A null image yields 0.0 instead of dividing by a zero area.
    return off.isNull() ? 0.0 : double(changed) / (off.width() * off.height());
}
} // namespace

void TestPopup::checkedMarksStandOut_data()
{
    QTest::addColumn<bool>("radio");
    QTest::newRow("radio button") << true;
    QTest::newRow("check box") << false;
}

// On the black pop-ups a checked mark differs from an unchecked one over much of its area.
void TestPopup::checkedMarksStandOut()
{
    QFETCH(bool, radio);
    // Both buttons sit in the window, but each data row measures only one of them.
    PopupWindow w(nullptr, QSize(300, 200));
    auto *r = new QRadioButton(QStringLiteral("Type 1"), &w);
    auto *c = new QCheckBox(QStringLiteral("Active"), &w);
    r->move(20, 40);
    c->move(20, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const double share = radio ? changedShare(r) : changedShare(c);
    // The share is printed on failure. A pass needs more than three pixels in ten to change
    // clearly.
    QVERIFY2(share > 0.3, qPrintable(QString::number(share)));
}

void TestPopup::messageBoxesSitOverTheirWindow_data()
{
    QTest::addColumn<QString>("parent");
    QTest::newRow("the window") << QStringLiteral("window");
    QTest::newRow("a control of the window") << QStringLiteral("control");
    QTest::newRow("no parent: the main window") << QString();
}

void TestPopup::messageBoxesSitOverTheirWindow()
{
    QFETCH(QString, parent);
    // With the seam off, error() opens a real modal box, which the timer below finds and closes.
    vask::ui::MessageSeam::deactivate();
    QWidget main;
    main.setGeometry(50, 40, 1100, 800);
    main.show();
    vask::ui::setMainWindow(&main);
    PopupWindow w(nullptr, QSize(400, 300));
    auto *button = new QPushButton(QStringLiteral("Save"), &w);
    w.move(600, 420); // away from the main window's centre
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QRect box;
    // The zero timer runs once an event loop turns, and here that is the box's modal loop. This
    // works because error() returns only after the lambda has recorded the box's frame and
    // accepted it.
    QTimer::singleShot(0, this, [&box] {
        QWidget *shown = QApplication::activeModalWidget();
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        box = shown->frameGeometry();
        static_cast<QDialog *>(shown)->accept();
    });
    QWidget *p = parent == QLatin1String("window") ? static_cast<QWidget *>(&w)
                 : parent == QLatin1String("control") ? static_cast<QWidget *>(button)
                                                      : nullptr;
    // With no parent, the hidden pop-up leaves the main window as the only reference for the
    // centre.
    if (!p)
        w.hide(); // nothing in front but the main window
    vask::ui::error(p, QStringLiteral("Capture Image failed!"));
    const QPoint expected = p ? w.frameGeometry().center() : main.frameGeometry().center();
    // The box's centre may miss the expected centre by at most 4 pixels, counted as x plus y
    // distance.
    QVERIFY2((box.center() - expected).manhattanLength() <= 4,
             qPrintable(QStringLiteral("box at %1,%2 %3x%4, window centre %5,%6")
                            .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                            .arg(expected.x()).arg(expected.y())));
    // Clearing the registration keeps later tests from reaching this stack widget after it is
    // destroyed.
    vask::ui::setMainWindow(nullptr);
}

void TestPopup::initTestCase() { PopupWindow::setEffectPauses(false); }

void TestPopup::lookAndPlace()
{
    QMainWindow main;
    main.setGeometry(100, 100, 1200, 900);
    vask::ui::setMainWindow(&main);
    PopupWindow w(nullptr, QSize(688, 500), 220);
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.windowAlpha(), 220);
    // An alpha of 220 maps to an opacity of 220/255, about 0.863.
    QVERIFY(qAbs(w.windowOpacity() - 220 / 255.0) < 0.01);
    QCOMPARE(w.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY((w.frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
    QLabel *close = w.closePicture();
    QCOMPARE(close->objectName(), QStringLiteral("imgClose"));
    w.show();
    // The close picture's right edge sits 5 pixels inside the window; with a width of 688 that is
    // x 683.
    QCOMPARE(close->geometry().right(), w.width() - 5);
    QCOMPARE(close->y(), 4);
    vask::ui::setMainWindow(nullptr);
}

void TestPopup::fadeOutEndsTransparentAndNextShowIsOpaque()
{
    PopupWindow w(nullptr, QSize(300, 200), 200, 100);
    w.show();
    w.fadeOut(3);
    QCOMPARE(w.windowAlpha(), 0);
    // Closing fades out from the window's start value, then restores the opacity.
    w.reject();
    QVERIFY(!w.isVisible());
    // After the fade, reject() leaves the window hidden and its alpha back at the 200 it was built
    // with.
    QCOMPARE(w.windowAlpha(), 200);
}

void TestPopup::slideInMovesTwentyOnePixels()
{
    PopupWindow w(nullptr, QSize(300, 200));
    w.show();
    const QPoint start = w.pos();
    w.slideIn();
    // For example, a window shown at 100,100 ends at 121,121.
    QCOMPARE(w.pos(), start + QPoint(21, 21));
}

void TestPopup::closePictureCloses()
{
    PopupWindow w(nullptr, QSize(300, 200));
    w.show();
    QVERIFY(w.isVisible());
    QTest::mouseClick(w.closePicture(), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    // Closing by the picture counts as a rejection, not an acceptance.
    QCOMPARE(w.result(), int(QDialog::Rejected));
}

void TestPopup::dragsByAnyPointThatIsNoControl()
{
    PopupWindow w(nullptr, QSize(300, 200));
    auto *button = new QPushButton(QStringLiteral("x"), &w);
    button->setGeometry(200, 150, 50, 30);
    w.show();
    const QPoint start = w.pos();
    // Events go straight to the target, with the global position mapped from the local one. Press
    // and release name the left button, a move names none, and the buttons argument carries the
    // held state.
    auto send = [&](QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    send(&w, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
    send(&w, QEvent::MouseMove, QPoint(60, 50), Qt::LeftButton);
    send(&w, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::NoButton);
    // Dragging from 20,20 to 60,50 moves the window by the same offset, 40 right and 30 down.
    QCOMPARE(w.pos(), start + QPoint(40, 30));
    // A control keeps its own mouse: pressing it drags nothing.
    const QPoint after = w.pos();
    // These events go to the button itself, not to the window.
    send(button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    send(button, QEvent::MouseMove, QPoint(30, 30), Qt::LeftButton);
    send(button, QEvent::MouseButtonRelease, QPoint(30, 30), Qt::NoButton);
    QCOMPARE(w.pos(), after);
}

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
