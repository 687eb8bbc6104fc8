#pragma once

#include "core/preferences.h"
#include "ui/popupwindow.h"

#include <QSqlDatabase>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QSqlDatabase;

namespace vask {

struct ConsoleServices;

// The preferences row: photo, receipts, what an alarm shows, the two cameras. A saved
// change takes effect at the next start of the console.
class TfrmPref : public ui::PopupWindow
{
    Q_OBJECT
public:
    // `operatorId`: who the audit trail names for a saved change.
    TfrmPref(const QSqlDatabase &db, QWidget *parent = nullptr, QString operatorId = {});

    void btnSaveClick();
    Preferences fromControls() const;

private:
    void toControls(const Preferences &p);

    QSqlDatabase m_db;
    QString m_operatorId;
    Preferences m_loaded;
    QCheckBox *m_chkOLP;
    QCheckBox *m_chkOLPrint;
    QCheckBox *m_chkAutoHide;
    QSpinBox *m_seX;
    QSpinBox *m_seY;
    QCheckBox *m_chkSwOLF;
    QCheckBox *m_chkSwIPCam;
    QCheckBox *m_chkAck;
    QLineEdit *m_txtCam1;
    QLineEdit *m_txtCam2;
};

void openPref(ConsoleServices &s);

} // namespace vask
