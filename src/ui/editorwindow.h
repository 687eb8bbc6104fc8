#pragma once

#include "ui/popupwindow.h"

#include <QString>

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vask::ui {

class ActivationWatch;

// What a register's listing offers its editors.
class IListing
{
public:
    virtual ~IListing() = default;
    // Re-reads the rows; the first row becomes current.
    virtual void RefreshList() = 0;
};

enum class EditMode
{
    Add = 0, // a new row
    Edit = 1 // the listing's current row
};

// What differs between the register editors' common part.
struct EditorLook
{
    QString addTitle;
    QString editTitle;
    bool slideEveryActivation = true; // otherwise on the first activation only
    int fadeFrom = 100;
    QString editFocus = QStringLiteral("txtDesc"); // the field focused in edit mode
    QString secondLabel = QStringLiteral("Description");
    QString secondField = QStringLiteral("txtDesc"); // the system user editor has "txtPwd"
};

// The register editors' window: a key field and a second field in a group box, Save and
// Cancel, the mode by Tag, titles, the key locked in edit mode, the slide on activation.
// Save runs the save routine, then the listing's RefreshList, then closes; a failing save
// goes to the general error box and leaves the editor open with what was typed.
class EditorWindow : public PopupWindow
{
    Q_OBJECT
public:
    EditorWindow(IListing *listing, EditorLook look, QWidget *parent = nullptr);

    // Set by the listing after creating the editor and before showing it: 0 add, 1 edit.
    void setTag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }
    EditMode mode() const { return m_tag == 1 ? EditMode::Edit : EditMode::Add; }

    QLabel *lblTitle() const { return m_lblTitle; }
    QLineEdit *txtName() const { return m_txtName; }
    QLineEdit *secondField() const { return m_txtSecond; }
    QPushButton *btnSave() const { return m_btnSave; }
    QPushButton *btnCancel() const { return m_btnCancel; }
    int activations() const;

    void FormActivate();
    void btnSaveClick();
    void btnCancelClick();

protected:
    // The editor's own save: store the row, then its follow-up (detail rows, commands).
    // False with the error text stops it; nothing after the failing step may run.
    virtual bool saveRoutine(EditMode mode, QString *error) = 0;
    // After every save routine, with how it ended (before the error box of a failure).
    virtual void saveEnded(EditMode, bool /*ok*/, const QString & /*error*/) {}
    // Rows of the editor's own fields, below the name and the second field.
    QGridLayout *fieldLayout() const { return m_fields; }
    QGroupBox *groupBox() const { return m_group; }

private:
    IListing *m_listing;
    EditorLook m_look;
    int m_tag = 0;
    bool m_slidePending = true; // set for every editor created
    QLabel *m_lblTitle;
    QGroupBox *m_group;
    QGridLayout *m_fields;
    QLineEdit *m_txtName;
    QLineEdit *m_txtSecond;
    QPushButton *m_btnSave;
    QPushButton *m_btnCancel;
    ActivationWatch *m_activation;
};

} // namespace vask::ui
