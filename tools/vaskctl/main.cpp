/*
 * Entry point of vaskctl. It finds the data directory, then dispatches the first remaining word to
 * the command of that name in kCommands and turns its result into the exit code. The same table
 * feeds both the usage text on stderr and --help on stdout, so a row added there appears in both.
 * Every command's return value passes through finishOutput, which turns output lost on stdout into
 * a failure.
 */
#include "core/buildinfo.h"
#include "vaskctl.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

using namespace vaskctl;

namespace {

// One row of the command table: the word matched against the command name, the function run with
// the remaining arguments, and the usage text.
struct Command
{
    const char *name;
    CommandFn fn;
    // May span several lines; continuation lines carry their own indent to line up under the
    // description column.
    const char *usage;
};

// The row order is the order of the usage and help listings. main runs the first row whose name
// matches.
const Command kCommands[] = {
    {"settings", cmdSettings, "settings                 apply the start-up steps to System.ini and print them"},
    {"init-db", cmdInitDb, "init-db [--demo]         create the tables (and the demo set) in a new database"},
    {"upgrade-db", cmdUpgradeDb, "upgrade-db               add what an older database lacks, keeping every row"},
    {"monitor", cmdMonitor, "monitor [--seconds N]    poll every rack, journal and print each grid row"},
    {"follow", cmdFollow, "follow [--from-seq N]    print each journal row as it is committed, TransSeq first"},
    {"exchange", cmdExchange,
     "exchange --host H --port P --code CC [--data D] [--attempts N] [--reply-delay MS]\n"
     "                           one frame exchange; prints the reply as hexadecimal bytes"},
    {"racks", cmdRacks, "racks                    list the racks the console serves"},
    {"send", cmdSend,
     "send [--all-racks | --rack NAME] (--entry E [--target ADDRESS[:PORT]] [--caption C])...\n"
     "       [--attempts N] [--reply-delay MS]\n"
     "                           one send run to the racks of TCtrl (link settings from System.ini);\n"
     "                           prints each failure line and exits 1 when there is one. E is a queue\n"
     "                           entry: four hexadecimal digits of the command, then its data.\n"
     "                           --target and --caption belong to the --entry before them. An entry\n"
     "                           goes to the racks at its target's address (and port, when given);\n"
     "                           --all-racks sends every entry to every rack and ignores the targets;\n"
     "                           an entry without a target reaches no rack unless --all-racks is on;\n"
     "                           --rack sends every entry to the rack of that name. While a poller\n"
     "                           holds the armoury (vaskctl monitor, a console), the entries go\n"
     "                           through it and the command waits for their outcome"},
    {"reader", cmdReader,
     "reader (install|delete|bypass|clear) --host H --port P --terminal N [--user CARD]\n"
     "                           one fingerprint reader operation; install sends the card's templates\n"
     "                           from TUser; all but clear need --user"},
    {"download", cmdDownload,
     "download ((--rack NAME)... | --all-racks) (--action slot-config|time-set|time-zone|holiday|\n"
     "       date-time|user)... [(--card CARD)... | --all-cards] [--fingerprint install|bypass|delete|clear]\n"
     "       [--parallel]\n"
     "                           brings the racks up to date with the database, as the download window\n"
     "                           does; prints each failure line and exits 1 when there is one. Do not\n"
     "                           run it against racks a running console is sending to"},
    {"query", cmdQuery,
     "query --from yyyy/MM/dd --to yyyy/MM/dd [--staff FROM TO] [--card FROM TO] [--slot N]\n"
     "       [(--code CODE)...] [--newest] [--csv FILE]\n"
     "                           the query window's rows, tab-separated, or as CSV"},
    {"report", cmdReport,
     "report log FILTERS --pdf FILE | report receipt --rack TEXT --slot N (--taken|--returned) --pdf FILE\n"
     "                           | report daily --date yyyy/MM/dd --pdf FILE\n"
     "                           a report of Rep/RepMgr.rav to a PDF file (FILTERS as for query)"},
    {"backup", cmdBackup, "backup                   a consistent copy in backup/, safe while a console runs"},
    {"out-now", cmdOutNow,
     "out-now [--due]          the weapons out now: rack, slot, staff, name, card, taken at;\n"
     "                           --due adds the due time and OVERDUE for a weapon past it"},
    {"audit", cmdAudit,
     "audit --from yyyy/MM/dd --to yyyy/MM/dd [--user U] [--action A] [--csv FILE]\n"
     "                           the audit trail of those days, oldest first: time, user, host, action,\n"
     "                           object, change, outcome, tab-separated, or as CSV"},
};

// Printed on stderr for misuse (no command, or an unknown one), where the exit code is 2.
void usage(QTextStream &err)
{
    err << "usage: vaskctl [--data-dir DIR] COMMAND [options]\n";
    for (const Command &c : kCommands)
        err << "  " << c.usage << "\n";
}

// --help: the commands and where the data directory is, on stdout.
void help(QTextStream &out)
{
    out << "Usage: vaskctl [--data-dir DIR] COMMAND [options]\n"
           "Command-line tool and headless poller of the VASK armoury console.\n"
           "\nCommands:\n";
    for (const Command &c : kCommands)
        out << "  " << c.usage << "\n";
    out << "\nOptions:\n"
           "  --data-dir DIR           the data directory: System.ini, VASK.mdb, img/, map/, Rep/, backup/\n"
           "  --help                   this text\n"
           "  --version                the version\n"
           "\nThe data directory is DIR of --data-dir, else the folder in VASK_HOME, else\n"
           "$XDG_DATA_HOME/vask (~/.local/share/vask) for an installed program, or the program's\n"
           "own folder when it runs from its build. The poller service uses /var/lib/vask.\n"
           "\nExit codes: 0 done, 1 failed, 2 refused or misused.\n";
}

// Output that did not reach stdout (a full disk, a closed pipe) is a failed command, never
// a success; the stream keeps the first failure, stdio its error flag.
int finishOutput(Context &ctx, const QString &name, int rc)
{
    // QTextStream keeps its own buffer, so it is flushed into stdio first, and stdio is then
    // flushed to the file.
    ctx.out.flush();
    // errno is cleared so that a nonzero value afterwards comes from this fflush and not from an
    // earlier call.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int why = errno;
    // Three checks must all pass: the fflush itself, the stdio error flag left by any earlier
    // write, and the stream's status.
    if (flushed && !std::ferror(stdout) && ctx.out.status() == QTextStream::Ok)
        return rc;
    ctx.err << "vaskctl " << name << ": the output could not be written";
    // The system's reason is added only when fflush itself failed and set errno.
    if (!flushed && why != 0)
        ctx.err << ": " << QString::fromLocal8Bit(std::strerror(why));
    ctx.err << "\n";
    ctx.err.flush();
    // A failed command keeps its own code, so 2 stays 2; only a success becomes 1.
    return rc == 0 ? 1 : rc;
}

} // namespace

