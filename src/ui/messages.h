#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace vask::ui {

// The console's message boxes. Tests answer them through the seam below instead of
// a blocking dialog.
void error(QWidget *parent, const QString &text);
void warning(QWidget *parent, const QString &text);
void information(QWidget *parent, const QString &text);
// Yes or No.
bool confirm(QWidget *parent, const QString &text);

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
};

} // namespace vask::ui
