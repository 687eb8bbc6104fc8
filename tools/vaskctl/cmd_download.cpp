/*
 * Implements the download command, which sends the chosen configuration actions to the chosen
 * racks. parse turns the arguments into Options. cmdDownload checks each named rack and card
 * against the database, then builds a Request in database order for racks and cards and in
 * allActions order for actions. download::build turns that request into a Plan, after which the
 * reader operations run first, followed by one SendRun over every rack target. Failure lines from
 * planning, readers and racks are printed together and recorded in the audit trail, and any such
 * line, or a failed audit write, gives exit code 1.
 */
#include "vaskctl.h"

#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "core/tables.h"
#include "link/download.h"
#include "link/failurelist.h"

#include <QSqlQuery>

namespace vaskctl {

namespace {

using vask::download::Action;
using vask::download::Fingerprint;

// The options as given on the command line. Rack names are kept as typed and are compared later
// against trimmed database names.
struct Options
{
    QStringList racks;
    bool allRacks = false;
    QList<Action> actions;
    QStringList cards;
    bool allCards = false;
    Fingerprint fingerprint = Fingerprint::None;
    bool parallel = false;
};

// Exact, case-sensitive match. An unknown name leaves *out untouched and returns false.
bool actionNamed(const QString &name, Action *out)
{
    static const QList<QPair<QString, Action>> names = {
        {QStringLiteral("slot-config"), Action::SlotConfiguration}, {QStringLiteral("time-set"), Action::TimeSet},
        {QStringLiteral("time-zone"), Action::TimeZone},           {QStringLiteral("holiday"), Action::Holiday},
        {QStringLiteral("date-time"), Action::DateTime},           {QStringLiteral("user"), Action::User}};
    for (const auto &n : names)
        if (n.first == name) {
            *out = n.second;
            return true;
        }
    return false;
}

// Same lookup as actionNamed, for the fingerprint step shown to the reader.
bool fingerprintNamed(const QString &name, Fingerprint *out)
{
    static const QList<QPair<QString, Fingerprint>> names = {{QStringLiteral("install"), Fingerprint::Install},
                                                            {QStringLiteral("bypass"), Fingerprint::Bypass},
                                                            {QStringLiteral("delete"), Fingerprint::Delete},
                                                            {QStringLiteral("clear"), Fingerprint::ClearAll}};
    for (const auto &n : names)
        if (n.first == name) {
            *out = n.second;
            return true;
        }
    return false;
}

bool parse(const QStringList &args, Options *o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // value() consumes the next argument by advancing i, so the loop's own ++i then moves past
        // it. A missing value is reported under the option that needed it.
        const auto value = [&](QString *v) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *v = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--all-racks")) {
            o->allRacks = true;
        } else if (a == QLatin1String("--all-cards")) {
            o->allCards = true;
        } else if (a == QLatin1String("--parallel")) {
            o->parallel = true;
        } else if (a == QLatin1String("--rack")) {
            if (!value(&v))
                return false;
            o->racks << v;
        } else if (a == QLatin1String("--card")) {
            if (!value(&v))
                return false;
            o->cards << v;
        } else if (a == QLatin1String("--action")) {
            Action act;
            if (!value(&v))
                return false;
            if (!actionNamed(v, &act)) {
                *error = QStringLiteral("unknown action \"%1\"").arg(v);
                return false;
            }
            // A repeated --action is kept once.
            if (!o->actions.contains(act))
                o->actions << act;
        } else if (a == QLatin1String("--fingerprint")) {
            if (!value(&v))
                return false;
            // A later --fingerprint overwrites an earlier one.
            if (!fingerprintNamed(v, &o->fingerprint)) {
                *error = QStringLiteral("unknown fingerprint step \"%1\"").arg(v);
                return false;
            }
        } else {
            *error = QStringLiteral("unknown option \"%1\"").arg(a);
            return false;
        }
    }
    // Exactly one of --all-racks and --rack must be given: giving both, or neither, makes the two
    // sides equal and fails.
    if (o->allRacks == !o->racks.isEmpty()) {
        *error = QStringLiteral("name the racks with --rack, or give --all-racks");
        return false;
    }
    // Giving neither --card nor --all-cards is allowed and leaves the card list empty.
    if (o->allCards && !o->cards.isEmpty()) {
        *error = QStringLiteral("--card and --all-cards exclude each other");
        return false;
    }
    if (o->actions.isEmpty()) {
        *error = QStringLiteral("give at least one --action");
        return false;
    }
    return true;
}

} // namespace

