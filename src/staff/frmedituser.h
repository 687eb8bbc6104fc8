#pragma once

#include "link/staffsave.h"
#include "shell/registereditor.h"
#include "scanner/scanner.h"

#include <QByteArray>
#include <QPointer>

#include <array>
#include <memory>

class QCheckBox;
class QImage;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

namespace vask {

namespace scanner {
class CaptureJob;
}

// "User - Add" / "User - Edit": a staff member with card, profiles, photo and two
// fingerprint templates enrolled on the local scanner. Saving stores the row and then
// brings the racks of the staff's profile, and their readers, up to date.
class TfrmEditUser : public RegisterEditor
{
    Q_OBJECT
public:
    TfrmEditUser(ui::ListingWindow &listing, ConsoleServices &services);
    ~TfrmEditUser() override;

    void fill(const QSqlRecord &row) override;

    QString templateText(int finger) const { return m_template.at(finger == 2 ? 1 : 0); }
    bool isCapturing() const;
    bool scannerUsable() const { return m_scanner != nullptr; }
    QString scannerNote() const { return m_scannerNote; }
    // The bytes that Save stores as the photo.
    QByteArray photoBytes() const { return m_photoBytes; }

    // What choosing a file in the picture dialog does; an unreadable file keeps the photo.
    bool loadPhoto(const QString &file);

    void btnFP1Click() { enrol(1); }
    void btnFP2Click() { enrol(2); }
    void imgFPClrClick(int finger) { setTemplate(finger, QString()); }
    void btnFPCancelClick();
    void imgPicOpenClick();
    void imgPicClrClick();

protected:
    bool saveRoutine(ui::EditMode mode, QString *error) override;
    void showEvent(QShowEvent *e) override;
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QComboBox *addChoice(const char *name, const char *label, const QString &sql, int row);
    void startScanner();
    void enrol(int finger);
    void enrolFinished(int finger, const scanner::Enrolment &result);
    void setTemplate(int finger, const QString &hex);
    void showPhoto(const QImage &image);
    void showFinger(const scanner::Image &image);
    void unfoldPanel();
    void foldPanel();
    void setPanelHeight(int height);
    void setCaptureControls(bool capturing);
    staff::StaffForm form() const;
    bool validate(QString *error) const;

    QLineEdit *m_txtCard;
    QComboBox *m_cbDept;
    QComboBox *m_cbDesignation;
    QComboBox *m_cbTzAcc;
    QComboBox *m_cbSlotAcc;
    QCheckBox *m_chkActive;
    QLineEdit *m_txtQualExpiry;
    QLabel *m_imgStaff;
    QPushButton *m_btnFP[2];
    QFrame *m_pnlFP;
    QWidget *m_fpSlot; // where the folded panel sits
    QPointer<QVariantAnimation> m_grow;
    QLabel *m_lblFP;
    QLabel *m_imgFP;
    QPushButton *m_btnFPCancel;

    std::array<QString, 2> m_template;
    std::array<QString, 2> m_loaded; // as the editor opened, to see a change
    QByteArray m_photoBytes;
    QString m_storedCard; // edit mode: the card number as stored

    std::shared_ptr<scanner::Scanner> m_scanner;
    QString m_scannerNote;
    bool m_scannerStarted = false;
    QPointer<scanner::CaptureJob> m_capture;
};

// Opens the staff editor for the listing's current row (edit) or a new row (add).
void openStaffEditor(ui::ListingWindow &listing, ConsoleServices &services, ui::EditMode mode);

} // namespace vask
