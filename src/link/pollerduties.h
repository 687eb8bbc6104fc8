#pragma once

// What the program that polls does besides polling: it sends the commands other consoles
// queued, raises overdue weapons and runs the daily routine. The console and the headless
// poller start it when they take the armoury's poller lock and stop it when they lose it.

#include "core/dbconnection.h"
#include "link/commandqueue.h"
#include "link/dailyjobs.h"
#include "link/overdue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vask {

class PollerDuties
{
public:
    enum class Duty { Commands, Overdue, Daily };
    // Commands and Overdue: an error, or empty when the duty works again. Daily: one line
    // per job. Called on the duty's own thread.
    using Listener = std::function<void(Duty duty, const QString &line)>;

    struct Setup
    {
        DbConfig config;
        QString iniPath;            // System.ini: Curfew, DailyJobs, DailyAt, the card PIN
        Journal *journal = nullptr; // where overdue events go
        OverdueChecker::RackIndex rackIndex;
        CommandRunner::TargetSource targets; // the racks polled here, with their mutexes
        Exchanger exchanger;
        DailyJobs::DailyReport dailyReport;
    };

    // Reads the settings: warnings() tells what in them was not understood.
    PollerDuties(Setup setup, Listener listener);
    ~PollerDuties(); // stop()

    QStringList warnings() const { return m_warnings; }
    void start();
    // Ends each duty after the entry in progress; stop() also waits for them.
    void requestStop();
    void stop();

private:
    Setup m_setup;
    Listener m_listener;
    QStringList m_warnings;
    std::optional<QTime> m_curfew;
    bool m_daily = false;
    QTime m_dailyAt;
    QString m_pin;
    std::unique_ptr<CommandRunner> m_runner;
    std::unique_ptr<OverdueChecker> m_overdue;
    std::unique_ptr<DailyJobs> m_dailyJobs;
};

} // namespace vask
