/*
 * TfrmLogin checks a typed user id and password with sysuser::check. It writes an audit entry for
 * an unknown user, a wrong password or a success. On success it hands the operator to the
 * ConsoleSession and accepts. Each time it is shown, it first adds a default user if TSysUser is
 * empty. TfrmLogout asks the operator's password again. In Quit mode it only accepts. In Logout
 * mode it clears the operator and runs the same TfrmLogin modally before it accepts, so the
 * log-out only ends once someone has logged in again or the application is being ended.
 */
#include "console/frmlogin.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmpwd.h"
#include "core/password.h"
#include "core/sysuser.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>

namespace vask {

// The default id and password are read only by ensureDefaultUser.
TfrmLogin::TfrmLogin(TdmDB &db, ConsoleSession &session, QWidget *parent, QString defaultUserId, QString defaultPassword)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_db(db), m_main(session),
      m_defaultUserId(std::move(defaultUserId)), m_defaultPassword(std::move(defaultPassword))
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login"));
    setModal(true);
    auto *g = new QGridLayout(this);
    auto *l1 = new QLabel(QStringLiteral("User ID:"), this);
    l1->setObjectName(QStringLiteral("Label1"));
    m_txtSysId = new QLineEdit(this);
    m_txtSysId->setObjectName(QStringLiteral("txtSysId"));
    auto *l2 = new QLabel(QStringLiteral("Password:"), this);
    l2->setObjectName(QStringLiteral("Label2"));
    m_txtPwd = passwordField(this);
    m_advtbLogin = new QPushButton(QStringLiteral("Login"), this);
    m_advtbLogin->setObjectName(QStringLiteral("advtbLogin"));
    // No auto-default, so Enter in a field does not press the button; Enter is wired to each field
    // below instead.
    m_advtbLogin->setAutoDefault(false);
    g->addWidget(l1, 0, 0);
    g->addWidget(m_txtSysId, 0, 1);
    g->addWidget(l2, 1, 0);
    g->addWidget(m_txtPwd, 1, 1);
    g->addWidget(m_advtbLogin, 2, 1, Qt::AlignRight);
    // At least 300 by 130, never resizable.
    setFixedSize(sizeHint().expandedTo(QSize(300, 130)));
    connect(m_advtbLogin, &QPushButton::clicked, this, &TfrmLogin::advtbLoginClick);
    connect(m_txtPwd, &QLineEdit::returnPressed, this, &TfrmLogin::advtbLoginClick);
    // Enter in the user id goes on to the password, as Tab does.
    connect(m_txtSysId, &QLineEdit::returnPressed, m_txtPwd, [this] { m_txtPwd->setFocus(Qt::TabFocusReason); });
    setTabOrder(m_txtSysId, m_txtPwd);
    setTabOrder(m_txtPwd, m_advtbLogin);
}

void TfrmLogin::ensureDefaultUser()
{
    if (!m_db.isOpen())
        return;
    // Nothing is inserted unless the count query succeeds and returns zero; a failed count is
    // treated like a table that already has users.
    QSqlQuery q(m_db.adoDB());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM TSysUser")) || !q.next() || q.value(0).toInt() > 0)
        return;
    // An empty hash means hashing failed, and no user without a usable password is written.
    const QString hash = password::hash(m_defaultPassword);
    if (hash.isEmpty())
        return;
    q.prepare(QStringLiteral("INSERT INTO TSysUser (SysUserId, SysUserPwd, SysUserMnuLvl) VALUES (?, ?, '1')"));
    q.addBindValue(m_defaultUserId);
    q.addBindValue(hash);
    q.exec(); // an error here is left to the log-in attempt that follows
}

void TfrmLogin::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Runs on every show, also after each log-out; the empty-table test makes the repeats insert
    // nothing.
    ensureDefaultUser();
    if (m_txtSysId->text().isEmpty())
        m_txtSysId->setFocus();
}

void TfrmLogin::advtbLoginClick()
{
    const QString typedId = m_txtSysId->text();
    QString typedPwd = m_txtPwd->text();
    // The field is emptied before the check, so a refused attempt needs the password typed again.
    m_txtPwd->clear(); // the password is not kept past the check
    const sysuser::CheckResult checked = sysuser::check(m_db.adoDB(), typedId, typedPwd);
    // The local copy is overwritten once the check no longer needs it.
    typedPwd.fill(QLatin1Char(' '));
    switch (checked.result) {
    // A database error is shown but leaves no audit entry, unlike a refusal.
    case sysuser::Check::Failed:
        ui::error(this, checked.error);
        return;
    case sysuser::Check::UnknownUser:
        recordLogin(typedId, audit::refused(QStringLiteral("unknown user")));
        ui::error(this, QStringLiteral("User Id NOT found!"));
        return;
    case sysuser::Check::WrongPassword:
        recordLogin(typedId, audit::refused(QStringLiteral("wrong password")));
        ui::error(this, QStringLiteral("Invalid Password!"));
        return;
    case sysuser::Check::Ok:
        break;
    }
    // Set before accept, so a later reject on this dialog closes it without the termination
    // prompt.
    m_loggedIn = true;
    m_main.setOperator(typedId, checked.storedHash);
    recordLogin(typedId, audit::kOk);
    m_main.writeSystemEvent(QStringLiteral("S4"));
    m_main.enablePollingAtLogin();
    accept();
}

