#pragma once

#include "core/audit.h"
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
int cmdAudit(Context &ctx, const QStringList &args);

// Writes a command's audit row, the process's login user as its user: on `db`, or on a
// connection of its own. A row that could not be written is said on stderr; false then.
bool recordAudit(Context &ctx, const QString &command, vask::audit::Entry entry, QSqlDatabase db = {});

// One grid line as monitor and follow print it: tab-separated, control characters as \xNN.
QString printableCell(const QString &cell);
void printGridLine(QTextStream &out, const QStringList &cells);

} // namespace vaskctl
