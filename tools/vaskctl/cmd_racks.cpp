#include "core/dmdb.h"
#include "vaskctl.h"

namespace vaskctl {

// The rack register as the console reads it: one line a rack,
// "name<TAB>controller address<TAB>port<TAB>reader address<TAB>reader port".
int cmdRacks(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl racks: takes no options\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl racks: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    const vask::RackRegister reg = db.rackRegister();
    for (const vask::RackRow &r : reg.racks)
        ctx.out << r.name << '\t' << r.ctrlIp.trimmed() << '\t' << r.ctrlPort << '\t' << r.rdrIp.trimmed() << '\t'
                << r.rdrPort << '\n';
    for (const QString &name : reg.leftOut)
        ctx.err << "vaskctl racks: " << name << " is left out: the console serves 16 racks\n";
    return 0;
}

} // namespace vaskctl
