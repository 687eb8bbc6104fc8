#pragma once

// vaskctl run as a user runs it, against racks of the simulator registered in TCtrl
// (vask::test::registerSimRacks).
#include "core/tables.h"
#include "programrun.h"
#include "racksim.h"
#include "simracks.h"
#include "testenv.h"

#include <QProcess>
#include <QSettings>

namespace linktest {

using CtlRun = vask::test::ProgramRun;

inline CtlRun runVaskctl(const QStringList &args)
{
    return vask::test::runProgram(QStringLiteral(VASKCTL_PATH), args);
}

// Link settings of System.ini: no reply delay, so the runs stay short.
inline void setLinkSettings(const vask::test::TestEnv &env, int replyDelayMs, int attempts)
{
    QSettings ini(env.dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("System/SysPollVal"), replyDelayMs);
    ini.setValue(QStringLiteral("System/SysRetryVal"), attempts);
    ini.sync();
}

// The tab-separated lines that monitor and follow print, split into cells.
inline QList<QStringList> gridLines(const QByteArray &out)
{
    QList<QStringList> lines;
    for (const QByteArray &l : out.split('\n'))
        if (!l.isEmpty())
            lines << QString::fromUtf8(l).split(u'\t');
    return lines;
}

} // namespace linktest
