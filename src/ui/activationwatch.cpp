/*
 * Runs the activation steps on the window's first Show event, and again when focus returns to the
 * window after it last went to a non-modal window. Focus changes are followed application-wide,
 * and the watch is a child of the window, so it is deleted with it.
 */
#include "ui/activationwatch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace vask::ui {

ActivationWatch::ActivationWatch(QWidget *window, std::function<void()> activate)
    : QObject(window), m_window(window), m_activate(std::move(activate))
{
    window->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ActivationWatch::focusWindowChanged);
}

void ActivationWatch::run()
{
    // Counted before the steps run, so activations() already includes the current run while the
    // steps execute.
    ++m_count;
    m_activate();
}

bool ActivationWatch::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_window && e->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        run();
    }
    return QObject::eventFilter(watched, e);
}

void ActivationWatch::focusWindowChanged(QWindow *focus)
{
    // A null focus, as when the whole application loses focus, keeps the recorded flag, so a later
    // return is judged by the window left before.
    if (!m_shown || !focus || !m_window->isVisible())
        return;
    const QWindow *own = m_window->windowHandle();
    if (focus == own) {
        if (m_awayToNonModal) {
            m_awayToNonModal = false;
            run();
        }
        return;
    }
    // Away to another window: what counts is whether it was a non-modal one.
    m_awayToNonModal = focus->modality() == Qt::NonModal;
}

} // namespace vask::ui
