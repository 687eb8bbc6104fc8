/*
 * Drives a register's listing. Each activation sets the title and runs the list statement. Find,
 * add, edit, delete and refresh all go through run(), which executes a statement with positional
 * values, loads it into a query model, shows only the register's columns and selects a row. The
 * last statement that succeeded is kept, so refresh and delete repeat a find as well as the full
 * list. When a query or a delete fails, the general error box is shown and the grid is left as it
 * was.
 */
#include "ui/listingwindow.h"

#include "ui/activationwatch.h"
#include "ui/messages.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

namespace vask::ui {

namespace {
// Enter in the find box runs the find and goes no further: the dialog would otherwise
// press its default button (Add).
class EnterRuns : public QObject
{
public:
    EnterRuns(QObject *parent, std::function<void()> run) : QObject(parent), m_run(std::move(run)) {}

protected:
    // Both Return and keypad Enter are consumed; returning true keeps the key press from reaching
    // the line edit and the dialog.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_run();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_run;
};
} // namespace

ListingWindow::ListingWindow(QSqlDatabase db, QWidget *parent)
    : PopupWindow(parent, QSize(688, 500), 220, 50), m_db(std::move(db))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    m_lblTitle = makeTitle(QStringLiteral("Rack Listing"));
    v->addWidget(m_lblTitle);

    auto *bar = new QHBoxLayout;
    auto button = [this, bar](const char *name, const char *caption) {
        auto *b = new QPushButton(QLatin1String(caption), this);
        b->setObjectName(QLatin1String(name));
        b->setMinimumHeight(40);
        b->setAutoDefault(false); // Enter in the grid or the find box presses none of them
        bar->addWidget(b);
        return b;
    };
    m_btnAdd = button("btnAdd", "Add");
    m_btnEdit = button("btnEdit", "Edit");
    m_btnDelete = button("btnDelete", "Delete");
    bar->addSpacing(24);
    auto *findLabel = new QLabel(QStringLiteral("Find"), this);
    findLabel->setStyleSheet(QStringLiteral("color: white;"));
    bar->addWidget(findLabel);
    m_txtFind = new QLineEdit(this);
    m_txtFind->setObjectName(QStringLiteral("txtFind"));
    bar->addWidget(m_txtFind, 1);
    m_btnFind = button("btnFind", "Find");
    v->addLayout(bar);

    m_gridView = new QTableView(this);
    m_gridView->setObjectName(QStringLiteral("gridView"));
    m_gridView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_gridView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_gridView->setStyleSheet(QStringLiteral("QTableView { background: #fffdd0; color: black; }"));
    m_gridView->verticalHeader()->hide();
    m_gridView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_model = new QSqlQueryModel(this);
    m_gridView->setModel(m_model);
    v->addWidget(m_gridView, 1);

    connect(m_btnAdd, &QPushButton::clicked, this, &ListingWindow::btnAddClick);
    connect(m_btnEdit, &QPushButton::clicked, this, &ListingWindow::btnEditClick);
    connect(m_btnDelete, &QPushButton::clicked, this, &ListingWindow::btnDeleteClick);
    connect(m_btnFind, &QPushButton::clicked, this, &ListingWindow::btnFindClick);
    // The filter is parented to the find box, so it is deleted along with it.
    m_txtFind->installEventFilter(new EnterRuns(m_txtFind, [this] { btnFindClick(); }));
    m_activation = new ActivationWatch(this, [this] { FormActivate(); });
}

int ListingWindow::activations() const { return m_activation->activations(); }

bool ListingWindow::run(const ListStatement &statement, int row)
{
    QSqlQuery q(m_db);
    q.prepare(statement.sql);
    // Values bind by position, so their order must match the placeholders in statement.sql.
    for (int i = 0; i < statement.values.size(); ++i)
        q.bindValue(i, statement.values.at(i));
    // On failure, m_current and the model keep the last statement that ran, so a refresh still
    // repeats that statement.
    if (!q.exec()) {
        generalError(this, q.lastError().text());
        return false;
    }
    m_current = statement;
    m_model->setQuery(std::move(q));
    bindColumns();
    // The query model fetches rows in batches, so fetching goes on until the wanted row is loaded
    // or nothing is left. A shorter result clamps the row to the last one: deleting row 4 of 5
    // re-runs the query with 4 rows and selects row 3.
    while (row >= m_model->rowCount() && m_model->canFetchMore())
        m_model->fetchMore();
    if (m_model->rowCount() > 0)
        m_gridView->selectRow(qBound(0, row, m_model->rowCount() - 1));
    updateButtons();
    return true;
}

