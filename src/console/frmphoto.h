#pragma once

#include "ui/popupwindow.h"

class QLabel;
class QTimer;
class QSqlDatabase;

namespace vask {

// The staff photo on access transactions: made once at start, shown where the
// preferences place it, and hidden by a 5-second clock when auto-hide is on.
class TfrmPhoto : public ui::PopupWindow
{
    Q_OBJECT
public:
    explicit TfrmPhoto(QWidget *parent = nullptr);

    // The photo and name of a staff member; "Unlisted User" for none. A photo that cannot
    // be read shows the default picture with the staff id, never the previous face.
    // False on a database error.
    bool showStaff(const QSqlDatabase &db, const QString &staffId);
    // Started on the next activation while on; never stopped once running.
    void setAutoHide(bool on);
    bool autoHide() const { return m_autoHide; }

    QLabel *image() const { return m_image; }
    QLabel *lblName() const { return m_lblName; }
    QTimer *tmrHide() const { return m_tmrHide; }
    // What the picture shows now, for tests: the staff id whose photo it is, or empty for the default.
    QString shownPhotoOf() const { return m_photoOf; }

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void showDefault(const QString &name);
    void activated();

    QLabel *m_image;
    QLabel *m_lblName;
    QTimer *m_tmrHide;
    QString m_photoOf;
    bool m_autoHide = false;
};

} // namespace vask
