/*
 * Turns a download request into a plan of rack commands, fingerprint reader operations and failure
 * lines, then runs the reader operations and builds the audit entry. build first reads the time
 * sets, time zones, holidays and each requested card's staff row. It then walks the actions in
 * allActions order and, within each action, the requested racks, queuing one captioned Command per
 * entry. Anything that cannot be sent, such as an invalid endpoint, an unfit slot value or a
 * missing card, becomes a failure line instead of a command. withFreshClock stamps clock entries
 * with the time at sending, and run executes reader operations either one after another or on one
 * thread per reader.
 */
#include "link/download.h"

#include "core/clock.h"
#include "core/qualification.h"
#include "link/commands.h"
#include "link/lookups.h"

#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <thread>
#include <vector>

namespace vask::download {

namespace {

// One TUser row as build needs it. When found is false no row held the card, and the other fields
// stay empty.
struct Staff
{
    bool found = false;
    lookups::StaffValues values;
    QString template1;
    QString template2;
    QString staffId;
    QString readerClash; // why the readers must not take this card's fingerprints
};

// Returns false only when the query fails. A card with no row returns true with out reset, so the
// caller must check found. The active flag comes from qualification::cardActive, given Enabled
// being 1, QualExpiry and today's date by clock::now().
bool readStaff(const QSqlDatabase &db, const QString &card, Staff *out, QString *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT * FROM TUser WHERE CardId = ?"));
    q.addBindValue(card);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    *out = Staff{};
    if (!q.next())
        return true;
    const QSqlRecord r = q.record();
    out->found = true;
    out->values = {card, r.value(QStringLiteral("AccLvl")).toString(), r.value(QStringLiteral("SlotBin")).toString(),
                   qualification::cardActive(r.value(QStringLiteral("Enabled")).toInt() == 1,
                                             r.value(QStringLiteral("QualExpiry")).toString(), clock::now().date())};
    // Trimmed, so a template of only spaces counts as empty when build decides whether anything is
    // to be installed.
    out->template1 = r.value(QStringLiteral("Template1")).toString().trimmed();
    out->template2 = r.value(QStringLiteral("Template2")).toString().trimmed();
    out->staffId = r.value(QStringLiteral("StaffId")).toString();
    return true;
}

// Binds values by position in list order and appends every row without clearing rows first. On
// failure it returns false and gives the driver's error text.
bool select(const QSqlDatabase &db, const QString &sql, const QVariantList &values, QList<QSqlRecord> *rows,
            QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next())
        rows->append(q.record());
    return true;
}

// A field the row lacks gives an empty text or 0.
QString text(const QSqlRecord &r, const char *field) { return r.value(QLatin1String(field)).toString(); }
int number(const QSqlRecord &r, const char *field) { return r.value(QLatin1String(field)).toInt(); }

} // namespace

// This order, not the request's order, is the order in which build plans the actions.
QList<Action> allActions()
{
    return {Action::SlotConfiguration, Action::TimeSet, Action::TimeZone, Action::Holiday, Action::DateTime, Action::User};
}

QString actionCaption(Action a)
{
    switch (a) {
    case Action::SlotConfiguration:
        return QStringLiteral("Slot Configuration");
    case Action::TimeSet:
        return QStringLiteral("Time Set");
    case Action::TimeZone:
        return QStringLiteral("Time Zone");
    case Action::Holiday:
        return QStringLiteral("Holiday");
    case Action::DateTime:
        return QStringLiteral("Date/ Time");
    case Action::User:
        return QStringLiteral("User");
    }
    return {};
}

// An empty result means the slot can be sent; otherwise the text ends the slot's failure line. For
// example, release time 120 gives "release time 120 is not 0 to 99".
QString slotConfigurationProblem(const QString &tag, int releaseTime)
{
    // The rack reads two digits of release time; a longer tag would push them past the entry's end.
    if (releaseTime < 0 || releaseTime > 99)
        return QStringLiteral("release time %1 is not 0 to 99").arg(releaseTime);
    if (tag.trimmed().size() > kMaxSlotTag)
        return QStringLiteral("tag longer than %1 characters").arg(kMaxSlotTag);
    return {};
}

