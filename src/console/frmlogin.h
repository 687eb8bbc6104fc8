#pragma once

#include "core/audit.h"
#include "core/dmdb.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vask {

class ConsoleSession;

// The log-in dialog: opened at the first activation and after every log-out; the
// application cannot go on without a log-in.
class TfrmLogin : public QDialog
{
    Q_OBJECT
public:
    TfrmLogin(TdmDB &db, ConsoleSession &session, QWidget *parent, QString defaultUserId, QString defaultPassword);

    bool isLoggedIn() const { return m_loggedIn; }
    // After a log-out: nobody is logged in and both fields are empty.
    void resetForNextOperator();
    void advtbLoginClick();
    // Inserts the default console user when TSysUser has no row (activation step).
    void ensureDefaultUser();

    TdmDB &database() const { return m_db; }
    QLineEdit *txtSysId() const { return m_txtSysId; }
    QLineEdit *txtPwd() const { return m_txtPwd; }

    // Closing without a log-in asks before it ends the application.
    void reject() override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void recordLogin(const QString &typedId, const QString &outcome);

    TdmDB &m_db;
    ConsoleSession &m_main;
    QString m_defaultUserId;
    QString m_defaultPassword;
    QLineEdit *m_txtSysId;
    QLineEdit *m_txtPwd;
    QPushButton *m_advtbLogin;
    bool m_loggedIn = false;
};

// Asks the operator's password again, to log out or to quit.
class TfrmLogout : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Logout, Quit };
    TfrmLogout(ConsoleSession &session, QWidget *parent, Mode mode, TfrmLogin *login);

    void advtbLoginClick();
    QLineEdit *txtPwd() const { return m_txtPwd; }

private:
    void recordLogout(const audit::Entry &e);

    ConsoleSession &m_main;
    Mode m_mode;
    TfrmLogin *m_login;
    QLineEdit *m_txtPwd;
};


} // namespace vask
