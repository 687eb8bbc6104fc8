/*
 * Runs the daily maintenance jobs on a thread of their own. The jobs set each polled rack's clock,
 * renew access levels whose last send has aged, and send a revoked card record for each lapsed
 * qualification. Each job sends through one SendRun per rack, matches the failure lines back to
 * its entries by caption, and returns a JobReport that is logged and written as an audit row.
 * DailyJobs runs the jobs once at start and again whenever the daily time has passed, opening its
 * own database connection for each run and checking for a stop between jobs, racks and cards.
 */
#include "link/dailyjobs.h"

#include "core/clock.h"
#include "core/qualification.h"
#include "link/commands.h"
#include "link/download.h"
#include "link/failurelist.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>

namespace vask {

namespace dailyjobs {

namespace {

// What one rack made of its entries: for each, empty when taken, else its failure line.
QStringList sendToRack(const Context &c, const RackTarget &rack, const QList<SendEntry> &entries)
{
    FailureList failures;
    {
        // The braces end the run before the failure list is read.
        SendRun run(failures, c.exchanger);
        for (const SendEntry &e : entries)
            run.addEntry(e.entry, e.caption);
        run.setAllRacks(true); // the one rack given
        run.setSelfFinish(false);
        run.setRackWait(c.rackWait);
        run.run({rack});
    }
    const QStringList lines = failures.lines();
    QStringList out;
    for (const SendEntry &e : entries) {
        // Captions are unique within a rack's entries; a line is "<time> - caption[ - why]".
        const QString mark = QStringLiteral(" - ") + e.caption;
        QString line;
        // A line matches when the caption ends it or is followed by a reason; an entry with no
        // matching line gets an empty outcome and so counts as taken.
        for (const QString &l : lines)
            if (l.endsWith(mark) || l.contains(mark + QStringLiteral(" - "))) {
                line = l;
                break;
            }
        out << line;
    }
    return out;
}

// The racks the jobs serve: those the poller polls.
bool stopped(const Context &c) { return c.stopping && c.stopping->load(); }

QList<RackTarget> served(const Context &c)
{
    QList<RackTarget> out;
    // Racks with an empty descriptor are left out.
    for (const RackTarget &t : c.racks)
        if (!t.descriptor.isEmpty())
            out << t;
    return out;
}

QString rackNameOf(const RackTarget &t) { return descriptor::rackName(t.descriptor).trimmed(); }

// Adds each entry's outcome to the report; true when every entry was taken.
bool tally(JobReport &r, const QList<SendEntry> &entries, const QStringList &outcomes)
{
    bool all = true;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An empty outcome means the entry was taken; otherwise the failure line itself goes into
        // the report.
        if (outcomes.value(i).isEmpty()) {
            r.sent << entries.at(i).caption;
        } else {
            r.failed << outcomes.at(i);
            all = false;
        }
    }
    return all;
}

} // namespace

QString JobReport::summary() const
{
    QString what = action;
    // The prefix is dropped and dashes become spaces, so an action "daily-a-b" reads "a b".
    what.remove(QStringLiteral("daily-"));
    what.replace(QLatin1Char('-'), QLatin1Char(' '));
    // When the job stopped on an error, that error follows the counts.
    if (!error.isEmpty())
        return QStringLiteral("%1: %2 sent, %3 failed; stopped: %4").arg(what).arg(sent.size()).arg(failed.size()).arg(error);
    return QStringLiteral("%1: %2 sent, %3 failed").arg(what).arg(sent.size()).arg(failed.size());
}

QString JobReport::change() const
{
    QStringList parts;
    // The sent part says "nothing" when nothing went out, and the failed part appears only when
    // something failed.
    parts << QStringLiteral("sent: ") + (sent.isEmpty() ? QStringLiteral("nothing") : sent.join(QStringLiteral("; ")));
    if (!failed.isEmpty())
        parts << QStringLiteral("failed: ") + failed.join(QStringLiteral("; "));
    return parts.join(QStringLiteral(" | "));
}

QString JobReport::outcome() const
{
    QStringList lines = failed;
    // The stopping error comes before the failure lines.
    if (!error.isEmpty())
        lines.prepend(error);
    return lines.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed: ") + lines.join(QStringLiteral("; "));
}

JobReport syncClocks(const Context &c)
{
    JobReport r{kClockSync, {}, {}, {}};
    Context stamped = c;
    // The time is taken as the entry goes, not when it was queued.
    stamped.exchanger = download::withFreshClock(c.exchanger);
    for (const RackTarget &rack : served(c)) {
        if (stopped(c))
            break;
        // Each rack gets one entry, captioned with its trimmed name; a stop request ends the loop
        // before the next rack.
        const QList<SendEntry> entries{
            {commands::dateTime(clock::now()), QStringLiteral("Updating Date/Time - %1").arg(rackNameOf(rack)), {}}};
        tally(r, entries, sendToRack(stamped, rack, entries));
    }
    return r;
}

bool levelsDue(const QString &sentDT, const QDate &today)
{
    const QDateTime sent = QDateTime::fromString(sentDT.trimmed(), kSentFormat);
    // An empty or unreadable SentDT makes the levels due at once; otherwise they fall due once
    // more than kRenewAfterDays days have passed since its date.
    return !sent.isValid() || sent.date().daysTo(today) > kRenewAfterDays;
}

bool recordLevelsSent(QSqlDatabase db, const QString &rackName, const QDateTime &at, QString *error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE TAccSent SET SentDT = ? WHERE CtrlName = ?"));
    q.addBindValue(at.toString(kSentFormat));
    q.addBindValue(rackName);
    // An update that touched no row means the rack has no row yet, so one is inserted; an update
    // that failed falls through to the error.
    if (q.exec() && q.numRowsAffected() == 0) {
        q.prepare(QStringLiteral("INSERT INTO TAccSent (CtrlName, SentDT) VALUES (?, ?)"));
        q.addBindValue(rackName);
        q.addBindValue(at.toString(kSentFormat));
        if (q.exec())
            return true;
    } else if (q.isActive()) {
        // Reached when the update ran and changed a row.
        return true;
    }
    if (error)
        *error = q.lastError().text();
    return false;
}

JobReport renewAccess(const Context &c)
{
    JobReport r{kAccessRenewal, {}, {}, {}};
    QList<int> zones;
    QHash<QString, QString> sentAt;
    {
        QSqlQuery q(c.db);
        q.setForwardOnly(true);
        // Zones and last-send times are read once, before any rack is visited.
        if (!q.exec(QStringLiteral("SELECT TzId FROM TTimeZone ORDER BY TzId"))) {
            r.error = q.lastError().text();
            return r;
        }
        while (q.next())
            zones << q.value(0).toInt();
        if (!q.exec(QStringLiteral("SELECT CtrlName, SentDT FROM TAccSent"))) {
            r.error = q.lastError().text();
            return r;
        }
        // Keys are trimmed so that they match the trimmed names from rackNameOf().
        while (q.next())
            sentAt.insert(q.value(0).toString().trimmed(), q.value(1).toString());
    }
    if (zones.isEmpty())
        return r; // no levels to hold
    for (const RackTarget &rack : served(c)) {
        if (stopped(c))
            break;
        const QString name = rackNameOf(rack);
        const QDateTime now = clock::now();
        // now is read for each rack, and the same value serves both the due check and the recorded
        // send time.
        if (!levelsDue(sentAt.value(name), now.date()))
            continue;
        QList<SendEntry> entries;
        // Every time zone goes out as an access level that starts today.
        for (const int tz : std::as_const(zones))
            entries << SendEntry{commands::accessLevel(tz, now.date()),
                                 QStringLiteral("Renewing %1 - Access Level %2").arg(name).arg(tz), {}};
        // The send time is recorded only when every level reached the rack; otherwise the rack
        // stays due and is tried on the next run. A failed record ends the job with its error.
        if (tally(r, entries, sendToRack(c, rack, entries)) && !recordLevelsSent(c.db, name, now, &r.error))
            return r;
    }
    return r;
}

JobReport lapseQualifications(const Context &c)
{
    JobReport r{kQualLapse, {}, {}, {}};
    struct Lapse
    {
        QString staffId, cardId, expiry;
    };
    QList<Lapse> lapses;
    const QDate today = clock::now().date();
    {
        QSqlQuery q(c.db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT StaffId, CardId, QualExpiry, QualLapsed FROM TUser "
                                   "WHERE QualExpiry IS NOT NULL AND QualExpiry <> '' ORDER BY StaffId"))) {
            r.error = q.lastError().text();
            return r;
        }
        while (q.next()) {
            const QString expiry = q.value(2).toString().trimmed();
            // A user is taken once per expiry date: when QualLapsed already holds that date, the
            // revocation has reached every rack.
            if (qualification::hasLapsed(expiry, today) && q.value(3).toString().trimmed() != expiry)
                lapses << Lapse{q.value(0).toString(), q.value(1).toString().trimmed(), expiry};
        }
    }
    const QList<RackTarget> racks = served(c);
    for (const Lapse &l : std::as_const(lapses)) {
        if (stopped(c))
            break;
        // The record staff deletion sends.
        QString why;
        // Built once per user. An empty entry, meaning the card number or PIN has the wrong
        // digits, is reported as a failure on every rack and leaves the user unmarked.
        const QString entry = commands::revokedCardRecord(l.cardId, c.pin, &why);
        bool all = true;
        for (const RackTarget &rack : racks) {
            if (stopped(c)) {
                all = false;
                break;
            }
            const QString caption = QStringLiteral("Qualification lapsed %1 - Card %2").arg(rackNameOf(rack), l.cardId);
            if (entry.isEmpty()) {
                r.failed << caption + QStringLiteral(" failed: ") + why;
                all = false;
                continue;
            }
            const QList<SendEntry> entries{{entry, caption, {}}};
            // tally() comes first, so it still runs for every rack after an earlier failure.
            all = tally(r, entries, sendToRack(c, rack, entries)) && all;
        }
        // With no served racks, all stays true and the user is marked without any send.
        if (!all)
            continue; // tried again at the next run
        QSqlQuery q(c.db);
        // Only the date that lapsed: a new one saved meanwhile is left to its own day.
        q.prepare(QStringLiteral("UPDATE TUser SET QualLapsed = ? WHERE StaffId = ? AND QualExpiry = ?"));
        q.addBindValue(l.expiry);
        q.addBindValue(l.staffId);
        q.addBindValue(l.expiry);
        if (!q.exec()) {
            r.error = q.lastError().text();
            return r;
        }
    }
    return r;
}