// Reads the rack's TSlot rows in SlotNo order and sorts each tagged slot into a command or a
// failure line in out. A non-empty unreachable is the endpoint's problem text and turns every such
// slot into a failure. Returns false only when the query fails.
bool planSlotConfiguration(const QSqlDatabase &db, const QString &rackName, bool longGun, const Endpoint &ctrl,
                           const QString &unreachable, SlotSend *out, QString *error)
{
    QList<QSqlRecord> rows;
    if (!select(db, QStringLiteral("SELECT * FROM TSlot WHERE SlotCtrl = ? ORDER BY SlotNo"), {rackName}, &rows, error))
        return false;
    for (const QSqlRecord &s : std::as_const(rows)) {
        const int slotNo = number(s, "SlotNo");
        const QString tag = text(s, "SlotTag");
        // A long-gun rack has ten slots, whatever rows it holds; a slot without a tag sends nothing.
        if (tag.trimmed().isEmpty() || (longGun && slotNo > 9))
            continue;
        // The caption uses the row's SlotCtrl, for example "Sending R1 - Slot.No 3".
        const QString caption = QStringLiteral("Sending %1 - Slot.No %2").arg(text(s, "SlotCtrl")).arg(slotNo);
        // A rack that cannot be reached gets a line per slot, never a silent success.
        if (!unreachable.isEmpty()) {
            out->failures << caption + QStringLiteral(" - ") + unreachable;
            continue;
        }
        const int release = number(s, "SlotRelTime");
        // A stored value that does not fit the command is said, never sent malformed.
        if (const QString unfit = slotConfigurationProblem(tag, release); !unfit.isEmpty()) {
            out->failures << caption + QStringLiteral(" - ") + unfit;
            continue;
        }
        out->commands << Command{commands::slotConfiguration(slotNo, tag, release), caption, SendTarget::of(ctrl)};
    }
    return true;
}

