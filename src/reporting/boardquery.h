#pragma once

// What the status board reads once at start: the weapons out now (an overdue event that
// followed the take marks them reported), and one day's takings and returns per hour. Later rows come from the journal feed.

#include "reporting/journalquery.h"

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <array>

namespace vask::reports {

struct BoardStart
{
    QList<WeaponOut> out;
    // Codes 53 and 54 of the day per hour of their record time.
    std::array<int, 24> taken{};
    std::array<int, 24> returned{};
};

// One read of the journal; false with the database's error.
bool boardStart(QSqlDatabase db, QDate day, BoardStart *out, QString *error);

} // namespace vask::reports
