#pragma once

// The daily reconciliation: one day of the armoury from the journal, the acknowledgements,
// the audit trail and the staff register, printed as the project's report RptDaily.

#include "core/datadir.h"
#include "reporting/dmreport.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QTime>

#include <functional>
#include <optional>

namespace vask::reports::daily {

inline const QString kReport = QStringLiteral("RptDaily");
inline const QString kDateFormat = QStringLiteral("yyyy/MM/dd");

// The tables of the report, by section key: out, moves, alarms, errors, down, logins,
// audit, quals.
struct Options
{
    QDate day;
    std::optional<QTime> curfew; // for the due time of weapons still out
    int qualWarnDays = 14;
};
bool collect(const QSqlDatabase &db, const Options &options, ReportTables *out, QString *error);

// Exactly yyyy/MM/dd naming a real day; invalid otherwise.
QDate parseDay(const QString &text);

// The day's report into `pdfPath`, with the curfew and warning days of the data folder's
// System.ini and its report project.
bool writePdf(const DataDir &dir, const QSqlDatabase &db, const QDate &day, const QString &pdfPath, QString *error);
// Where the daily job keeps a day's report: Rep/daily/YYYY-MM-DD.pdf of the data folder.
QString dailyFile(const DataDir &dir, const QDate &day);
// The daily job's report of `day` into dailyFile(); `fileOrError` gets the file, or why not.
bool writeDailyFile(const DataDir &dir, const QSqlDatabase &db, const QDate &day, QString *fileOrError);
// writeDailyFile() for the daily jobs' hook (DailyJobs::setDailyReport).
std::function<bool(QSqlDatabase, const QDate &, QString *)> jobHook(const DataDir &dir);

} // namespace vask::reports::daily
