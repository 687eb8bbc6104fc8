/*
 * Runs the reader steps on one jthread started after the window is first shown. Each result goes
 * into a shared outcome and each failure line into the FailureList. The worker reaches the window
 * only through queued calls guarded by a QPointer. jobFinished joins the worker and accepts, which
 * ends the exec in run().
 */
#include "shell/frmreaderjob.h"

#include "link/failurelist.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

namespace vask {

TfrmReaderJob::TfrmReaderJob(FailureList &failures, QList<ReaderStep> steps, QWidget *parent)
    : ProgressWindow(parent), m_failures(failures), m_steps(std::move(steps)),
      m_outcome(std::make_shared<ReaderJobOutcome>())
{
    setObjectName(QStringLiteral("frmReaderJob"));
    m_pbar->setValue(0);
}

TfrmReaderJob::~TfrmReaderJob()
{
    if (m_worker.joinable())
        m_worker.join();
}

ReaderJobOutcome TfrmReaderJob::run()
{
    // With no steps, the empty outcome is returned without showing the window.
    if (!m_steps.isEmpty())
        exec();
    return *m_outcome;
}

void TfrmReaderJob::showEvent(QShowEvent *e)
{
    ProgressWindow::showEvent(e);
    // Deferred to the event loop so the window is on screen first; m_started keeps a second show
    // from starting another worker.
    if (!m_started)
        QTimer::singleShot(0, this, &TfrmReaderJob::start);
}

void TfrmReaderJob::start()
{
    if (m_started)
        return;
    m_started = true;
    QPointer<TfrmReaderJob> window(this);
    // The worker owns copies of what it needs; the window is reached only through queued calls.
    m_worker = std::jthread([window, steps = m_steps, outcome = m_outcome, &failures = m_failures] {
        for (int i = 0; i < steps.size(); ++i) {
            QMetaObject::invokeMethod(
                window.data(), [window, i] {
                    if (window)
                        window->stepStarted(i);
                },
                Qt::QueuedConnection);
            const ReaderStep &step = steps.at(i);
            // A step with no function counts as a failure carrying this message.
            const ReaderResult r = step.run ? step.run() : ReaderResult{false, 0, QStringLiteral("nothing to run")};
            outcome->results << r;
            if (!r.ok) {
                ++outcome->failures;
                if (!step.failureLine.isEmpty())
                    failures.addLine(step.failureLine);
            }
        }
        QMetaObject::invokeMethod(
            window.data(), [window] {
                if (window)
                    window->jobFinished();
            },
            Qt::QueuedConnection);
    });
}

void TfrmReaderJob::stepStarted(int index)
{
    m_lblMsg->setText(m_steps.value(index).caption);
    // Percent of steps begun: starting step 2 of 5 shows 40. qMax keeps the divisor at least 1.
    m_pbar->setValue(index * 100 / qMax(1, static_cast<int>(m_steps.size())));
}

void TfrmReaderJob::jobFinished()
{
    // The worker queues this as its last act, so the join waits only for the thread to return.
    if (m_worker.joinable())
        m_worker.join();
    m_finished = true;
    m_pbar->setValue(100);
    accept();
}

void TfrmReaderJob::reject()
{
    // Escape or a close while steps run is ignored, so the outcome is always complete when run()
    // returns.
    if (m_started && !m_finished)
        return; // the steps already under way finish first
    ProgressWindow::reject();
}

} // namespace vask
