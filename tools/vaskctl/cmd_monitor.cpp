/*
 * Runs the console's poller without a window, printing each decoded grid row to stdout and status
 * lines to stderr. A PollerElection decides whether this process holds the armoury's poller lock.
 * On Poller it starts one ContThread per rack plus PollerDuties; on Standby it stops them. The
 * election's listener posts each change onto the event loop, so polling is started and stopped
 * only on the main thread. A stop signal or the --seconds timer asks everything to stop, and the
 * loop quits once all threads have finished. Then polling is torn down, stored events are awaited,
 * the election is stopped and the bridge is drained, in that order.
 */
#include "core/dmdb.h"
#include "core/stopsignals.h"
#include "link/armoury.h"
#include "link/contthread.h"
#include "link/dmcommon.h"
#include "link/download.h"
#include "link/pollerduties.h"
#include "link/uibridge.h"
#include "reporting/dailyreport.h"
#include "vaskctl.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace vaskctl {

// Escapes control characters and DEL as \x with two lowercase hex digits, so a cell can never
// break the tab-separated columns or the line. For example, a tab becomes \x09 and DEL becomes
// \x7f.
QString printableCell(const QString &cell)
{
    QString out;
    out.reserve(cell.size());
    for (const QChar c : cell) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Cells are joined by single tabs, with no leading or trailing tab.
void printGridLine(QTextStream &out, const QStringList &cells)
{
    for (qsizetype c = 0; c < cells.size(); ++c)
        out << (c ? "\t" : "") << printableCell(cells.at(c));
    out << "\n";
}

namespace {

// A journal sink that prints each grid row as soon as it arrives and reports when the journal's
// writability changes. Hand-offs are ignored.
class PrintSink final : public vask::IJournalSink
{
public:
    PrintSink(QTextStream &out, QTextStream &err, const vask::Journal &journal)
        : m_out(out), m_err(err), m_journal(journal)
    {
    }

    void addGridRow(const vask::GridRow &row) override
    {
        printGridLine(m_out, QStringList(row.cells.cbegin(), row.cells.cend()));
        m_out.flush();
    }
    void transactionHandOff(const vask::HandOff &) override {}
    void journalWritableChanged(bool writable) override
    {
        if (writable)
            m_err << "vaskctl monitor: the journal is writable again\n";
        else
            m_err << "vaskctl monitor: the journal is not writable (" << m_journal.lastError()
                  << "); rows are shown, batches stay with the racks until it is\n";
        m_err.flush();
    }

private:
    QTextStream &m_out;
    QTextStream &m_err;
    const vask::Journal &m_journal;
};

} // namespace

int cmdMonitor(Context &ctx, const QStringList &args)
{
    // The stop timer counts milliseconds in an int: a longer run would wrap and never stop.
    // Refused rather than cut short, so a run never ends earlier than asked without a word.
    constexpr int kMaxSeconds = std::numeric_limits<int>::max() / 1000;
    int seconds = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args.at(++i).toInt(&ok);
        // Arguments must come only as --seconds pairs. A stray argument leaves ok false. Without
        // arguments, seconds stays 0, which means no stop timer.
        if (!ok || seconds <= 0 || seconds > kMaxSeconds) {
            ctx.err << "vaskctl monitor: usage: monitor [--seconds N], N from 1 to " << kMaxSeconds
                    << " (about 24 days); without --seconds it runs until stopped\n";
            return 2;
        }
    }

    vask::TdmDB db(ctx.dataDir);
    if (!db.start()) {
        ctx.err << "vaskctl monitor: cannot open the database: " << db.lastError() << "\n";
        return 1;
    }
    if (!db.checkSchema()) {
        ctx.err << "vaskctl monitor: " << db.lastError() << "\n";
        return 2;
    }
    vask::TdmCommon common(db);
    common.setLinkSettings(vask::SystemSettings(ctx.dataDir.iniPath()).readLinkSettings());
    const vask::RackRegister racks = db.rackRegister();
    // Racks beyond kMaxRacks are listed and get no thread.
    if (!racks.leftOut.isEmpty())
        ctx.err << "vaskctl monitor: only the first " << vask::kMaxRacks
                << " racks are polled; left out: " << racks.leftOut.join(QStringLiteral(", ")) << "\n";
    ctx.err.flush();

    vask::StopSignals stopSignals;
    if (!stopSignals.ok()) {
        ctx.err << "vaskctl monitor: cannot watch for signals\n";
        return 1;
    }
    PrintSink sink(ctx.out, ctx.err, common.journal());
    vask::UiBridge bridge(sink);
    common.setPollHost(&bridge);
    // Descriptor index i is the same i that the rack's thread later gets.
    for (int i = 0; i < racks.racks.size(); ++i)
        common.setDescriptor(i, racks.racks.at(i).descriptor());

    // The poll threads and the command runner exist only while this program holds the
    // armoury's poller lock. The election's thread reads the racks' states for its beat.
    std::mutex threadsMutex;
    // Guarded by threadsMutex because the election's thread and the duties' target list read it
    // while the main thread fills and clears it.
    std::vector<std::unique_ptr<vask::ContThread>> threads;
    std::unique_ptr<vask::PollerDuties> duties;
    const vask::Exchanger exchanger = vask::download::withFreshClock(vask::commonExchanger(common));

    QEventLoop loop;
    bool stopping = false;
    // True for an empty vector, so a stop with no running threads quits at once.
    auto allFinished = [&] {
        return std::all_of(threads.cbegin(), threads.cend(), [](const auto &t) { return t->isFinished(); });
    };
    auto startPolling = [&] {
        std::lock_guard guard(threadsMutex);
        for (int i = 0; i < racks.racks.size(); ++i) {
            const vask::RackRow &rack = racks.racks.at(i);
            auto t = std::make_unique<vask::ContThread>(common, i, rack);
            // A rack with no controller address still gets a thread, with polling off, so it still
            // shows in the election's rack states.
            t->setPollEnabled(!rack.ctrlIp.isEmpty());
            // The threads finish their cycles while this loop still prints their rows.
            QObject::connect(t.get(), &QThread::finished, &loop, [&] {
                if (stopping && allFinished())
                    loop.quit();
            });
            t->start();
            threads.push_back(std::move(t));
        }
        // Builds a fresh list under the mutex on each call. Each target carries the thread's rack
        // mutex, so duties talk to a controller under the same lock as its poll thread.
        auto targets = [&threads, &threadsMutex, &racks] {
            std::lock_guard guard(threadsMutex);
            QList<vask::RackTarget> out;
            for (const auto &t : threads) {
                const vask::RackRow &rack = racks.racks.at(t->rackIndex());
                const vask::Endpoint e = rack.controller();
                out << vask::RackTarget{t->rackIndex(), rack.descriptor(), e.host, e.port, &t->rackMutex()};
            }
            return out;
        };
        // The poller's other duties, under the same rack mutexes.
        vask::PollerDuties::Setup setup{db.config(),
                                        ctx.dataDir.iniPath(),
                                        &common.journal(),
                                        [&common](const QString &name) { return common.rackIndexByName(name); },
                                        targets,
                                        exchanger,
                                        vask::reports::daily::jobHook(ctx.dataDir)};
        duties = std::make_unique<vask::PollerDuties>(
            std::move(setup), [&loop, &err = ctx.err](vask::PollerDuties::Duty duty, const QString &line) {
                QMetaObject::invokeMethod(
                    &loop, [&err, duty, line] {
                        switch (duty) {
                        case vask::PollerDuties::Duty::Commands:
                            // An empty line means the command reading has recovered.
                            if (line.isEmpty())
                                err << "vaskctl monitor: commands are read again\n";
                            else
                                err << "vaskctl monitor: commands: " << line << "\n";
                            break;
                        case vask::PollerDuties::Duty::Overdue:
                            err << "vaskctl monitor: overdue weapons: "
                                << (line.isEmpty() ? QStringLiteral("checked again") : line) << "\n";
                            break;
                        case vask::PollerDuties::Duty::Daily:
                            err << "vaskctl monitor: daily jobs: " << line << "\n";
                            break;
                        }
                        err.flush();
                    },
                    Qt::QueuedConnection);
            });
        for (const QString &warning : duties->warnings())
            ctx.err << "vaskctl monitor: " << warning << "\n";
        duties->start();
        if (threads.empty())
            ctx.err << "vaskctl monitor: no racks in TCtrl; waiting for a signal\n";
    };
    // Ends every exchange in progress and waits for what was received to be stored.
    auto stopPolling = [&] {
        if (duties)
            duties->requestStop();
        for (const auto &t : threads)
            t->requestStop();
        duties.reset();
        for (const auto &t : threads)
            t->stop();
        std::lock_guard guard(threadsMutex);
        threads.clear();
    };

    vask::armoury::PollerElection election(db.config(), vask::ConsoleRole::Poller);
    // Called from the election's thread; it reports the name, poll flag, down state and failure
    // count of each running rack.
    election.setRackStateSource([&threads, &threadsMutex, &racks] {
        std::lock_guard guard(threadsMutex);
        QList<vask::armoury::RackPollState> out;
        for (const auto &t : threads)
            out << vask::armoury::RackPollState{racks.racks.at(t->rackIndex()).name, t->isPollEnabled(),
                                                t->isDown(), int(t->failureCount())};
        return out;
    });
    bool polling = false;
    bool waited = false;
    QString lastHolder, lastError;
    // Runs on the loop's thread through the queued call below.
    auto changed = [&](const vask::armoury::PollerElection::Change &change) {
        using State = vask::armoury::PollerElection::State;
        // The same error is printed only once, until a different one arrives.
        if (!change.error.isEmpty() && change.error != lastError)
            ctx.err << "vaskctl monitor: " << change.error << "\n";
        lastError = change.error;
        // Once stopping, a change never starts polling again.
        if (stopping) {
            ctx.err.flush();
            return;
        }
        if (change.state == State::Poller && !polling) {
            ctx.err << (waited ? "poller: taking over\n" : "poller: polling\n");
            ctx.err.flush();
            polling = true;
            startPolling();
        } else if (change.state == State::Standby) {
            if (polling) {
                // The lock went with a broken connection: another program may poll now.
                polling = false;
                stopPolling();
            }
            waited = true;
            // lastHolder starts null, so the first Standby always prints. After that, only a
            // change of holder prints.
            if (change.holder != lastHolder || lastHolder.isNull())
                ctx.err << "standby: poller is " << (change.holder.isEmpty() ? QStringLiteral("unknown") : change.holder)
                        << "\n";
            lastHolder = change.holder;
        }
        ctx.err.flush();
    };
    election.setListener([&loop, &changed](const vask::armoury::PollerElection::Change &change) {
        // The change is copied into the queued call, since the election may reuse or drop its own
        // copy.
        QMetaObject::invokeMethod(&loop, [&changed, change] { changed(change); }, Qt::QueuedConnection);
    });

    QSocketNotifier notifier(stopSignals.fd(), QSocketNotifier::Read);
    // Both the signal and the timer may call this; the stopping flag makes later calls do nothing.
    auto beginStop = [&] {
        if (stopping)
            return;
        stopping = true;
        if (duties)
            duties->requestStop();
        for (const auto &t : threads)
            t->requestStop();
        // If no thread is running, nothing would emit finished, so the loop quits here.
        if (allFinished())
            loop.quit();
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        stopSignals.drain();
        beginStop();
    });
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, beginStop);
    ctx.err.flush();
    election.start();
    loop.exec();

    // Also runs after a Standby has already stopped polling; threads is then empty and duties
    // null.
    stopPolling();
    // Every row decoded is printed, and every link event stored, before the lock goes.
    common.journal().waitForSystemEvents(std::chrono::seconds(10));
    election.stop();
    bridge.drainAll();
    // The host is detached before the bridge stops, after the bridge has been drained.
    common.setPollHost(nullptr);
    bridge.stop();
    return 0;
}

} // namespace vaskctl
