#pragma once

// The "Weapons out now" view of the query window, written and printed as shown: its
// columns for the CSV, and each weapon as the journal row that took it for the printed log.

#include "reporting/journalquery.h"

class QIODevice;

namespace vask::reports {

// Rack, Slot, Staff.No, Name, Card.No, Taken, Due, Overdue.
const QStringList &outNowTitles();
QStringList outNowCells(const WeaponOut &w);
// "OVERDUE" for a weapon past its due time, else empty.
QString overdueMark(const WeaponOut &w);
// The take that put the weapon out ("53 Weapon Taken").
JournalRecord outNowRecord(const WeaponOut &w);

// A header row of the titles, then one line per weapon, each ended by CRLF.
bool writeOutNowCsv(QIODevice &out, const QList<WeaponOut> &rows, QString *error);

} // namespace vask::reports
