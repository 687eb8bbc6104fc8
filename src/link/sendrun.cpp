/*
 * Sends queued command entries to racks' controllers. Entries are added first; then run() on the
 * caller's thread, or start() on a worker, plans them with SendPlan::of() into one job per rack.
 * Each job is served under its rack's mutex, every entry is decoded and exchanged through the
 * Exchanger, and the reply's status byte is judged. Failures go to the FailureList as caption
 * lines, successful exchanges are appended to Test.txt when that file exists, and progress is
 * reported per entry. Jobs go to a relay when one is set, else to one thread per rack, else one
 * after another.
 */
#include "link/sendrun.h"

#include "core/timestamp.h"
#include "link/commands.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"

#include <QDateTime>
#include <QDir>

#include <mutex>
#include <thread>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QThread>

#include <algorithm>

namespace vask {

namespace {
constexpr QLatin1String kLogName("Test.txt");

// The console never creates the log; it only appends to one that is there.
void appendLog(const QByteArray &line)
{
    // The log lives in the working directory; when it is missing or cannot be opened, the line is
    // dropped without notice.
    const QString path = QDir::current().filePath(kLogName);
    if (!QFileInfo(path).isFile())
        return;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(line);
}

// What the reply says of a refused entry: its status character is all it carries.
QString refusalReason(char status)
{
    // Printable ASCII is shown as the character and anything else as two hex digits: 'N' gives
    // "status N" and 0x05 gives "status 0x05". A byte of 0x80 or more is negative as a char and
    // takes the hex path.
    if (status < 0x21 || status > 0x7E)
        return QStringLiteral("refused by the rack (status 0x%1)").arg(uchar(status), 2, 16, QLatin1Char('0'));
    return QStringLiteral("refused by the rack (status %1)").arg(QLatin1Char(status));
}

bool sameHost(const QString &a, const QString &b)
{
    const QHostAddress ha(a.trimmed());
    const QHostAddress hb(b.trimmed());
    // Two IP addresses compare as addresses, so "::1" equals "0:0:0:0:0:0:0:1"; otherwise the
    // trimmed texts compare without case.
    if (!ha.isNull() && !hb.isNull())
        return ha.isEqual(hb);
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}
} // namespace

bool SendTarget::parse(const QString &text, SendTarget *out)
{
    const QString t = text.trimmed();
    SendTarget target;
    QString portText;
    // The accepted forms are "[addr]", "[addr]:port", "host:port" with exactly one colon, and a
    // bare host; more colons without brackets mean a bare IPv6 address.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        target.host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (t.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        target.host = t.left(colon);
        portText = t.mid(colon + 1);
    } else {
        target.host = t; // a bare IPv6 address carries no port
    }
    if (target.host.isEmpty())
        return false;
    // A port that is not a number is passed as 0 for endpointOf() to judge; *out is written only
    // on success.
    if (!portText.isNull()) {
        bool ok = false;
        const qint64 port = portText.toLongLong(&ok);
        const Endpoint e = endpointOf(target.host, ok ? port : 0);
        if (!e.valid())
            return false;
        target.port = e.port;
    } else {
        target.anyPort = true; // the address alone was asked for
    }
    *out = target;
    return true;
}

bool SendTarget::matches(const RackTarget &rack) const
{
    // Port 0 never matches unless the target asked for any port.
    return sameHost(host, rack.host) && (anyPort || (port != 0 && port == rack.port));
}

QList<RackTarget> unsharedTargets(const QList<RackRow> &racks)
{
    QList<RackTarget> out;
    for (int i = 0; i < racks.size(); ++i) {
        const RackRow &r = racks.at(i);
        const Endpoint e = r.controller();
        // Each rack's index is its position in `racks`, and with no mutex the run takes no lock
        // for it.
        out << RackTarget{i, r.descriptor(), e.host, e.port, nullptr};
    }
    return out;
}

Exchanger frameExchanger(const ExchangeTiming &timing)
{
    return [timing](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                    std::stop_token stop) {
        return exchangeFrame(timing, code, data, rack.host, rack.port, 0, std::move(stop));
    };
}

Exchanger commonExchanger(const TdmCommon &common)
{
    // `common` is captured by reference, so it must outlive the exchanger and every run that uses
    // it.
    return [&common](const RackTarget &rack, const QByteArray &code, const QByteArray &data,
                     std::stop_token stop) {
        return common.exchange(rack.rackIndex, 0, code, data, rack.host, rack.port, std::move(stop));
    };
}

SendRun::SendRun(FailureList &failures, Exchanger exchanger)
    : m_failures(failures), m_exchanger(std::move(exchanger))
{
    // The shared failure list is emptied here, so afterwards it holds only this run's failures.
    m_failures.clear();
}

