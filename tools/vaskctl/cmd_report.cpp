/*
 * Turns "vaskctl report" arguments into one PDF file of one of three kinds: a journal log, a
 * single receipt or a daily report. cmdReport takes the kind word and the --pdf pair off the
 * arguments, then hands the rest to the parser for that kind. Log and receipt share one TdmReport
 * built for the data directory, while daily writes through its own function. Each path opens the
 * database only after its options are accepted, so misuse returns 2 before anything is read, and a
 * failure to open or render returns 1.
 */
#include "core/dmdb.h"
#include "reporting/dailyreport.h"
#include "reporting/dmreport.h"
#include "vaskctl.h"

#include <QDateTime>

namespace vaskctl {

namespace {

// Removes "--pdf" and its value from args wherever they stand and returns the value. When "--pdf"
// is missing or is the last word, args stay as they were, and the empty result makes cmdReport
// print its usage.
QString takePdf(QStringList &args)
{
    const int i = static_cast<int>(args.indexOf(QStringLiteral("--pdf")));
    if (i < 0 || i + 1 >= args.size())
        return {};
    const QString path = args.at(i + 1);
    args.remove(i, 2);
    return path;
}

int reportLog(Context &ctx, QStringList args, const QString &pdf, vask::reports::TdmReport &report)
{
    QString error;
    // The filter reads its options out of args. Anything still left after it is refused below as
    // an unknown option, so a misspelt filter option is reported rather than ignored.
    const auto filter = vask::reports::filterFromArguments(args, &error);
    if (!filter) {
        ctx.err << "vaskctl report log: " << error << "\n";
        return 2;
    }
    if (!args.isEmpty()) {
        ctx.err << "vaskctl report log: unknown option " << args.first() << "\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl report log: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    if (!report.logToPdf(pdf, vask::reports::JournalCursor::find(db.adoDB(), *filter), &error)) {
        ctx.err << "vaskctl report log: " << error << "\n";
        return 1;
    }
    ctx.out << "wrote " << pdf << "\n";
    return 0;
}

int reportReceipt(Context &ctx, const QStringList &args, const QString &pdf, vask::reports::TdmReport &report)
{
    QString rack;
    int slot = 0;
    // Each of --taken and --returned is accepted only while action is still 0, so giving both, or
    // one twice, reaches the "unexpected" branch.
    int action = 0; // 1 taken, 2 returned
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // An option given as the last word has no value and falls through to the "unexpected"
        // error.
        if (a == QLatin1String("--rack") && i + 1 < args.size()) {
            rack = args.at(++i);
        } else if (a == QLatin1String("--slot") && i + 1 < args.size()) {
            bool ok = false;
            slot = args.at(++i).toInt(&ok);
            if (!ok || slot < 1 || slot > 99) {
                ctx.err << "vaskctl report receipt: --slot needs a number from 1 to 99\n";
                return 2;
            }
        } else if ((a == QLatin1String("--taken") || a == QLatin1String("--returned")) && action == 0) {
            action = a == QLatin1String("--taken") ? 1 : 2;
        } else {
            ctx.err << "vaskctl report receipt: unexpected " << a << "\n";
            return 2;
        }
    }
    // slot stays 0 unless a valid --slot was seen, since 0 lies outside the accepted range of 1 to
    // 99.
    if (rack.isEmpty() || slot == 0 || action == 0) {
        ctx.err << "vaskctl report receipt: needs --rack, --slot and --taken or --returned\n";
        return 2;
    }
    QString error;
    if (!report.receiptToPdf(pdf, vask::reports::receiptParams(QDateTime::currentDateTime(), rack, slot, action == 1),
                             &error)) {
        ctx.err << "vaskctl report receipt: " << error << "\n";
        return 1;
    }
    ctx.out << "wrote " << pdf << "\n";
    return 0;
}

int reportDaily(Context &ctx, const QStringList &args, const QString &pdf)
{
    QDate day;
    for (int i = 0; i < args.size(); ++i) {
        // The !day.isValid() test lets --date be given only once; a second one is reported as
        // unexpected.
        if (args.at(i) == QLatin1String("--date") && i + 1 < args.size() && !day.isValid()) {
            day = vask::reports::daily::parseDay(args.at(++i));
            if (!day.isValid()) {
                ctx.err << "vaskctl report daily: --date needs a day as yyyy/MM/dd, not \"" << args.at(i) << "\"\n";
                return 2;
            }
        } else {
            ctx.err << "vaskctl report daily: unexpected " << args.at(i) << "\n";
            return 2;
        }
    }
    if (!day.isValid()) {
        ctx.err << "vaskctl report daily: needs --date yyyy/MM/dd\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl report daily: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    QString error;
    if (!vask::reports::daily::writePdf(ctx.dataDir, db.adoDB(), day, pdf, &error)) {
        ctx.err << "vaskctl report daily: " << error << "\n";
        return 1;
    }
    ctx.out << "wrote " << pdf << "\n";
    return 0;
}

} // namespace

// Reports of the report project, rendered to a PDF file.
int cmdReport(Context &ctx, const QStringList &args)
{
    QStringList rest = args;
    const QString kind = rest.isEmpty() ? QString() : rest.takeFirst();
    const QString pdf = takePdf(rest);
    if ((kind != QLatin1String("log") && kind != QLatin1String("receipt") && kind != QLatin1String("daily")) ||
        pdf.isEmpty()) {
        ctx.err << "vaskctl report: use report log FILTERS --pdf FILE, report receipt --rack TEXT --slot N "
                   "(--taken|--returned) --pdf FILE, or report daily --date yyyy/MM/dd --pdf FILE\n";
        return 2;
    }
    // The daily report needs no TdmReport, so it returns before one is built.
    if (kind == QLatin1String("daily"))
        return reportDaily(ctx, rest, pdf);
    vask::reports::TdmReport report = vask::reports::TdmReport::forDataDir(ctx.dataDir);
    return kind == QLatin1String("log") ? reportLog(ctx, rest, pdf, report) : reportReceipt(ctx, rest, pdf, report);
}

} // namespace vaskctl
