/*
 * Builds a whole console for tests in steps. The constructor makes the test environment and routes
 * message boxes to the seam, startSim or addRacks fill the rack register, and start makes the
 * ConsoleApp on that data directory. Only the first error is kept in m_error, and once it is set
 * every later step returns false. The constructor taking another fixture shares its environment
 * and simulator through shared pointers and does not own the seam, so only the first fixture
 * deactivates it.
 */
#include "consolefixture.h"

#include "app/consoleapp.h"
#include "app/mainform.h"
#include "link/dmcommon.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

using namespace Qt::StringLiterals;

namespace vask::test {

ConsoleFixture::ConsoleFixture(Backend backend)
{
    ui::MessageSeam::activate(); // no box may wait for a hand
    ui::PopupWindow::setEffectPauses(false);
    m_env = std::make_unique<TestEnv>(backend);
    if (!m_env->isValid())
        m_error = m_env->error();
}

// m_app stays empty, so this console still needs its own start(); an error in first is carried
// over and blocks every later step.
ConsoleFixture::ConsoleFixture(ConsoleFixture &first)
    : m_env(first.m_env), m_sim(first.m_sim), m_ownsSeam(false), m_error(first.m_error)
{
}

ConsoleFixture::~ConsoleFixture()
{
    // The console stops its poll threads before the racks and the database go.
    m_app.reset();
    // The simulator goes before the environment; a second fixture sharing them keeps both alive
    // until it is destroyed too.
    m_sim.reset();
    m_env.reset();
    if (m_ownsSeam)
        ui::MessageSeam::deactivate();
}

bool ConsoleFixture::fail(const QString &error)
{
    // Keeps the first cause rather than later follow-ups; it always returns false so callers can
    // write return fail(...).
    if (m_error.isEmpty())
        m_error = error;
    return false;
}

bool ConsoleFixture::startSim(const QList<racksim::RackConfig> &racks, const SimRackNames &names, quint32 seed)
{
    if (!isValid())
        return false;
    // The simulator is made only once and before the console, because the console reads the
    // register when it starts.
    if (m_sim || m_app)
        return fail(u"startSim: once, before start()"_s);
    m_sim = std::make_unique<racksim::RackSim>(seed);
    for (const racksim::RackConfig &r : racks) {
        if (m_sim->addRack(r) < 0)
            return fail(u"the simulator takes no more racks"_s);
    }
    if (const racksim::SimResult r = m_sim->start(); !r)
        return fail(r.error);
    QString error;
    if (!registerSimRacks(m_env->db(), *m_sim, names, &error))
        return fail(error);
    return true;
}

bool ConsoleFixture::addRacks(const QList<RackRow> &rows)
{
    if (!isValid())
        return false;
    if (m_app)
        return fail(u"addRacks: before start(), the console reads the register once"_s);
    QString error;
    if (!registerRacks(m_env->db(), rows, &error))
        return fail(error);
    return true;
}

bool ConsoleFixture::start()
{
    if (!isValid())
        return false;
    if (m_app)
        return fail(u"start: once"_s);
    m_app = std::make_unique<ConsoleApp>(m_env->dataDir());
    if (!m_app->databaseOpened())
        return fail(u"the console could not open its database"_s);
    m_app->dmCommon().setTiming(ExchangeTiming{0, 3});
    return true;
}

void ConsoleFixture::watchSystemEvents()
{
    // Each code the main form would write is appended to m_events through a lambda that captures
    // this fixture.
    main()->setSystemEventWriter([this](const QString &code) { m_events << code; });
}

// These accessors dereference m_app, so they need a successful start().
TdmDB &ConsoleFixture::dmDB() const { return m_app->dmDB(); }
TdmCommon &ConsoleFixture::dmCommon() const { return m_app->dmCommon(); }
TMainForm *ConsoleFixture::main() const { return &m_app->mainForm(); }
TfrmLogin *ConsoleFixture::login() const { return &m_app->frmLogin(); }

} // namespace vask::test
