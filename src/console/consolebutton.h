#pragma once

#include <QToolButton>

namespace vask {

// A square button of the "Console" page: its picture above its caption. A caption that a
// line cannot hold goes over two lines, in a smaller font if need be, never cut.
class ConsoleButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ConsoleButton(QWidget *parent = nullptr);

    // Where the caption is drawn, and in which font.
    QRect captionRect() const;
    QFont captionFont() const;
    static constexpr int kCaptionFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QRect pictureRect() const;
};

} // namespace vask
