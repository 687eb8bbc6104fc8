/*
 * Builds the console's objects in order: the picture folder, the database module, the main window,
 * and then the login and About dialogs, which are handed to the main window. The destructor tears
 * them down in reverse.
 */
#include "console/consoleapp.h"

#include "console/frmabout.h"
#include "console/frmlogin.h"
#include "console/mainform.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

namespace vask {

ConsoleApp::ConsoleApp(const DataDir &dataDir)
{
    ui::setPictureFolder(dataDir.imgDir());
    m_dmDB = std::make_unique<TdmDB>(dataDir);
    m_dbOpened = m_dmDB->start();
    // A failed database start is reported, but construction goes on with m_dbOpened false.
    if (!m_dbOpened)
        ui::error(nullptr, QStringLiteral("Fail to establish DB connection!"));
    m_mainForm = std::make_unique<TMainForm>(*m_dmDB);
    const SystemSettings ini(dataDir.iniPath());
    m_frmLogin = std::make_unique<TfrmLogin>(*m_dmDB, *m_mainForm, ini.defaultUserId(), ini.defaultUserPassword());
    m_frmAbout = std::make_unique<TfrmAbout>(m_mainForm.get());
    m_mainForm->setDialogs(m_frmLogin.get(), m_frmAbout.get());
}

ConsoleApp::~ConsoleApp()
{
    // Reverse order of creation; the main window stops the poll threads before the
    // database module goes.
    m_mainForm->setDialogs(nullptr, nullptr);
    m_frmAbout.reset();
    m_frmLogin.reset();
    m_mainForm.reset();
    m_dmDB.reset();
}

} // namespace vask
