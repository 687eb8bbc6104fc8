/*
 * Implements the audit command, plus recordAudit, which other commands use to append one entry to
 * the audit trail. cmdAudit parses the options into a filter, opens the database and checks that a
 * TAudit table exists. It then streams the matching rows either as tab-separated lines to stdout
 * or as CSV into an output file that is committed only after every row is written. recordAudit
 * stamps the entry with the command-line user and writes it on the caller's connection, or on one
 * of its own that it closes again. Exit codes are 2 for bad options, 1 for database or write
 * failures and 0 otherwise.
 */
#include "core/audit.h"
#include "core/dbconnection.h"
#include "core/dmdb.h"
#include "core/outputfile.h"
#include "core/schema.h"
#include "reporting/auditexport.h"
#include "vaskctl.h"

#include <QFile>

namespace vaskctl {

namespace {

// Arguments come in pairs, an option and then its value. Both --from and --to are required, --from
// must not be after --to, and repeating an option overwrites its earlier value.
bool parse(const QStringList &args, vask::audit::Filter *f, QString *csv, QString *error)
{
    bool haveFrom = false, haveTo = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        const QString value = hasValue ? args.at(i + 1) : QString();
        // A missing value is parsed as an empty string, which gives an invalid date and the
        // shorter message.
        if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
            const QDate d = vask::audit::parseDate(value);
            if (!d.isValid()) {
                *error = hasValue ? QStringLiteral("%1 needs a date yyyy/MM/dd, not \"%2\"").arg(a, value)
                                  : QStringLiteral("%1 needs a date yyyy/MM/dd").arg(a);
                return false;
            }
            (a == QLatin1String("--from") ? f->from : f->to) = d;
            (a == QLatin1String("--from") ? haveFrom : haveTo) = true;
        } else if (a == QLatin1String("--user") || a == QLatin1String("--action") || a == QLatin1String("--csv")) {
            if (!hasValue || value.isEmpty()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            (a == QLatin1String("--user") ? f->userId : a == QLatin1String("--action") ? f->action : *csv) = value;
        } else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        // Steps over the value just consumed.
        ++i;
    }
    if (!haveFrom || !haveTo) {
        *error = QStringLiteral("--from and --to are needed");
        return false;
    }
    if (f->from > f->to) {
        *error = QStringLiteral("--from %1 is after --to %2")
                     .arg(f->from.toString(QStringLiteral("yyyy/MM/dd")), f->to.toString(QStringLiteral("yyyy/MM/dd")));
        return false;
    }
    return true;
}

bool hasTrail(const QSqlDatabase &db)
{
    // Table names are compared ignoring case.
    for (const QString &t : vask::Schema::existingTables(db))
        if (t.compare(QLatin1String("TAudit"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

bool recordAudit(Context &ctx, const QString &command, vask::audit::Entry entry, QSqlDatabase db)
{
    entry.userId = vask::audit::commandLineUser();
    // A fixed connection name lets the connection opened here be closed by name afterwards.
    const QString name = QStringLiteral("vaskctl-audit");
    QString error;
    bool ok = false;
    {
        // own lives only inside this block, so its handle is gone before DbConnection::close
        // removes the connection by name; Qt warns when a connection still in use is removed.
        QSqlDatabase own;
        if (!db.isValid()) {
            const vask::DbConfig config =
                vask::DbConfig::forDataDir(ctx.dataDir.iniPath(), ctx.dataDir.databasePath());
            own = vask::DbConnection::open(config, name, false, &error);
        }
        QSqlDatabase &use = db.isValid() ? db : own;
        // If the connection failed to open, ok is false and error still holds the open failure.
        ok = use.isOpen() && vask::audit::record(use, entry, &error);
    }
    if (!db.isValid())
        vask::DbConnection::close(name);
    if (!ok)
        ctx.err << "vaskctl " << command << ": the audit trail could not be written: " << error << "\n";
    return ok;
}

// The audit trail of the days asked, oldest first: tab-separated on stdout, or CSV with --csv FILE.
int cmdAudit(Context &ctx, const QStringList &args)
{
    vask::audit::Filter filter;
    QString csv;
    QString error;
    if (!parse(args, &filter, &csv, &error)) {
        ctx.err << "vaskctl audit: " << error << "\n";
        return 2;
    }
    vask::TdmDB db(ctx.dataDir);
    if (!db.connect()) {
        ctx.err << "vaskctl audit: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    if (!hasTrail(db.adoDB())) {
        ctx.err << "vaskctl audit: the database has no audit trail yet; add it with: vaskctl --data-dir \""
                << ctx.dataDir.root() << "\" upgrade-db\n";
        return 1;
    }
    bool ok = false;
    if (csv.isEmpty()) {
        // Flushes text already buffered on ctx.out before the rows go to stdout through a separate
        // QFile, so the two do not interleave out of order.
        ctx.out.flush();
        QFile out;
        bool written = out.open(stdout, QIODevice::WriteOnly);
        // The callback returns false on a short write. written is checked again afterwards, so a
        // failed write fails the command even when read reports success.
        ok = written && vask::audit::read(db.adoDB(), filter, [&](const vask::audit::Row &r) {
                 const QByteArray line = vask::reports::auditTabLine(r);
                 written = out.write(line) == line.size();
                 return written;
             }, &error);
        if (ok && !written) {
            ok = false;
            error = out.errorString();
        }
    } else {
        vask::OutputFile out(csv);
        // The chain stops at the first failing step, which leaves its message in error. The file
        // is committed only after every row is written.
        ok = out.open(&error) && vask::reports::writeAuditCsv(out.device(), db.adoDB(), filter, &error) &&
             out.commit(&error);
    }
    if (!ok) {
        ctx.err << "vaskctl audit: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace vaskctl
