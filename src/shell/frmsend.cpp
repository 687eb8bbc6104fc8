/*
 * Provides the dark progress window shared by send and reader jobs, the send window and the
 * failure list window. TfrmSend starts its run after the first show and gets the worker's reports
 * through Progress as queued calls. When the run finishes, it waits for it, then closes after a
 * 500 ms timer, after showing failures, or at once, as the outcome asks. A close during the run
 * only asks it to stop after the current entry. TfrmFail records its lines so tests can read them
 * through lastShownFailures.
 */
#include "shell/frmsend.h"

#include "link/failurelist.h"
#include "ui/messages.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vask {

namespace {
const QColor kSendColour(67, 78, 84);
// The lines of the latest showLines or showLinesWithoutWaiting call, kept even when no window is
// shown.
QStringList g_lastShown;

QFont bigFont()
{
    QFont f(QStringLiteral("Arial Black"), 16);
    f.setBold(true);
    return f;
}

void paint(QWidget *w)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kSendColour);
    pal.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(pal);
}
} // namespace

// Carries the run's reports from the worker to the window's thread, never blocking the worker.
class TfrmSend::Progress : public ISendProgress
{
public:
    // A QPointer, so each queued call does nothing once the window is gone.
    explicit Progress(TfrmSend *w) : m_window(w) {}
    void captionChanged(const QString &caption) override
    {
        // Queued onto the window's thread; the worker never waits for the label to change.
        QMetaObject::invokeMethod(
            m_window, [w = m_window, caption] {
                if (w)
                    w->m_lblMsg->setText(caption);
            },
            Qt::QueuedConnection);
    }
    void progressChanged(int percent) override
    {
        QMetaObject::invokeMethod(
            m_window, [w = m_window, percent] {
                if (w)
                    w->m_pbar->setValue(percent);
            },
            Qt::QueuedConnection);
    }
    void finished(const SendOutcome &outcome) override
    {
        QMetaObject::invokeMethod(
            m_window, [w = m_window, outcome] {
                if (w)
                    w->runFinished(outcome);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<TfrmSend> m_window;
};

ProgressWindow::ProgressWindow(QWidget *parent) : PopupWindow(parent, QSize(688, 166), 200, 100)
{
    paint(this);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(40, 36, 40, 24);
    m_lblMsg = new QLabel(QStringLiteral("Preparing ..."), this);
    m_lblMsg->setObjectName(QStringLiteral("lblMsg"));
    m_lblMsg->setAlignment(Qt::AlignCenter);
    m_lblMsg->setWordWrap(true);
    m_lblMsg->setFont(bigFont());
    m_lblMsg->setStyleSheet(QStringLiteral("color: white;"));
    m_pbar = new QProgressBar(this);
    m_pbar->setObjectName(QStringLiteral("pbar"));
    m_pbar->setFixedSize(200, 10);
    m_pbar->setTextVisible(false);
    m_pbar->setRange(0, 100);
    // Shows 30 while "Preparing"; TfrmReaderJob sets 0 itself.
    m_pbar->setValue(30);
    m_pbar->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 0; } "
                                         "QProgressBar::chunk { background: maroon; }"));
    v->addWidget(m_lblMsg, 1);
    v->addWidget(m_pbar, 0, Qt::AlignHCenter);
}

TfrmSend::TfrmSend(FailureList &failures, QList<RackTarget> racks, Exchanger exchanger, QWidget *parent)
    : ProgressWindow(parent), m_failures(failures), m_racks(std::move(racks)), m_run(failures, std::move(exchanger)),
      m_progress(std::make_unique<Progress>(this))
{
    setObjectName(QStringLiteral("frmSend"));
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(500);
    m_timer1->setSingleShot(true);
    // Single shot: accept runs once, 500 ms after the timer is started.
    connect(m_timer1, &QTimer::timeout, this, &QDialog::accept);
}

// Runs before the members are destroyed, so the run has ended before the Progress it reports to is
// freed.
TfrmSend::~TfrmSend() { m_run.wait(); }

void TfrmSend::addEntry(const QString &entry, const QString &caption, const SendTarget &target)
{
    m_run.addEntry(entry, caption, target);
}

QStringList TfrmSend::lastShownFailures() { return g_lastShown; }

