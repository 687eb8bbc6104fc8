#include "ui/popupwindow.h"

#include "core/datadir.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QRadioButton>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QThread>

namespace vask::ui {

namespace {
bool g_pauses = true;
QPointer<QWidget> g_main;
QString g_imgDir;
ModalRunner g_modalRunner;

void pause(int ms)
{
    if (g_pauses)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// On black the style's own marks are a faint grey: a ring or box that fills bright green
// when checked reads at a glance. A style, not a style sheet: a sheet would drop the white
// text the pop-up's palette gives its controls.
class PlainMarks : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const override
    {
        if (pe != PE_IndicatorRadioButton && pe != PE_IndicatorCheckBox)
            return QProxyStyle::drawPrimitive(pe, opt, p, w);
        const bool enabled = opt->state & State_Enabled;
        const bool on = opt->state & State_On;
        const bool partly = opt->state & State_NoChange;
        QColor fill(0x20, 0x20, 0x20);
        if (on)
            fill = enabled ? QColor(0x00, 0xd0, 0x00) : QColor(0x30, 0x68, 0x30);
        else if (partly)
            fill = QColor(0x80, 0x80, 0x00);
        const QColor ring = !enabled ? QColor(0x60, 0x60, 0x60) : on ? QColor(Qt::white) : QColor(0xc0, 0xc0, 0xc0);
        const QRectF r = QRectF(opt->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(ring, 2));
        p->setBrush(fill);
        if (pe == PE_IndicatorRadioButton)
            p->drawEllipse(r);
        else
            p->drawRect(r);
        p->restore();
    }
};

QStyle *plainMarks()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new PlainMarks;
        style->setParent(qApp); // goes with the application
    }
    return style;
}
} // namespace

void setMainWindow(QWidget *w) { g_main = w; }

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: white;"));
    return l;
}
QWidget *mainWindow() { return g_main; }
void setPictureFolder(const QString &imgDir) { g_imgDir = imgDir; }

QPixmap picture(const QString &name)
{
    // The data directory may hold the site's own pictures; the installed assets (or the
    // copies built in) stand in.
    if (!g_imgDir.isEmpty()) {
        const QString own = g_imgDir + QLatin1Char('/') + name;
        if (QFileInfo::exists(own)) {
            QPixmap p(own);
            if (!p.isNull())
                return p;
        }
    }
    return QPixmap(DataDir::asset(QStringLiteral("img/") + name));
}

void PopupWindow::setEffectPauses(bool on) { g_pauses = on; }

void setModalRunner(ModalRunner runner) { g_modalRunner = std::move(runner); }
bool modalRunnerActive() { return static_cast<bool>(g_modalRunner); }

int execModal(QDialog &dialog)
{
    if (auto *popup = qobject_cast<PopupWindow *>(&dialog))
        return popup->exec();
    return g_modalRunner ? g_modalRunner(dialog) : dialog.exec();
}

int PopupWindow::exec()
{
    if (g_modalRunner) {
        // A copy: the runner may replace itself while it runs.
        const ModalRunner run = g_modalRunner;
        return run(*this);
    }
    return QDialog::exec();
}

PopupWindow::PopupWindow(QWidget *parent, QSize clientSize, int alpha, int fadeFrom)
    : QDialog(parent ? parent : mainWindow(), Qt::Dialog | Qt::FramelessWindowHint), m_alpha(alpha),
      m_baseAlpha(alpha), m_fadeFrom(fadeFrom)
{
    setModal(true);
    resize(clientSize);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setWindowAlpha(alpha);

    m_imgClose = new QLabel(this);
    m_imgClose->setObjectName(QStringLiteral("imgClose"));
    m_imgClose->setPixmap(picture(QStringLiteral("close.png")));
    m_imgClose->setFixedSize(32, 32);
    m_imgClose->setAlignment(Qt::AlignCenter);
    m_imgClose->setCursor(Qt::PointingHandCursor);
    m_imgClose->setToolTip(QStringLiteral("Close"));
    m_imgClose->installEventFilter(this);
    centreOnMainWindow();
}

QLabel *PopupWindow::makeTitle(const QString &text)
{
    auto *title = new QLabel(text, this);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setStyleSheet(QStringLiteral("color: white;"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(14);
    title->setFont(f);
    return title;
}

void PopupWindow::setWindowAlpha(int alpha)
{
    m_alpha = qBound(0, alpha, 255);
    setWindowOpacity(m_alpha / 255.0);
}

void PopupWindow::centreOnMainWindow()
{
    QRect around;
    if (QWidget *m = mainWindow(); m && m != this)
        around = m->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        around = s->availableGeometry();
    if (around.isValid())
        move(around.center() - QPoint(width() / 2, height() / 2));
}

void PopupWindow::showEvent(QShowEvent *e)
{
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if ((qobject_cast<QRadioButton *>(b) || qobject_cast<QCheckBox *>(b)) && b->style() != plainMarks())
            b->setStyle(plainMarks());
    QDialog::showEvent(e);
}

void PopupWindow::fadeOut(int from)
{
    for (int a = from; a >= 0; --a) {
        setWindowAlpha(a);
        QCoreApplication::processEvents();
        pause(5);
    }
}

void PopupWindow::slideIn()
{
    for (int i = 0; i < 21; ++i) {
        move(pos() + QPoint(1, 1));
        QCoreApplication::processEvents();
        pause(10);
    }
}

void PopupWindow::done(int result)
{
    if (!m_fading && isVisible()) {
        m_fading = true;
        fadeOut(m_fadeFrom);
        m_fading = false;
    }
    QDialog::done(result);
    setWindowAlpha(m_baseAlpha); // a window shown again starts as it did before
}

bool PopupWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_imgClose && event->type() == QEvent::MouseButtonRelease) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PopupWindow::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    m_imgClose->move(width() - m_imgClose->width() - 4, 4);
    m_imgClose->raise();
}

void PopupWindow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

void PopupWindow::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - m_dragOffset);
        e->accept();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void PopupWindow::mouseReleaseEvent(QMouseEvent *e)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(e);
}

} // namespace vask::ui
