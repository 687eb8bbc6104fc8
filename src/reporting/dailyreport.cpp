/*
 * Builds the daily reconciliation report. collect() fills eight tables keyed out, moves, alarms,
 * errors, down, logins, audit and quals, one filler per section, from the journal TTrans between
 * the day's first and last second, from TAlarmAck, from the audit trail and from the qualification
 * register. Sections run in a fixed order, and the first failure stops the rest. writePdf() takes
 * the curfew and warning days from System.ini, collects the tables and renders them through the
 * report project. writeDailyFile() puts the result under Rep/daily, and jobHook() wraps that call
 * for the daily jobs.
 */
#include "reporting/dailyreport.h"

#include "core/audit.h"
#include "core/qualification.h"
#include "core/systemsettings.h"
#include "link/overdue.h"
#include "reporting/journalquery.h"
#include "reporting/outnowreport.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace vask::reports::daily {

namespace {

// Copies the query's error text when the caller asked for it, and returns false so a filler can
// end with `return fail(q, error)`.
bool fail(const QSqlQuery &q, QString *error)
{
    if (error)
        *error = q.lastError().text();
    return false;
}

// The day as the journal's seconds: its first and its last second.
struct Span
{
    qint64 first = 0, last = 0;
};

// Both bounds are inclusive: the queries use >= first and <= last.
Span spanOf(const QDate &day) { return {dayStart(day), dayEnd(day)}; }

// Hours do not wrap at 24, so 90061 seconds gives "25:01:01".
QString duration(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The weapons out at the day's end, as the out-now view lists them.
bool weaponsOut(const QSqlDatabase &db, const Options &o, const Span &span, ReportTable *t, QString *error)
{
    QList<WeaponOut> out;
    // The out-now list is taken as of the day's last second, with the configured curfew, not as of
    // the current time.
    if (!weaponsOutNow(db, &out, error, o.curfew, span.last))
        return false;
    int overdueCount = 0;
    for (WeaponOut &w : out) {
        // Overdue when its time ran out by the day's end, or when an overdue alarm was raised for it.
        w.overdue = w.overdue || w.reported;
        overdueCount += w.overdue ? 1 : 0;
        t->rows << outNowCells(w);
    }
    t->titles = outNowTitles();
    t->weights = {3, 1.2, 2, 4, 2, 3.6, 3.6, 2};
    // The note counts every listed weapon together with those marked overdue above.
    t->notes << QStringLiteral("Weapons out: %1, overdue: %2").arg(t->rows.size()).arg(overdueCount);
    t->empty = QStringLiteral("No weapon was out at the end of the day.");
    return true;
}

bool movesPerRack(const QSqlDatabase &db, const Span &span, ReportTable *t, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // One row per rack, holding its count of 53 takings and 54 returns, ordered by rack.
    q.prepare(QStringLiteral("SELECT CtrlId, SUM(CASE WHEN TransCode = '53' THEN 1 ELSE 0 END),"
                             " SUM(CASE WHEN TransCode = '54' THEN 1 ELSE 0 END) FROM TTrans"
                             " WHERE TransDTNo >= ? AND TransDTNo <= ? AND TransCode IN ('53', '54')"
                             " GROUP BY CtrlId ORDER BY CtrlId"));
    q.addBindValue(span.first);
    q.addBindValue(span.last);
    if (!q.exec())
        return fail(q, error);
    // Sums run in 64 bits across all racks for the closing totals row.
    qint64 taken = 0, returned = 0;
    while (q.next()) {
        taken += q.value(1).toLongLong();
        returned += q.value(2).toLongLong();
        t->rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    }
    // The totals row is added only when some rack moved, so a quiet day shows the empty text and
    // no lone row of zeros.
    if (!t->rows.isEmpty())
        t->rows << QStringList{QStringLiteral("All racks"), QString::number(taken), QString::number(returned)};
    t->titles = {QStringLiteral("Rack"), QStringLiteral("Takings"), QStringLiteral("Returns")};
    t->weights = {3, 1.5, 1.5, 5};
    t->empty = QStringLiteral("No weapon was taken or returned.");
    return true;
}

// The day's alarms, each with the first acknowledgement that covers it: a shared one
// (TAlarmAck up to its journal row), else the next "Alarm Acknowledge" row of the journal.
bool alarms(const QSqlDatabase &db, const Span &span, ReportTable *t, QString *error)
{
    // Holds the six display cells plus the journal row number, which the acknowledgement matching
    // compares against.
    struct Alarm
    {
        QStringList cells;
        qint64 seq;
    };
    QList<Alarm> found;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Codes 73, 4B and S6, in time order with the journal row breaking ties. Staff number and
        // name are joined and trimmed, so an absent name leaves no trailing space.
        q.prepare(QStringLiteral("SELECT TransDT, CtrlId, AssetId, TransCode, TransDecs, StaffId, StaffName, TransSeq"
                                 " FROM TTrans WHERE TransDTNo >= ? AND TransDTNo <= ?"
                                 " AND TransCode IN ('73', '4B', 'S6') ORDER BY TransDTNo, TransSeq"));
        q.addBindValue(span.first);
        q.addBindValue(span.last);
        if (!q.exec())
            return fail(q, error);
        while (q.next()) {
            const QString staff = (q.value(5).toString() + QLatin1Char(' ') + q.value(6).toString()).trimmed();
            found << Alarm{{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString(), staff},
                           q.value(7).toLongLong()};
        }
    }
    if (!found.isEmpty()) {
        // All acknowledgements and S3 rows from the earliest alarm's journal row onward are read
        // once, and each alarm is then matched in memory.
        const qint64 from = found.first().seq;
        QList<std::pair<qint64, QStringList>> acks; // up to which row; time, operator, console
        QSqlQuery a(db);
        a.setForwardOnly(true);
        // Rows come in AckId order, so the search below takes the first recorded acknowledgement
        // that reaches the alarm, not the nearest one.
        a.prepare(QStringLiteral("SELECT UpToSeq, AckDT, Operator, Console FROM TAlarmAck WHERE UpToSeq >= ?"
                                 " ORDER BY AckId"));
        a.addBindValue(from);
        if (!a.exec())
            return fail(a, error);
        while (a.next())
            acks.append({a.value(0).toLongLong(), {a.value(1).toString(), a.value(2).toString(), a.value(3).toString()}});
        QList<std::pair<qint64, QString>> s3; // journal row and time
        QSqlQuery j(db);
        j.setForwardOnly(true);
        j.prepare(QStringLiteral("SELECT TransSeq, TransDT FROM TTrans WHERE TransCode = 'S3' AND TransSeq > ?"
                                 " ORDER BY TransSeq"));
        j.addBindValue(from);
        if (!j.exec())
            return fail(j, error);
        while (j.next())
            s3.append({j.value(0).toLongLong(), j.value(1).toString()});
        for (Alarm &al : found) {
            QStringList by{QStringLiteral("not acknowledged"), QString(), QString()};
            // For an alarm at row 120 with acknowledgements reaching rows 100, 150 and 130 in that
            // order, the one reaching 150 is chosen, and its time, operator and console fill the
            // last three cells.
            const auto ack = std::find_if(acks.cbegin(), acks.cend(), [&](const auto &x) { return x.first >= al.seq; });
            if (ack != acks.cend()) {
                by = ack->second;
            } else {
                // If no shared acknowledgement covers the alarm, the first S3 row after it is
                // used. Only its time is known, so operator and console stay blank. If there is no
                // such row either, the alarm shows "not acknowledged".
                const auto row =
                    std::find_if(s3.cbegin(), s3.cend(), [&](const auto &x) { return x.first > al.seq; });
                if (row != s3.cend())
                    by = {row->second, QString(), QString()};
            }
            // Each row has nine cells: the six from the alarm and the three from its
            // acknowledgement.
            t->rows << (al.cells + by);
        }
    }
    t->titles = {QStringLiteral("Time"), QStringLiteral("Rack"), QStringLiteral("Slot"),
                 QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("Staff"),
                 QStringLiteral("Acknowledged"), QStringLiteral("By"), QStringLiteral("Console")};
    t->weights = {3.4, 2.2, 1, 1, 2.8, 3, 3.4, 1.8, 2};
    t->empty = QStringLiteral("No alarm.");
    return true;
}

bool slotErrors(const QSqlDatabase &db, const Span &span, ReportTable *t, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Code 52 rows of the day, in time order.
    q.prepare(QStringLiteral("SELECT TransDT, CtrlId, AssetId, StaffId, StaffName, CardNo FROM TTrans"
                             " WHERE TransDTNo >= ? AND TransDTNo <= ? AND TransCode = '52'"
                             " ORDER BY TransDTNo, TransSeq"));
    q.addBindValue(span.first);
    q.addBindValue(span.last);
    if (!q.exec())
        return fail(q, error);
    while (q.next())
        t->rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString(), q.value(4).toString(), q.value(5).toString()};
    t->titles = {QStringLiteral("Time"),     QStringLiteral("Rack"), QStringLiteral("Slot"),
                 QStringLiteral("Staff.No"), QStringLiteral("Name"), QStringLiteral("Card.No")};
    t->weights = {3.4, 3, 1.2, 2, 4, 2};
    t->empty = QStringLiteral("No slot error.");
    return true;
}

