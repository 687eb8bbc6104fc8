#pragma once

// vaskctl run as a user runs it, against racks of the simulator registered in TCtrl.
#include "core/tables.h"
#include "programrun.h"
#include "racksim.h"
#include "testenv.h"

#include <QProcess>
#include <QSettings>

namespace linktest {

using CtlRun = vask::test::ProgramRun;

inline CtlRun runVaskctl(const QStringList &args)
{
    return vask::test::runProgram(QStringLiteral(VASKCTL_PATH), args);
}

// TCtrl rows "R1".. for the simulator's racks, controller and reader endpoints included.
inline bool registerSimRacks(vask::test::TestEnv &env, const racksim::RackSim &sim)
{
    for (int i = 0; i < sim.rackCount(); ++i) {
        const racksim::RackEndpoint e = sim.endpoint(i);
        if (!vask::sql::insertRow(env.db(), QStringLiteral("TCtrl"),
                                  {{QStringLiteral("CtrlName"), QStringLiteral("R%1").arg(i + 1)},
                                   {QStringLiteral("CtrlDesc"), QStringLiteral("sim")},
                                   {QStringLiteral("CtrlType"), 1},
                                   {QStringLiteral("CtrlIp"), e.address.toString()},
                                   {QStringLiteral("CtrlPort"), e.controllerPort},
                                   {QStringLiteral("RdrIp"), e.address.toString()},
                                   {QStringLiteral("RdrPort"), e.readerPort},
                                   {QStringLiteral("RdrAddr"), i + 1}}))
            return false;
    }
    return true;
}

// Link settings of System.ini: no reply delay, so the runs stay short.
inline void setLinkSettings(const vask::test::TestEnv &env, int replyDelayMs, int attempts)
{
    QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("System/SysPollVal"), replyDelayMs);
    ini.setValue(QStringLiteral("System/SysRetryVal"), attempts);
    ini.sync();
}

} // namespace linktest
