#include "core/systemsettings.h"
#include "vaskctl.h"

namespace vaskctl {

int cmdSettings(Context &ctx, const QStringList &args)
{
    if (!args.isEmpty()) {
        ctx.err << "vaskctl settings: takes no options\n";
        return 2;
    }
    if (!ctx.dataDir.ensureLayout()) {
        ctx.err << "vaskctl settings: cannot create the data directory " << ctx.dataDir.root() << "\n";
        return 1;
    }
    // The same order as the console: the database module first, then the link settings.
    vask::SystemSettings ini(ctx.dataDir.iniPath());
    const int db = ini.applyDbStartup();
    const vask::LinkSettings link = ini.applyLinkStartup();
    ctx.out << "DB=" << db << "\n"
            << "SysPollVal=" << link.replyDelayMs << "\n"
            << "SysRetryVal=" << link.attempts << "\n";
    return 0;
}

} // namespace vaskctl
