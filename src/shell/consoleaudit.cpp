/*
 * Writes the console's audit rows through audit::record, filling in the logged-in operator when an
 * entry names no user. A failed write is reported in the general error box instead of being
 * returned. recordDelete builds a delete entry from a listing row and goes the same way.
 */
#include "shell/consoleaudit.h"

#include "core/dmdb.h"
#include "shell/consoleservices.h"
#include "ui/messages.h"

namespace vask::consoleaudit {

void record(const QSqlDatabase &db, const QString &operatorId, audit::Entry entry, QWidget *parent)
{
    // Only an empty user id is replaced; an entry that names a user keeps it.
    if (entry.userId.isEmpty())
        entry.userId = operatorId;
    QString error;
    if (!audit::record(db, entry, &error))
        ui::generalError(parent, QStringLiteral("The audit trail could not be written: %1").arg(error));
}

void record(ConsoleServices &services, audit::Entry entry, QWidget *parent)
{
    record(services.db.adoDB(), services.session.operatorId(), std::move(entry), parent);
}

void recordDelete(ConsoleServices &services, const QString &table, const QString &key, const QSqlRecord &row, bool ok,
                  const QString &error, QWidget *parent)
{
    audit::Entry e;
    e.action = audit::action::kDelete;
    e.object = audit::object(table, key.trimmed());
    // The deleted row's fields are the old side of the change and the new side is empty.
    e.change = audit::changeText(table, audit::fields(table, row), {});
    e.outcome = audit::outcome(ok, error);
    record(services, e, parent);
}

} // namespace vask::consoleaudit