void TfrmSend::showEvent(QShowEvent *e)
{
    ProgressWindow::showEvent(e);
    if (!m_started)
        QTimer::singleShot(0, this, &TfrmSend::startRun);
}

void TfrmSend::startRun()
{
    if (m_started)
        return;
    m_started = true;
    // A run that does not start is finished at once with a default outcome.
    if (!m_run.start(m_racks, m_progress.get()))
        runFinished(SendOutcome{});
}

void TfrmSend::runFinished(const SendOutcome &outcome)
{
    // The finish report is queued from the worker; waiting here makes sure the run has ended
    // before its failures are read.
    m_run.wait();
    m_finished = true;
    m_outcome = outcome;
    switch (outcome.finish) {
    case FinishAction::CloseSoon:
        m_timer1->start();
        break;
    case FinishAction::ShowFailures:
        // showLines blocks until the failure window is closed, or returns at once under the
        // message seam.
        TfrmFail::showLines(m_failures.lines(), this);
        // Closing the failure window starts the close timer.
        m_timer1->start();
        break;
    case FinishAction::CallerDecides:
        accept();
        break;
    }
    // A close asked during the run takes effect now, without the 500 ms wait.
    if (m_closeAsked)
        accept();
}

void TfrmSend::reject()
{
    // A close during the run stops it: the entry in progress finishes or times out, the
    // rest are failure lines; the window closes once the run has finished.
    if (m_started && !m_finished) {
        m_closeAsked = true;
        m_run.stopAfterCurrent();
        return;
    }
    ProgressWindow::reject();
}

TfrmFail::TfrmFail(const QStringList &lines, QWidget *parent) : PopupWindow(parent, QSize(688, 500), 200, 100)
{
    setObjectName(QStringLiteral("frmFail"));
    paint(this);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(20, 16, 20, 20);
    auto *title = new QLabel(QStringLiteral("Result List"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setFont(bigFont());
    title->setStyleSheet(QStringLiteral("color: white;"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ListBox1"));
    m_list->setFont(bigFont());
    // Every line is read whole: the window widens to the longest, up to the screen, and
    // what is longer still wraps. No line hides behind a scroll bar.
    m_list->setWordWrap(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->addItems(lines);
    v->addWidget(title);
    v->addWidget(m_list, 1);
    widenToLongestLine(lines);
}

void TfrmFail::widenToLongestLine(const QStringList &lines)
{
    const QFontMetrics fm(m_list->font());
    int longest = 0;
    for (const QString &line : lines)
        longest = qMax(longest, fm.horizontalAdvance(line));
    // Margins of the window and the list, the item's padding and a vertical scroll bar.
    const QMargins m = layout()->contentsMargins();
    // Room around the text: both layout margins, the list's frame on each side, two average
    // characters of padding and a scroll bar's width.
    const int around = m.left() + m.right() + 2 * m_list->frameWidth() + 2 * fm.averageCharWidth() +
                       m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int room = width();
    // Measured on the main window's screen when there is one, else the parent's, else the primary
    // screen.
    const QWidget *anchor = ui::mainWindow() ? ui::mainWindow() : parentWidget();
    if (const QScreen *sc = anchor ? anchor->screen() : QGuiApplication::primaryScreen())
        room = qMax(room, sc->availableGeometry().width() - 40);
    // Clamped between the current width and the room: width 688, text 900 plus 80 around and room
    // 1880 give 980.
    const int wanted = qBound(width(), longest + around, room);
    if (wanted != width()) {
        resize(wanted, height());
        centreOnMainWindow();
    }
}

void TfrmFail::showLines(const QStringList &lines, QWidget *parent)
{
    g_lastShown = lines;
    if (ui::MessageSeam::isActive())
        return; // tests read the lines instead of closing a window
    TfrmFail f(lines, parent);
    f.exec();
}

TfrmFail *TfrmFail::showLinesWithoutWaiting(const QStringList &lines, QWidget *parent)
{
    g_lastShown = lines;
    if (ui::MessageSeam::isActive())
        return nullptr;
    // Deleted on close, so the returned pointer is only good until the window is closed.
    auto *f = new TfrmFail(lines, parent);
    f->setModal(false);
    f->setAttribute(Qt::WA_DeleteOnClose);
    f->show();
    return f;
}

} // namespace vask
