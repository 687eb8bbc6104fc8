#pragma once

#include "core/tables.h"
#include "link/staffsync.h"

#include <QByteArray>
#include <QDate>
#include <QSqlDatabase>
#include <QString>

// The staff rules every path shares (the staff editor, the listing's delete): what a staff
// row must hold, and what a change makes the racks and their readers do. No widgets here;
// the windows gather the input and show the outcome.
namespace vask::staff {

// A staff member as typed into the editor.
struct StaffForm
{
    QString staffId; // the key, trimmed
    QString name;
    QString card;    // as typed
    QString department;
    QString designation;
    QString tzProfile;
    QString slotProfile;
    bool active = true;
    QString template1; // as enrolled
    QString template2;
    QByteArray photo;
    QString qualExpiry; // yyyy/MM/dd as typed; empty: no expiry
};

// A save: the form, the card stored before (empty when adding) and whether the templates
// were enrolled anew.
struct StaffChange
{
    StaffForm form;
    QString storedCard;
    bool templatesChanged = false;
};

// The card is six digits and given to nobody else, the four choices are made, the PIN is
// four digits, the qualification expiry is empty or a date yyyy/MM/dd. False with the reason.
bool validate(const QSqlDatabase &db, const StaffForm &form, const QString &pin, QString *error);

// What the racks and readers get for a save, worked out before anything is stored, so a
// database error stores nothing and sends nothing: a changed card taken off every reader and
// rack, the card record on each rack of the profile, the card refused on every other rack,
// the templates on the profile's readers when they (or the card) changed. A qualification
// that has lapsed sends the card inactive, whatever the Active box says.
bool planSave(const QSqlDatabase &db, const StaffChange &change, StaffSync &sync, QString *error);

// The TUser row of a save. A lapsed qualification is marked as already sent (the save sends
// the card inactive), so the daily job does not send it again.
sql::Values row(const StaffForm &form, const QString &pin, const QDate &joined);

// A staff member deleted: off every reader, and the card switched off on every rack.
bool planRemoval(const QSqlDatabase &db, const QString &staffId, const QString &cardId, StaffSync &sync,
                 QString *error);

} // namespace vask::staff