// Resets plan and returns false at the first failed query, leaving whatever the plan had gathered
// by then. A table is read only when its action was requested.
bool build(const QSqlDatabase &db, const Request &req, Plan *plan, QString *error)
{
    *plan = Plan{};
    QList<QSqlRecord> timeSets, timeZones, holidays;
    QStringList holidayDates;
    if (req.actions.contains(Action::TimeSet) &&
        !select(db, QStringLiteral("SELECT * FROM TTimeSet ORDER BY TsId"), {}, &timeSets, error))
        return false;
    if (req.actions.contains(Action::TimeZone) &&
        !select(db, QStringLiteral("SELECT * FROM TTimeZone ORDER BY TzId"), {}, &timeZones, error))
        return false;
    if (req.actions.contains(Action::Holiday)) {
        if (!select(db, QStringLiteral("SELECT * FROM THoliday ORDER BY Hol1"), {}, &holidays, error))
            return false;
        // Holiday dates are collected in Hol1 order and sent as one list to each rack.
        for (const QSqlRecord &h : std::as_const(holidays))
            holidayDates << text(h, "Hol1");
    }
    QList<Staff> staff;
    for (const QString &card : req.cards) {
        Staff s;
        if (!readStaff(db, card, &s, error))
            return false;
        // Reader-number clashes are checked only for found cards under a per-card fingerprint
        // operation; ClearAll acts on the whole reader, and None sends nothing to it.
        const bool perCard = req.fingerprint != Fingerprint::None && req.fingerprint != Fingerprint::ClearAll;
        if (s.found && perCard && !reader::readerNumberClash(db, card, s.staffId, &s.readerClash, error))
            return false;
        staff << s;
    }

    // A rack without an address or with an invalid port gets a line for every entry it misses.
    const auto queue = [plan](const QString &entry, const QString &caption, const RackRow &rack) {
        // An empty entry queues nothing and adds no line of its own; the holiday case writes its
        // failure line before it calls this.
        if (entry.isEmpty())
            return;
        const Endpoint ctrl = rack.controller();
        if (!ctrl.valid()) {
            plan->failures << caption + QStringLiteral(" - ") + ctrl.problemText();
            return;
        }
        plan->commands << Command{entry, caption, SendTarget::of(ctrl)};
    };
    // Actions form the outer loop and racks the inner one. For example, two racks A and B with
    // TimeSet and DateTime give A's time sets, B's time sets, then A's date/time and B's
    // date/time.
    for (const Action action : allActions()) {
        if (!req.actions.contains(action))
            continue;
        for (const RackRow &rack : req.racks) {
            const QString name = rack.name.trimmed();
            switch (action) {
            case Action::SlotConfiguration: {
                const Endpoint ctrl = rack.controller();
                SlotSend slotSend;
                // Rack type 0 is passed on as a long-gun rack.
                if (!planSlotConfiguration(db, name, rack.type == 0, ctrl, ctrl.valid() ? QString() : ctrl.problemText(),
                                           &slotSend, error))
                    return false;
                plan->commands << slotSend.commands;
                plan->failures << slotSend.failures;
                break;
            }
            case Action::TimeSet:
                for (const QSqlRecord &t : std::as_const(timeSets))
                    queue(commands::timeSet({number(t, "TsId"), text(t, "I1From"), text(t, "I1To"), text(t, "I2From"),
                                             text(t, "I2To"), text(t, "I3From"), text(t, "I3To")}),
                          QStringLiteral("Sending %1 - Time Set %2").arg(name).arg(number(t, "TsId")), rack);
                break;
            case Action::TimeZone:
                for (const QSqlRecord &z : std::as_const(timeZones)) {
                    const int tz = number(z, "TzId");
                    queue(commands::timeZone({tz, number(z, "Mon"), number(z, "Tue"), number(z, "Wed"), number(z, "Thu"),
                                              number(z, "Fri"), number(z, "Sat"), number(z, "Sun"), number(z, "Hol1")}),
                          QStringLiteral("Sending %1 - Time Zone %2").arg(name).arg(tz), rack);
                    // Each time zone is followed at once by its access level on the same rack.
                    queue(commands::accessLevel(tz), QStringLiteral("Sending Access Level %1").arg(tz), rack);
                }
                break;
            case Action::Holiday: {
                QString holidayError;
                // When holidayList returns empty, holidayError holds the reason; the line written
                // below names the rack, and queue then drops the empty entry.
                const QString entry = commands::holidayList(holidayDates, &holidayError);
                if (entry.isEmpty())
                    plan->failures << QStringLiteral("Updating Holiday - %1 - %2").arg(name, holidayError);
                queue(entry, QStringLiteral("Updating Holiday - %1").arg(name), rack);
                break;
            }
            case Action::DateTime:
                // The clock's data is taken again just before it is sent.
                queue(commands::dateTime(), QStringLiteral("Updating Date/Time - %1").arg(name), rack);
                break;
            case Action::User: {
                // Declared inside the rack loop, so ClearAll is planned once per rack, at the
                // first card that was found and has a card record.
                bool cleared = false;
                for (int c = 0; c < req.cards.size(); ++c) {
                    const QString card = req.cards.at(c);
                    const Staff &s = staff.at(c);
                    // A card that is not found, or has no card record, gives a failure line for
                    // this rack and no reader operation.
                    if (!s.found) {
                        plan->failures << QStringLiteral("Sending %1 - Card.No %2 not found").arg(name, card);
                        continue;
                    }
                    const auto entry = lookups::cardRecordEntry(db, s.values, name, req.pin);
                    // A lookup that succeeds with an empty entry still counts as a failure.
                    if (!entry.ok() || entry.value.isEmpty()) {
                        plan->failures << QStringLiteral("Sending %1 - Card.No %2 - %3").arg(name, card, entry.error);
                        continue;
                    }
                    queue(entry.value, QStringLiteral("Sending %1 - Card.No %2").arg(name, card), rack);
                    // The card record is queued before any reader operation; with None only the
                    // card record goes.
                    if (req.fingerprint == Fingerprint::None)
                        continue;
                    ReaderOp op;
                    const Endpoint rdr = rack.reader();
                    op.reader = ReaderEndpoint{rdr.host, rdr.port, rack.rdrAddr};
                    op.op = req.fingerprint;
                    reader::userIdFromCard(card, &op.userId);
                    switch (req.fingerprint) {
                    case Fingerprint::Install:
                        // Install is skipped only when both templates are empty; one template is
                        // enough.
                        if (s.template1.isEmpty() && s.template2.isEmpty())
                            continue; // nothing to install
                        op.template1 = s.template1;
                        op.template2 = s.template2;
                        op.caption = QStringLiteral("Sending %1 - FP %2").arg(name, card);
                        op.failureLine = QStringLiteral("Sending %1 - FP %2 failed").arg(name, card);
                        break;
                    case Fingerprint::Bypass:
                        op.caption = QStringLiteral("Sending %1 - Bypass FP %2").arg(name, card);
                        op.failureLine = QStringLiteral("Sending %1 - Bypass FP %2 failed").arg(name, card);
                        break;
                    case Fingerprint::Delete:
                        op.caption = QStringLiteral("Sending %1 - Delete FP %2").arg(name, card);
                        op.failureLine = QStringLiteral("Sending %1 - Delete FP %2 failed").arg(name, card);
                        break;
                    case Fingerprint::ClearAll:
                        if (cleared)
                            continue;
                        cleared = true;
                        op.caption = QStringLiteral("Sending %1 - Clear FP").arg(name);
                        op.failureLine = QStringLiteral("Sending %1 - Clear FP failed").arg(name);
                        break;
                    case Fingerprint::None:
                        break;
                    }
                    // The clash is checked before the reader endpoint, so a clashing card gets the
                    // clash line even when the reader is invalid as well.
                    if (req.fingerprint != Fingerprint::ClearAll && !s.readerClash.isEmpty()) {
                        plan->failures << op.caption + QStringLiteral(" - ") + s.readerClash;
                        continue;
                    }
                    if (!rdr.valid()) {
                        plan->failures << op.caption + QStringLiteral(" - ") + rdr.problemText();
                        continue;
                    }
                    plan->readerOps << op;
                }
                break;
            }
            }
        }
    }
    return true;
}

