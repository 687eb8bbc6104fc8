// Figures of the journal query, the printed log and the backup on a large journal.
//
//   build/bench/bench_reports [--rows N] [--dir DIR] [--query-only]
//   (defaults: 10000000, /tmp/vask-bench-reports; --query-only: the query figures, no PDF or backup)
//
// The journal is made once per row count: one transaction, one INSERT from a recursive
// CTE, with the indexes built after the rows. Each figure has its baseline from the same run.

#include "core/datadir.h"
#include "core/dbconnection.h"
#include "core/dmdb.h"
#include "reporting/backup.h"
#include "reporting/journalquery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>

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
                  "TransDecs, TransType, TransSeq) SELECT START + i * STEP, strftime('%Y/%m/%d %H:%M:%S', START + i * STEP, 'unixepoch'), "
                  "'S' || (i % 500), 'Staff ' || (i % 500), printf('%06d', i % 500), 'R' || (i % 16), "
                  "printf('%02d', i % 20 + 1), CASE i % 4 WHEN 0 THEN '30' WHEN 1 THEN '53' WHEN 2 THEN '54' ELSE '51' END, "
                  "CASE i % 4 WHEN 0 THEN 'Valid Access' WHEN 1 THEN 'Weapon Taken' WHEN 2 THEN 'Weapon Placed' "
                  "ELSE 'Slot Close' END, 0, i + 1 FROM n"_s;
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

// Wall times in ms of a command (minimum, median, maximum), and the peak memory (KiB) of its last run.
struct Run
{
    double min = 0, ms = 0, max = 0;
    qint64 peakKiB = 0;
    bool ok = false;
    QString spread() const { return u"%1 ms (min %2, max %3)"_s.arg(ms, 0, 'f', 0).arg(min, 0, 'f', 0).arg(max, 0, 'f', 0); }
};

Run runTimed(const QString &program, const QStringList &args, int repeats, const QString &stdoutFile = {})
{
    QList<double> times;
    Run r;
    for (int i = 0; i < repeats; ++i) {
        QProcess p;
        p.setStandardOutputFile(stdoutFile.isEmpty() ? QProcess::nullDevice() : stdoutFile);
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
    r.min = times.first();
    r.ms = times.at(times.size() / 2);
    r.max = times.last();
    r.ok = true;
    return r;
}

sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant h = db.driver()->handle();
    return qstrcmp(h.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(h.constData()) : nullptr;
}

// The text of the last statement the product ran on a connection, caught by SQLite's own
// trace, so the baseline runs exactly the product's statement, whatever its ORDER BY.
QByteArray lastStatement(sqlite3 *h, const std::function<void()> &run)
{
    QByteArray sql;
    sqlite3_trace_v2(h, SQLITE_TRACE_STMT, [](unsigned, void *ctx, void *stmt, void *) {
        *static_cast<QByteArray *>(ctx) = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
        return 0;
    }, &sql);
    run();
    sqlite3_trace_v2(h, 0, nullptr, nullptr);
    return sql;
}

volatile size_t g_sink = 0; // keeps the baseline's reads from being optimised away

// The baseline: the same statement from SQLite's C API on the same connection, as finely
// timed as the product: prepare, bind, every row stepped, every value read as text, finalize.
bool runStatement(sqlite3 *h, const QByteArray &sql, const std::map<QByteArray, qint64> &values, qint64 *rows)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return false;
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
        const auto v = values.find(sqlite3_bind_parameter_name(stmt, i));
        if (v == values.end() || sqlite3_bind_int64(stmt, i, v->second) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return false;
        }
    }
    const int columns = sqlite3_column_count(stmt);
    qint64 n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++n;
        for (int c = 0; c < columns; ++c) {
            g_sink = g_sink + (sqlite3_column_text(stmt, c) != nullptr);
            g_sink = g_sink + size_t(sqlite3_column_bytes(stmt, c));
        }
    }
    *rows = n;
    return sqlite3_finalize(stmt) == SQLITE_OK;
}

// One figure against its baseline, in rounds: each round times `repeats` runs of each,
// alternating, and keeps the medians; printed as min/median/max over the rounds.
struct Paired
{
    QList<double> ours, base, ratio;
};

template <typename F, typename G>
Paired paired(int rounds, int repeats, F ours, G base)
{
    Paired p;
    for (int r = 0; r < rounds; ++r) {
        QList<double> a, b;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer t;
            t.start();
            ours();
            a << t.nsecsElapsed() / 1e6;
            t.restart();
            base();
            b << t.nsecsElapsed() / 1e6;
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        p.ours << a.at(a.size() / 2);
        p.base << b.at(b.size() / 2);
        p.ratio << p.ours.last() / p.base.last();
    }
    return p;
}