SendRun::~SendRun()
{
    // Waits for the worker, whose lambda uses `this`, before the members go away.
    wait();
}

void SendRun::addEntry(const QString &entry, const QString &caption, const SendTarget &target)
{
    if (m_started)
        return; // the queue belongs to the run once it has started
    m_queue.append(SendEntry{entry, caption, target});
    m_queueLength = static_cast<int>(m_queue.size());
}

QByteArray SendRun::logLine(const QByteArray &code, const QByteArray &data, const QByteArray &reply)
{
    const QString stamp = timestamp::dateTime(QDateTime::currentDateTime());
    // One log line is stamp-code-data-reply, with the data in queue::dataForLog()'s form.
    return stamp.toUtf8() + '-' + code + '-' + queue::dataForLog(code, data) + '-' + reply + '\n';
}

void SendRun::fail(const SendEntry &e, SendOutcome &outcome, const QString &why)
{
    // The failure line is the caption alone, or "caption - reason" when there is a reason.
    m_failures.add(why.isEmpty() ? e.caption : e.caption + QStringLiteral(" - ") + why);
    ++outcome.failureCount;
}

bool SendRun::lockRack(std::unique_lock<std::timed_mutex> &lock)
{
    // In short steps, so a stop request is not kept waiting for the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + m_rackWait;
    do {
        if (stopRequested())
            return false;
        // Each try waits at most 100 ms, and less near the deadline. Past the deadline the step is
        // negative and try_lock_for only tries once, so a zero wait still gets one try.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(100));
        if (lock.try_lock_for(step))
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

SendOutcome SendRun::run(const QList<RackTarget> &racks, ISendProgress *progress)
{
    // m_started makes the object single-use: a second run() gets an empty outcome, and a second
    // start() gets false.
    if (m_started.exchange(true))
        return {};
    return runOnce(racks, progress);
}

bool SendRun::start(const QList<RackTarget> &racks, ISendProgress *progress)
{
    if (m_started.exchange(true))
        return false;
    // `racks` is copied into the thread; a given `progress` is called from that thread and must
    // stay valid until finished().
    m_worker.reset(QThread::create([this, racks, progress] { runOnce(racks, progress); }));
    m_worker->start();
    return true;
}

bool SendRun::isRunning() const
{
    return m_worker && m_worker->isRunning();
}

void SendRun::wait()
{
    if (m_worker)
        m_worker->wait();
}

SendPlan SendPlan::of(const QList<SendEntry> &entries, QList<RackTarget> racks, bool allRacks)
{
    SendPlan plan;
    // Racks are served in rackIndex order, and a rack without a descriptor gets no job.
    std::stable_sort(racks.begin(), racks.end(),
                     [](const RackTarget &a, const RackTarget &b) { return a.rackIndex < b.rackIndex; });
    QList<bool> served(entries.size(), false);
    for (const RackTarget &rack : std::as_const(racks)) {
        if (rack.descriptor.isEmpty())
            continue;
        RackJob job{rack, {}};
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // With allRacks every entry goes to every served rack; otherwise an entry goes to each
            // rack it matches, which can be more than one.
            if (allRacks || entries.at(i).target.matches(rack)) {
                job.entries << entries.at(i);
                served[i] = true;
            }
        }
        if (!job.entries.isEmpty())
            plan.jobs << job;
    }
    // An entry for a rack the run does not serve (added or re-addressed since the start,
    // or past the sixteenth) is never sent, and must not pass for sent.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (served.at(i))
            continue;
        const SendTarget &t = entries.at(i).target;
        // A named host with port 0 that did not ask for any port is reported as an invalid port;
        // any other unmatched entry is reported as rack not served.
        const bool badPort = !allRacks && !t.host.isEmpty() && !t.anyPort && t.port == 0;
        plan.unserved.append({entries.at(i), badPort ? QStringLiteral("invalid port") : QStringLiteral("rack not served")});
    }
    return plan;
}

void SendRun::relayJobs(const QList<RackJob> &jobs, qsizetype queueLength, ISendProgress *progress,
                        SendOutcome &outcome)
{
    // The relay numbers entries across all jobs in order; `flat` maps those numbers back to
    // entries for their captions.
    QList<const SendEntry *> flat;
    for (const RackJob &job : jobs)
        for (const SendEntry &e : job.entries)
            flat << &e;
    ISendRelay::Report report;
    report.sending = [&](int entry) {
        if (progress && entry >= 0 && entry < flat.size())
            progress->captionChanged(flat.at(entry)->caption);
    };
    report.done = [&](int, const QString &failLine) {
        if (!failLine.isEmpty()) {
            m_failures.addLine(failLine);
            ++outcome.failureCount;
        }
        ++outcome.sendsDone;
        // Progress is a percentage of the queue's length, capped at 100: 3 of 8 done gives 37.
        if (progress && queueLength > 0)
            progress->progressChanged(static_cast<int>(qMin<qint64>(100, outcome.sendsDone * 100 / queueLength)));
    };
    report.stopRequested = [this] { return stopRequested(); };
    m_relay->relay(jobs, report);
}

