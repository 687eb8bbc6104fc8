#pragma once

#include "ui/editorwindow.h"
#include "ui/popupwindow.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QVariant>

class QLineEdit;
class QPushButton;
class QSqlQueryModel;
class QTableView;

namespace vask::ui {

// A statement of a listing with its bound values.
struct ListStatement
{
    QString sql;
    QVariantList values;
};

struct ListColumn
{
    QString title;
    int width = 100;
    QString field; // matched without regard to case
};

// The listing windows of the registers: a grid of rows, find, add, edit and delete. A
// register gives its title, columns, statements, editor and delete steps; this class
// runs them. Errors of the data layer go to the general error box; the window stays.
class ListingWindow : public PopupWindow, public IListing
{
    Q_OBJECT
public:
    ListingWindow(QSqlDatabase db, QWidget *parent = nullptr);

    QLabel *lblTitle() const { return m_lblTitle; }
    QLineEdit *txtFind() const { return m_txtFind; }
    QPushButton *btnAdd() const { return m_btnAdd; }
    QPushButton *btnEdit() const { return m_btnEdit; }
    QPushButton *btnDelete() const { return m_btnDelete; }
    QPushButton *btnFind() const { return m_btnFind; }
    QTableView *gridView() const { return m_gridView; }
    QSqlQueryModel *model() const { return m_model; }
    QSqlDatabase database() const { return m_db; }
    int activations() const;

    // The current row (empty when the list is empty) and its index.
    QSqlRecord currentRecord() const;
    int currentRow() const;

    // Loads the register: title, columns, list statement. Runs on every activation.
    void FormActivate();
    void btnFindClick();
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    void RefreshList() override;

protected:
    virtual QString title() const = 0;
    virtual QList<ListColumn> columns() const = 0;
    virtual ListStatement listStatement() const = 0;
    // The statement for a trimmed, non-empty find text.
    virtual ListStatement findStatement(const QString &text) const = 0;
    // Open the register's editor; the current record is the row to edit.
    virtual void openEditor(EditMode mode) = 0;
    // False while the register has no editor: Add and Edit stay disabled.
    virtual bool hasEditor() const { return true; }
    // The question asked before a row is deleted.
    virtual QString deleteQuestion(const QSqlRecord &row);
    // Edit and delete may be refused for a row (a protected row) with a warning.
    virtual bool mayChange(const QSqlRecord &row);
    // Deletes the current row and what goes with it; false with the error text.
    virtual bool deleteRow(const QSqlRecord &row, QString *error) = 0;
    // After the kind was loaded (e.g. a flag for what the listing does when it closes).
    virtual void kindLoaded() {}

private:
    bool run(const ListStatement &statement, int currentRow);
    // Edit and Delete need a current row.
    void updateButtons();
    void bindColumns();

    QSqlDatabase m_db;
    ListStatement m_current;
    QLabel *m_lblTitle;
    QPushButton *m_btnAdd;
    QPushButton *m_btnEdit;
    QPushButton *m_btnDelete;
    QLineEdit *m_txtFind;
    QPushButton *m_btnFind;
    QTableView *m_gridView;
    QSqlQueryModel *m_model;
    ActivationWatch *m_activation;
};

} // namespace vask::ui
