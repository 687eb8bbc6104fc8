#include "shell/frmpwd.h"

#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vask {

namespace {
QQueue<QString> &nextEntries()
{
    static QQueue<QString> q;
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
    btn->setAutoDefault(false);
    g->addWidget(l, 0, 0);
    g->addWidget(m_txtPwd, 0, 1);
    g->addWidget(btn, 1, 1, Qt::AlignRight);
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
    m_txtPwd->clear();
    accept();
}

QString TfrmPwd::ask()
{
    m_entered.clear();
    if (ui::MessageSeam::isActive()) {
        if (ui::modalRunnerActive())
            ui::execModal(*this);
        return nextEntries().isEmpty() ? QString() : nextEntries().dequeue();
    }
    exec();
    QString entered = m_entered;
    m_entered.clear();
    return entered;
}

} // namespace vask
