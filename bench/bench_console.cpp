// Figures of the console as an operator meets it:
//  1. start-up to the log-in dialog, with 16 racks and a 1,000,000-row journal;
//  2. the longest time the UI thread does not answer while 16 racks poll in burst mode.
// Usage: bench_console [seconds of burst, default 60]
#include "benchdb.h"
#include "app/consoleapp.h"
#include "console/frmlogin.h"
#include "app/mainform.h"
#include "console/rtgridmodel.h"
#include "core/dmdb.h"
#include "core/password.h"
#include "link/dmcommon.h"
#include "racksim.h"
#include "ui/messages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace vask;

namespace {

// Reports the longest single event the UI thread handled, to tell where a gap comes from.
class TimingApp : public QApplication
{
public:
    using QApplication::QApplication;
    // For events handled on the application's thread, times each dispatch and keeps the longest
    // with its event type and receiver; paints over 1 ms are gathered per UpdateRequest, and that
    // list is kept only when the UpdateRequest itself is the longest event.
    bool notify(QObject *o, QEvent *e) override
    {
        // notify runs on whichever thread delivers the event, so only the application thread's
        // events are timed; the fields below are written from that one thread alone.
        if (QThread::currentThread() != thread()) // the simulator's thread, the poll threads
            return QApplication::notify(o, e);
        // Taken before: a single-shot receiver is gone once its event is handled.
        const int type = e->type();
        // Built before dispatch as class name, a space and object name, so the text stays valid
        // even if the receiver is deleted while handling the event.
        const QString receiver = QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ') + o->objectName();
        // An UpdateRequest is the outer event whose handling sends Paint events to the widgets;
        // the call to QApplication::notify below re-enters this method for them, so clearing here
        // leaves the list holding only this update's paints.
        const bool outer = type == QEvent::UpdateRequest;
        if (outer)
            paints.clear();
        QRect paintRect;
        if (type == QEvent::Paint)
            paintRect = static_cast<QPaintEvent *>(e)->rect();
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(o, e);
        const double ms = t.nsecsElapsed() / 1e6;
        // Each slow paint is listed as receiver, rectangle and time, for example a 1600 by 400
        // area taking 3.2 ms; paints of 1 ms or less are not listed.
        if (type == QEvent::Paint && ms > 1)
            paints << QStringLiteral("%1 %2x%3 %4ms").arg(receiver).arg(paintRect.width()).arg(paintRect.height()).arg(ms, 0, 'f', 1);
        // The maximum is over every event type; when a Paint or another event is the longest,
        // longestPaints keeps the list from an earlier longest update.
        if (ms > longestMs) {
            longestMs = ms;
            longestType = type;
            longestReceiver = receiver;
            if (outer)
                longestPaints = paints;
        }
        return r;
    }
    // Set back to 0 by burstResponsiveness after its warm-up, so the next event of any length
    // replaces type, receiver and paints as well.
    double longestMs = 0;
    int longestType = 0;
    QString longestReceiver;
    QStringList paints;
    QStringList longestPaints;
};

// Ends the run the moment the log-in dialog shows.
class LoginWatch : public QObject
{
public:
    // Holds references to the caller's clock and result, which must outlive the filter.
    LoginWatch(QElapsedTimer &clock, qint64 &shownAt) : m_clock(clock), m_shownAt(shownAt) {}
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // shownAt starts at -1, so only the first Show is recorded; any later show of the dialog
        // is ignored.
        if (e->type() == QEvent::Show && m_shownAt < 0) {
            m_shownAt = m_clock.nsecsElapsed();
            // The reject is queued with a zero delay, so the dialog ends from the event loop after
            // its Show has been handled, not inside the filter.
            QTimer::singleShot(0, o, [o] { static_cast<TfrmLogin *>(o)->reject(); });
        }
        // Returning false lets the Show reach the dialog as usual.
        return false;
    }

private:
    QElapsedTimer &m_clock;
    qint64 &m_shownAt;
};

// Time from before ConsoleApp is constructed to the dialog's first Show, so loading the data
// directory counts; the loop ends when the main form emits terminate.
double startupToLoginMs(const QString &root)
{
    QElapsedTimer clock;
    qint64 shownAt = -1;
    clock.start();
    {
        ConsoleApp console{DataDir(root)};
        LoginWatch watch(clock, shownAt);
        console.frmLogin().installEventFilter(&watch);
        // Queued, so quit runs once the slot that emitted terminate has returned.
        QObject::connect(&console.mainForm(), &TMainForm::terminate, qApp, &QApplication::quit, Qt::QueuedConnection);
        console.mainForm().show();
        QApplication::exec();
    }
    // If the dialog never showed, shownAt is still -1 and this gives -0.000001 ms.
    return shownAt / 1e6;
}