void TfrmLogin::recordLogin(const QString &typedId, const QString &outcome)
{
    audit::Entry e;
    e.userId = sysuser::id(typedId);
    e.action = audit::action::kLogin;
    e.object = audit::object(QStringLiteral("TSysUser"), sysuser::id(typedId));
    e.outcome = outcome;
    // No operator id is passed: nobody is logged in yet, and the typed id is already in the entry.
    consoleaudit::record(m_db.adoDB(), QString(), e, this);
}

void TfrmLogin::resetForNextOperator()
{
    // Cleared so that closing the reopened dialog asks again before ending the application.
    m_loggedIn = false;
    m_txtSysId->clear();
    m_txtPwd->clear();
}

void TfrmLogin::reject()
{
    // After a log-in a reject only closes the dialog.
    if (m_loggedIn) {
        QDialog::reject();
        return;
    }
    // If the question is declined, the dialog stays open and nothing else happens.
    if (ui::confirm(this, QStringLiteral("Close without login will terminate application! Are you sure?"))) {
        hide();
        QDialog::reject();
        m_main.requestTerminate();
    }
}

// `login` may be null; then nothing is audited and no log-in follows a log-out.
TfrmLogout::TfrmLogout(ConsoleSession &session, QWidget *parent, Mode mode, TfrmLogin *login)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_main(session), m_mode(mode), m_login(login)
{
    setObjectName(QStringLiteral("frmLogout"));
    setWindowTitle(QStringLiteral("Logout"));
    setModal(true);
    auto *g = new QGridLayout(this);
    auto *l2 = new QLabel(QStringLiteral("Password:"), this);
    l2->setObjectName(QStringLiteral("Label2"));
    m_txtPwd = passwordField(this);
    auto *btn = new QPushButton(QStringLiteral("Logout"), this);
    btn->setObjectName(QStringLiteral("advtbLogin"));
    btn->setAutoDefault(false);
    g->addWidget(l2, 0, 0);
    g->addWidget(m_txtPwd, 0, 1);
    g->addWidget(btn, 1, 1, Qt::AlignRight);
    setFixedSize(sizeHint().expandedTo(QSize(300, 100)));
    connect(btn, &QPushButton::clicked, this, &TfrmLogout::advtbLoginClick);
    connect(m_txtPwd, &QLineEdit::returnPressed, this, &TfrmLogout::advtbLoginClick);
}

void TfrmLogout::recordLogout(const audit::Entry &e)
{
    // The log-in dialog holds the database; a log-out always comes with one.
    if (m_login)
        consoleaudit::record(m_login->database().adoDB(), m_main.operatorId(), e, this);
}

void TfrmLogout::advtbLoginClick()
{
    // Not trimmed, so the password is compared exactly as it was typed, as at log-in.
    const QString typed = m_txtPwd->text(); // as typed, the rule of the log-in
    m_txtPwd->clear();
    audit::Entry e;
    e.action = audit::action::kLogout;
    e.object = audit::object(QStringLiteral("TSysUser"), m_main.operatorId().trimmed());
    // The audit entry tells a quit from a plain log-out by this change text.
    e.change = m_mode == Mode::Quit ? QStringLiteral("quit") : QString();
    // A wrong password leaves the operator logged in and this dialog open for another try.
    if (!m_main.verifyOperatorPassword(typed)) {
        e.outcome = audit::refused(QStringLiteral("wrong password"));
        recordLogout(e);
        ui::error(this, QStringLiteral("Invalid password!"));
        return;
    }
    recordLogout(e);
    m_main.writeSystemEvent(QStringLiteral("S5"));
    if (m_mode == Mode::Quit) {
        accept();
        return;
    }
    QCoreApplication::processEvents();
    m_main.clearOperator();
    if (m_login) {
        m_login->resetForNextOperator();
        // Blocks until the next operator logs in or the application is ended; only then does this
        // dialog accept.
        ui::execModal(*m_login);
    }
    accept();
}

} // namespace vask
