#pragma once

#include "shell/frmsend.h"
#include "link/reader.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace vask {

class FailureList;

struct ReaderJobOutcome
{
    int failures = 0;
    QList<ReaderResult> results; // one per step, in order
};

// Runs reader steps one after another in a worker while the window shows which one and
// how far; the UI thread never waits on a reader's socket. Closing it is taken only once
// the job has finished.
class TfrmReaderJob : public ProgressWindow
{
    Q_OBJECT
public:
    TfrmReaderJob(FailureList &failures, QList<ReaderStep> steps, QWidget *parent = nullptr);
    ~TfrmReaderJob() override; // waits for the worker

    // Shows the window modally until every step has run.
    ReaderJobOutcome run();
    bool isFinished() const { return m_finished; }

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override;

private:
    void start();
    void stepStarted(int index);
    void jobFinished();

    FailureList &m_failures;
    QList<ReaderStep> m_steps;
    std::shared_ptr<ReaderJobOutcome> m_outcome;
    std::jthread m_worker;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace vask
