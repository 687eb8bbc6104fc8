#include "app/consoleapp.h"

#include "console/frmabout.h"
#include "console/frmfirststart.h"
#include "console/frmlogin.h"
#include "shell/frmpwd.h"
#include "app/mainform.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "link/dmcommon.h"
#include "reporting/databasesetup.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

namespace vask {

namespace {
// A data folder without a database is a first start: offer to make one, as vaskctl init-db
// would, instead of failing on it.
void offerDatabase(const DataDir &dataDir)
{
    TfrmFirstStart ask(dataDir.root(), nullptr);
    const int choice = ui::execModal(ask);
    if (choice != TfrmFirstStart::EmptyDatabase && choice != TfrmFirstStart::DemoDatabase)
        return;
    const DatabaseSetup made = DatabaseSetup::create(dataDir, choice == TfrmFirstStart::DemoDatabase);
    if (made.result != DatabaseSetup::Created)
        ui::error(nullptr, QStringLiteral("The database could not be created: ") + made.message);
}
} // namespace

ConsoleApp::ConsoleApp(const DataDir &dataDir)
{
    ui::setPictureFolder(dataDir.imgDir());
    m_dmDB = std::make_unique<TdmDB>(dataDir);
    m_dbOpened = m_dmDB->start();
    if (DatabaseSetup::isFirstStart(dataDir, m_dmDB->adoDB())) {
        // Closed while the new database is made; opened again whatever the answer.
        m_dmDB->close();
        offerDatabase(dataDir);
        m_dbOpened = m_dmDB->start();
    }
    if (!m_dbOpened)
        ui::error(nullptr, QStringLiteral("Fail to establish DB connection!"));
    else if (!m_dmDB->checkSchema()) {
        m_dbOpened = false; // refused: every journal write would fail on it
        ui::error(nullptr, m_dmDB->lastError());
    }
    m_dmCommon = std::make_unique<TdmCommon>(*m_dmDB);
    m_mainForm = std::make_unique<TMainForm>(*m_dmDB, *m_dmCommon);
    const SystemSettings ini(dataDir.iniPath());
    m_frmLogin = std::make_unique<TfrmLogin>(*m_dmDB, *m_mainForm, m_mainForm.get(), ini.defaultUserId(), ini.defaultUserPassword());
    m_frmAbout = std::make_unique<TfrmAbout>(m_mainForm.get());
    m_frmPwd = std::make_unique<TfrmPwd>(m_mainForm.get());
    m_mainForm->setDialogs(m_frmLogin.get(), m_frmAbout.get(), m_frmPwd.get());
}

ConsoleApp::~ConsoleApp()
{
    // Reverse order of creation; the main window stops the poll threads before the
    // database module goes.
    m_mainForm->setDialogs(nullptr, nullptr, nullptr);
    m_frmPwd.reset();
    m_frmAbout.reset();
    m_frmLogin.reset();
    m_mainForm.reset();
    m_dmCommon.reset();
    m_dmDB.reset();
}

} // namespace vask
