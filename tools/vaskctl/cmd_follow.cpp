/*
 * Prints TTrans journal rows as they are committed, until a stop signal or a read error. By
 * default it starts after the current highest TransSeq, so only new rows appear. With --from-seq N
 * it starts at N itself. printNewRows pages through rows above the last printed TransSeq and moves
 * `last` forward. It runs once when the loop starts, every second from a timer, and on each
 * PostgreSQL notification on the journal channel. All of these run on the one event loop. Exit
 * code 2 means bad arguments or schema, 1 a database or output failure, and 0 a stop by signal.
 */
#include "core/dmdb.h"
#include "core/stopsignals.h"
#include "core/tables.h"
#include "vaskctl.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <optional>

namespace vaskctl {

namespace {

// The polling interval, used whether or not notifications arrive.
constexpr auto kReadEvery = std::chrono::seconds(1);
// Rows fetched per query. A page shorter than this ends the read.
constexpr int kPage = 5000;

// The rows committed after `last`, in TransSeq order, printed as monitor prints grid rows
// with TransSeq first. The raw record part is not journalled: that column stays empty.
bool printNewRows(QSqlDatabase db, qint64 *last, QTextStream &out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The LIMIT is written into the text from the constant; only the TransSeq bound is a
    // parameter.
    if (!q.prepare(QStringLiteral("SELECT TransSeq, TransDT, CtrlId, AssetId, StaffId, StaffName, CardNo, TransCode, "
                                  "TransDecs FROM TTrans WHERE TransSeq > ? ORDER BY TransSeq LIMIT %1")
                       .arg(kPage))) {
        *error = q.lastError().text();
        return false;
    }
    for (;;) {
        // Rebinding with the advanced `last` fetches the next page. For example, 12000 new rows
        // after 100 come as 101–5100, 5101–10100 and 10101–12100; the last page holds 2000, fewer
        // than 5000, so the read ends.
        q.bindValue(0, *last);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        int got = 0;
        while (q.next()) {
            ++got;
            *last = q.value(0).toLongLong();
            QStringList cells;
            // The nine selected columns, in SELECT order.
            for (int i = 0; i < 9; ++i)
                cells << q.value(i).toString();
            cells << QString(); // the record part
            printGridLine(out, cells);
        }
        out.flush();
        // The comma expression stores the error text and then yields false when the stream has
        // failed.
        if (got < kPage)
            return out.status() == QTextStream::Ok || (*error = QStringLiteral("cannot write the output"), false);
    }
}

} // namespace

int cmdFollow(Context &ctx, const QStringList &args)
{
    std::optional<qint64> fromSeq;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        // Arguments must come only as --from-seq pairs. Anything else, including a trailing
        // --from-seq with no value, leaves ok false.
        if (args.at(i) == QLatin1String("--from-seq") && i + 1 < args.size()) {
            fromSeq = args.at(++i).toLongLong(&ok);
            ok = ok && *fromSeq >= 0;
        }
        if (!ok) {
            ctx.err << "vaskctl follow: usage: follow [--from-seq N], N a TransSeq of 0 or more\n";
            return 2;
        }
    }

    vask::TdmDB dm(ctx.dataDir);
    if (!dm.start()) {
        ctx.err << "vaskctl follow: cannot open the database: " << dm.lastError() << "\n";
        return 1;
    }
    if (!dm.checkSchema()) {
        ctx.err << "vaskctl follow: " << dm.lastError() << "\n";
        return 2;
    }
    QSqlDatabase db = dm.adoDB();
    qint64 last = 0;
    if (fromSeq) {
        // The query takes TransSeq > last. For example, --from-seq 0 sets last to -1, so every row
        // is printed.
        last = *fromSeq - 1; // N itself is the first row printed
    } else {
        QSqlQuery q(db);
        // COALESCE gives 0 on an empty table, so every row committed later is printed.
        if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(TransSeq), 0) FROM TTrans")) || !q.next()) {
            ctx.err << "vaskctl follow: " << q.lastError().text() << "\n";
            return 1;
        }
        last = q.value(0).toLongLong();
    }

    vask::StopSignals stopSignals;
    if (!stopSignals.ok()) {
        ctx.err << "vaskctl follow: cannot watch for signals\n";
        return 1;
    }
    QEventLoop loop;
    int exitCode = 0;
    auto read = [&] {
        QString error;
        if (!printNewRows(db, &last, ctx.out, &error)) {
            ctx.err << "vaskctl follow: " << error << "\n";
            exitCode = 1;
            loop.quit();
        }
    };
    // A stop signal makes this descriptor readable. Its handler drains it and ends the loop with
    // exitCode still 0.
    QSocketNotifier notifier(stopSignals.fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        stopSignals.drain();
        loop.quit();
    });
    // Woken by the storing side's notification where the engine has one; read every second in any case.
    QSqlDriver *driver = db.driver();
    const bool notified = vask::isPostgres(db);
    if (notified) {
        // Notifications on other channels are ignored.
        QObject::connect(driver, &QSqlDriver::notification, &loop, [&](const QString &name) {
            if (name == QLatin1String(vask::JournalAppender::kNotifyChannel))
                read();
        });
        // A failed subscription is only reported; the one-second timer still reads.
        if (!driver->subscribeToNotification(QLatin1String(vask::JournalAppender::kNotifyChannel)))
            ctx.err << "vaskctl follow: no notifications (" << driver->lastError().text()
                    << "); reading every second\n";
    }
    QTimer every;
    QObject::connect(&every, &QTimer::timeout, &loop, read);
    every.start(kReadEvery);
    // A zero-delay shot does the first read as soon as the loop runs, so earlier rows from
    // --from-seq appear without a one-second wait.
    QTimer::singleShot(0, &loop, read);
    ctx.err.flush();
    loop.exec();
    // The channel is released only when a subscription was attempted.
    if (notified)
        driver->unsubscribeFromNotification(QLatin1String(vask::JournalAppender::kNotifyChannel));
    return exitCode;
}

} // namespace vaskctl
