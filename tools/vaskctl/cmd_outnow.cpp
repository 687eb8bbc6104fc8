#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "reporting/journalquery.h"
#include "reporting/outnowreport.h"
#include "vaskctl.h"

namespace vaskctl {

// The weapons out now, oldest first: rack, slot, staff id, staff name, card, taken at; with
// --due also the due time and OVERDUE for a weapon past it.
int cmdOutNow(Context &ctx, const QStringList &args)
{
    bool due = false;
    for (const QString &a : args) {
        if (a != QLatin1String("--due")) {
            ctx.err << "vaskctl out-now: usage: out-now [--due]\n";
            return 2;
        }
        due = true;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl out-now: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    QString warning;
    const std::optional<QTime> curfew = vask::SystemSettings(ctx.dataDir.iniPath()).curfew(&warning);
    if (due && !warning.isEmpty())
        ctx.err << "vaskctl out-now: " << warning << "\n";
    QList<vask::reports::WeaponOut> out;
    QString error;
    if (!vask::reports::weaponsOutNow(db.adoDB(), &out, &error, curfew)) {
        ctx.err << "vaskctl out-now: " << error << "\n";
        return 1;
    }
    for (const auto &w : std::as_const(out)) {
        ctx.out << w.rack << '\t' << w.slot << '\t' << w.staffId << '\t' << w.staffName << '\t' << w.card << '\t'
                << w.takenAt;
        if (due)
            ctx.out << '\t' << w.dueAt << '\t' << vask::reports::overdueMark(w);
        ctx.out << '\n';
    }
    return 0;
}

} // namespace vaskctl
