/*
 * Runs one send run of queue entries to the racks registered in the database and prints its
 * failure lines. parse checks the words into Options, and readTiming lays any --attempts and
 * --reply-delay over the link settings read from System.ini. cmdSend then loads the rack register,
 * narrows it to the named rack when --rack is given, and warns about entries that can reach no
 * rack. The run goes to the racks directly with that timing, or through a relay when a live poller
 * holds the armoury. The exit code is 0 with no failure line, 1 with one, and 2 for misuse.
 */
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "core/tables.h"
#include "link/armoury.h"
#include "link/commandqueue.h"
#include "link/commands.h"
#include "link/failurelist.h"
#include "link/sendrun.h"
#include "vaskctl.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace vaskctl {

namespace {

// The parsed words of one send command. entries, targetTexts and parse's hasCaption grow together,
// one element per --entry, so index n of each belongs to entry n+1.
struct Options
{
    // Stays null until --rack is seen, which is how parse spots a second --rack and how cmdSend
    // tells whether one was given.
    QString rack; // --rack: every entry to this rack of TCtrl
    QList<vask::SendEntry> entries;
    // A null string marks an entry with no --target. parse uses this to refuse a second target and
    // to keep --rack apart from targets.
    QStringList targetTexts; // as typed, per entry; empty when none was given
    bool allRacks = false;
    // Kept as typed; readTiming checks and converts them, and an empty string keeps the System.ini
    // value.
    QString attempts;
    QString replyDelay;
};

// Every --target and --caption belongs to the --entry before it.
bool parse(const QStringList &args, Options *o, QString *error)
{
    // Parallel to o->entries, and records whether that entry already has a caption. A given
    // caption cannot be told apart from the default one by its text.
    QList<bool> hasCaption;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--all-racks")) {
            o->allRacks = true;
            continue;
        }
        // Every known option except --all-racks takes a value, so the check for a following word
        // is shared.
        const bool known = a == QLatin1String("--rack") || a == QLatin1String("--entry") || a == QLatin1String("--target") ||
                           a == QLatin1String("--caption") || a == QLatin1String("--attempts") ||
                           a == QLatin1String("--reply-delay");
        if (!known) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("missing value for %1").arg(a);
            return false;
        }
        const QString value = args.at(++i);
        if (a == QLatin1String("--rack")) {
            if (!o->rack.isNull()) {
                *error = QStringLiteral("--rack is given twice");
                return false;
            }
            o->rack = value.trimmed();
            if (o->rack.isEmpty()) {
                *error = QStringLiteral("--rack takes a rack name");
                return false;
            }
        } else if (a == QLatin1String("--attempts")) {
            o->attempts = value;
        } else if (a == QLatin1String("--reply-delay")) {
            o->replyDelay = value;
        } else if (a == QLatin1String("--entry")) {
            const int n = int(o->entries.size()) + 1;
            // The entry is decoded only to check it and to name it. The default caption is "Entry
            // N (code)" with its 1-based position, while the entry text itself is stored as typed.
            const vask::queue::DecodedEntry d = vask::queue::decode(value);
            if (!d.ok) {
                *error = QStringLiteral("entry %1: %2").arg(n).arg(d.error);
                return false;
            }
            o->entries.append(vask::SendEntry{
                value, QStringLiteral("Entry %1 (%2)").arg(n).arg(QLatin1String(d.code)), {}});
            o->targetTexts.append(QString());
            hasCaption.append(false);
        } else if (o->entries.isEmpty()) {
            *error = QStringLiteral("%1 comes before any --entry").arg(a);
            return false;
        } else if (a == QLatin1String("--target")) {
            const qsizetype n = o->entries.size();
            if (!o->targetTexts.last().isNull()) {
                *error = QStringLiteral("entry %1 has two targets").arg(n);
                return false;
            }
            if (!vask::SendTarget::parse(value, &o->entries.last().target)) {
                *error =
                    QStringLiteral("entry %1: bad target %2 (ADDRESS or ADDRESS:PORT)").arg(n).arg(value);
                return false;
            }
            o->targetTexts.last() = value;
        } else {
            const qsizetype n = o->entries.size();
            if (hasCaption.last()) {
                *error = QStringLiteral("entry %1 has two captions").arg(n);
                return false;
            }
            o->entries.last().caption = value;
            hasCaption.last() = true;
        }
    }
    if (o->entries.isEmpty()) {
        *error = QStringLiteral("give at least one --entry");
        return false;
    }
    if (!o->rack.isNull() && (o->allRacks || std::any_of(o->targetTexts.cbegin(), o->targetTexts.cend(),
                                                          [](const QString &t) { return !t.isNull(); }))) {
        *error = QStringLiteral("--rack goes with neither --target nor --all-racks");
        return false;
    }
    return true;
}

// A poller that beat within the last ten seconds holds the armoury: its name, else empty.
QString livePoller(QSqlDatabase db)
{
    std::optional<vask::armoury::PollerBeat> beat;
    QString error;
    // A failed read counts as no poller, so the command then sends by itself.
    if (!vask::armoury::lastBeat(db, &beat, &error) || !vask::armoury::isWatched(beat))
        return {};
    return beat->who.text();
}

