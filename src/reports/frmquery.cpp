/*
 * Holds the transaction query window. Journal rows come from JournalModel, which loads a
 * JournalCursor in pages of 256 as the view scrolls; "weapons out now" rows go into a separate
 * QStandardItemModel, and the grid switches between the two models. Find builds a JournalFilter
 * from the controls and resets the model with a new cursor. Preview, Export and PDF output take
 * the model's starting cursor through shownQuery and restart it, so they cover every matching row,
 * not only those already fetched. The constructor places fixed-geometry widgets, runs the opening
 * query and fills the staff and card range lists from TUser.
 */
#include "reports/frmquery.h"

#include "shell/consoleservices.h"
#include "core/dmdb.h"
#include "core/qualification.h"
#include "core/systemsettings.h"
#include "reporting/journalexport.h"
#include "reporting/outnowreport.h"
#include "shell/workprogress.h"
#include "ui/messages.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>

#include <atomic>

namespace vask {

namespace reports {

// Keeps the cursor as it was before any fetch in m_start, so query() can restart it later. The
// first page is fetched inside the reset, so the view gets rows at once. On failure both cursors
// are cleared: the model is empty and canFetchMore is false.
bool JournalModel::reset(JournalCursor cursor, QString *error)
{
    beginResetModel();
    m_rows.clear();
    // The copy into m_start must come before the move; after the move, cursor no longer holds the
    // query.
    m_start = cursor;
    m_cursor = std::move(cursor);
    QList<JournalRecord> page;
    const bool ok = m_cursor->fetch(256, &page, error);
    if (ok) {
        m_rows = page;
    } else {
        m_cursor.reset();
        m_start.reset();
    }
    endResetModel();
    return ok;
}

// Returns a fresh copy of the starting query, or nullopt when no reset has succeeded.
std::optional<JournalCursor> JournalModel::query() const
{
    if (!m_start)
        return std::nullopt;
    return m_start->restarted();
}

int JournalModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(m_rows.size()); }

int JournalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(gridColumns().size());
}

QVariant JournalModel::data(const QModelIndex &index, int role) const
{
    // Only display text is served; rows and columns past the loaded data give an empty value.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size() || index.column() >= columnCount())
        return {};
    // Each cell is looked up in the record by the field name of its grid column.
    return m_rows.at(index.row()).value(gridColumns().at(index.column()).field);
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    return gridColumns().at(section).title;
}

// The view calls this as it scrolls near the last loaded row; it is false for child indexes and
// once the cursor is at its end.
bool JournalModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_cursor && !m_cursor->atEnd();
}

void JournalModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    QList<JournalRecord> page;
    QString error;
    // On a failed fetch the rows already shown stay, and the window shows the error through the
    // signal.
    if (!m_cursor->fetch(256, &page, &error)) {
        emit fetchFailed(error);
        return;
    }
    // An empty page must not reach beginInsertRows, which would get a last row smaller than its
    // first.
    if (page.isEmpty())
        return;
    // For example, with 256 rows loaded and a page of 100, rows 256 to 355 are inserted.
    beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size() + page.size() - 1));
    m_rows += page;
    endInsertRows();
}

} // namespace reports

