#pragma once

#include "core/audit.h"

class QWidget;

namespace vask {

struct ConsoleServices;

// The console's rows of the audit trail: written as the operator logged in, from this
// machine. A row that cannot be written is shown in the general error box: the action
// itself has already happened, and the operator must know that the trail lacks it.
namespace consoleaudit {
void record(const QSqlDatabase &db, const QString &operatorId, audit::Entry entry, QWidget *parent);
void record(ConsoleServices &services, audit::Entry entry, QWidget *parent);
// A listing's delete of `row`, keyed `key`: the deleted values and how the delete ended.
void recordDelete(ConsoleServices &services, const QString &table, const QString &key, const QSqlRecord &row, bool ok,
                  const QString &error, QWidget *parent);
} // namespace consoleaudit

} // namespace vask