// Processor time of the calling thread, in ms.
double threadCpuMs()
{
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread, so the poll threads' work is left
    // out; for example 2 s and 500,000,000 ns give 2500 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The racks, played by rack-sim in a process of its own, so that its work is not the window's.
class RackSimProcess
{
public:
    // Returns false if the process prints no line ending in READY within 10 s of output silence,
    // ends, or the control socket fails to connect within 10 s.
    bool start(int racks)
    {
        m_process.start(QStringLiteral(RACKSIM_PATH), {QStringLiteral("--racks"), QString::number(racks)});
        while (m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine();
            if (line.startsWith("READY ")) {
                // mid(6) strips the "READY " prefix and leaves the JSON with the endpoints,
                // including the control host and port.
                m_endpoints = QJsonDocument::fromJson(line.mid(6)).object();
                const QJsonObject c = m_endpoints.value(QStringLiteral("control")).toObject();
                m_control.connectToHost(c.value(QStringLiteral("host")).toString(), quint16(c.value(QStringLiteral("port")).toInt()));
                return m_control.waitForConnected(10000);
            }
        }
        return false;
    }
    ~RackSimProcess()
    {
        // Killed and awaited, so the simulator never outlives the run, even after a failed start.
        m_process.kill();
        m_process.waitForFinished();
    }
    QJsonObject endpoints() const { return m_endpoints; }
    // Sends one command line and waits until a whole reply line is buffered, or until 10 s pass
    // without data, then returns that line trimmed.
    QByteArray ask(const QByteArray &line)
    {
        m_control.write(line + '\n');
        while (!m_control.canReadLine() && m_control.waitForReadyRead(10000)) {
        }
        return m_control.readLine().trimmed();
    }

private:
    QProcess m_process;
    QTcpSocket m_control;
    QJsonObject m_endpoints;
};

struct BurstFigure
{
    int rows = 0;
    qint64 acked = 0;
    // worst and p99 are tick gaps in ms; worstAt is seconds since the tick started.
    double cpuMs = 0, seconds = 0, worst = 0, worstAt = 0, p99 = 0;
};

BurstFigure burstResponsiveness(int seconds, TimingApp &app)
{
    BurstFigure f;
    RackSimProcess sim;
    // On failure the figure stays all zero.
    if (!sim.start(16)) {
        std::printf("burst: rack-sim did not start\n");
        return f;
    }
    QTemporaryDir dir;
    // A journal with no rows, pointed at the simulator's endpoints.
    benchdb::make(dir.path(), 0, sim.endpoints());
    // Every rack is put in burst mode before the console exists, so polling meets the burst from
    // its first reply.
    for (int i = 0; i < 16; ++i)
        sim.ask("burst " + QByteArray::number(i) + " on");

    TdmDB dm{DataDir(dir.path())};
    dm.start();
    TdmCommon common(dm);
    common.setLinkSettings(LinkSettings{500, 3});
    TMainForm main(dm, common);
    // The size of the operators' screens; the offscreen screen is smaller.
    main.setWindowState(Qt::WindowNoState);
    main.setGeometry(0, 0, 1600, 1000);
    main.show();
    // The operator is set directly rather than through the log-in dialog, and polling starts as it
    // would after a log-in.
    main.setOperator(QStringLiteral("bench"), password::hash(QStringLiteral("bench")));
    main.enablePollingAtLogin();

    // A 5 ms tick: how late it comes is how long the UI thread did not answer.
    QList<double> gaps;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    // A precise timer keeps the 5 ms interval to the millisecond, so a gap of 12 ms means the
    // thread was busy about 7 ms past the tick.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    double cpuFrom = 0;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        // The gap is the time since the previous timeout, measured for every tick, including ticks
        // during the warm-up.
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        sinceTick.restart();
        // The first second holds the window's first full paint; the racks' first replies come later.
        if (sinceStart.elapsed() < 1500)
            return;
        // worstAt moves only when a gap beats every earlier one; a tie keeps the first time.
        if (gaps.isEmpty() || gap > *std::max_element(gaps.begin(), gaps.end()))
            f.worstAt = sinceStart.nsecsElapsed() / 1e9;
        gaps << gap;
    });
    // A loop of its own: quitting the application would ask the operator to confirm.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    sinceTick.start();
    sinceStart.start();
    tick.start();
    int rowsFrom = 0;
    // At 1.5 s, the same cut-off the tick uses, the longest event, the processor baseline and the
    // row count are reset, so all figures cover the same span.
    QTimer::singleShot(1500, &loop, [&] {
        app.longestMs = 0;
        cpuFrom = threadCpuMs();
        rowsFrom = main.gridModel()->filledRows();
    });
    loop.exec();
    tick.stop();
    f.cpuMs = threadCpuMs() - cpuFrom;
    // The measured span; for example 60 s gives 58.5 s.
    f.seconds = seconds - 1.5;
    f.rows = main.gridModel()->filledRows() - rowsFrom;

    std::sort(gaps.begin(), gaps.end());
    f.worst = gaps.isEmpty() ? 0 : gaps.last();
    // The 99th percentile is index size*99/100 of the sorted gaps; for example about 11,700 ticks
    // in 58.5 s give index 11,583.
    f.p99 = gaps.isEmpty() ? 0 : gaps.at(std::min<qsizetype>(gaps.size() - 1, gaps.size() * 99 / 100));
    for (int i = 0; i < 16; ++i)
        f.acked += QJsonDocument::fromJson(sim.ask("counters " + QByteArray::number(i)).mid(3)).object()
                       .value(QStringLiteral("acknowledged")).toInteger();
    std::printf("burst, 16 racks in rack-sim, %.1f s: %d grid rows, %lld records acknowledged; window thread: "
                "%.0f ms of processor (%.1f %% of a core, %.2f ms a row); UI tick every 5 ms: longest gap %.1f ms "
                "(at %.1f s), 99th percentile %.1f ms\n",
                f.seconds, f.rows, static_cast<long long>(f.acked), f.cpuMs, 100 * f.cpuMs / (f.seconds * 1000),
                f.rows ? f.cpuMs / f.rows : 0.0, f.worst, f.worstAt, f.p99);
    return f;
}

