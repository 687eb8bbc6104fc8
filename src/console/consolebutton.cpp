#include "console/consolebutton.h"

#include <QFontMetrics>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace vask {

namespace {
constexpr int kSide = 100;
constexpr int kPicture = 48;
constexpr int kTop = 8;
constexpr int kMargin = 4;
constexpr int kSmallestPointSize = 6;
} // namespace

ConsoleButton::ConsoleButton(QWidget *parent) : QToolButton(parent)
{
    setFixedSize(kSide, kSide);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(kPicture, kPicture));
}

QRect ConsoleButton::pictureRect() const { return {(width() - kPicture) / 2, kTop, kPicture, kPicture}; }

QRect ConsoleButton::captionRect() const
{
    const int top = kTop + kPicture + kMargin;
    return {kMargin, top, width() - 2 * kMargin, height() - top - kMargin};
}

QFont ConsoleButton::captionFont() const
{
    // The button's own font where the caption fits, else the largest smaller one that does.
    const QRect room = captionRect();
    QFont f = font();
    for (;;) {
        const QRect needed = QFontMetrics(f).boundingRect(room, kCaptionFlags, text());
        if ((needed.width() <= room.width() && needed.height() <= room.height()) ||
            f.pointSizeF() <= kSmallestPointSize) // also a font sized in pixels (-1)
            return f;
        f.setPointSizeF(f.pointSizeF() - 0.5);
    }
}

void ConsoleButton::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // The frame from the style; picture and caption drawn here, so the caption can wrap.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    icon().paint(&p, pictureRect(), Qt::AlignCenter, mode);
    p.setFont(captionFont());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(captionRect(), kCaptionFlags, text());
}

} // namespace vask
