#pragma once

#include <QDialog>
#include <QQueue>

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

} // namespace vask
