/*
 * Builds the editor window the registers share: a title, the name field and a second field in a
 * group box, and Save and Cancel, leaving each row's own fields and its saving to subclasses. An
 * ActivationWatch calls FormActivate, which sets the title, the focus and whether the name can be
 * edited, all from the mode. Save calls the subclass's saveRoutine and reports through saveEnded,
 * then refreshes the listing and accepts.
 */
#include "ui/editorwindow.h"

#include "ui/activationwatch.h"
#include "ui/messages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vask::ui {

EditorWindow::EditorWindow(IListing *listing, EditorLook look, QWidget *parent)
    : PopupWindow(parent, QSize(688, 500), 200, look.fadeFrom), m_listing(listing), m_look(std::move(look))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    m_lblTitle = makeTitle(QString());
    v->addWidget(m_lblTitle);

    m_group = new QGroupBox(this);
    m_group->setObjectName(QStringLiteral("GroupBox1"));
    auto *g = new QVBoxLayout(m_group);
    m_fields = new QGridLayout;
    m_txtName = new QLineEdit(m_group);
    m_txtName->setObjectName(QStringLiteral("txtName"));
    m_txtName->setStyleSheet(QStringLiteral("background: #ffffe0;"));
    m_txtSecond = new QLineEdit(m_group);
    m_txtSecond->setObjectName(m_look.secondField);
    // Only the object name chooses the echo mode, so a second field named txtPwd masks its text.
    if (m_look.secondField == QLatin1String("txtPwd"))
        m_txtSecond->setEchoMode(QLineEdit::Password);
    m_fields->addWidget(fieldLabel(QStringLiteral("Name"), m_group), 0, 0);
    m_fields->addWidget(m_txtName, 0, 1);
    m_fields->addWidget(fieldLabel(m_look.secondLabel, m_group), 1, 0);
    m_fields->addWidget(m_txtSecond, 1, 1);
    g->addLayout(m_fields);
    g->addStretch(1);
    auto *buttons = new QHBoxLayout;
    m_btnSave = new QPushButton(QStringLiteral("Save"), m_group);
    m_btnSave->setObjectName(QStringLiteral("btnSave"));
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), m_group);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch(1);
    buttons->addWidget(m_btnSave);
    buttons->addWidget(m_btnCancel);
    buttons->addStretch(1);
    g->addLayout(buttons);
    v->addWidget(m_group, 1);

    connect(m_btnSave, &QPushButton::clicked, this, &EditorWindow::btnSaveClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &EditorWindow::btnCancelClick);
    m_activation = new ActivationWatch(this, [this] { FormActivate(); });
}

int EditorWindow::activations() const { return m_activation->activations(); }

void EditorWindow::FormActivate()
{
    // m_slidePending starts true, so the first activation slides in even when slideEveryActivation
    // is false; clearing it afterwards leaves later activations to the flag alone.
    if (m_look.slideEveryActivation || m_slidePending)
        slideIn();
    m_slidePending = false;
    if (mode() == EditMode::Edit) {
        m_txtName->setEnabled(false);
        // The field is looked up by object name among all children; when no child has that name,
        // the focus stays where it was.
        if (auto *focus = findChild<QWidget *>(m_look.editFocus))
            focus->setFocus();
        m_lblTitle->setText(m_look.editTitle);
    } else {
        m_txtName->setEnabled(true);
        m_txtName->setFocus();
        m_lblTitle->setText(m_look.addTitle);
    }
}

void EditorWindow::btnSaveClick()
{
    QString error;
    const bool saved = saveRoutine(mode(), &error);
    // saveEnded runs for failures too, before the error box, and on failure the editor stays open
    // with its fields as typed.
    saveEnded(mode(), saved, error);
    if (!saved) {
        generalError(this, error);
        return;
    }
    if (m_listing)
        m_listing->RefreshList();
    accept();
}

void EditorWindow::btnCancelClick() { reject(); }

} // namespace vask::ui
