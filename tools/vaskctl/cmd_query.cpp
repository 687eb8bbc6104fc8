/*
 * Runs a journal search from command-line filter options and writes the matching rows.
 * filterFromArguments takes the filter options out of `rest`. What is left must be exactly --csv
 * FILE, or nothing. Without --csv, rows go tab-separated straight to stdout. With it, they go
 * through an OutputFile that is committed only after every row has been written.
 */
#include "core/dmdb.h"
#include "core/outputfile.h"
#include "reporting/journalexport.h"
#include "vaskctl.h"

#include <QFile>

namespace vaskctl {

// The rows of the query window's "Find": tab-separated on stdout, or CSV with --csv FILE.
int cmdQuery(Context &ctx, const QStringList &args)
{
    QStringList rest = args;
    QString error;
    const std::optional<vask::reports::JournalFilter> filter = vask::reports::filterFromArguments(rest, &error);
    if (!filter) {
        ctx.err << "vaskctl query: " << error << "\n";
        return 2;
    }
    QString csv;
    if (rest.size() == 2 && rest.first() == QLatin1String("--csv")) {
        csv = rest.at(1);
    } else if (!rest.isEmpty()) {
        ctx.err << "vaskctl query: unknown option " << rest.first() << "\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl query: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    const auto cursor = vask::reports::JournalCursor::find(db.adoDB(), *filter);
    bool ok = false;
    if (csv.isEmpty()) {
        // Flushed first so its buffered text comes before what the QFile writes to the same
        // stdout.
        ctx.out.flush();
        QFile out;
        ok = out.open(stdout, QIODevice::WriteOnly) && vask::reports::writeTabs(out, cursor, &error);
    } else {
        vask::OutputFile out(csv);
        // Each step runs only if the one before succeeded; the file is committed last.
        ok = out.open(&error) && vask::reports::writeCsv(out.device(), cursor, &error) && out.commit(&error);
    }
    if (!ok) {
        ctx.err << "vaskctl query: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace vaskctl