// Each "Controller Down" to the rack's next "Controller Up", or to the day's end; a rack
// already down when the day began counts from its start.
bool racksDown(const QSqlDatabase &db, const Span &span, ReportTable *t, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Takes the day's S1 and S2 rows plus, for each rack, its latest S1 or S2 from before the day.
    // Ordering by rack and then time puts that earlier row first for each rack. The binds are
    // last, first, first, in that order.
    q.prepare(QStringLiteral(
        "SELECT CtrlId, TransCode, TransDTNo, TransDT FROM TTrans WHERE TransCode IN ('S1', 'S2') AND TransDTNo <= ?"
        " AND (TransDTNo >= ? OR TransSeq IN (SELECT MAX(TransSeq) FROM TTrans WHERE TransCode IN ('S1', 'S2')"
        "  AND TransDTNo < ? GROUP BY CtrlId)) ORDER BY CtrlId, TransDTNo, TransSeq"));
    q.addBindValue(span.last);
    q.addBindValue(span.first);
    q.addBindValue(span.first);
    if (!q.exec())
        return fail(q, error);
    QString rack;
    std::optional<std::pair<qint64, QString>> down;
    qint64 total = 0;
    // Writes one down period, adds it to the total and clears it. It is called only while a down
    // period is open.
    auto close = [&](qint64 until, const QString &untilText) {
        t->rows << QStringList{rack, down->second, untilText, duration(until - down->first)};
        total += until - down->first;
        down.reset();
    };
    const QString dayStart = overdue::dtText(span.first);
    const QString dayEnd = QStringLiteral("(end of day)");
    while (q.next()) {
        const QString r = q.value(0).toString();
        // On a new rack, the previous rack's open down period is closed at span.last + 1. A rack
        // down the whole of a 24-hour day therefore gets 86400 seconds, shown as "24:00:00".
        if (r != rack) {
            if (down)
                close(span.last + 1, dayEnd);
            rack = r;
        }
        qint64 at = q.value(2).toLongLong();
        const bool isDown = q.value(1).toString() == QLatin1String("S1");
        // Only a pre-day S1 opens a period, stamped with the day's start. A pre-day S2 just leaves
        // the rack up.
        if (at < span.first) { // the rack's state when the day began
            if (isDown)
                down = std::pair(span.first, dayStart);
            continue;
        }
        // A second S1 while already down keeps the earlier start, and an S2 while up is ignored.
        if (isDown && !down)
            down = std::pair(at, q.value(3).toString());
        else if (!isDown && down)
            close(at, q.value(3).toString());
    }
    // Closes the last rack's period, which the loop leaves open.
    if (down)
        close(span.last + 1, dayEnd);
    t->titles = {QStringLiteral("Rack"), QStringLiteral("Down"), QStringLiteral("Up"), QStringLiteral("Down for")};
    t->weights = {3, 3.4, 3.4, 2, 4};
    if (!t->rows.isEmpty())
        t->notes << QStringLiteral("Down in all: %1").arg(duration(total));
    t->empty = QStringLiteral("No rack was down.");
    return true;
}

