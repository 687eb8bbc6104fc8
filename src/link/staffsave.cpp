/*
 * Checks a staff editor's input against the TUser table, turns a save or a deletion into queued
 * controller entries and reader steps on a StaffSync, and builds the TUser row to store. validate
 * is meant to pass first; planSave and planRemoval then only append to the StaffSync they are
 * given, in a fixed order so a changed card's removals are queued before the new card's records.
 * row works from the form alone. Each function that reads the database returns false with the
 * error text on the first failed lookup, and whatever the StaffSync gathered before that stays in
 * it.
 */
#include "link/staffsave.h"

#include "core/clock.h"
#include "core/qualification.h"
#include "link/commands.h"
#include "link/lookups.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vask::staff {

namespace {
// Revocation caption; StaffSync fills %1 with the rack name and %2 with the card number, e.g. rack
// R1 and card 123456 give "Disabling R1 - Card 123456".
const QString kDisabling = QStringLiteral("Disabling %1 - Card %2");
// Action word for reader deletes, put before the rack name and "FP" with the card number in
// StaffSync's captions.
const QString kDeleting = QStringLiteral("Deleting");
} // namespace

bool validate(const QSqlDatabase &db, const StaffForm &form, const QString &pin, QString *error)
{
    // Every field of the card record after the card number sits at a fixed place.
    const QString card = form.card.trimmed();
    // The check uses the trimmed card, so " 123456 " passes, while the error quotes the text as
    // typed.
    if (!commands::isDigits(card, 6)) {
        *error = QStringLiteral("Card.No must be six digits: \"%1\".").arg(form.card);
        return false;
    }
    QSqlQuery q(db);
    // The member being edited is excluded by its own StaffId, so re-saving with an unchanged card
    // passes; any other row holding the card refuses the save.
    q.prepare(QStringLiteral("SELECT StaffId FROM TUser WHERE CardId = ? AND StaffId <> ?"));
    q.addBindValue(card);
    q.addBindValue(form.staffId);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    if (q.next()) {
        *error = QStringLiteral("Card.No %1 is already given to Staff.No %2.")
                     .arg(card, q.value(0).toString().trimmed());
        return false;
    }
    // Only emptiness is checked here, not that the chosen key exists.
    const struct
    {
        const QString &key;
        const char *what;
    } choices[] = {{form.department, "department"},
                   {form.designation, "designation"},
                   {form.tzProfile, "time zone accessibility"},
                   {form.slotProfile, "slot accessibility"}};
    for (const auto &c : choices)
        if (c.key.isEmpty()) {
            *error = QStringLiteral("Choose a %1.").arg(QLatin1String(c.what));
            return false;
        }
    // Parsed only to prove the text is a date or empty; the date itself is not kept.
    QDate expiry;
    if (!qualification::parseExpiry(form.qualExpiry, &expiry)) {
        *error = QStringLiteral("Qualification expiry must be a date as yyyy/MM/dd, or empty for none: \"%1\".")
                     .arg(form.qualExpiry);
        return false;
    }
    if (!commands::isDigits(pin.trimmed(), 4)) {
        *error = QStringLiteral("The default card PIN (DefaultPin in System.ini) must be four digits.");
        return false;
    }
    return true;
}

bool planSave(const QSqlDatabase &db, const StaffChange &change, StaffSync &sync, QString *error)
{
    const StaffForm &f = change.form;
    const QString card = f.card.trimmed();
    const QString t1 = f.template1.trimmed().toUpper();
    const QString t2 = f.template2.trimmed().toUpper();
    // Both rack lists are read before anything is queued, so a lookup error here leaves the
    // StaffSync untouched.
    const auto profileRacks = lookups::racksOfProfile(db, f.tzProfile);
    const auto allRacks = lookups::allRacks(db);
    if (!profileRacks.ok() || !allRacks.ok()) {
        *error = !profileRacks.ok() ? profileRacks.error : allRacks.error;
        return false;
    }
    // Every rack outside the profile, in allRacks order: all racks A, B, C with profile B give A,
    // C.
    QStringList otherRacks;
    for (const QString &rack : allRacks.value)
        if (!profileRacks.value.contains(rack))
            otherRacks << rack;
    const QString &oldCard = change.storedCard;
    // An empty stored card means the member is being added, so adding never counts as a card
    // change.
    const bool cardChanged = !oldCard.isEmpty() && oldCard != card;
    const bool hasTemplates = !t1.isEmpty() || !t2.isEmpty();

    // A changed card is treated as the old one taken away: off every reader and rack.
    if (cardChanged && (!sync.addReaderDeletes(oldCard, f.staffId, allRacks.value, kDeleting, error) ||
                        !sync.addRevocations(oldCard, allRacks.value, kDisabling, error)))
        return false;
    // A lapsed qualification keeps the card off until a new date is saved.
    const bool active = qualification::cardActive(f.active, f.qualExpiry, clock::now().date());
    if (!sync.addCardRecords({card, f.tzProfile, f.slotProfile, active}, profileRacks.value, error))
        return false;
    // The racks the staff member does not (or no longer) serve refuse the card.
    if (!sync.addRevocations(card, otherRacks, kDisabling, error))
        return false;
    // Templates go out when re-enrolled, or when the card changed and the form holds any: the old
    // card's reader user was deleted above, so the new one needs them.
    if ((change.templatesChanged || (cardChanged && hasTemplates)) &&
        !sync.addTemplateInstalls(card, f.staffId, profileRacks.value, t1, t2, error))
        return false;
    return true;
}

// Enabled keeps the Active box as ticked even when the qualification has lapsed; FPID always
// equals the trimmed card, and DateJoin is eight digits, year then month then day.
sql::Values row(const StaffForm &f, const QString &pin, const QDate &joined)
{
    const QString card = f.card.trimmed();
    const QString expiry = f.qualExpiry.trimmed();
    return {{QStringLiteral("StaffId"), f.staffId},
            {QStringLiteral("StaffName"), f.name},
            {QStringLiteral("CardId"), card},
            {QStringLiteral("FPID"), card},
            {QStringLiteral("AccLvl"), f.tzProfile},
            {QStringLiteral("DeptId"), f.department},
            {QStringLiteral("JobId"), f.designation},
            {QStringLiteral("Enabled"), f.active ? 1 : 0},
            {QStringLiteral("SlotBin"), f.slotProfile},
            {QStringLiteral("DateJoin"), joined.toString(QStringLiteral("yyyyMMdd"))},
            {QStringLiteral("Pin"), pin.trimmed()},
            {QStringLiteral("StaffType"), 0},
            {QStringLiteral("Template1"), f.template1.trimmed().toUpper()},
            {QStringLiteral("Template2"), f.template2.trimmed().toUpper()},
            {QStringLiteral("Photo"), f.photo},
            {QStringLiteral("QualExpiry"), expiry},
            {QStringLiteral("QualLapsed"), qualification::hasLapsed(expiry, clock::now().date()) ? expiry : QString()}};
}

// Reader deletes come first, then revocations; the && stops at the first failure.
bool planRemoval(const QSqlDatabase &db, const QString &staffId, const QString &cardId, StaffSync &sync,
                 QString *error)
{
    const auto racks = lookups::allRacks(db);
    if (!racks.ok()) {
        *error = racks.error;
        return false;
    }
    return sync.addReaderDeletes(cardId, staffId, racks.value, kDeleting, error) &&
           sync.addRevocations(cardId, racks.value, kDisabling, error);
}

} // namespace vask::staff