// Only code "00" is rewritten. Its data becomes the date/time entry made at the moment of sending,
// with its first four characters cut off. Every other code passes through with its own data.
Exchanger withFreshClock(Exchanger inner)
{
    return [inner = std::move(inner)](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                                      std::stop_token stop) {
        if (code == "00") {
            const QString now = commands::dateTime(clock::now());
            return inner(rack, code, now.mid(4).toLatin1(), std::move(stop));
        }
        return inner(rack, code, data, std::move(stop));
    };
}

// Install deletes the user first and returns only the install result. None returns a failed result
// with the text "no reader operation".
ReaderResult run(const ReaderOp &op, const ReaderTiming &timing)
{
    const ReaderClient client(timing);
    switch (op.op) {
    case Fingerprint::Install:
        client.deleteUser(op.reader, op.userId); // the result does not count
        return client.installTemplates(op.reader, op.userId, op.template1, op.template2);
    case Fingerprint::Bypass:
        return client.bypass(op.reader, op.userId);
    case Fingerprint::Delete:
        return client.deleteUser(op.reader, op.userId);
    case Fingerprint::ClearAll:
        return client.clearAll(op.reader);
    case Fingerprint::None:
        break;
    }
    return ReaderResult{false, 0, QStringLiteral("no reader operation")};
}

// The failed array holds one char per operation, each written only at its own index, so worker
// threads never share an element; char is used because a vector of bool packs its elements into
// shared bits. The lines come back in operation order. In parallel mode operations on readers A,
// B, A run as A's two in sequence alongside B's one.
QStringList run(const QList<ReaderOp> &ops, bool parallel, const ReaderTiming &timing)
{
    std::vector<char> failed(static_cast<size_t>(ops.size()), 0);
    const auto serve = [&](const QList<int> &indexes) {
        for (const int i : indexes)
            failed[static_cast<size_t>(i)] = run(ops.at(i), timing).ok ? 0 : 1;
    };
    if (!parallel) {
        QList<int> all;
        for (int i = 0; i < ops.size(); ++i)
            all << i;
        serve(all);
    } else {
        QMap<QString, QList<int>> byReader;
        for (int i = 0; i < ops.size(); ++i) {
            const ReaderEndpoint &r = ops.at(i).reader;
            // Operations are grouped by host, port and terminal, so within this call a reader is
            // served by one thread only.
            byReader[QStringLiteral("%1:%2:%3").arg(r.host).arg(r.port).arg(r.terminal)] << i;
        }
        std::vector<std::thread> workers;
        for (const QList<int> &indexes : std::as_const(byReader))
            workers.emplace_back(serve, indexes);
        // All workers are joined before the flags are read.
        for (std::thread &w : workers)
            w.join();
    }
    QStringList lines;
    for (int i = 0; i < ops.size(); ++i)
        if (failed[static_cast<size_t>(i)])
            lines << ops.at(i).failureLine;
    return lines;
}

// Racks are listed by trimmed name, and actions by caption in request order. Cards and the
// fingerprint mode are added only when User is requested. For example, 25 cards give "cards: 25",
// while an empty list gives "cards: none".
audit::Entry auditEntry(const Request &req, const QStringList &failureLines)
{
    // A long card list is counted, not listed: the row stays readable.
    constexpr int kCardsListed = 20;
    QStringList racks, actions;
    for (const RackRow &r : req.racks)
        racks << r.name.trimmed();
    for (const Action a : req.actions)
        actions << actionCaption(a);
    QStringList parts{QStringLiteral("actions: %1").arg(actions.join(QStringLiteral(", ")))};
    if (req.actions.contains(Action::User)) {
        parts << (req.cards.size() <= kCardsListed
                      ? QStringLiteral("cards: %1").arg(req.cards.isEmpty() ? QStringLiteral("none")
                                                                             : req.cards.join(QStringLiteral(", ")))
                      : QStringLiteral("cards: %1").arg(req.cards.size()));
        // The names are indexed by the Fingerprint value taken as an integer.
        static const char *const fingerprint[] = {"none", "install", "bypass", "delete", "clear"};
        if (req.fingerprint != Fingerprint::None)
            parts << QStringLiteral("fingerprints: %1").arg(QLatin1String(fingerprint[int(req.fingerprint)]));
    }
    audit::Entry e;
    e.action = audit::action::kDownload;
    e.object = QStringLiteral("TCtrl:") + racks.join(QStringLiteral(", "));
    e.change = parts.join(QStringLiteral("; "));
    // The outcome is derived from the failure lines alone; reader failures count only if the
    // caller includes them.
    e.outcome = audit::outcomeOf(failureLines);
    return e;
}

} // namespace vask::download
