/*
 * Shows the console's message boxes. While the seam is active, no box appears: each one is
 * recorded as "kind: text", an optional callback sees its text, and the answer comes from a queue
 * or a default. A real box is modal, anchored to the window anchorFor picks, and centred once its
 * size is known. Every public helper goes through show().
 */
#include "ui/messages.h"

#include "ui/popupwindow.h"

#include <QApplication>
#include <QQueue>
#include <QScreen>

namespace vask::ui {

namespace {
struct SeamState
{
    bool active = false;
    QQueue<QMessageBox::StandardButton> answers;
    QStringList shown;
    std::function<void(const QString &)> onShow;
};
SeamState &seam()
{
    static SeamState s;
    return s;
}

// The window a box belongs to: the caller's window when it is on screen, else the window
// in front, else the main window.
QWidget *anchorFor(QWidget *parent)
{
    // Climbs from the caller's window through each parent's window to the first visible one; a
    // null parent goes straight to the active window.
    for (QWidget *w = parent ? parent->window() : nullptr; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->isVisible())
            return w;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    if (QWidget *main = mainWindow(); main && main->isVisible())
        return main;
    // May be null, which gives a box with no parent.
    return parent;
}

// A box centred on its window once its size is known, whatever the window manager or
// the window's own placement does.
class CentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *e) override
    {
        // Centring happens after the base show so that width() and height() hold the laid-out
        // size; without a parent, the screen's available area is used instead.
        QMessageBox::showEvent(e);
        QRect around;
        if (const QWidget *w = parentWidget())
            around = w->window()->frameGeometry();
        else if (const QScreen *s = screen())
            around = s->availableGeometry();
        if (around.isValid())
            move(around.center() - QPoint(width() / 2, height() / 2));
    }
};

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const char *kind, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons)
{
    SeamState &s = seam();
    if (s.active) {
        s.shown << QLatin1String(kind) + QStringLiteral(": ") + text;
        if (s.onShow) {
            const auto onShow = s.onShow; // it may set another
            onShow(text);
        }
        if (!s.answers.isEmpty())
            return s.answers.dequeue();
        // With no queued answer, a Yes/No box answers Yes, so confirm() goes ahead, and any other
        // box answers Ok.
        return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }
    CentredBox box(icon, title, text, buttons, anchorFor(parent));
    // exec() blocks in its own event loop until the box closes and returns the pressed standard
    // button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
} // namespace

void error(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::Critical, "error", QStringLiteral("Error"), text, QMessageBox::Ok);
}

void warning(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::Warning, "warning", QStringLiteral("Warning"), text, QMessageBox::Ok);
}

void information(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::Information, "information", QStringLiteral("Information"), text, QMessageBox::Ok);
}

bool confirm(QWidget *parent, const QString &text)
{
    return show(parent, QMessageBox::Question, "confirm", QStringLiteral("Confirm"), text,
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void generalError(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::Critical, "general error", QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void MessageSeam::setOnShow(std::function<void(const QString &)> onShow) { seam().onShow = std::move(onShow); }

void MessageSeam::activate() { seam().active = true; }
void MessageSeam::deactivate()
{
    // Replaces the whole state, so the queued answers, the recorded texts and the callback are
    // dropped along with the active flag.
    seam() = SeamState{};
}
bool MessageSeam::isActive() { return seam().active; }
void MessageSeam::setNextAnswer(QMessageBox::StandardButton answer) { seam().answers.enqueue(answer); }
QStringList MessageSeam::shown() { return seam().shown; }
void MessageSeam::clearShown() { seam().shown.clear(); }

} // namespace vask::ui