bool readTiming(const Options &o, vask::ExchangeTiming *timing, QString *error)
{
    // An option left empty keeps the value the caller put in timing, which is the System.ini link
    // setting.
    bool ok = false;
    if (!o.attempts.isEmpty()) {
        const int n = o.attempts.toInt(&ok);
        // 0x7FFF is 32767, the upper bound named in the message.
        if (!ok || n < 1 || n > 0x7FFF) {
            *error = QStringLiteral("--attempts takes a count from 1 to 32767");
            return false;
        }
        timing->attempts = vask::SystemSettings::attemptsFrom(n);
    }
    if (!o.replyDelay.isEmpty()) {
        const int ms = o.replyDelay.toInt(&ok);
        if (!ok || ms < 0) {
            *error = QStringLiteral("--reply-delay takes milliseconds, 0 or more");
            return false;
        }
        timing->replyDelayMs = ms;
    }
    return true;
}

} // namespace

int cmdSend(Context &ctx, const QStringList &args)
{
    Options o;
    QString error;
    // The timing starts from System.ini; readTiming then overrides it option by option.
    const vask::LinkSettings link = vask::SystemSettings(ctx.dataDir.iniPath()).readLinkSettings();
    vask::ExchangeTiming timing{link.replyDelayMs, link.attempts};
    if (!parse(args, &o, &error) || !readTiming(o, &timing, &error)) {
        ctx.err << "vaskctl send: " << error << " (see vaskctl --help)\n";
        return 2;
    }

    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl send: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    vask::RackRegister reg;
    // leftOut names the racks beyond the vask::kMaxRacks a send run serves. They get a warning,
    // not a failure.
    if (!vask::standing::loadRackRegister(db.adoDB(), &reg, &error)) {
        ctx.err << "vaskctl send: cannot read the racks: " << error << "\n";
        return 1;
    }
    for (const QString &name : reg.leftOut)
        ctx.err << "vaskctl send: " << name << " is left out: a send run serves " << vask::kMaxRacks
                << " racks\n";

    QList<vask::RackTarget> racks = vask::unsharedTargets(reg.racks);
    if (!o.rack.isNull()) {
        // The named rack only, and every entry to it.
        racks.removeIf([&](const vask::RackTarget &t) { return reg.racks.at(t.rackIndex).name.trimmed() != o.rack; });
        // An unknown rack only gets a warning. The run still goes ahead, and its entries then fail
        // as not served.
        if (racks.isEmpty())
            ctx.err << "vaskctl send: unknown rack \"" << o.rack << "\": its entries reach no rack\n";
    }

    // An entry that reaches no rack fails the run ("rack not served"); here the user hears why.
    if (!o.allRacks && o.rack.isNull()) {
        for (qsizetype n = 0; n < o.entries.size(); ++n) {
            const vask::SendTarget &t = o.entries.at(n).target;
            // An empty host means the entry had no --target.
            if (t.host.isEmpty()) {
                ctx.err << "vaskctl send: entry " << n + 1
                        << " has no --target and --all-racks is off: it reaches no rack\n";
            } else if (std::none_of(racks.cbegin(), racks.cend(),
                                    [&t](const vask::RackTarget &r) { return t.matches(r); })) {
                ctx.err << "vaskctl send: target " << o.targetTexts.at(n) << " of entry " << n + 1
                        << " matches no rack in TCtrl\n";
            }
        }
    }
    // Flushing stderr here makes the warnings appear before anything the run itself reports.
    ctx.err.flush();

    vask::FailureList failures;
    vask::SendRun run(failures, vask::frameExchanger(timing));
    for (const vask::SendEntry &e : std::as_const(o.entries))
        run.addEntry(e.entry, e.caption, e.target);
    // With --rack, racks holds only that rack's targets, so sending each entry to all racks in the
    // list sends it to that rack alone.
    run.setAllRacks(o.allRacks || !o.rack.isNull());
    // While a poller holds the armoury, the racks are its own: the entries go through it.
    if (const QString poller = livePoller(db.adoDB()); !poller.isEmpty()) {
        ctx.err << "vaskctl send: the poller " << poller << " sends the entries\n";
        if (!o.attempts.isEmpty() || !o.replyDelay.isEmpty())
            ctx.err << "vaskctl send: --attempts and --reply-delay do not apply: the poller sends with its own link settings\n";
        ctx.err.flush();
        run.setRelay(std::make_shared<vask::PollerRelay>(db.config(), QStringLiteral("vaskctl"),
                                                         vask::armoury::ProgramId::self().text()));
    }
    run.setSelfFinish(false);
    run.run(racks);

    // Each failure is one line on stdout, and any line makes the exit code 1.
    const QStringList lines = failures.lines();
    for (const QString &line : lines)
        ctx.out << line << "\n";
    return lines.isEmpty() ? 0 : 1;
}

} // namespace vaskctl