int cmdDownload(Context &ctx, const QStringList &args)
{
    Options o;
    QString error;
    if (!parse(args, &o, &error)) {
        ctx.err << "vaskctl download: " << error << " (see vaskctl --help)\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl download: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    QList<vask::RackRow> all;
    if (!vask::standing::loadAllRacks(db.adoDB(), &all, &error)) {
        ctx.err << "vaskctl download: cannot read the racks: " << error << "\n";
        return 1;
    }
    QStringList allCards;
    QSqlQuery q(db.adoDB());
    // The CardId ordering here sets the order of cards in the request.
    if (!q.exec(QStringLiteral("SELECT CardId FROM TUser ORDER BY CardId"))) {
        ctx.err << "vaskctl download: cannot read the staff\n";
        return 1;
    }
    while (q.next())
        allCards << q.value(0).toString();
    q.finish();

    // The window's list orders, whatever the order of the options.
    vask::download::Request req;
    // Every named rack is checked before anything is built, and an unknown one exits with 2, the
    // same code as a bad option.
    for (const QString &name : std::as_const(o.racks))
        if (std::none_of(all.cbegin(), all.cend(), [&](const vask::RackRow &r) { return r.name.trimmed() == name; })) {
            ctx.err << "vaskctl download: unknown rack \"" << name << "\"\n";
            return 2;
        }
    // Walking the database list rather than the options keeps the database order and sends a rack
    // named twice only once.
    for (const vask::RackRow &r : std::as_const(all))
        if (o.allRacks || o.racks.contains(r.name.trimmed()))
            req.racks << r;
    for (const QString &card : std::as_const(o.cards))
        if (!allCards.contains(card)) {
            ctx.err << "vaskctl download: unknown card \"" << card << "\"\n";
            return 2;
        }
    // As with the racks, the database's CardId order wins over the order of the --card options.
    for (const QString &card : std::as_const(allCards))
        if (o.allCards || o.cards.contains(card))
            req.cards << card;
    for (const Action a : vask::download::allActions())
        if (o.actions.contains(a))
            req.actions << a;
    // The fingerprint step only takes effect when the User action is chosen, and is otherwise
    // ignored.
    if (req.actions.contains(Action::User))
        req.fingerprint = o.fingerprint;
    const vask::SystemSettings ini(ctx.dataDir.iniPath());
    req.pin = ini.defaultCardPin();

    vask::download::Plan plan;
    if (!vask::download::build(db.adoDB(), req, &plan, &error)) {
        ctx.err << "vaskctl download: " << error << "\n";
        return 1;
    }
    const vask::LinkSettings link = ini.readLinkSettings();
    const vask::ExchangeTiming timing{link.replyDelayMs, link.attempts};
    const QList<vask::RackTarget> targets = vask::unsharedTargets(req.racks);

    // The readers first, as the window does, then the racks: one after the other, or each in
    // a worker of its own.
    QStringList lines = plan.failures;
    // Reader operations finish before any rack command is sent.
    lines << vask::download::run(plan.readerOps, o.parallel);
    // One run over every rack, so each entry reaches its own rack whichever serves it;
    // --parallel serves the racks at once.
    vask::FailureList failures;
    vask::SendRun run(failures, vask::download::withFreshClock(vask::frameExchanger(timing)));
    for (const vask::download::Command &c : std::as_const(plan.commands))
        run.addEntry(c.entry, c.caption, c.target);
    run.setSelfFinish(false);
    run.setParallel(o.parallel);
    run.run(targets);
    // Rack failures come after the planning and reader lines.
    lines << failures.lines();
    for (const QString &line : std::as_const(lines))
        ctx.out << line << "\n";
    const bool audited =
        recordAudit(ctx, QStringLiteral("download"), vask::download::auditEntry(req, lines), db.adoDB());
    // Any failure line fails the run, even when the other entries went out.
    return lines.isEmpty() && audited ? 0 : 1;
}

} // namespace vaskctl