SendOutcome SendRun::runOnce(QList<RackTarget> racks, ISendProgress *progress)
{
    SendOutcome outcome;
    // Taken before planning, this length counts unserved entries too, and it divides every
    // progress step.
    const qsizetype queueLength = m_queue.size();
    const SendPlan plan = SendPlan::of(m_queue, std::move(racks), m_allRacks);
    const QList<RackJob> &jobs = plan.jobs;

    std::mutex outcomeMutex; // racks served in parallel report into one outcome
    const auto failedBecause = [&](const SendEntry &e, const QString &why) {
        std::lock_guard guard(outcomeMutex);
        fail(e, outcome, why);
    };
    const auto failed = [&](const SendEntry &e) { failedBecause(e, QString()); };
    const QString notSent = QStringLiteral("not sent (stopped)");
    const auto serve = [&](const RackJob &job) {
        // A rack without a usable address or port is never guessed at.
        if (const Endpoint where = job.rack.endpoint(); !where.valid()) {
            std::lock_guard guard(outcomeMutex);
            for (const SendEntry &e : job.entries)
                fail(e, outcome, where.problemText());
            return;
        }
        std::unique_lock<std::timed_mutex> lock;
        if (job.rack.mutex) {
            lock = std::unique_lock<std::timed_mutex>(*job.rack.mutex, std::defer_lock);
            if (!lockRack(lock)) {
                for (const SendEntry &e : job.entries)
                    stopRequested() ? failedBecause(e, notSent) : failed(e);
                return;
            }
        }
        for (const SendEntry &e : job.entries) {
            // An entry skipped for a stop is failed but not counted in sendsDone.
            if (stopRequested()) {
                failedBecause(e, notSent);
                continue;
            }
            const queue::DecodedEntry cmd = queue::decode(e.entry);
            if (progress)
                progress->captionChanged(e.caption);
            if (!cmd.ok) {
                failed(e);
            } else {
                ExchangeResult r;
                // An exception from the exchanger is caught, since one escaping a worker
                // std::thread would end the program; the entry is then judged on a
                // default-constructed result.
                try {
                    r = m_exchanger(job.rack, cmd.code, cmd.data, m_stop.get_token());
                } catch (...) {
                    r = ExchangeResult{};
                }
                if (r.ok) {
                    // Logged under the mutex because parallel racks append to the same file; an
                    // entry the rack refused is logged too, since the exchange itself worked.
                    std::lock_guard guard(outcomeMutex);
                    appendLog(logLine(cmd.code, cmd.data, r.reply));
                }
                // The rack's answer is judged by the reply's byte 6 against what the command
                // counts as success.
                if (!r.ok)
                    failed(e);
                else if (!queue::statusMeansSuccess(cmd.code, r.at(6)))
                    failedBecause(e, refusalReason(r.at(6)));
            }
            int done = 0;
            {
                // `done` is taken under the lock, so each racks' count is a distinct step;
                // progressChanged itself may still come from several threads.
                std::lock_guard guard(outcomeMutex);
                done = ++outcome.sendsDone;
            }
            if (progress && queueLength > 0)
                progress->progressChanged(static_cast<int>(qMin<qint64>(100, done * 100 / queueLength)));
        }
    };
    // A relay takes precedence, and threads are used only for parallel runs with more than one
    // job. Each thread gets its job by copy, and join() keeps `serve` and its captured locals
    // alive until all threads finish.
    if (m_relay) {
        relayJobs(jobs, queueLength, progress, outcome);
    } else if (m_parallel && jobs.size() > 1) {
        std::vector<std::thread> workers;
        for (const RackJob &job : jobs)
            workers.emplace_back([&serve, job] { serve(job); });
        for (std::thread &w : workers)
            w.join();
    } else {
        for (const RackJob &job : jobs)
            serve(job);
    }
    // Unserved entries fail last, without the mutex since every worker has been joined, and
    // without adding to sendsDone.
    for (const auto &[entry, why] : plan.unserved)
        fail(entry, outcome, why);

    // Without self-finish the caller chooses what follows; otherwise any failure shows the list,
    // and none closes the run soon.
    if (!m_selfFinish)
        outcome.finish = FinishAction::CallerDecides;
    else
        outcome.finish = outcome.failureCount > 0 ? FinishAction::ShowFailures : FinishAction::CloseSoon;
    // The queue is emptied after the run, but m_started still keeps the object from running again.
    m_queue.clear();
    m_queueLength = 0;
    if (progress)
        progress->finished(outcome);
    return outcome;
}

} // namespace vask