bool auditRows(const QSqlDatabase &db, const Options &o, ReportTable *failedLogins, ReportTable *all, QString *error)
{
    audit::Filter f;
    f.from = o.day;
    f.to = o.day;
    // The callback returns true to go on reading. The titles are set even when the read fails, and
    // the read's result is returned.
    const bool ok = audit::read(db, f, [&](const audit::Row &r) {
        // The full table drops the first eleven characters of the time text, while the
        // failed-log-in table keeps it whole.
        all->rows << QStringList{r.at.mid(11), r.userId, r.host, r.action, r.object, r.change, r.outcome};
        // A failed log-in is a login action whose outcome is anything other than kOk.
        if (r.action == audit::action::kLogin && r.outcome != audit::kOk)
            failedLogins->rows << QStringList{r.at, r.userId, r.host, r.outcome};
        return true;
    }, error);
    failedLogins->titles = {QStringLiteral("Time"), QStringLiteral("User"), QStringLiteral("Host"),
                            QStringLiteral("Outcome")};
    failedLogins->weights = {3.4, 2.5, 3, 6};
    failedLogins->empty = QStringLiteral("No failed log-in.");
    all->titles = {QStringLiteral("Time"),   QStringLiteral("User"),   QStringLiteral("Host"),   QStringLiteral("Action"),
                   QStringLiteral("Object"), QStringLiteral("Change"), QStringLiteral("Outcome")};
    all->weights = {1.4, 1.6, 2, 2.4, 2.6, 6, 3.4};
    all->empty = QStringLiteral("No audit row.");
    return ok;
}

