#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vask::ui {

// The console's message boxes. Tests answer them through the seam below instead of
// a blocking dialog.
void error(QWidget *parent, const QString &text);
void warning(QWidget *parent, const QString &text);
void information(QWidget *parent, const QString &text);
// Yes or No.
bool confirm(QWidget *parent, const QString &text);
// The application's general error box: an error of the data layer that a window does not
// handle itself, shown with its text while the window stays open.
void generalError(QWidget *parent, const QString &text);

// Test seam: while active, boxes are not shown; each is recorded and answered from the queue
// (Yes when the queue is empty).
class MessageSeam
{
public:
    static void activate();
    static void deactivate();
    static bool isActive();
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static QStringList shown(); // "<kind>: <text>" in order
    static void clearShown();
    // Called as each box is shown, as the events a real box's event loop would deliver.
    static void setOnShow(std::function<void(const QString &text)> onShow);
};

} // namespace vask::ui
