#pragma once

// A whole console in a test: a data directory with every table, racks in the register
// (simulated in process, or rows of the test's own), the modules and windows made the
// way the application makes them, and message boxes answered by the seam.
//
//   ConsoleFixture c;
//   QVERIFY(c.startSim({{}, {}}));        // optional: two simulated racks in TCtrl
//   QVERIFY2(c.start(), qPrintable(c.error()));
//   c.main()->...; c.sim()->dump(0) ...

#include "racksim.h"
#include "simracks.h"
#include "testenv.h"

#include <QStringList>

#include <memory>

namespace vask {
class ConsoleApp;
class TdmCommon;
class TdmDB;
class TfrmLogin;
class TMainForm;
} // namespace vask

namespace vask::test {

class ConsoleFixture
{
public:
    // The data directory and the seam; the console comes with start().
    explicit ConsoleFixture(Backend backend = backendFromEnvironment());
    // Another console on the same armoury: the data directory and the simulator of
    // `first`, which must outlive it.
    explicit ConsoleFixture(ConsoleFixture &first);
    ~ConsoleFixture();
    ConsoleFixture(const ConsoleFixture &) = delete;
    ConsoleFixture &operator=(const ConsoleFixture &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    TestEnv &env() { return *m_env; }

    // Before start(): a simulator with one rack per entry, started and registered.
    bool startSim(const QList<racksim::RackConfig> &racks, const SimRackNames &names = {}, quint32 seed = 7);
    // Before start(): rows of the test's own.
    bool addRacks(const QList<RackRow> &rows);

    // Makes the console on what the data directory holds now. The link runs without the
    // protocol's reply delay, so commands to the simulator return quickly.
    bool start();
    // S3 to S5 go into systemEvents() instead of the grid and the journal.
    void watchSystemEvents();
    QStringList systemEvents() const { return m_events; }

    racksim::RackSim *sim() const { return m_sim.get(); }
    ConsoleApp &app() const { return *m_app; }
    TdmDB &dmDB() const;
    TdmCommon &dmCommon() const;
    TMainForm *main() const;
    TfrmLogin *login() const;

private:
    bool fail(const QString &error);

    std::shared_ptr<TestEnv> m_env;
    std::shared_ptr<racksim::RackSim> m_sim;
    bool m_ownsSeam = true;
    std::unique_ptr<ConsoleApp> m_app;
    QStringList m_events;
    QString m_error;
};

} // namespace vask::test