// Takes v by value so sorting leaves the caller's list alone; the median is element size/2, the
// upper middle for an even count.
QString spread(QList<double> v, int decimals)
{
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 (min %2, max %3)").arg(v.at(v.size() / 2), 0, 'f', decimals).arg(v.first(), 0, 'f', decimals)
        .arg(v.last(), 0, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is constructed, since the platform plugin is
    // chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApp app(argc, argv);
    ui::MessageSeam::activate(); // no box may wait for a hand
    QStringList args = app.arguments().mid(1);
    // removeAll takes the flag out wherever it stands, so the positional arguments keep their
    // places.
    const bool burstOnly = args.removeAll(QStringLiteral("--burst-only")) > 0;
    // At least 5 s; a value below 5 or a non-number, which toInt reads as 0, gives 5. A second
    // number sets the runs, at least 1 and 3 by default, so spread never sees an empty list.
    const int seconds = !args.isEmpty() ? std::max(5, args.at(0).toInt()) : 60;
    const int runs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3;
    // Line buffered, so each result shows at once when output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!burstOnly) {
        const QString root = benchdb::make(QDir::tempPath() + QStringLiteral("/vask-bench-startup-1000000"), 1000000);
        QList<double> starts;
        for (int i = 0; i < 5; ++i)
            starts << startupToLoginMs(root);
        // After sorting five start-ups, element 2 is the median.
        std::sort(starts.begin(), starts.end());
        std::printf("start-up to the log-in dialog, 16 racks, 1,000,000 journal rows: median %.1f ms (of 5: %.1f to %.1f)\n",
                    starts.at(2), starts.first(), starts.last());
    }
    QList<double> share, perRow, worst, p99;
    for (int r = 0; r < runs; ++r) {
        const BurstFigure f = burstResponsiveness(seconds, app);
        share << 100 * f.cpuMs / (f.seconds * 1000);
        perRow << (f.rows ? f.cpuMs / f.rows : 0.0);
        worst << f.worst;
        p99 << f.p99;
        // Printed per run: the longest event since that run's 1.5 s reset.
        std::printf("longest single UI event during the burst: %.1f ms (event type %d, %s)\n", app.longestMs,
                    app.longestType, qPrintable(app.longestReceiver));
        for (const QString &p : app.longestPaints)
            std::printf("  %s\n", qPrintable(p));
    }
    // Each figure is the median over runs, with its min and max, set against its aim.
    std::printf("over %d runs: window thread %s %% of a core (aim: at most 5), %s ms a row; longest gap %s ms "
                "(aim: at most 8); 99th percentile %s ms (aim: at most 4)\n",
                runs, qPrintable(spread(share, 1)), qPrintable(spread(perRow, 2)), qPrintable(spread(worst, 1)),
                qPrintable(spread(p99, 1)));
    return 0;
}
