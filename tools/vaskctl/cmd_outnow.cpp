#include "core/dmdb.h"
#include "reporting/journalquery.h"
#include "vaskctl.h"

namespace vaskctl {

// The weapons out now, oldest first: rack, slot, staff id, staff name, card, taken at.
int cmdOutNow(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl out-now: takes no options\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl out-now: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    QList<vask::reports::WeaponOut> out;
    QString error;
    if (!vask::reports::weaponsOutNow(db.adoDB(), &out, &error)) {
        ctx.err << "vaskctl out-now: " << error << "\n";
        return 1;
    }
    for (const auto &w : std::as_const(out))
        ctx.out << w.rack << '\t' << w.slot << '\t' << w.staffId << '\t' << w.staffName << '\t' << w.card << '\t'
                << w.takenAt << '\n';
    return 0;
}

} // namespace vaskctl
