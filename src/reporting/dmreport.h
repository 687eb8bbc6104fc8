#pragma once

// The report module: the console's one way to print. It reads the report project when a
// report first runs (and again when the file has changed) and renders page by page.

#include "core/datadir.h"
#include "reporting/journalquery.h"
#include "reporting/reportproject.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

class QPagedPaintDevice;

namespace vask::reports {

inline const QString kLogReport = QStringLiteral("RptLog");
inline const QString kReceiptReport = QStringLiteral("pgReceipt");

using ReportParams = QMap<QString, QString>;

// One table of a sectioned report, filled by the program; the project's `section` lines say
// which tables print, in which order, under which heading.
struct ReportTable
{
    QStringList titles;
    QList<double> weights;    // each column's share of the line
    QList<QStringList> rows;
    QStringList notes;        // lines printed below the heading, before the rows
    QString empty = QStringLiteral("None.");
};
using ReportTables = QMap<QString, ReportTable>;

// "dtDT", "dtRack", "dtSlot" (two digits) and "dtAction" ("Taken by" / "Return by").
ReportParams receiptParams(const QDateTime &now, const QString &rack, int slot, bool taken);

class TdmReport
{
public:
    explicit TdmReport(QString projectPath, qint64 maxProjectBytes = ReportProject::kDefaultMaxBytes);
    // The data directory's Rep/RepMgr.rav, with its size limit from System.ini.
    static TdmReport forDataDir(const DataDir &dir);

    QString projectPath() const { return m_path; }

    // The project's layout of a report; the error names the file or the report.
    const ReportLayout *open(const QString &report, QString *error);

    // Lays the device's pages out for the report; call before painting on it.
    static void preparePages(QPagedPaintDevice &device, const ReportLayout &layout);
    // Renders on a device prepared by preparePages(). The log reads the cursor's rows a
    // page at a time and keeps none of them.
    bool renderLog(QPagedPaintDevice &device, const ReportLayout &layout, JournalCursor rows, QString *error,
                   const QDateTime &printed = QDateTime::currentDateTime());
    // The same log from rows in hand (a short list such as the weapons out now).
    bool renderRecords(QPagedPaintDevice &device, const ReportLayout &layout, const QList<JournalRecord> &rows,
                       QString *error, const QDateTime &printed = QDateTime::currentDateTime());
    // How many rows of the log one page of the device holds.
    static int rowsPerPage(QPagedPaintDevice &device, const ReportLayout &layout);
    bool renderPage(QPagedPaintDevice &device, const ReportLayout &layout, const ReportParams &params, QString *error);
    // The layout's sections, each a heading and its table; a section the tables do not hold
    // is an error naming it.
    static bool renderSections(QPagedPaintDevice &device, const ReportLayout &layout, const ReportParams &params,
                               const ReportTables &tables, QString *error,
                               const QDateTime &printed = QDateTime::currentDateTime());

    // Straight to a PDF file.
    bool logToPdf(const QString &pdfPath, JournalCursor rows, QString *error);
    bool receiptToPdf(const QString &pdfPath, const ReportParams &params, QString *error);
    bool sectionsToPdf(const QString &pdfPath, const QString &report, const ReportParams &params,
                       const ReportTables &tables, QString *error);

private:
    using RowFeed = std::function<bool(const std::function<bool(const JournalRecord &)> &row)>;
    static bool renderRows(QPagedPaintDevice &device, const ReportLayout &layout, const QDateTime &printed,
                           QString *error, const RowFeed &feed);
    bool toPdf(const QString &pdfPath, const QString &report, QString *error,
               const std::function<bool(QPagedPaintDevice &, const ReportLayout &)> &render);

    QString m_path;
    qint64 m_maxBytes;
    std::optional<ReportProject> m_project;
    QDateTime m_loadedStamp;
};

} // namespace vask::reports
