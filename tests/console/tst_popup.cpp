#include "ui/popupwindow.h"

#include <QLabel>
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
};

void TestPopup::initTestCase() { PopupWindow::setEffectPauses(false); }

void TestPopup::lookAndPlace()
{
    QMainWindow main;
    main.setGeometry(100, 100, 1200, 900);
    vask::ui::setMainWindow(&main);
    PopupWindow w(nullptr, QSize(688, 500), 220);
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.windowAlpha(), 220);
    QVERIFY(qAbs(w.windowOpacity() - 220 / 255.0) < 0.01);
    QCOMPARE(w.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY((w.frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
    QLabel *close = w.closePicture();
    QCOMPARE(close->objectName(), QStringLiteral("imgClose"));
    w.show();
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
    QCOMPARE(w.windowAlpha(), 200);
}

void TestPopup::slideInMovesTwentyOnePixels()
{
    PopupWindow w(nullptr, QSize(300, 200));
    w.show();
    const QPoint start = w.pos();
    w.slideIn();
    QCOMPARE(w.pos(), start + QPoint(21, 21));
}

void TestPopup::closePictureCloses()
{
    PopupWindow w(nullptr, QSize(300, 200));
    w.show();
    QVERIFY(w.isVisible());
    QTest::mouseClick(w.closePicture(), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.result(), int(QDialog::Rejected));
}

void TestPopup::dragsByAnyPointThatIsNoControl()
{
    PopupWindow w(nullptr, QSize(300, 200));
    auto *button = new QPushButton(QStringLiteral("x"), &w);
    button->setGeometry(200, 150, 50, 30);
    w.show();
    const QPoint start = w.pos();
    auto send = [&](QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    send(&w, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
    send(&w, QEvent::MouseMove, QPoint(60, 50), Qt::LeftButton);
    send(&w, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::NoButton);
    QCOMPARE(w.pos(), start + QPoint(40, 30));
    // A control keeps its own mouse: pressing it drags nothing.
    const QPoint after = w.pos();
    send(button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    send(button, QEvent::MouseMove, QPoint(30, 30), Qt::LeftButton);
    send(button, QEvent::MouseButtonRelease, QPoint(30, 30), Qt::NoButton);
    QCOMPARE(w.pos(), after);
}

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
