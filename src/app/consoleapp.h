/*
 * Owns the TdmDB and TdmCommon modules, the main window, and its log-in, about and password
 * dialogs through unique_ptrs, and hands out references to them. The accessors dereference without
 * checks, so they hold only while the object lives.
 */
#pragma once

#include "core/datadir.h"

#include <memory>

namespace vask {

class TdmDB;
class TdmCommon;
class TfrmPwd;
class TMainForm;
class TfrmLogin;
class TfrmAbout;

// The console's long-lived modules and windows, created in order and destroyed in reverse.
class ConsoleApp
{
public:
    explicit ConsoleApp(const DataDir &dataDir);
    ~ConsoleApp();

    TdmDB &dmDB() { return *m_dmDB; }
    TdmCommon &dmCommon() { return *m_dmCommon; }
    TMainForm &mainForm() { return *m_mainForm; }
    TfrmLogin &frmLogin() { return *m_frmLogin; }
    bool databaseOpened() const { return m_dbOpened; }

private:
    std::unique_ptr<TdmDB> m_dmDB;
    // False when the database did not open or its schema was refused; the modules and windows are
    // built either way.
    bool m_dbOpened = false;
    std::unique_ptr<TdmCommon> m_dmCommon;
    std::unique_ptr<TMainForm> m_mainForm;
    std::unique_ptr<TfrmLogin> m_frmLogin;
    std::unique_ptr<TfrmAbout> m_frmAbout;
    std::unique_ptr<TfrmPwd> m_frmPwd;
};

} // namespace vask
