/*
 * Builds the shared password field and the two confirmation dialogs. Each ask() either runs its
 * dialog modally and returns what btnVerifyClick stored, or, while the message seam is active,
 * takes the next entry from a process-wide queue filled by setNextEntry. Tests' answers are
 * therefore used in the order they were queued. showEvent clears the fields on every show, so
 * nothing typed before reappears.
 */
#include "shell/frmpwd.h"

#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vask {

namespace {
// Function-local statics, so each queue exists on first use whatever the order of static
// initialisation.
QQueue<QString> &nextEntries()
{
    static QQueue<QString> q;
    return q;
}
QQueue<std::optional<TfrmSecondPerson::Entry>> &nextSecondPersons()
{
    static QQueue<std::optional<TfrmSecondPerson::Entry>> q;
    return q;
}
} // namespace

QLineEdit *passwordField(QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("txtPwd"));
    e->setEchoMode(QLineEdit::Password);
    // The style's own password character is a dot in most styles.
    e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return e;
}

void TfrmPwd::setNextEntry(const QString &entry) { nextEntries().enqueue(entry); }

TfrmPwd::TfrmPwd(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmPwd"));
    setWindowTitle(QStringLiteral("Verification"));
    setModal(true);
    auto *g = new QGridLayout(this);
    auto *l = new QLabel(QStringLiteral("Password:"), this);
    m_txtPwd = passwordField(this);
    auto *btn = new QPushButton(QStringLiteral("Verify"), this);
    btn->setObjectName(QStringLiteral("btnVerify"));
    // Not an automatic default button; Return in the field reaches returnPressed, which is
    // connected to the same slot.
    btn->setAutoDefault(false);
    g->addWidget(l, 0, 0);
    g->addWidget(m_txtPwd, 0, 1);
    g->addWidget(btn, 1, 1, Qt::AlignRight);
    // At least 280 x 100 whatever the style's size hint, and fixed at that size.
    setFixedSize(sizeHint().expandedTo(QSize(280, 100)));
    connect(btn, &QPushButton::clicked, this, &TfrmPwd::btnVerifyClick);
    connect(m_txtPwd, &QLineEdit::returnPressed, this, &TfrmPwd::btnVerifyClick);
}

void TfrmPwd::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    m_txtPwd->clear();
    m_txtPwd->setFocus();
}

void TfrmPwd::btnVerifyClick()
{
    // Passwords are taken as typed everywhere, so the one that logged in always verifies.
    m_entered = m_txtPwd->text();
    // The field is emptied as soon as its text is taken, so the password stays on screen no longer
    // than needed.
    m_txtPwd->clear();
    accept();
}

QString TfrmPwd::ask()
{
    m_entered.clear();
    if (ui::MessageSeam::isActive()) {
        // With a modal runner active, the dialog is still shown through it, but the answer always
        // comes from the queue.
        if (ui::modalRunnerActive())
            ui::execModal(*this);
        // An empty queue gives an empty string, the same as a dialog closed without Verify.
        return nextEntries().isEmpty() ? QString() : nextEntries().dequeue();
    }
    exec();
    // exec's result is not checked: a close without Verify leaves m_entered empty, because it was
    // cleared at the start.
    QString entered = m_entered;
    m_entered.clear();
    return entered;
}

void TfrmSecondPerson::setNextEntry(std::optional<Entry> entry) { nextSecondPersons().enqueue(std::move(entry)); }

TfrmSecondPerson::TfrmSecondPerson(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmSecondPerson"));
    setWindowTitle(QStringLiteral("Second Person"));
    setModal(true);
    auto *g = new QGridLayout(this);
    auto *note = new QLabel(QStringLiteral("Opening needs a second console user."), this);
    auto *l1 = new QLabel(QStringLiteral("User ID:"), this);
    m_txtSysId = new QLineEdit(this);
    m_txtSysId->setObjectName(QStringLiteral("txtSysId"));
    auto *l2 = new QLabel(QStringLiteral("Password:"), this);
    m_txtPwd = passwordField(this);
    auto *verify = new QPushButton(QStringLiteral("Verify"), this);
    verify->setObjectName(QStringLiteral("btnVerify"));
    verify->setAutoDefault(false);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    g->addWidget(note, 0, 0, 1, 3);
    g->addWidget(l1, 1, 0);
    g->addWidget(m_txtSysId, 1, 1, 1, 2);
    g->addWidget(l2, 2, 0);
    g->addWidget(m_txtPwd, 2, 1, 1, 2);
    g->addWidget(verify, 3, 1, Qt::AlignRight);
    g->addWidget(cancel, 3, 2);
    setFixedSize(sizeHint().expandedTo(QSize(320, 140)));
    connect(verify, &QPushButton::clicked, this, &TfrmSecondPerson::btnVerifyClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_txtPwd, &QLineEdit::returnPressed, this, &TfrmSecondPerson::btnVerifyClick);
    // Return in the user id only moves focus to the password; it does not verify.
    connect(m_txtSysId, &QLineEdit::returnPressed, m_txtPwd, [this] { m_txtPwd->setFocus(Qt::TabFocusReason); });
}

void TfrmSecondPerson::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    m_txtSysId->clear();
    m_txtPwd->clear();
    m_txtSysId->setFocus();
}

void TfrmSecondPerson::btnVerifyClick()
{
    m_entered = Entry{m_txtSysId->text(), m_txtPwd->text()};
    m_txtPwd->clear();
    accept();
}

std::optional<TfrmSecondPerson::Entry> TfrmSecondPerson::ask()
{
    m_entered.reset();
    if (ui::MessageSeam::isActive()) {
        if (ui::modalRunnerActive())
            ui::execModal(*this);
        // An empty queue and a queued nullopt both read as Cancel.
        return nextSecondPersons().isEmpty() ? std::nullopt : nextSecondPersons().dequeue();
    }
    std::optional<Entry> entered;
    // Only an accepted dialog yields an entry; Cancel, Escape or closing the window give nothing.
    if (exec() == QDialog::Accepted)
        entered = std::move(m_entered);
    m_entered.reset();
    return entered;
}

} // namespace vask
