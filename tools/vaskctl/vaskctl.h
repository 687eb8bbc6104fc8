#pragma once

#include "core/datadir.h"

#include <QStringList>
#include <QTextStream>

namespace vaskctl {

struct Context
{
    vask::DataDir dataDir;
    QTextStream &out;
    QTextStream &err;
};

// Exit codes: 0 done, 1 failed, 2 refused or misused.
using CommandFn = int (*)(Context &ctx, const QStringList &args);

int cmdSettings(Context &ctx, const QStringList &args);
int cmdInitDb(Context &ctx, const QStringList &args);
int cmdUpgradeDb(Context &ctx, const QStringList &args);
int cmdMonitor(Context &ctx, const QStringList &args);
int cmdExchange(Context &ctx, const QStringList &args);
int cmdRacks(Context &ctx, const QStringList &args);
int cmdSend(Context &ctx, const QStringList &args);
int cmdReader(Context &ctx, const QStringList &args);
int cmdDownload(Context &ctx, const QStringList &args);
int cmdQuery(Context &ctx, const QStringList &args);
int cmdReport(Context &ctx, const QStringList &args);
int cmdBackup(Context &ctx, const QStringList &args);
int cmdOutNow(Context &ctx, const QStringList &args);
int cmdFollow(Context &ctx, const QStringList &args);

// One grid line as monitor and follow print it: tab-separated, control characters as \xNN.
QString printableCell(const QString &cell);
void printGridLine(QTextStream &out, const QStringList &cells);

} // namespace vaskctl
