// Figures of the journal query, the printed log and the backup on a large journal.
//
//   build/bench/bench_reports [--rows N] [--dir DIR]     (defaults: 10000000, /tmp/vask-bench-reports)
//
// The journal is made once per row count: one transaction, one INSERT from a recursive
// CTE, with the indexes built after the rows. Each figure has its baseline from the same run.

#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/dmdb.h"
#include "reports/backup.h"
#include "reports/journalquery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStart = 1735689600; // 2025/01/01 00:00:00, wall clock read as UTC
constexpr int kStep = 6;              // one row every six seconds

void say(const QString &s)
{
    std::fputs(qPrintable(s + u'\n'), stdout);
    std::fflush(stdout);
}

bool exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    say(u"failed: %1: %2"_s.arg(sql.left(80), q.lastError().text()));
    return false;
}

// printf's %02d would be taken by QString::arg, so the numbers are put in by name.
QString generator(qint64 rows)
{
    QString sql = u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n LIMIT ROWS) "
                  "INSERT INTO TTrans (TransDTNo, TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, "
                  "TransDecs, TransType) SELECT START + i * STEP, strftime('%Y/%m/%d %H:%M:%S', START + i * STEP, 'unixepoch'), "
                  "'S' || (i % 500), 'Staff ' || (i % 500), printf('%06d', i % 500), 'R' || (i % 16), "
                  "printf('%02d', i % 20 + 1), CASE i % 4 WHEN 0 THEN '30' WHEN 1 THEN '53' WHEN 2 THEN '54' ELSE '51' END, "
                  "CASE i % 4 WHEN 0 THEN 'Valid Access' WHEN 1 THEN 'Weapon Taken' WHEN 2 THEN 'Weapon Placed' "
                  "ELSE 'Slot Close' END, 0 FROM n"_s;
    return sql.replace(u"ROWS"_s, QString::number(rows))
        .replace(u"START"_s, QString::number(kStart))
        .replace(u"STEP"_s, QString::number(kStep));
}

bool makeJournal(const QString &dir, qint64 rows)
{
    const QString db = dir + u"/VASK.mdb"_s;
    QFile marker(dir + u"/rows"_s);
    if (QFile::exists(db) && marker.open(QIODevice::ReadOnly) && marker.readAll().trimmed().toLongLong() == rows)
        return true;
    marker.close();
    QDir(dir).removeRecursively();
    QProcess init;
    init.start(QStringLiteral(VASKCTL_PATH), {u"--data-dir"_s, dir, u"init-db"_s, u"--demo"_s});
    if (!init.waitForFinished(-1) || init.exitCode() != 0) {
        say(u"init-db failed: "_s + QString::fromUtf8(init.readAllStandardError()));
        return false;
    }
    QElapsedTimer t;
    t.start();
    const vask::DataDir data(dir);
    const vask::DbConfig config = vask::DbConfig::forDataDir(data.iniPath(), data.databasePath());
    QString error;
    bool ok = false;
    {
        QSqlDatabase c = vask::DbConnection::open(config, u"gen"_s, false, &error);
        ok = c.isOpen() && exec(c, u"PRAGMA synchronous=OFF"_s) && exec(c, u"DROP INDEX ix_TTrans_1"_s) &&
             exec(c, u"DROP INDEX ix_TTrans_2"_s) && exec(c, u"DROP INDEX ix_TTrans_3"_s) && c.transaction() &&
             exec(c, generator(rows)) && c.commit() && exec(c, u"CREATE INDEX ix_TTrans_1 ON TTrans (TransDT)"_s) &&
             exec(c, u"CREATE INDEX ix_TTrans_2 ON TTrans (TransDTNo)"_s) &&
             exec(c, u"CREATE INDEX ix_TTrans_3 ON TTrans (TransBatch)"_s) && exec(c, u"ANALYZE"_s);
    }
    vask::DbConnection::close(u"gen"_s);
    if (!ok)
        return false;
    say(u"journal of %1 rows made in %2 s"_s.arg(rows).arg(t.elapsed() / 1000.0, 0, 'f', 1));
    return marker.open(QIODevice::WriteOnly) && marker.write(QByteArray::number(rows)) > 0;
}

