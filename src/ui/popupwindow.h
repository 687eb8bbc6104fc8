#pragma once

#include <QDialog>
#include <QPoint>

#include <functional>

class QLabel;

namespace vask::ui {

// The look of the console's pop-up windows: borderless, black, semi-transparent,
// centred on the main window, dragged by any point that is not a control, closed by
// the picture at the top right and faded out.
class PopupWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PopupWindow(QWidget *parent, QSize clientSize, int alpha = 200, int fadeFrom = 100);

    void setWindowAlpha(int alpha);
    int windowAlpha() const { return m_alpha; }
    void centreOnMainWindow();
    // Opacity down to 0 in steps of one, 5 ms apart.
    void fadeOut(int from);
    // 21 steps of one pixel right and down, 10 ms apart.
    void slideIn();
    QLabel *closePicture() const { return m_imgClose; }
    // The white bold title at the top left, "lblTitle".
    QLabel *makeTitle(const QString &text);

    // Tests switch the waits of the effects off; the steps still run.
    static void setEffectPauses(bool on);

    // Shown modally, unless a test has set a modal runner (see below).
    int exec() override;


protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    // Gives the radio buttons and check boxes their plain marks.
    void showEvent(QShowEvent *e) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_alpha;
    int m_baseAlpha; // the opacity the window is shown with
    int m_fadeFrom;
    bool m_fading = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QLabel *m_imgClose;
};

// Test seam: while set, a modal window (a pop-up, or any dialog shown through execModal)
// is handed to the runner instead of a nested event loop; the runner's value is the result.
using ModalRunner = std::function<int(QDialog &)>;
void setModalRunner(ModalRunner runner);
bool modalRunnerActive();
// Shows any dialog modally, honouring the runner.
int execModal(QDialog &dialog);

// A white label for a field of a pop-up window.
QLabel *fieldLabel(const QString &text, QWidget *parent);

// The main window pop-ups are centred on.
void setMainWindow(QWidget *w);
QWidget *mainWindow();

// A picture from the data directory's img folder or the built-in assets.
QPixmap picture(const QString &name);
void setPictureFolder(const QString &imgDir);

} // namespace vask::ui
