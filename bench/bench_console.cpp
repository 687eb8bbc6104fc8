// Figures of the console as an operator meets it:
//  1. start-up to the log-in dialog, with 16 racks and a 1,000,000-row journal;
//  2. the longest time the UI thread does not answer while 16 racks poll in burst mode.
// Usage: bench_console [seconds of burst, default 60]
#include "benchdb.h"
#include "console/consoleapp.h"
#include "console/frmlogin.h"
#include "console/mainform.h"
#include "console/rtgridmodel.h"
#include "core/dmdb.h"
#include "core/password.h"
#include "link/dmcommon.h"
#include "racksim.h"
#include "ui/messages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace vask;

namespace {

// Reports the longest single event the UI thread handled, to tell where a gap comes from.
class TimingApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (QThread::currentThread() != thread()) // the simulator's thread, the poll threads
            return QApplication::notify(o, e);
        // Taken before: a single-shot receiver is gone once its event is handled.
        const int type = e->type();
        const QString receiver = QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ') + o->objectName();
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
        if (type == QEvent::Paint && ms > 1)
            paints << QStringLiteral("%1 %2x%3 %4ms").arg(receiver).arg(paintRect.width()).arg(paintRect.height()).arg(ms, 0, 'f', 1);
        if (ms > longestMs) {
            longestMs = ms;
            longestType = type;
            longestReceiver = receiver;
            if (outer)
                longestPaints = paints;
        }
        return r;
    }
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
    LoginWatch(QElapsedTimer &clock, qint64 &shownAt) : m_clock(clock), m_shownAt(shownAt) {}
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && m_shownAt < 0) {
            m_shownAt = m_clock.nsecsElapsed();
            QTimer::singleShot(0, o, [o] { static_cast<TfrmLogin *>(o)->reject(); });
        }
        return false;
    }

private:
    QElapsedTimer &m_clock;
    qint64 &m_shownAt;
};

double startupToLoginMs(const QString &root)
{
    QElapsedTimer clock;
    qint64 shownAt = -1;
    clock.start();
    {
        ConsoleApp console{DataDir(root)};
        LoginWatch watch(clock, shownAt);
        console.frmLogin().installEventFilter(&watch);
        QObject::connect(&console.mainForm(), &TMainForm::terminate, qApp, &QApplication::quit, Qt::QueuedConnection);
        console.mainForm().show();
        QApplication::exec();
    }
    return shownAt / 1e6;
}

void burstResponsiveness(int seconds, TimingApp &app)
{
    racksim::RackSim sim(3);
    for (int i = 0; i < 16; ++i)
        sim.addRack();
    if (!sim.start().ok) {
        std::printf("burst: the simulator did not start\n");
        return;
    }
    QTemporaryDir dir;
    benchdb::make(dir.path(), 0, &sim);
    for (int i = 0; i < 16; ++i)
        sim.setBurst(i, true);

    TdmDB dm{DataDir(dir.path())};
    dm.start();
    TdmCommon common(dm);
    common.setLinkSettings(LinkSettings{500, 3});
    TMainForm main(dm, common);
    // The size of the operators' screens; the offscreen screen is smaller.
    main.setWindowState(Qt::WindowNoState);
    main.setGeometry(0, 0, 1600, 1000);
    main.show();
    main.setOperator(QStringLiteral("bench"), password::hash(QStringLiteral("bench")));
    main.enablePollingAtLogin();

    // A 5 ms tick: how late it comes is how long the UI thread did not answer.
    QList<double> gaps;
    double worstAt = 0;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        sinceTick.restart();
        // The first second holds the window's first full paint; the racks' first replies come later.
        if (sinceStart.elapsed() < 1500)
            return;
        if (gaps.isEmpty() || gap > *std::max_element(gaps.begin(), gaps.end()))
            worstAt = sinceStart.nsecsElapsed() / 1e9;
        gaps << gap;
    });
    // A loop of its own: quitting the application would ask the operator to confirm.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    sinceTick.start();
    sinceStart.start();
    tick.start();
    QTimer::singleShot(1500, &loop, [&app] { app.longestMs = 0; });
    loop.exec();
    tick.stop();
    const int rows = main.gridModel()->filledRows();

    std::sort(gaps.begin(), gaps.end());
    const double worst = gaps.isEmpty() ? 0 : gaps.last();
    const double p99 = gaps.isEmpty() ? 0 : gaps.at(std::min<qsizetype>(gaps.size() - 1, gaps.size() * 99 / 100));
    qint64 acked = 0;
    for (int i = 0; i < 16; ++i)
        acked += sim.counters(i).recordsAcknowledged;
    std::printf("burst, 16 racks, %d s: %d grid rows, %lld records acknowledged; UI tick every 5 ms: "
                "longest gap %.1f ms (at %.1f s), 99th percentile %.1f ms (aim: under 50 ms)\n",
                seconds, rows, static_cast<long long>(acked), worst, worstAt, p99);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApp app(argc, argv);
    ui::MessageSeam::activate(); // no box may wait for a hand
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

    const QString root = benchdb::make(QDir::tempPath() + QStringLiteral("/vask-bench-startup-1000000"), 1000000);
    QList<double> runs;
    for (int i = 0; i < 5; ++i)
        runs << startupToLoginMs(root);
    std::sort(runs.begin(), runs.end());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("start-up to the log-in dialog, 16 racks, 1,000,000 journal rows: median %.1f ms (of 5: %.1f to %.1f)\n",
                runs.at(2), runs.first(), runs.last());
    burstResponsiveness(seconds, app);
    std::printf("longest single UI event during the burst: %.1f ms (event type %d, %s)\n", app.longestMs,
                app.longestType, qPrintable(app.longestReceiver));
    for (const QString &p : app.longestPaints)
        std::printf("  %s\n", qPrintable(p));
    return 0;
}
