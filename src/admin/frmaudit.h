#pragma once

#include "core/audit.h"
#include "ui/popupwindow.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace vask {

struct ConsoleServices;

// "Audit Trail": the trail's rows of a date range, for one user and one action or all,
// oldest first; read only. The rows shown go to a CSV file.
class TfrmAudit : public ui::PopupWindow
{
    Q_OBJECT
public:
    TfrmAudit(const QSqlDatabase &db, QWidget *parent = nullptr);

    QDateEdit *dpFrom() const { return m_dpFrom; }
    QDateEdit *dpTo() const { return m_dpTo; }
    QComboBox *cbUser() const { return m_cbUser; }
    QComboBox *cbAction() const { return m_cbAction; }
    QTableWidget *gridAudit() const { return m_grid; }

    audit::Filter filter() const;
    // Reads the rows of the filter into the grid; false (and the general error box) on a
    // database error or a range that ends before it starts.
    bool btnFindClick();
    void btnExportClick();
    // The filter's rows to a CSV file; false (and the general error box) on failure.
    bool exportCsv(const QString &path);

private:
    void fillUsers();

    QSqlDatabase m_db;
    QDateEdit *m_dpFrom;
    QDateEdit *m_dpTo;
    QComboBox *m_cbUser;
    QComboBox *m_cbAction;
    QTableWidget *m_grid;
    QLabel *m_lblCount;
};

void openAudit(ConsoleServices &s);

} // namespace vask