bool recordAudit(QSqlDatabase db, const JobReport &report, QString *error)
{
    audit::Entry e;
    e.userId = kAuditUser;
    e.action = report.action;
    // The object names the table the job works on.
    e.object = report.action == kClockSync       ? QStringLiteral("TCtrl")
               : report.action == kAccessRenewal ? QStringLiteral("TAccSent")
                                                 : QStringLiteral("TUser");
    e.change = report.change();
    e.outcome = report.outcome();
    return audit::record(db, e, error);
}

QDateTime nextRun(const QDateTime &last, const QTime &at)
{
    // The next run falls on the day after last, at time at, whatever time last had: a run at 01:00
    // with at set to 02:00 is followed by one at 02:00 the next day, not an hour later.
    return QDateTime(last.date().addDays(1), at);
}

} // namespace dailyjobs

DailyJobs::DailyJobs(DbConfig config, TargetSource targets, Exchanger exchanger, QString pin, QTime at,
                     QObject *parent)
    : QThread(parent), m_config(std::move(config)), m_targets(std::move(targets)),
      m_exchanger(std::move(exchanger)), m_pin(std::move(pin)), m_at(at)
{
    setObjectName(QStringLiteral("DailyJobs"));
}

DailyJobs::~DailyJobs() { stop(); }