bool qualifications(const QSqlDatabase &db, const Options &o, ReportTable *t, QString *error)
{
    QList<qualification::Ending> ending;
    // Staff whose qualification ends within qualWarnDays of the report day.
    if (!qualification::endingSoon(db, o.day, o.qualWarnDays, &ending, error))
        return false;
    for (const qualification::Ending &e : std::as_const(ending))
        t->rows << QStringList{e.staffId, e.name, e.cardId, e.expiry.toString(qualification::kDateFormat),
                               e.daysLeft == 0 ? QStringLiteral("lapses today") : QString::number(e.daysLeft)};
    t->titles = {QStringLiteral("Staff.No"), QStringLiteral("Name"), QStringLiteral("Card.No"), QStringLiteral("Ends"),
                 QStringLiteral("Days left")};
    t->weights = {2, 4, 2, 2.5, 2.5, 3};
    t->notes << QStringLiteral("Ending within %1 days of %2").arg(o.qualWarnDays).arg(o.day.toString(kDateFormat));
    t->empty = QStringLiteral("No qualification ends soon.");
    return true;
}

} // namespace

QDate parseDay(const QString &text) { return audit::parseDate(text); }

bool collect(const QSqlDatabase &db, const Options &options, ReportTables *out, QString *error)
{
    // An invalid day is refused before any query runs.
    if (!options.day.isValid()) {
        if (error)
            *error = QStringLiteral("no day given");
        return false;
    }
    const Span span = spanOf(options.day);
    ReportTables t;
    // operator[] creates each section's table. The || chain stops at the first failing section,
    // whose error is returned, and leaves *out as it was.
    if (!weaponsOut(db, options, span, &t[QStringLiteral("out")], error) ||
        !movesPerRack(db, span, &t[QStringLiteral("moves")], error) ||
        !alarms(db, span, &t[QStringLiteral("alarms")], error) ||
        !slotErrors(db, span, &t[QStringLiteral("errors")], error) ||
        !racksDown(db, span, &t[QStringLiteral("down")], error) ||
        !auditRows(db, options, &t[QStringLiteral("logins")], &t[QStringLiteral("audit")], error) ||
        !qualifications(db, options, &t[QStringLiteral("quals")], error))
        return false;
    *out = std::move(t);
    return true;
}

bool writePdf(const DataDir &dir, const QSqlDatabase &db, const QDate &day, const QString &pdfPath, QString *error)
{
    const SystemSettings settings(dir.iniPath());
    Options o;
    o.day = day;
    o.curfew = settings.curfew();
    o.qualWarnDays = settings.qualWarnDays();
    ReportTables tables;
    if (!collect(db, o, &tables, error))
        return false;
    TdmReport report = TdmReport::forDataDir(dir);
    return report.sectionsToPdf(pdfPath, kReport, {{QStringLiteral("day"), day.toString(kDateFormat)}}, tables, error);
}

QString dailyFile(const DataDir &dir, const QDate &day)
{
    // The file name uses dashes, unlike kDateFormat's slashes, which would become subfolders.
    return dir.file(QStringLiteral("Rep/daily/") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".pdf"));
}

bool writeDailyFile(const DataDir &dir, const QSqlDatabase &db, const QDate &day, QString *fileOrError)
{
    const QString file = dailyFile(dir, day);
    // The Rep/daily folder is created first, since the PDF writer is given only the file path.
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *fileOrError = QStringLiteral("cannot create the folder of ") + file;
        return false;
    }
    QString error;
    // The report's error is prefixed with the file, so the job's message names which day failed.
    if (!writePdf(dir, db, day, file, &error)) {
        *fileOrError = file + QStringLiteral(": ") + error;
        return false;
    }
    *fileOrError = file;
    return true;
}

std::function<bool(QSqlDatabase, const QDate &, QString *)> jobHook(const DataDir &dir)
{
    // dir is captured by value, so the hook stays usable after the caller's DataDir is gone.
    return [dir](QSqlDatabase db, const QDate &day, QString *fileOrError) {
        return writeDailyFile(dir, db, day, fileOrError);
    };
}

} // namespace vask::reports::daily
