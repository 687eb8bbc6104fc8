/*
 * Shared base of the register editors, from opening a row to auditing its save. run() stores the
 * mode, in edit mode remembers the key of the listing's current row and lets the subclass fill its
 * fields, then shows the window modally. checkKey() tests a new key against its table, and
 * storeRow() inserts a new row or updates the row found by the remembered key. The audit note in
 * m_store is mutable so that const save steps can write it: noteStore() or storeRow() start it,
 * noteDetails() adds detail rows to it, and saveEnded() turns it into one audit entry and clears
 * it.
 */
#include "shell/registereditor.h"

#include "ui/listingwindow.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "core/tables.h"

#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>

namespace vask {

RegisterEditor::RegisterEditor(ui::ListingWindow &listing, ConsoleServices &services, const char *keyColumn,
                               ui::EditorLook look)
    : EditorWindow(&listing, std::move(look), &listing), m_listing(listing), m_services(services),
      m_keyColumn(QLatin1String(keyColumn))
{
}

ConsoleServices &RegisterEditor::services() const { return m_services; }

QSqlDatabase RegisterEditor::db() const { return m_listing.database(); }

void RegisterEditor::fill(const QSqlRecord &) {}

int RegisterEditor::run(ui::EditMode mode)
{
    // Set first, so the mode is in place before fill() runs and before the window shows.
    setTag(int(mode));
    if (mode == ui::EditMode::Edit) {
        const QSqlRecord row = m_listing.currentRecord();
        // Taken before fill(), so key() and storeRow()'s WHERE use the row as stored even if the
        // operator edits the key field.
        m_storedKey = row.value(m_keyColumn);
        fill(row);
    }
    return ui::execModal(*this);
}

QString RegisterEditor::key() const
{
    // Example: in add mode a typed " R1 " gives "R1". In edit mode the field's text is ignored and
    // the stored key is used.
    return mode() == ui::EditMode::Edit ? m_storedKey.toString().trimmed() : txtName()->text().trimmed();
}

bool RegisterEditor::checkKey(const QString &table, bool dashRefused, QString *error, const QVariant &value) const
{
    const QString k = key();
    if (k.isEmpty()) {
        *error = QStringLiteral("Name must not be empty.");
        return false;
    }
    // A key already stored is taken as it is: the rule guards new keys, and must never lock
    // a stored row out of its editor.
    if (dashRefused && mode() == ui::EditMode::Add && k.contains(QLatin1Char('-'))) {
        *error = QStringLiteral("Name must not contain \"-\": \"%1\".").arg(k);
        return false;
    }
    if (mode() == ui::EditMode::Add) {
        QSqlQuery q(db());
        // Only the table and column names go into the text; the key is bound. A numbered register
        // binds its number in place of the typed key.
        q.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(table, m_keyColumn));
        q.addBindValue(value.isValid() ? value : QVariant(k));
        // A failed query or an empty result refuses the key with the driver's message.
        if (!q.exec() || !q.next()) {
            *error = q.lastError().text();
            return false;
        }
        if (q.value(0).toInt() > 0) {
            *error = QStringLiteral("\"%1\" already exists.").arg(k);
            return false;
        }
    }
    return true;
}

void RegisterEditor::noteStore(const QString &table, const audit::Fields &after, const audit::Fields &beforeExtra) const
{
    // made marks that the save reached its store. In add mode before stays empty, so the change
    // reads as an addition.
    m_store = {true, table, {}, after};
    // A row that cannot be read shows its change as an addition; the save goes on.
    if (mode() == ui::EditMode::Edit) {
        audit::readRow(db(), table, m_keyColumn, m_storedKey, &m_store.before);
        m_store.before << beforeExtra;
    }
}

bool RegisterEditor::noteDetails(const QString &detailTable, const QList<QList<QPair<QString, QVariant>>> &rows) const
{
    // A detail row as the values beside its key, "RACK-A 1"; the set sorted, so only a
    // different set reads as a change.
    const auto text = [this](const audit::Fields &row) {
        QStringList values;
        for (const auto &[column, value] : row)
            if (column.compare(m_keyColumn, Qt::CaseInsensitive) != 0)
                values << value.toString().trimmed();
        return values.join(QLatin1Char(' '));
    };
    QStringList before, after;
    for (const audit::Fields &row : rows)
        after << text(row);
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // The detail rows still stored under the key, read before the caller replaces them. If the
    // query fails, the before set stays empty.
    q.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(detailTable, m_keyColumn));
    q.addBindValue(key());
    if (q.exec())
        while (q.next())
            before << text(audit::fields(detailTable, q.record()));
    before.sort();
    after.sort();
    // In add mode no before is recorded, even if rows already exist under the key.
    if (mode() == ui::EditMode::Edit)
        m_store.before.append({detailTable, before.join(QStringLiteral(", "))});
    m_store.after.append({detailTable, after.join(QStringLiteral(", "))});
    return true;
}

void RegisterEditor::saveEnded(ui::EditMode mode, bool ok, const QString &error)
{
    // Refused before anything was stored: the input was not accepted, nothing changed.
    if (!m_store.made)
        return;
    audit::Entry e;
    // The mode passed in decides the action, not the window's current mode.
    e.action = mode == ui::EditMode::Add ? audit::action::kAdd : audit::action::kEdit;
    e.object = audit::object(m_store.table, key());
    e.change = audit::changeText(m_store.table, m_store.before, m_store.after);
    e.outcome = audit::outcome(ok, error);
    // Cleared before recording, so a later save that never reaches its store is skipped by the
    // made test.
    m_store = {};
    consoleaudit::record(services(), e, this);
}

bool RegisterEditor::storeRow(const QString &table, const QList<QPair<QString, QVariant>> &values, QString *error) const
{
    noteStore(table, values);
    if (mode() == ui::EditMode::Add)
        return sql::insertRow(db(), table, values, error);
    // The key stays as stored; the other columns change.
    sql::Values changed;
    for (const auto &v : values)
        if (v.first.compare(m_keyColumn, Qt::CaseInsensitive) != 0)
            changed << v;
    return sql::updateRows(db(), table, changed, {{m_keyColumn, m_storedKey}}, error);
}

void RegisterEditor::sendToAllRacks(const QStringList &entries, const QStringList &captions)
{
    // Owned here, so the window is deleted once its modal run returns.
    const std::unique_ptr<TfrmSend> send = services().send.create(this);
    send->setAllRacks(true);
    // Entries and captions pair by index. A missing caption gives an empty string, and an empty
    // entry is skipped.
    for (int i = 0; i < entries.size(); ++i)
        if (!entries.at(i).isEmpty())
            send->addEntry(entries.at(i), captions.value(i));
    ui::execModal(*send);
}

} // namespace vask
