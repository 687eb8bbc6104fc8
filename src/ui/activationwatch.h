#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace vask::ui {

// Runs a window's activation steps when it is first shown, and again when the user comes
// back to it from a non-modal console window. Coming back from a message box or another
// modal window (the send window, an editor) does not run them.
class ActivationWatch : public QObject
{
    Q_OBJECT
public:
    ActivationWatch(QWidget *window, std::function<void()> activate);
    int activations() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void focusWindowChanged(QWindow *focus);
    void run();

    QWidget *m_window;
    std::function<void()> m_activate;
    bool m_shown = false;
    bool m_awayToNonModal = false;
    int m_count = 0;
};

} // namespace vask::ui