// The jobs read m_stopping between racks and between jobs, so a run in progress ends at its next
// check rather than at once.
void DailyJobs::requestStop() { m_stopping = true; }

void DailyJobs::stop()
{
    requestStop();
    wait();
}

bool DailyJobs::runJobs()
{
    // Each run opens a connection of its own.
    const OwnConnection own(m_config, QStringLiteral("vask-daily-"));
    if (!own.isOpen()) {
        if (m_report)
            m_report(QStringLiteral("daily jobs: cannot open the database: %1").arg(own.error()));
        return false;
    }
    const QSqlDatabase db = own.db();
    // The targets are read anew for each run, and the stop flag goes in by pointer so the jobs can
    // end early.
    dailyjobs::Context c{db, m_targets(), m_exchanger, m_pin, m_rackWait, &m_stopping};
    using Job = dailyjobs::JobReport (*)(const dailyjobs::Context &);
    // The jobs run in this fixed order, and each gets its audit row even when it failed or stopped
    // early.
    for (const Job job : {&dailyjobs::syncClocks, &dailyjobs::renewAccess, &dailyjobs::lapseQualifications}) {
        if (m_stopping)
            break;
        const dailyjobs::JobReport r = job(c);
        QString line = r.summary();
        QString auditError;
        // A failed audit row is only noted on the report line.
        if (!dailyjobs::recordAudit(db, r, &auditError))
            line += QStringLiteral(" (audit row not written: %1)").arg(auditError);
        if (m_report)
            m_report(line);
    }
    // The daily report is skipped when a stop cut the jobs short.
    if (!m_stopping)
        writeDailyReport(db);
    // Returns true even when jobs failed; false means only that the database could not be opened.
    return true;
}

