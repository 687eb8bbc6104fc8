/*
 * Reads the curfew, the daily-jobs switch, their time of day and the card PIN from the ini file
 * once, when built. start() then creates and starts the command runner, the overdue checker and,
 * only when daily jobs are on, the daily jobs, each reporting through the one listener tagged with
 * its duty. stop() ends them again.
 */
#include "link/pollerduties.h"

#include "core/systemsettings.h"

namespace vask {

PollerDuties::PollerDuties(Setup setup, Listener listener)
    : m_setup(std::move(setup))
    , m_listener(std::move(listener))
{
    const SystemSettings settings(m_setup.iniPath);
    QString warning;
    m_curfew = settings.curfew(&warning);
    if (!warning.isEmpty())
        m_warnings << warning;
    m_daily = settings.dailyJobs();
    QString badTime;
    m_dailyAt = settings.dailyAt(&badTime);
    // A bad DailyAt is warned about only when daily jobs run, and the warning names the time that
    // settings.dailyAt() fell back to.
    if (m_daily && !badTime.isEmpty())
        m_warnings << QStringLiteral("DailyAt \"%1\" is no time of day; the daily jobs run at %2")
                          .arg(badTime, m_dailyAt.toString(QStringLiteral("HH:mm")));
    m_pin = settings.defaultCardPin();
}

PollerDuties::~PollerDuties() { stop(); }

void PollerDuties::start()
{
    // A second start() while the duties exist does nothing, so no duty gets two threads.
    if (m_runner)
        return;
    // Each duty gets its own callback that tags its lines with the duty; an empty listener
    // swallows them.
    auto tell = [listener = m_listener](Duty duty) {
        return [listener, duty](const QString &line) {
            if (listener)
                listener(duty, line);
        };
    };
    m_runner = std::make_unique<CommandRunner>(m_setup.config, m_setup.targets, m_setup.exchanger);
    m_runner->setErrorListener(tell(Duty::Commands));
    m_runner->start();
    m_overdue = std::make_unique<OverdueChecker>(m_setup.config, *m_setup.journal, m_setup.rackIndex, m_curfew);
    m_overdue->setErrorListener(tell(Duty::Overdue));
    m_overdue->start();
    if (!m_daily)
        return;
    m_dailyJobs = std::make_unique<DailyJobs>(m_setup.config, m_setup.targets, m_setup.exchanger, m_pin, m_dailyAt);
    m_dailyJobs->setDailyReport(m_setup.dailyReport);
    m_dailyJobs->setReporter(tell(Duty::Daily));
    m_dailyJobs->start();
}

void PollerDuties::requestStop()
{
    if (m_dailyJobs)
        m_dailyJobs->requestStop();
    if (m_runner)
        m_runner->requestStop();
}

void PollerDuties::stop()
{
    m_overdue.reset();
    // The overdue checker is ended by its own destructor; the other two are both asked to stop
    // before either destructor waits, so their wind-downs overlap.
    requestStop();
    m_dailyJobs.reset(); // each destructor waits for its thread
    m_runner.reset();
}

} // namespace vask
