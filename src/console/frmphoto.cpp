#include "console/frmphoto.h"

#include <QEvent>
#include <QLabel>
#include <QSqlQuery>
#include <QTimer>

namespace vask {

TfrmPhoto::TfrmPhoto(QWidget *parent) : ui::PopupWindow(parent, QSize(168, 260))
{
    setObjectName(QStringLiteral("frmPhoto"));
    setModal(false);
    // Shown on every access: it must not take the focus, so an open menu stays open and a
    // click meant for the window underneath is not lost.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    closePicture()->hide(); // no close control: it hides itself or is replaced
    auto *frame = new QLabel(this);
    frame->setObjectName(QStringLiteral("pnlPhoto"));
    frame->setGeometry(9, 9, 150, 187);
    frame->setStyleSheet(QStringLiteral("#pnlPhoto { border: 1px solid #808080; }"));
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(11, 11, 146, 183);
    m_image->setScaledContents(true);
    m_lblName = new QLabel(this);
    m_lblName->setObjectName(QStringLiteral("lblName"));
    m_lblName->setGeometry(4, 200, 160, 56);
    m_lblName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_lblName->setWordWrap(true);
    QFont f(QStringLiteral("Arial Black"));
    f.setPixelSize(13);
    f.setBold(true);
    m_lblName->setFont(f);
    m_lblName->setStyleSheet(QStringLiteral("color: white;"));
    m_tmrHide = new QTimer(this);
    m_tmrHide->setObjectName(QStringLiteral("tmrHide"));
    m_tmrHide->setInterval(5000);
    connect(m_tmrHide, &QTimer::timeout, this, &QWidget::hide);
}

void TfrmPhoto::showDefault(const QString &name)
{
    m_image->setPixmap(ui::picture(QStringLiteral("User_64.png")));
    m_lblName->setText(name);
    m_photoOf.clear();
}

bool TfrmPhoto::showStaff(const QSqlDatabase &db, const QString &staffId)
{
    if (staffId.isEmpty()) {
        showDefault(QStringLiteral("Unlisted User"));
        return true;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT Photo FROM TUser WHERE StaffId = ?"));
    q.addBindValue(staffId);
    if (!q.exec())
        return false;
    if (!q.next()) {
        showDefault(QStringLiteral("Unlisted User"));
        return true;
    }
    QPixmap photo;
    if (photo.loadFromData(q.value(0).toByteArray(), "PNG")) {
        m_image->setPixmap(photo);
        m_lblName->setText(staffId);
        m_photoOf = staffId;
    } else {
        // The previous person's face would name the wrong one.
        showDefault(staffId);
    }
    m_image->repaint();
    return true;
}

void TfrmPhoto::setAutoHide(bool on) { m_autoHide = on; }

void TfrmPhoto::activated()
{
    if (m_autoHide && !m_tmrHide->isActive())
        m_tmrHide->start();
}

void TfrmPhoto::showEvent(QShowEvent *e)
{
    ui::PopupWindow::showEvent(e);
    // Without a window manager it may never become active; being shown counts.
    activated();
}

void TfrmPhoto::hideEvent(QHideEvent *e)
{
    ui::PopupWindow::hideEvent(e);
    // A clock left running would hide the next photo before its five seconds.
    m_tmrHide->stop();
}

void TfrmPhoto::changeEvent(QEvent *e)
{
    ui::PopupWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        activated();
}

} // namespace vask