void DailyJobs::writeDailyReport(QSqlDatabase db)
{
    if (!m_dailyReport)
        return;
    // The report covers the day before today.
    const QDate day = clock::now().date().addDays(-1);
    QString detail;
    const bool ok = m_dailyReport(db, day, &detail);
    audit::Entry e;
    e.userId = dailyjobs::kAuditUser;
    e.action = dailyjobs::kDailyReport;
    e.object = day.toString(QStringLiteral("yyyy/MM/dd"));
    // On failure the detail goes only into the outcome.
    e.change = ok ? detail : QString();
    e.outcome = audit::outcome(ok, detail);
    QString line = ok ? QStringLiteral("daily report: wrote %1").arg(detail)
                      : QStringLiteral("daily report: failed: %1").arg(detail);
    QString auditError;
    if (!audit::record(db, e, &auditError))
        line += QStringLiteral(" (audit row not written: %1)").arg(auditError);
    if (m_report)
        m_report(line);
}

void DailyJobs::run()
{
    // The jobs run at once on start, and last holds the time of that run.
    QDateTime last = clock::now();
    // A database that cannot be opened is tried again at the next check.
    bool pending = !runJobs();
    if (!pending)
        ++m_runs;
    while (!m_stopping) {
        // Short sleeps, so a stop is not kept waiting.
        const auto until = std::chrono::steady_clock::now() + m_every;
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            QThread::msleep(qMin<qint64>(50, m_every.count()));
        if (m_stopping)
            break;
        const QDateTime now = clock::now();
        // After a failed open, every check runs the jobs again until the database opens; otherwise
        // the jobs wait for nextRun(). last moves forward even when the open fails.
        if (!pending && now < dailyjobs::nextRun(last, m_at))
            continue;
        last = now;
        pending = !runJobs();
        if (!pending)
            ++m_runs;
    }
}

} // namespace vask
