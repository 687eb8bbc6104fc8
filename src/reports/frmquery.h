#pragma once

#include "reporting/dmreport.h"
#include "reporting/journalquery.h"
#include "ui/popupwindow.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>

class QLabel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QListWidget;
class QPrinter;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTableView;

namespace vask {

class TdmDB;
struct ConsoleServices;

namespace reports {

// The query grid's rows, read from the journal a page at a time as the grid scrolls.
class JournalModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows the cursor's rows; the first page is read at once, so an error shows here.
    // On an error the grid stays empty.
    bool reset(JournalCursor cursor, QString *error);
    // The query shown, from its first row.
    std::optional<JournalCursor> query() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void fetchFailed(const QString &error);

private:
    std::optional<JournalCursor> m_cursor;
    std::optional<JournalCursor> m_start;
    QList<JournalRecord> m_rows;
};

} // namespace reports

// The transaction query: the journal filtered, listed, printed and exported.
class TfrmQuery : public ui::PopupWindow
{
    Q_OBJECT
public:
    TfrmQuery(TdmDB &db, QWidget *parent = nullptr);

    void btnQClick();
    void btnPreviewClick();
    void btnExportClick();
    void btnOutNowClick();
    // The shown view (the journal's rows or the weapons out now) to a CSV file; false
    // (and the general error box) on failure.
    bool exportCsv(const QString &path);
    // The journal's shown rows as the printed log, written in a worker while a window
    // shows progress: the way out for a log too long to preview.
    bool writeLogPdf(const QString &path);
    bool showingOutNow() const;
    void showCodePanel(bool open);

    reports::JournalFilter filter() const;
    reports::JournalModel *model() const { return m_model; }
    QStandardItemModel *outNowModel() const { return m_outNow; }

private:
    void openingQuery();
    void fillRanges();
    void fitColumns();
    void preview(const QString &title, const std::function<bool(QPrinter &, const reports::ReportLayout &, QString *)> &render);
    reports::JournalCursor shownQuery() const;

    TdmDB &m_db;
    reports::TdmReport m_report;
    reports::JournalModel *m_model;
    QStandardItemModel *m_outNow;
    QLabel *m_lblQualWarning = nullptr;
    QList<reports::WeaponOut> m_outNowRows;
    QTableView *m_gridQ;
    QDateEdit *m_dpFrom;
    QDateEdit *m_dpTo;
    QCheckBox *m_chkStaff;
    QComboBox *m_cbStaffFrom;
    QComboBox *m_cbStaffTo;
    QCheckBox *m_chkCard;
    QComboBox *m_cbCardFrom;
    QComboBox *m_cbCardTo;
    QCheckBox *m_chkSlot;
    QSpinBox *m_seSlot;
    QCheckBox *m_chkTrans;
    QCheckBox *m_chkNewest;
    QFrame *m_pnlTrans;
    QListWidget *m_clbTrans;
};

void openQuery(ConsoleServices &s);

} // namespace vask