int main(int argc, char **argv)
{
    // Reports lay text out, which needs the fonts of a GUI application; nothing is shown.
    // The poller writes the daily report too.
    const auto named = [argc, argv](std::string_view command) {
        // Looks for the word anywhere among the arguments, not only in the command position.
        return std::find(argv + 1, argv + argc, command) != argv + argc;
    };
    const bool gui = argc > 1 && (named("report") || named("monitor"));
    // A platform already chosen in QT_QPA_PLATFORM is left alone.
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Exactly one of the two application types is created, and the unique_ptr deletes it when main
    // returns.
    std::unique_ptr<QCoreApplication> app(gui ? new QGuiApplication(argc, argv) : new QCoreApplication(argc, argv));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app->arguments().mid(1);
    // --data-dir is read from args here, before the first remaining word is checked for --help,
    // --version or a command name.
    const vask::DataDir dir = vask::DataDir::fromArguments(args);
    if (args.isEmpty()) {
        usage(err);
        return 2;
    }
    // --help and --version count only as the first word. After a command word they go to that
    // command's own parser.
    if (args.first() == QLatin1String("--help")) {
        help(out);
        return 0;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "vaskctl " << vask::buildinfo::version() << "\n";
        return 0;
    }
    const QString name = args.takeFirst();
    Context ctx{dir, out, err};
    for (const Command &c : kCommands)
        if (name == QLatin1String(c.name))
            return finishOutput(ctx, name, c.fn(ctx, args));
    err << "vaskctl: unknown command " << name << "\n";
    usage(err);
    return 2;
}
