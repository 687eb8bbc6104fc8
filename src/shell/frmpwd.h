#pragma once

#include <QDialog>
#include <QQueue>

#include <optional>

class QLineEdit;

namespace vask {

// A password field: "*" for each character typed, as every password field of the console shows.
QLineEdit *passwordField(QWidget *parent);

// "Verification": the operator types the password again before a command is sent.
class TfrmPwd : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmPwd(QWidget *parent);

    // Shows the dialog modally; the entry as typed, or empty when it was closed otherwise.
    QString ask();
    void btnVerifyClick();
    QLineEdit *txtPwd() const { return m_txtPwd; }

    // Test seam: while message boxes are answered by tests, ask() takes the next entry
    // from here instead of showing the dialog.
    static void setNextEntry(const QString &entry);

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLineEdit *m_txtPwd;
    QString m_entered;
};

// "Second Person": another console user confirms a command with id and password.
class TfrmSecondPerson : public QDialog
{
    Q_OBJECT
public:
    struct Entry
    {
        QString userId;
        QString password;
    };

    explicit TfrmSecondPerson(QWidget *parent);

    // Shows the dialog modally; the entry as typed, or nothing when it was cancelled.
    std::optional<Entry> ask();
    void btnVerifyClick();
    QLineEdit *txtSysId() const { return m_txtSysId; }
    QLineEdit *txtPwd() const { return m_txtPwd; }

    // Test seam, as TfrmPwd's: the next entries while message boxes are answered by tests;
    // nothing (or an empty queue) is a Cancel.
    static void setNextEntry(std::optional<Entry> entry);

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLineEdit *m_txtSysId;
    QLineEdit *m_txtPwd;
    std::optional<Entry> m_entered;
};

} // namespace vask
