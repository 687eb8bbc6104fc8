/*
 * Hands every window a send window, a failure window or a reader job built from the shared
 * TdmCommon. create() takes the failure list from there, the racks from the target source and an
 * exchanger from the common timing, unless a test exchanger is set, and adds a poller relay when
 * sendsViaPoller() says so. runStaffChange() chains these in order and ends by showing any failure
 * lines.
 */
#include "shell/sendwindows.h"

#include "shell/frmsend.h"
#include "link/armoury.h"
#include "link/commandqueue.h"
#include "link/dmcommon.h"
#include "link/download.h"
#include "link/failurelist.h"
#include "link/staffsync.h"
#include "ui/popupwindow.h"

namespace vask {

SendWindows::SendWindows(TdmCommon &common, TargetSource targets) : m_common(common), m_targets(std::move(targets)) {}

std::unique_ptr<TfrmSend> SendWindows::create(QWidget *parent) const
{
    // The link settings are read at the first activation, so the timing is taken now.
    Exchanger exchanger = download::withFreshClock(m_exchanger ? m_exchanger : frameExchanger(m_common.timing()));
    auto w = std::make_unique<TfrmSend>(m_common.failureList(), m_targets(), std::move(exchanger), parent);
    // Asked again for each window. Without an operator function the rows carry an empty operator.
    if (sendsViaPoller())
        w->setRelay(std::make_shared<PollerRelay>(m_dbConfig, m_operatorId ? m_operatorId() : QString(),
                                                  armoury::ProgramId::self().text()));
    return w;
}

void SendWindows::setViaPoller(std::function<bool()> viaPoller, DbConfig config, std::function<QString()> operatorId)
{
    m_viaPoller = std::move(viaPoller);
    m_dbConfig = std::move(config);
    m_operatorId = std::move(operatorId);
}

std::optional<SendTarget> SendWindows::targetOf(int rack) const
{
    // The target source is called afresh on each look-up, and the first rack with the index wins.
    for (const RackTarget &t : m_targets())
        if (t.rackIndex == rack)
            return SendTarget::of(t.endpoint());
    return std::nullopt;
}

FailureList &SendWindows::failureList() const { return m_common.failureList(); }

void SendWindows::showFailures(QWidget *parent) const { TfrmFail::showLines(failureList().lines(), parent); }

TfrmFail *SendWindows::showFailuresWithoutWaiting(QWidget *parent) const
{
    return TfrmFail::showLinesWithoutWaiting(failureList().lines(), parent);
}

ReaderJobOutcome SendWindows::runReaderJob(QWidget *parent, QList<ReaderStep> steps) const
{
    TfrmReaderJob job(failureList(), std::move(steps), parent);
    return job.run();
}

void SendWindows::runStaffChange(const StaffSync &sync, QWidget *parent, bool waitForFailures) const
{
    const std::unique_ptr<TfrmSend> w = create(parent);
    w->setSelfFinish(false);
    // The window is created first, since creating it empties the failure list; refusals added
    // earlier would be lost.
    for (const QString &line : sync.refusals())
        failureList().addLine(line);
    // An empty step list shows no reader window.
    if (!sync.steps().isEmpty())
        runReaderJob(parent, sync.steps());
    for (const SendEntry &e : sync.entries())
        w->addEntry(e.entry, e.caption, e.target);
    // The send window is shown only when there are entries.
    if (!sync.entries().isEmpty())
        ui::execModal(*w);
    // No failure line, no failure window.
    if (failureList().isEmpty())
        return;
    if (waitForFailures)
        showFailures(parent);
    else
        showFailuresWithoutWaiting(parent);
}

} // namespace vask
