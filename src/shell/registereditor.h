#pragma once

#include "core/audit.h"
#include "ui/editorwindow.h"

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

namespace vask {

struct ConsoleServices;
namespace ui {
class ListingWindow;
}

// The base of the register editors opened by the listing window: the listing's row, the
// console's services, and the checks and sends every register needs.
class RegisterEditor : public ui::EditorWindow
{
    Q_OBJECT
public:
    // An editor of a register listing that carries the console's services.
    template <class Listing>
    RegisterEditor(Listing &listing, const char *keyColumn, ui::EditorLook look)
        : RegisterEditor(listing, listing.services(), keyColumn, std::move(look))
    {
    }
    // An editor of a listing of its own (the rack register).
    RegisterEditor(ui::ListingWindow &listing, ConsoleServices &services, const char *keyColumn, ui::EditorLook look);

    // Fills the fields from the row being edited (edit mode only).
    virtual void fill(const QSqlRecord &row);
    // Shows the editor modally with the mode set and, in edit mode, the row filled.
    int run(ui::EditMode mode);

protected:
    ConsoleServices &services() const;
    QSqlDatabase db() const;
    // The key as saved: trimmed, since every look-up trims it. In edit mode the stored key.
    QString key() const;
    QVariant storedKey() const { return m_storedKey; }

    QString keyColumn() const { return m_keyColumn; }
    // Refuses an empty key, and in add mode a key holding "-" where drop-down items carry
    // it and a key that already exists.
    // A numbered register passes its number as the key's value.
    bool checkKey(const QString &table, bool dashRefused, QString *error, const QVariant &value = {}) const;
    // Inserts the row (add mode) or updates the row being edited.
    bool storeRow(const QString &table, const QList<QPair<QString, QVariant>> &values, QString *error) const;
    // Queues the entries to every rack and shows the send window modally.
    void sendToAllRacks(const QStringList &entries, const QStringList &captions);
    // Before an editor stores its row other than by storeRow(): what it is about to write,
    // for the audit trail (storeRow() tells it itself). In edit mode the stored row is read
    // now, as it was before.
    // `beforeExtra`: values of the stored state beyond the row (an editor's detail rows).
    void noteStore(const QString &table, const audit::Fields &after, const audit::Fields &beforeExtra = {}) const;
    // After storeRow(), before the detail rows of the key are replaced by `rows`: both sets
    // go into the audit trail's change as one field named after the detail table. True.
    bool noteDetails(const QString &detailTable, const QList<QList<QPair<QString, QVariant>>> &rows) const;
    // Every save that came as far as storing its row leaves one row in the audit trail.
    void saveEnded(ui::EditMode mode, bool ok, const QString &error) override;

private:
    ui::ListingWindow &m_listing;
    ConsoleServices &m_services;
    QString m_keyColumn;
    QVariant m_storedKey;
    struct StoreNote
    {
        bool made = false;
        QString table;
        audit::Fields before;
        audit::Fields after;
    };
    mutable StoreNote m_store;
};

} // namespace vask