// Median wall time in ms of a command, and the peak memory (KiB) of its last run.
struct Run
{
    double ms = 0;
    qint64 peakKiB = 0;
    bool ok = false;
};

Run runTimed(const QString &program, const QStringList &args, int repeats)
{
    QList<double> times;
    Run r;
    for (int i = 0; i < repeats; ++i) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(u"/usr/bin/time"_s, QStringList{u"-f"_s, u"peak %M"_s, program} + args);
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            say(u"failed: %1 %2: %3"_s.arg(program, args.join(u' '), QString::fromUtf8(p.readAllStandardError())));
            return r;
        }
        times << t.nsecsElapsed() / 1e6;
        const auto m = QRegularExpression(u"peak (\\d+)"_s).match(QString::fromUtf8(p.readAllStandardError()));
        r.peakKiB = m.captured(1).toLongLong();
    }
    std::sort(times.begin(), times.end());
    r.ms = times.at(times.size() / 2);
    r.ok = true;
    return r;
}

// The statement's own time as the command-line tool reports it (.timer on), in ms.
double cliStatementMs(const QString &db, const QString &sql, int repeats)
{
    QList<double> times;
    for (int i = 0; i < repeats; ++i) {
        QProcess p;
        p.start(u"sqlite3"_s, {db});
        p.write((u".timer on\n.output /dev/null\n"_s + sql + u";\n"_s).toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(-1);
        const auto m = QRegularExpression(u"Run Time: real ([0-9.]+)"_s).match(QString::fromUtf8(p.readAll()));
        times << m.captured(1).toDouble() * 1000;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

template <typename F>
double medianMs(int repeats, F f)
{
    QList<double> times;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

QString day(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(u"yyyy/MM/dd"_s); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 rows = 10000000;
    QString dir = u"/tmp/vask-bench-reports"_s;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--rows"_s)
            rows = args.at(i + 1).toLongLong();
        else if (args.at(i) == u"--dir"_s)
            dir = args.at(i + 1);
    }
    dir += u"-%1"_s.arg(rows);
    if (!makeJournal(dir, rows))
        return 1;
    const vask::DataDir data(dir);
    vask::TdmDB db(data);
    if (!db.connect())
        return 1;
    const QString dbFile = data.databasePath();
    const QString vaskctl = QStringLiteral(VASKCTL_PATH);

    // The month in the middle of the journal.
    const qint64 mid = kStart + rows / 2 * kStep;
    const QDate from = QDateTime::fromSecsSinceEpoch(mid, Qt::UTC).date();
    const QDate to = from.addMonths(1).addDays(-1);
    vask::reports::JournalFilter month;
    month.from = from;
    month.to = to;
    const qint64 lo = vask::reports::dayStart(from), hi = vask::reports::dayEnd(to);
    const QString cols = u"rowid, "_s + vask::reports::journalFields().join(u", "_s);
    say(u"journal: %1 rows; month %2 to %3"_s.arg(rows).arg(from.toString(u"yyyy/MM/dd"_s), to.toString(u"yyyy/MM/dd"_s)));

    // The first screen: the opening query, and the first page of a month's Find.
    QList<vask::reports::JournalRecord> page;
    QString error;
    const double opening = medianMs(5, [&] {
        page.clear();
        vask::reports::JournalCursor::opening(db.adoDB()).fetch(100, &page, &error);
    });
    const double openingCli =
        cliStatementMs(dbFile, u"SELECT %1 FROM TTrans ORDER BY TransDT, rowid LIMIT 100"_s.arg(cols), 5);
    say(u"opening query (100 rows): %1 ms; sqlite3 %2 ms"_s.arg(opening, 0, 'f', 2).arg(openingCli, 0, 'f', 2));
    const double firstPage = medianMs(5, [&] {
        page.clear();
        vask::reports::JournalCursor::find(db.adoDB(), month).fetch(256, &page, &error);
    });
    const double firstPageCli = cliStatementMs(
        dbFile,
        u"SELECT %1 FROM TTrans WHERE TransDTNo >= %2 AND TransDTNo <= %3 ORDER BY TransDTNo, rowid LIMIT 256"_s.arg(cols).arg(lo).arg(hi),
        5);
    say(u"Find, first screen (256 rows): %1 ms; sqlite3 %2 ms"_s.arg(firstPage, 0, 'f', 2).arg(firstPageCli, 0, 'f', 2));

    // A whole month's Find, every row written out, as whole processes.
    qint64 monthRows = 0;
    vask::reports::forEachRecord(vask::reports::JournalCursor::find(db.adoDB(), month), [&](const auto &) {
        ++monthRows;
        return true;
    }, &error);
    const Run query = runTimed(vaskctl, {u"--data-dir"_s, dir, u"query"_s, u"--from"_s, from.toString(u"yyyy/MM/dd"_s),
                                         u"--to"_s, to.toString(u"yyyy/MM/dd"_s)}, 3);
    const Run cli = runTimed(u"sqlite3"_s,
                             {u"-separator"_s, u"\t"_s, dbFile,
                              u"SELECT TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, TransDecs FROM TTrans "
                              u"WHERE TransDTNo >= %1 AND TransDTNo <= %2 ORDER BY TransDTNo, rowid"_s.arg(lo).arg(hi)},
                             3);
    say(u"Find over one month (%1 rows), vaskctl query: %2 ms; sqlite3: %3 ms; ratio %4"_s.arg(monthRows)
            .arg(query.ms, 0, 'f', 0).arg(cli.ms, 0, 'f', 0).arg(query.ms / cli.ms, 0, 'f', 2));

    // The printed log: time and peak memory at 10^4 and 10^5 rows.
    for (const qint64 n : {qint64(10000), qint64(100000)}) {
        const qint64 end = kStart + (n - 1) * kStep;
        vask::reports::JournalFilter f;
        f.from = QDateTime::fromSecsSinceEpoch(kStart, Qt::UTC).date();
        f.to = QDateTime::fromSecsSinceEpoch(end, Qt::UTC).date();
        qint64 count = 0;
        vask::reports::forEachRecord(vask::reports::JournalCursor::find(db.adoDB(), f), [&](const auto &) {
            ++count;
            return true;
        }, &error);
        const Run pdf = runTimed(vaskctl, {u"--data-dir"_s, dir, u"report"_s, u"log"_s, u"--from"_s, day(kStart),
                                           u"--to"_s, day(end), u"--pdf"_s, dir + u"/log.pdf"_s}, 1);
        say(u"PDF of %1 rows: %2 s, peak %3 MiB, %4 MiB file"_s.arg(count).arg(pdf.ms / 1000, 0, 'f', 1)
                .arg(pdf.peakKiB / 1024.0, 0, 'f', 1).arg(QFileInfo(dir + u"/log.pdf"_s).size() / 1048576.0, 0, 'f', 1));
    }

    // The backup: the copy and the reload of the standing data, the console's worker's time
    // (polling goes on meanwhile). The baseline is the sqlite3 tool's own .backup of the same file.
    QElapsedTimer suspended;
    suspended.start();
    const vask::reports::BackupResult b = vask::reports::backupDatabase(db.config(), data, {});
    db.reloadStandingData();
    const double suspendedMs = suspended.nsecsElapsed() / 1e6;
    if (!b.ok) {
        say(u"backup failed: "_s + b.error);
        return 1;
    }
    const Run cliBackup = runTimed(u"sqlite3"_s, {dbFile, u".backup '%1/cli-backup.mdb'"_s.arg(dir)}, 1);
    say(u"backup of %1 MiB: %2 s in a worker; sqlite3 .backup %3 s"_s
            .arg(QFileInfo(dbFile).size() / 1048576.0, 0, 'f', 0)
            .arg(suspendedMs / 1000, 0, 'f', 1)
            .arg(cliBackup.ms / 1000, 0, 'f', 1));
    QFile::remove(dir + u"/cli-backup.mdb"_s);
    return 0;
}
