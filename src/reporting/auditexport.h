#pragma once

// The audit trail written out, for the listing window and vaskctl alike.

#include "core/audit.h"

class QIODevice;

namespace vask::reports {

// vaskctl's line of a row: time, user, host, action, object, change, outcome, separated
// by tabs; a tab or line break inside a value becomes a blank, so a row is one line.
QByteArray auditTabLine(const audit::Row &row);

// The listing's columns, as titles.
const QStringList &auditColumns();
// The listing's cells of a row, in auditColumns() order.
QStringList auditCells(const audit::Row &row);

// A header row of the listing's titles, then one line per row of the filter (oldest
// first), each ended by CRLF. False with the reason when the database or the device failed.
bool writeAuditCsv(QIODevice &out, const QSqlDatabase &db, const audit::Filter &filter, QString *error);

} // namespace vask::reports
