#pragma once

// The query's rows written out: CSV (RFC 4180, UTF-8) and tab-separated text, both with
// the grid's eight columns in the grid's order, streamed a page at a time.

#include "reporting/journalquery.h"

class QIODevice;

namespace vask::reports {

// One CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled.
QString csvField(const QString &text);

// A header row of the grid's titles, then one line per row, each ended by CRLF.
bool writeCsv(QIODevice &out, JournalCursor rows, QString *error);
// One line per row, the grid's columns separated by tabs.
bool writeTabs(QIODevice &out, JournalCursor rows, QString *error);

} // namespace vask::reports