namespace {

// Each helper creates a child of parent at a fixed position; all except label also set the object
// name, and check and label also make the text white.
QPushButton *button(QWidget *parent, const char *name, const char *caption, QRect where)
{
    auto *b = new QPushButton(QLatin1String(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(where);
    return b;
}

QCheckBox *check(QWidget *parent, const char *name, const char *caption, QRect where)
{
    auto *c = new QCheckBox(QLatin1String(caption), parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(where);
    c->setStyleSheet(QStringLiteral("color: white;"));
    return c;
}

QComboBox *range(QWidget *parent, const char *name, QRect where)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    // Editable, so a value that is not in the list can be typed as a range bound.
    c->setEditable(true);
    c->setGeometry(where);
    return c;
}

QDateEdit *datePicker(QWidget *parent, const char *name, QRect where)
{
    auto *d = new QDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    d->setGeometry(where);
    return d;
}

QLabel *label(QWidget *parent, const char *text, QRect where)
{
    auto *l = new QLabel(QLatin1String(text), parent);
    l->setGeometry(where);
    l->setStyleSheet(QStringLiteral("color: white;"));
    return l;
}

} // namespace

// Order in the body matters. The model is set before openingQuery runs, and the date pickers are
// set to today only afterwards, so the opening rows do not depend on them.
TfrmQuery::TfrmQuery(TdmDB &db, QWidget *parent)
    : ui::PopupWindow(parent, QSize(1010, 620)), m_db(db),
      m_report(reports::TdmReport::forDataDir(db.dataDir()))
{
    setObjectName(QStringLiteral("frmQuery"));
    setWindowTitle(QStringLiteral("Transaction Query"));
    QLabel *title = makeTitle(QStringLiteral("Transaction Query"));
    title->move(10, 8);
    title->adjustSize();

    auto *dates = new QGroupBox(QStringLiteral("Dates"), this);
    dates->setStyleSheet(QStringLiteral("QGroupBox { color: white; }"));
    dates->setGeometry(10, 40, 230, 80);
    label(dates, "From", QRect(10, 22, 40, 22));
    m_dpFrom = datePicker(dates, "dpFrom", QRect(60, 22, 150, 22));
    label(dates, "To", QRect(10, 50, 40, 22));
    m_dpTo = datePicker(dates, "dpTo", QRect(60, 50, 150, 22));

    m_chkStaff = check(this, "chkStaff", "Staff", QRect(255, 45, 80, 22));
    label(this, "From", QRect(340, 45, 35, 22));
    m_cbStaffFrom = range(this, "cbStaffFrom", QRect(375, 45, 120, 22));
    label(this, "To", QRect(505, 45, 25, 22));
    m_cbStaffTo = range(this, "cbStaffTo", QRect(530, 45, 120, 22));
    m_chkCard = check(this, "chkCard", "Card.No", QRect(255, 75, 80, 22));
    label(this, "From", QRect(340, 75, 35, 22));
    m_cbCardFrom = range(this, "cbCardFrom", QRect(375, 75, 120, 22));
    label(this, "To", QRect(505, 75, 25, 22));
    m_cbCardTo = range(this, "cbCardTo", QRect(530, 75, 120, 22));
    m_chkSlot = check(this, "chkSlot", "Slot.No", QRect(255, 105, 80, 22));
    m_seSlot = new QSpinBox(this);
    m_seSlot->setObjectName(QStringLiteral("seSlot"));
    // Slot numbers run from 1 to 20.
    m_seSlot->setRange(1, 20);
    m_seSlot->setValue(1);
    m_seSlot->setGeometry(340, 105, 60, 22);
    m_chkTrans = check(this, "chkTrans", "Trans.Code", QRect(670, 45, 100, 22));
    auto *imgShowTrans = button(this, "imgShowTrans", "...", QRect(770, 45, 30, 22));
    imgShowTrans->setToolTip(QStringLiteral("Show Trans Code"));
    m_chkNewest = check(this, "chkNewest", "Newest first", QRect(670, 75, 130, 22));

    auto *btnPreview = button(this, "btnPreview", "Preview", QRect(820, 40, 85, 28));
    auto *btnQ = button(this, "btnQ", "Find", QRect(915, 40, 85, 28));
    auto *btnExport = button(this, "btnExport", "Export", QRect(820, 75, 85, 28));
    auto *btnClose = button(this, "btnClose", "Close", QRect(915, 75, 85, 28));
    auto *btnOutNow = button(this, "btnOutNow", "Weapons out now", QRect(820, 110, 180, 28));

    // Beside the weapons out: who may soon no longer draw one.
    m_lblQualWarning = label(this, "", QRect(420, 104, 390, 40));
    m_lblQualWarning->setObjectName(QStringLiteral("lblQualWarning"));
    m_lblQualWarning->setStyleSheet(QStringLiteral("color: #ffb040;"));
    m_lblQualWarning->setWordWrap(true);
    m_lblQualWarning->setVisible(false);

    m_gridQ = new QTableView(this);
    m_gridQ->setObjectName(QStringLiteral("gridQ"));
    m_gridQ->setGeometry(10, 145, 990, 465);
    m_gridQ->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gridQ->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_gridQ->verticalHeader()->hide();
    // Fixed row heights: the view never measures the rows it has not fetched.
    m_gridQ->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_gridQ->verticalHeader()->setDefaultSectionSize(22);
    m_model = new reports::JournalModel(this);
    m_outNow = new QStandardItemModel(this);
    m_outNow->setHorizontalHeaderLabels(reports::outNowTitles());
    // Page fetch errors reach the user here, since fetchMore has no caller that could show them.
    connect(m_model, &reports::JournalModel::fetchFailed, this, [this](const QString &e) { ui::generalError(this, e); });

    m_pnlTrans = new QFrame(this);
    m_pnlTrans->setObjectName(QStringLiteral("pnlTrans"));
    m_pnlTrans->setStyleSheet(QStringLiteral("#pnlTrans { background: rgb(40,40,40); }"));
    // The code panel starts zero pixels wide; showCodePanel opens it to 210 or closes it to 0.
    m_pnlTrans->setGeometry(790, 145, 0, 465);
    label(m_pnlTrans, "Select Trans Code to filter", QRect(8, 6, 195, 20));
    m_clbTrans = new QListWidget(m_pnlTrans);
    m_clbTrans->setObjectName(QStringLiteral("clbTrans"));
    m_clbTrans->setGeometry(8, 30, 194, 390);
    auto *btnAdd = button(m_pnlTrans, "btnAdd", "Select", QRect(8, 428, 194, 28));

    connect(btnQ, &QPushButton::clicked, this, &TfrmQuery::btnQClick);
    connect(btnPreview, &QPushButton::clicked, this, &TfrmQuery::btnPreviewClick);
    connect(btnExport, &QPushButton::clicked, this, &TfrmQuery::btnExportClick);
    connect(btnOutNow, &QPushButton::clicked, this, &TfrmQuery::btnOutNowClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(imgShowTrans, &QPushButton::clicked, this, [this] { showCodePanel(true); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { showCodePanel(false); });

    // The opening steps.
    m_gridQ->setModel(m_model);
    openingQuery();
    m_dpFrom->setDate(QDate::currentDate());
    m_dpTo->setDate(QDate::currentDate());
    // Every transaction code becomes an unchecked, checkable item; filter() reads the checked
    // ones.
    for (const QString &item : reports::transCodeItems()) {
        auto *it = new QListWidgetItem(item, m_clbTrans);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
    showCodePanel(false);
    fillRanges();
}

void TfrmQuery::openingQuery()
{
    QString error;
    if (!m_model->reset(reports::JournalCursor::opening(m_db.adoDB()), &error))
        ui::generalError(this, error);
    fitColumns();
}

// The columns fit what they show (a whole time, a long rack name); the journal's columns
// keep at least their usual widths.
void TfrmQuery::fitColumns()
{
    // The minimum widths apply only to the journal model, whose columns are the ones in
    // gridColumns.
    m_gridQ->resizeColumnsToContents();
    if (m_gridQ->model() != m_model)
        return;
    for (int c = 0; c < reports::gridColumns().size(); ++c)
        m_gridQ->setColumnWidth(c, qMax(m_gridQ->columnWidth(c), reports::gridColumns().at(c).width));
}

bool TfrmQuery::showingOutNow() const { return m_gridQ->model() == m_outNow; }

reports::JournalCursor TfrmQuery::shownQuery() const
{
    const std::optional<reports::JournalCursor> rows = m_model->query();
    // Falls back to the opening query when the last reset failed, so export and preview still have
    // rows to read.
    return rows ? *rows : reports::JournalCursor::opening(m_db.adoDB());
}

void TfrmQuery::fillRanges()
{
    // If the query fails, both lists stay empty with no current item (index -1).
    auto fill = [this](const QString &sql, QComboBox *from, QComboBox *to) {
        QSqlQuery q(m_db.adoDB());
        q.setForwardOnly(true);
        QStringList items;
        if (q.exec(sql))
            while (q.next())
                items << q.value(0).toString();
        from->addItems(items);
        to->addItems(items);
        from->setCurrentIndex(items.isEmpty() ? -1 : 0);
        to->setCurrentIndex(items.isEmpty() ? -1 : 0);
    };
    fill(QStringLiteral("SELECT StaffId FROM TUser ORDER BY StaffId"), m_cbStaffFrom, m_cbStaffTo);
    fill(QStringLiteral("SELECT CardId FROM TUser ORDER BY CardId"), m_cbCardFrom, m_cbCardTo);
}

void TfrmQuery::showCodePanel(bool open) { m_pnlTrans->setFixedWidth(open ? 210 : 0); }

reports::JournalFilter TfrmQuery::filter() const
{
    reports::JournalFilter f;
    f.from = m_dpFrom->date();
    f.to = m_dpTo->date();
    f.staff = m_chkStaff->isChecked();
    // currentText is read rather than the selected item, so typed values count as bounds.
    f.staffFrom = m_cbStaffFrom->currentText();
    f.staffTo = m_cbStaffTo->currentText();
    f.card = m_chkCard->isChecked();
    f.cardFrom = m_cbCardFrom->currentText();
    f.cardTo = m_cbCardTo->currentText();
    f.slot = m_chkSlot->isChecked();
    f.slotNo = m_seSlot->value();
    f.codes = m_chkTrans->isChecked();
    for (int i = 0; i < m_clbTrans->count(); ++i)
        if (m_clbTrans->item(i)->checkState() == Qt::Checked)
            f.codeList << m_clbTrans->item(i)->text().left(2);
    f.newestFirst = m_chkNewest->isChecked();
    return f;
}

void TfrmQuery::btnQClick()
{
    m_lblQualWarning->setVisible(false);
    // Switches back to the journal model before the reset, since the out-now table may be showing.
    m_gridQ->setModel(m_model);
    QString error;
    if (!m_model->reset(reports::JournalCursor::find(m_db.adoDB(), filter()), &error))
        ui::generalError(this, error);
    fitColumns();
}

// Works on a copy of the layout, so overriding the title leaves the project's layout unchanged.
// The paint lambda captures copy and render by reference; that holds because the modal dialog runs
// to its end within this call. The dialog may ask for a repaint several times.
void TfrmQuery::preview(const QString &title,
                        const std::function<bool(QPrinter &, const reports::ReportLayout &, QString *)> &render)
{
    QString error;
    const reports::ReportLayout *layout = m_report.open(reports::kLogReport, &error);
    if (!layout) {
        ui::generalError(this, error);
        return;
    }
    reports::ReportLayout copy = *layout;
    if (!title.isEmpty())
        copy.title = title;
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setDocName(copy.title);
    reports::TdmReport::preparePages(printer, copy);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("dlgPreview"));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this, &copy, &render](QPrinter *p) {
        QString e;
        if (!render(*p, copy, &e))
            ui::generalError(this, e);
    });
    ui::execModal(dialog);
}

// The out-now rows are converted to records and previewed from memory. The journal is counted
// first, through a fresh cursor.
void TfrmQuery::btnPreviewClick()
{
    if (showingOutNow()) {
        QList<reports::JournalRecord> records;
        for (const reports::WeaponOut &w : std::as_const(m_outNowRows))
            records << reports::outNowRecord(w);
        preview(QStringLiteral("Weapons out now"), [this, &records](QPrinter &p, const reports::ReportLayout &l, QString *e) {
            return m_report.renderRecords(p, l, records, e);
        });
        return;
    }
    const reports::JournalCursor cursor = shownQuery();
    // The preview keeps every page in memory: past the limit the log goes to a PDF file instead.
    QString error;
    const reports::ReportLayout *layout = m_report.open(reports::kLogReport, &error);
    if (!layout) {
        ui::generalError(this, error);
        return;
    }
    // This printer is never shown; it is prepared with the layout only to learn how many rows fit
    // on a page.
    QPrinter measure(QPrinter::HighResolution);
    measure.setFullPage(true);
    reports::TdmReport::preparePages(measure, *layout);
    const int maxPages = SystemSettings(m_db.dataDir().iniPath()).previewMaxPages();
    const qint64 maxRows = qint64(maxPages) * reports::TdmReport::rowsPerPage(measure, *layout);
    qint64 rows = 0;
    // The callback returns false once the count passes maxRows. For example, 50 pages of 40 rows
    // give a maxRows of 2000, and counting stops at row 2001, which leads to the PDF offer.
    if (!reports::forEachRecord(cursor.restarted(), [&](const reports::JournalRecord &) { return ++rows <= maxRows; }, &error)) {
        ui::generalError(this, error);
        return;
    }
    if (rows > maxRows) {
        if (!ui::confirm(this, QStringLiteral("The log has more than %1 pages, too many to preview. Write it to a PDF file instead?")
                                   .arg(maxPages)))
            return;
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save as PDF"), QString(),
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (!path.isEmpty())
            writeLogPdf(path);
        return;
    }
    preview(QString(), [this, &cursor](QPrinter &p, const reports::ReportLayout &l, QString *e) {
        // The cursor is restarted on every paint, so each repaint starts from the first row.
        return m_report.renderLog(p, l, cursor.restarted(), e);
    });
}

// Writes the shown log to a PDF inside a progress window and reports a failure here; the result is
// also returned.
bool TfrmQuery::writeLogPdf(const QString &path)
{
    const reports::JournalCursor cursor = shownQuery();
    const DbConfig config = m_db.config();
    const DataDir dir = m_db.dataDir();
    bool ok = false;
    QString error;
    reports::runWithProgress(this, QStringLiteral("Writing a PDF file"), [&](const reports::ProgressReport &progress) {
        progress(path);
        // The worker reads through a connection of its own and a report module of its own.
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("vask-log-pdf-%1").arg(serial.fetch_add(1));
        {
            QSqlDatabase db = DbConnection::open(config, name, false, &error);
            if (db.isOpen()) {
                reports::TdmReport report = reports::TdmReport::forDataDir(dir);
                ok = report.logToPdf(path, cursor.restartedOn(db), &error);
            }
        }
        // Closed after the block has destroyed the local handle.
        DbConnection::close(name);
    });
    if (!ok)
        ui::generalError(this, QStringLiteral("%1 was not written: %2").arg(path, error));
    return ok;
}

// QSaveFile writes to a temporary file and replaces path only on commit. If a writer fails, commit
// is never called and the target stays untouched.
bool TfrmQuery::exportCsv(const QString &path)
{
    QSaveFile file(path);
    QString error;
    bool ok = file.open(QIODevice::WriteOnly);
    if (!ok)
        error = file.errorString();
    else if (showingOutNow())
        ok = reports::writeOutNowCsv(file, m_outNowRows, &error) && file.commit();
    else
        ok = reports::writeCsv(file, shownQuery(), &error) && file.commit();
    if (!ok) {
        // A writer may fail without a message, and commit reports only through errorString, so
        // that is the fallback.
        if (error.isEmpty())
            error = file.errorString();
        ui::generalError(this, QStringLiteral("%1 was not written: %2").arg(path, error));
    }
    return ok;
}

void TfrmQuery::btnExportClick()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QString(),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}

// On a query error the table and its stored rows keep their previous contents.
void TfrmQuery::btnOutNowClick()
{
    QList<reports::WeaponOut> out;
    QString error;
    // A bad curfew setting counts as none here; the poller reports it.
    if (!reports::weaponsOutNow(m_db.adoDB(), &out, &error, SystemSettings(m_db.dataDir().iniPath()).curfew())) {
        ui::generalError(this, error);
        return;
    }
    m_outNow->removeRows(0, m_outNow->rowCount());
    for (const reports::WeaponOut &w : std::as_const(out)) {
        QList<QStandardItem *> row;
        for (const QString &cell : reports::outNowCells(w)) {
            row << new QStandardItem(cell);
            // Overdue weapons are shown in dark red on every cell of their row.
            if (w.overdue)
                row.last()->setForeground(QColor(0xb0, 0, 0));
        }
        m_outNow->appendRow(row);
    }
    // The rows are kept for Preview and Export, which work from them rather than from the item
    // model.
    m_outNowRows = out;
    // Cleared so that only an error from the qualification check is shown below.
    error.clear();
    const QString warning = qualification::warningToday(m_db.adoDB(), m_db.dataDir().iniPath(), &error);
    // The table is still shown when the qualification check fails; the warning then is whatever
    // the call returned.
    if (!error.isEmpty())
        ui::generalError(this, error);
    m_lblQualWarning->setText(warning);
    m_lblQualWarning->setToolTip(warning);
    m_lblQualWarning->setVisible(!warning.isEmpty());
    m_gridQ->setModel(m_outNow);
    fitColumns();
}

void openQuery(ConsoleServices &s)
{
    // The window lives on the stack and runs modally, so it is destroyed when exec returns.
    TfrmQuery w(s.db, s.parent);
    w.exec();
}

} // namespace vask