QString spread(QList<double> v, int decimals)
{
    std::sort(v.begin(), v.end());
    return u"%1 (min %2, max %3)"_s.arg(v.at(v.size() / 2), 0, 'f', decimals).arg(v.first(), 0, 'f', decimals)
        .arg(v.last(), 0, 'f', decimals);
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
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == u"--rows"_s)
            rows = args.at(++i).toLongLong();
        else if (args.at(i) == u"--dir"_s)
            dir = args.at(++i);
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
    say(u"journal: %1 rows; month %2 to %3"_s.arg(rows).arg(from.toString(u"yyyy/MM/dd"_s), to.toString(u"yyyy/MM/dd"_s)));

    // The first screen: the opening query, and the first page of a month's Find, against
    // the same statement from the C API, 200 times each per round, 5 rounds.
    sqlite3 *h = handleOf(db.adoDB());
    QList<vask::reports::JournalRecord> page;
    QString error;
    const std::map<QByteArray, qint64> bounds{{":lo", lo}, {":hi", hi}};
    qint64 baseRows = 0;
    auto screen = [&](const QString &name, int fetchCount, auto cursor) {
        auto ours = [&] {
            page.clear();
            cursor().fetch(fetchCount, &page, &error);
        };
        const QByteArray sql = lastStatement(h, ours);
        auto base = [&] {
            if (!runStatement(h, sql, bounds, &baseRows))
                say(u"baseline failed: "_s + QString::fromUtf8(sqlite3_errmsg(h)));
        };
        const Paired p = paired(5, 200, ours, base);
        say(u"%1 (%2 rows): %3 ms; C API %4 ms (%5 rows); ratio %6"_s.arg(name).arg(page.size())
                .arg(spread(p.ours, 3), spread(p.base, 3)).arg(baseRows).arg(spread(p.ratio, 2)));
        say(u"  statement: "_s + QString::fromUtf8(sql));
    };
    screen(u"opening query"_s, 256, [&] { return vask::reports::JournalCursor::opening(db.adoDB()); });
    screen(u"Find, first screen"_s, 256, [&] { return vask::reports::JournalCursor::find(db.adoDB(), month); });

    // A whole month's Find, every row written out, as whole processes: the tab-separated
    // text on stdout and the CSV file, against the sqlite3 tool running the product's
    // statement (its ORDER BY as the product wrote it) with the grid's eight columns.
    qint64 monthRows = 0;
    QByteArray pageSql = lastStatement(h, [&] {
        vask::reports::forEachRecord(vask::reports::JournalCursor::find(db.adoDB(), month), [&](const auto &) {
            ++monthRows;
            return monthRows < 2;
        }, &error);
    });
    const QString order = QString::fromUtf8(pageSql.mid(pageSql.indexOf(" ORDER BY "))).section(u" LIMIT "_s, 0, 0);
    const QString monthSql = u"SELECT TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, TransCode, TransDecs FROM TTrans "
                             u"WHERE TransDTNo >= %1 AND TransDTNo <= %2%3"_s.arg(lo).arg(hi).arg(order);
    monthRows = 0;
    vask::reports::forEachRecord(vask::reports::JournalCursor::find(db.adoDB(), month), [&](const auto &) {
        ++monthRows;
        return true;
    }, &error);
    const QStringList monthArgs{u"--data-dir"_s, dir, u"query"_s, u"--from"_s, from.toString(u"yyyy/MM/dd"_s),
                                u"--to"_s, to.toString(u"yyyy/MM/dd"_s)};
    const Run query = runTimed(vaskctl, monthArgs, 5);
    const Run cli = runTimed(u"sqlite3"_s, {u"-separator"_s, u"\t"_s, dbFile, monthSql}, 5);
    say(u"a month (%1 rows) as text, vaskctl query: %2; sqlite3: %3; ratio of medians %4"_s.arg(monthRows)
            .arg(query.spread(), cli.spread()).arg(query.ms / cli.ms, 0, 'f', 2));
    const QString csvFile = dir + u"/month.csv"_s;
    const Run csv = runTimed(vaskctl, monthArgs + QStringList{u"--csv"_s, csvFile}, 5);
    const Run cliCsv = runTimed(u"sqlite3"_s, {u"-csv"_s, dbFile, monthSql}, 5, dir + u"/month-cli.csv"_s);
    say(u"a month (%1 rows) as CSV, vaskctl query --csv: %2; sqlite3 -csv: %3; ratio of medians %4"_s.arg(monthRows)
            .arg(csv.spread(), cliCsv.spread()).arg(csv.ms / cliCsv.ms, 0, 'f', 2));
    say(u"  statement: "_s + monthSql);
    QFile::remove(csvFile);
    QFile::remove(dir + u"/month-cli.csv"_s);

    if (args.contains(u"--query-only"_s))
        return 0;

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