void ListingWindow::updateButtons()
{
    const bool hasRow = currentRow() >= 0;
    // Add needs no row, and Delete needs no editor.
    m_btnAdd->setEnabled(hasEditor());
    m_btnEdit->setEnabled(hasRow && hasEditor());
    m_btnDelete->setEnabled(hasRow);
}

QString ListingWindow::deleteQuestion(const QSqlRecord &) { return QStringLiteral("Confirm to delete record?"); }

void ListingWindow::bindColumns()
{
    // The grid holds exactly the register's columns, whatever the statement returns.
    const QList<ListColumn> cols = columns();
    // The model's record lists the statement's fields in the order the query returned them.
    const QSqlRecord rec = m_model->record();
    QList<int> shown;
    for (const ListColumn &c : cols) {
        const int field = rec.indexOf(c.field); // case-insensitive
        if (field >= 0) {
            m_model->setHeaderData(field, Qt::Horizontal, c.title);
            shown << field;
        }
    }
    QHeaderView *header = m_gridView->horizontalHeader();
    // Every field that no column names is hidden, including any extra fields the statement
    // returns.
    for (int f = 0; f < rec.count(); ++f)
        m_gridView->setColumnHidden(f, !shown.contains(f));
    for (int i = 0; i < shown.size(); ++i) {
        // Moves each shown field to its column's position in columns(), so the grid follows the
        // register's order rather than the SELECT list.
        header->moveSection(header->visualIndex(shown.at(i)), i);
        m_gridView->setColumnWidth(shown.at(i), cols.at(i).width);
    }
}

QSqlRecord ListingWindow::currentRecord() const
{
    const int row = currentRow();
    return row >= 0 ? m_model->record(row) : QSqlRecord();
}

int ListingWindow::currentRow() const
{
    const QModelIndex i = m_gridView->currentIndex();
    if (i.isValid())
        return i.row();
    // With rows but no current index, the first row counts as current, so Edit and Delete work
    // before anything is clicked.
    return m_model->rowCount() > 0 ? 0 : -1;
}

void ListingWindow::FormActivate()
{
    m_lblTitle->setText(title());
    // kindLoaded runs only when the list statement succeeded.
    if (run(listStatement(), 0))
        kindLoaded();
}

void ListingWindow::btnFindClick()
{
    const QString text = m_txtFind->text().trimmed();
    // A blank find text shows the full list again; in both cases the statement that runs becomes
    // m_current.
    run(text.isEmpty() ? listStatement() : findStatement(text), 0);
}

void ListingWindow::RefreshList() { run(m_current, 0); }

void ListingWindow::btnAddClick()
{
    if (hasEditor())
        openEditor(EditMode::Add);
}

void ListingWindow::btnEditClick()
{
    const QSqlRecord row = currentRecord();
    if (row.isEmpty() || !hasEditor() || !mayChange(row))
        return;
    openEditor(EditMode::Edit);
}

bool ListingWindow::mayChange(const QSqlRecord &) { return true; }

void ListingWindow::btnDeleteClick()
{
    const QSqlRecord row = currentRecord();
    if (row.isEmpty())
        return;
    // The question comes before mayChange, so a protected row is refused only after the user has
    // confirmed.
    if (!confirm(this, deleteQuestion(row)))
        return;
    if (!mayChange(row))
        return;
    // Taken before deleting, as the index to re-select once the list is re-run.
    const int at = currentRow();
    QString error;
    if (!deleteRow(row, &error)) {
        generalError(this, error);
        return;
    }
    // The neighbour of the deleted row becomes current.
    run(m_current, at);
}

} // namespace vask::ui
