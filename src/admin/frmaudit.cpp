/*
 * Builds the "Audit Trail" dialog and fills its grid from the database through the audit and
 * reports helpers. The constructor lays out the filter row and the read-only grid, fills the user
 * list, and then runs a first search, so the dialog opens already showing the default range.
 * filter() reads the four controls into one audit::Filter, which both btnFindClick and exportCsv
 * use. The export therefore follows the controls as they are set now, not the rows last shown. A
 * failed database call shows the general error box and leaves the grid as it was.
 */
#include "admin/frmaudit.h"

#include "core/dmdb.h"
#include "core/outputfile.h"
#include "reporting/auditexport.h"
#include "shell/consoleservices.h"
#include "ui/messages.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vask {

namespace {
const QString kDateFormat = QStringLiteral("yyyy/MM/dd");

// Every date picker uses the yyyy/MM/dd format and a calendar popup, and starts on today.
QDateEdit *datePicker(const char *name, QWidget *parent)
{
    auto *d = new QDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setDisplayFormat(kDateFormat);
    d->setCalendarPopup(true);
    d->setDate(QDate::currentDate());
    return d;
}

// Auto-default is off, so pressing Enter in the dialog does not press this button.
QPushButton *button(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}
} // namespace

TfrmAudit::TfrmAudit(const QSqlDatabase &db, QWidget *parent) : ui::PopupWindow(parent, QSize(1000, 620)), m_db(db)
{
    setObjectName(QStringLiteral("frmAudit"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    v->addWidget(makeTitle(QStringLiteral("Audit Trail")));

    auto *filters = new QHBoxLayout;
    m_dpFrom = datePicker("dpFrom", this);
    m_dpFrom->setDate(QDate::currentDate().addDays(-6)); // the last seven days
    m_dpTo = datePicker("dpTo", this);
    m_cbUser = new QComboBox(this);
    m_cbUser->setObjectName(QStringLiteral("cbUser"));
    m_cbUser->setMinimumContentsLength(12);
    m_cbAction = new QComboBox(this);
    m_cbAction->setObjectName(QStringLiteral("cbAction"));
    // The item text is only a label; filter() passes on the item data, which is an empty string
    // for this first item.
    m_cbAction->addItem(QStringLiteral("All actions"), QString());
    for (const QString &a : audit::action::all())
        m_cbAction->addItem(a, a);
    auto *btnFind = button("btnFind", QStringLiteral("Find"), this);
    auto *btnExport = button("btnExport", QStringLiteral("Export"), this);
    filters->addWidget(ui::fieldLabel(QStringLiteral("From"), this));
    filters->addWidget(m_dpFrom);
    filters->addWidget(ui::fieldLabel(QStringLiteral("To"), this));
    filters->addWidget(m_dpTo);
    filters->addWidget(ui::fieldLabel(QStringLiteral("User"), this));
    filters->addWidget(m_cbUser);
    filters->addWidget(ui::fieldLabel(QStringLiteral("Action"), this));
    filters->addWidget(m_cbAction);
    filters->addStretch(1);
    filters->addWidget(btnFind);
    filters->addWidget(btnExport);
    v->addLayout(filters);

    m_grid = new QTableWidget(0, int(reports::auditColumns().size()), this);
    m_grid->setObjectName(QStringLiteral("gridAudit"));
    m_grid->setHorizontalHeaderLabels(reports::auditColumns());
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers); // the trail is read, never changed
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(m_grid, 1);
    m_lblCount = ui::fieldLabel(QString(), this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    v->addWidget(m_lblCount);

    connect(btnFind, &QPushButton::clicked, this, [this] { btnFindClick(); });
    connect(btnExport, &QPushButton::clicked, this, &TfrmAudit::btnExportClick);
    // The users are filled before the first search, so filter() already reads a selected item from
    // the user box.
    fillUsers();
    btnFindClick();
}

void TfrmAudit::fillUsers()
{
    m_cbUser->clear();
    // If the user list cannot be read, the box still holds this item, so filter() reads its empty
    // data.
    m_cbUser->addItem(QStringLiteral("All users"), QString());
    QStringList users;
    QString error;
    if (!audit::users(m_db, &users, &error)) {
        ui::generalError(this, error);
        return;
    }
    for (const QString &u : std::as_const(users))
        m_cbUser->addItem(u, u);
}

audit::Filter TfrmAudit::filter() const
{
    return {m_dpFrom->date(), m_dpTo->date(), m_cbUser->currentData().toString(), m_cbAction->currentData().toString()};
}

bool TfrmAudit::btnFindClick()
{
    const audit::Filter f = filter();
    // A From date later than the To date is refused before any query runs.
    if (f.from > f.to) {
        ui::warning(this, QStringLiteral("The range ends before it starts."));
        return false;
    }
    QList<audit::Row> rows;
    QString error;
    // The callback returns true to keep the rows coming. All rows are collected before the grid is
    // touched, so a failed read leaves the previous rows on screen.
    if (!audit::read(m_db, f, [&rows](const audit::Row &r) {
            rows << r;
            return true;
        }, &error)) {
        ui::generalError(this, error);
        return false;
    }
    // Clearing to zero first drops every old item before the new row count is set.
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = reports::auditCells(rows.at(i));
        for (int c = 0; c < cells.size(); ++c)
            m_grid->setItem(i, c, new QTableWidgetItem(cells.at(c)));
    }
    m_grid->resizeColumnsToContents();
    // For example, three rows read show "3 row(s)".
    m_lblCount->setText(QStringLiteral("%1 row(s)").arg(rows.size()));
    return true;
}

bool TfrmAudit::exportCsv(const QString &path)
{
    OutputFile out(path);
    QString error;
    // The && chain stops at the first failing step, and that step's message is left in error.
    // commit is reached only when the CSV was written without error.
    const bool ok = out.open(&error) && reports::writeAuditCsv(out.device(), m_db, filter(), &error) &&
                    out.commit(&error);
    if (!ok)
        ui::generalError(this, QStringLiteral("%1 was not written: %2").arg(path, error));
    return ok;
}

void TfrmAudit::btnExportClick()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    // An empty path means the save dialog was cancelled, so nothing is written.
    if (!path.isEmpty())
        exportCsv(path);
}

void openAudit(ConsoleServices &s)
{
    // The dialog lives on this function's stack and is destroyed once exec returns.
    TfrmAudit w(s.db.adoDB(), s.parent);
    w.exec();
}

} // namespace vask
