/*
 * Drives the listing window for every register. A table of kinds maps each register index to its
 * title, columns, table, key, find column, detail table, delete rule, referencing columns and
 * editor, and TfrmView reads its behaviour from the entry chosen by that index through spec().
 * Listing, searching, editing, the delete question and deletion all take their table and columns
 * from that entry. Deleting applies the rule's guards, removes the head and detail rows in one
 * transaction, then sends rack commands for time sets and time zones. The holiday register instead
 * sends all holidays at once after its window closes, once kindLoaded has set the flag.
 */
#include "admin/frmview.h"

#include "admin/editors.h"
#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "core/dbconnection.h"
#include "core/dmdb.h"
#include "core/sysuser.h"
#include "core/systemsettings.h"
#include "core/tables.h"
#include "link/commands.h"
#include "link/dmcommon.h"
#include "link/lookups.h"
#include "link/staffsave.h"
#include "ui/messages.h"

#include <QDate>
#include <QSqlError>
#include <QSqlQuery>

namespace vask {

namespace {
// Opener for the staff editor, set through setStaffEditor; null until then.
ListingEditorOpener g_staffEditor = nullptr;

// Forwards to the registered opener with the view's services; does nothing while none is set.
void staffEditor(TfrmView &view, ui::EditMode mode)
{
    if (g_staffEditor)
        g_staffEditor(view, view.services(), mode);
}


using C = ui::ListColumn;
// Builds a listing column from a title, a width and a field name.
C col(const char *title, int width, const char *field)
{
    return C{QLatin1String(title), width, QLatin1String(field)};
}
// Name is 200 wide, Description 300.
QList<C> nameAndDescription(const char *name, const char *desc)
{
    return {col("Name", 200, name), col("Description", 300, desc)};
}
// Time zone columns that may name a time set, checked to count references before a time set is
// deleted.
const QStringList kDays = {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
                           QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun"), QStringLiteral("Hol1")};

const QList<RegisterKind> &kinds()
{
    // Order matters: each entry's index is the kind passed by the registers functions below and
    // tested in kindLoaded, where 4 is Holiday Listing.
    static const QList<RegisterKind> table = {
        {"Location Listing", nameAndDescription("BranchId", "BranchDesc"), "TBranch", "BranchId", "BranchDesc",
         nullptr, DeleteRule::RowOnly, {}, editors::location},
        {"Map Listing", nameAndDescription("MapName", "MapDesc"), "TMap", "MapName", "MapName", "TMapDet",
         DeleteRule::RowOnly, {}, editors::map},
        {"TimeSet Listing", nameAndDescription("TSId", "TSDesc"), "TTimeSet", "TsId", "TsDesc", nullptr,
         DeleteRule::TimeSet, {{"TTimeZone", kDays}}, editors::timeSet},
        {"TimeZone Listing", nameAndDescription("TzId", "TzDesc"), "TTimeZone", "TzId", "TzDesc", nullptr,
         DeleteRule::TimeZone, {{"TTzAccDet", {QStringLiteral("Tz")}}}, editors::timeZone},
        {"Holiday Listing", nameAndDescription("HolName", "HolDesc"), "THoliday", "HolName", "HolName", nullptr,
         DeleteRule::RowOnly, {}, editors::holiday},
        {"Departmental Listing", nameAndDescription("DeptId", "DeptDesc"), "TDept", "DeptId", "DeptDesc", nullptr,
         DeleteRule::RowOnly, {{"TUser", {QStringLiteral("DeptId")}}}, editors::department},
        {"Designation Listing", nameAndDescription("JobId", "JobDesc"), "TJob", "JobId", "JobDesc", nullptr,
         DeleteRule::RowOnly, {{"TUser", {QStringLiteral("JobId")}}}, editors::designation},
        {"User Listing",
         {col("Staff.No", 100, "StaffId"), col("Name", 200, "StaffName"), col("Card.No", 100, "CardId"),
          col("Dept", 150, "DeptId"), col("Designation", 150, "JobId"), col("Accessibility", 150, "AccLvl")},
         "TUser", "StaffId", "StaffId", nullptr, DeleteRule::Staff, {}, staffEditor},
        {"System User Listing", {col("Name", 200, "SysUserId"), col("Menu Level", 200, "SysUserMnuLvl")}, "TSysUser",
         "SysUserId", "SysUserId", nullptr, DeleteRule::SystemUser, {}, editors::systemUser},
        {"TimeZone Accessibility Listing", nameAndDescription("TzAccName", "TzAccDesc"), "TTzAcc", "TzAccName",
         "TzAccDesc", "TTzAccDet", DeleteRule::RowOnly, {{"TUser", {QStringLiteral("AccLvl")}}}, editors::tzProfile},
        {"Slot Accessibility Listing", nameAndDescription("SlotAccName", "SlotAccDesc"), "TSlotAcc", "SlotAccName",
         "SlotAccDesc", "TSlotAccDet", DeleteRule::RowOnly, {{"TUser", {QStringLiteral("SlotBin")}}},
         editors::slotProfile},
        {"Menu Accessibility Listing", nameAndDescription("MenuName", "MenuDesc"), "TMenu", "MenuName", "MenuDesc",
         nullptr, DeleteRule::ProtectedFull, {{"TSysUser", {QStringLiteral("SysUserMnuLvl")}}}, editors::menuLevel},
    };
    return table;
}

// Menu level name that mayChange protects; compared exactly, case included.
const QString kFull = QStringLiteral("Full");

} // namespace

// Out-of-range kinds are clamped: -1 opens Location Listing, and any kind past the end opens the
// last entry.
const RegisterKind &registerKind(int kind) { return kinds().at(qBound(0, kind, kRegisterKinds - 1)); }

TfrmView::TfrmView(ConsoleServices &services, int kind)
    : ListingWindow(services.db.adoDB(), services.parent), m_services(services), m_kind(qBound(0, kind, kRegisterKinds - 1))
{
    setObjectName(QStringLiteral("frmView"));
}

QString TfrmView::title() const { return QLatin1String(spec().title); }
QList<ui::ListColumn> TfrmView::columns() const { return spec().columns; }

ui::ListStatement TfrmView::listStatement() const
{
    // Lists the whole table ordered by its key.
    return {QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(QLatin1String(spec().table), QLatin1String(spec().key)), {}};
}

ui::ListStatement TfrmView::findStatement(const QString &text) const
{
    // The text is data; the match ignores case on either engine.
    return {QStringLiteral("SELECT * FROM %1 WHERE UPPER(%2) LIKE UPPER(?) ESCAPE '\\'")
                .arg(QLatin1String(spec().table), QLatin1String(spec().findColumn)),
            {sql::likeContains(text)}};
}

void setStaffEditor(ListingEditorOpener open) { g_staffEditor = open; }

bool TfrmView::hasEditor() const
{
    // The staff kind counts as editable only after setStaffEditor has registered an opener.
    return spec().editor != nullptr && (spec().editor != staffEditor || g_staffEditor != nullptr);
}

void TfrmView::openEditor(ui::EditMode mode)
{
    if (spec().editor)
        spec().editor(*this, mode);
}

void TfrmView::kindLoaded()
{
    // Index 4 is Holiday Listing; loading it arms pushHolidays.
    if (m_kind == 4)
        m_holidayPush = true;
}

bool TfrmView::mayChange(const QSqlRecord &row)
{
    // Only the menu level named Full is blocked; every other row of any register may be edited or
    // deleted.
    if (spec().rule == DeleteRule::ProtectedFull && row.value(QStringLiteral("MenuName")).toString() == kFull) {
        ui::warning(this, QStringLiteral("Default [Full] NOT allow for edit/delete"));
        return false;
    }
    return true;
}

int TfrmView::referenceCount(const QVariant &key) const
{
    // Sums one count per referencing table. The key is bound once per column, so a time set is
    // matched against all eight day columns of TTimeZone joined by OR; a query that fails adds
    // nothing.
    int n = 0;
    for (const KeyReference &ref : spec().references) {
        QStringList terms;
        for (const QString &c : ref.columns)
            terms << c + QStringLiteral(" = ?");
        QSqlQuery q(database());
        q.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                      .arg(QLatin1String(ref.table), terms.join(QStringLiteral(" OR "))));
        for (int i = 0; i < ref.columns.size(); ++i)
            q.bindValue(i, key);
        if (q.exec() && q.next())
            n += q.value(0).toInt();
    }
    return n;
}

QString TfrmView::deleteQuestion(const QSqlRecord &row)
{
    const QString question = QStringLiteral("Confirm to delete record?");
    const int refs = referenceCount(row.value(QLatin1String(spec().key)));
    // With no references the plain question is asked; otherwise the count is appended, as in "3
    // other row(s) still name it."
    if (refs == 0)
        return question;
    return question + QStringLiteral("\n%1 other row(s) still name it.").arg(refs);
}

bool TfrmView::deleteRow(const QSqlRecord &row, QString *error)
{
    // The audit records failed deletes too, with their error; on success the error passed is
    // empty.
    const bool ok = removeRow(row, error);
    consoleaudit::recordDelete(m_services, QLatin1String(spec().table), row.value(QLatin1String(spec().key)).toString(),
                               row, ok, ok ? QString() : *error, this);
    return ok;
}

bool TfrmView::removeRow(const QSqlRecord &row, QString *error)
{
    const RegisterKind &k = spec();
    const QVariant key = row.value(QLatin1String(k.key));
    // The operator's own id and the last remaining system user cannot be deleted; a failed count
    // query does not stop the delete.
    if (k.rule == DeleteRule::SystemUser) {
        if (sysuser::sameUser(key.toString(), m_services.session.operatorId())) {
            *error = QStringLiteral("The system user logged in cannot be deleted.");
            return false;
        }
        QSqlQuery q(database());
        if (q.exec(QStringLiteral("SELECT count(*) FROM TSysUser")) && q.next() && q.value(0).toInt() <= 1) {
            *error = QStringLiteral("The last system user cannot be deleted.");
            return false;
        }
    }
    if (k.rule == DeleteRule::ProtectedFull) {
        // A user whose level is gone would be locked out of the menu at the next log-in.
        QSqlQuery q(database());
        // Unlike referenceCount, a failed query here stops the delete with the database error.
        q.prepare(QStringLiteral("SELECT count(*) FROM TSysUser WHERE SysUserMnuLvl = ?"));
        q.addBindValue(key);
        if (!q.exec() || !q.next()) {
            *error = q.lastError().text();
            return false;
        }
        if (const int holders = q.value(0).toInt(); holders > 0) {
            *error = QStringLiteral("The menu level %1 is held by %2 system user(s); give them another level first.")
                         .arg(key.toString())
                         .arg(holders);
            return false;
        }
    }
    // For staff, rack removal is planned and run before the rows are deleted; a planning error
    // stops the whole delete.
    if (k.rule == DeleteRule::Staff && !deleteStaffFromRacks(row, error))
        return false;
    {
        // The head row and its detail rows go together.
        Transaction t(database());
        // Any failure returns before commit, so the transaction is left uncommitted.
        if (!sql::deleteRows(database(), QLatin1String(k.table), {{QLatin1String(k.key), key}}, error))
            return false;
        // Only kinds with a detail table, such as maps and the two profile registers, delete
        // detail rows by the same key column.
        if (k.detailTable &&
            !sql::deleteRows(database(), QLatin1String(k.detailTable), {{QLatin1String(k.key), key}}, error))
            return false;
        if (!t.commit()) {
            *error = database().lastError().text();
            return false;
        }
    }
    // Rack commands go out only after the commit; deleting a time zone also deletes the access
    // level of the same number.
    if (k.rule == DeleteRule::TimeSet) {
        const int n = key.toInt();
        sendToAllRacks({commands::deleteTimeSet(n)}, {QStringLiteral("Deleting Time Set %1").arg(n)});
    } else if (k.rule == DeleteRule::TimeZone) {
        const int n = key.toInt();
        sendToAllRacks({commands::deleteTimeZone(n), commands::deleteAccessLevel(n)},
                       {QStringLiteral("Deleting Time Zone %1").arg(n), QStringLiteral("Deleting Access Level %1").arg(n)});
    }
    // Staff deletes end by refreshing the shared standing data.
    if (k.rule == DeleteRule::Staff)
        m_services.common.refreshStandingData();
    return true;
}

bool TfrmView::deleteStaffFromRacks(const QSqlRecord &row, QString *error)
{
    const QString cardId = row.value(QStringLiteral("CardId")).toString().trimmed();
    const QString staffId = row.value(QStringLiteral("StaffId")).toString().trimmed();
    // The default card PIN is read from the settings file in the data directory on each delete.
    StaffSync sync(database(), SystemSettings(m_services.db.dataDir().iniPath()).defaultCardPin());
    if (!staff::planRemoval(database(), staffId, cardId, sync, error))
        return false;
    m_services.send.runStaffChange(sync, this, false);
    return true;
}

void TfrmView::sendToAllRacks(const QStringList &entries, const QStringList &captions)
{
    const std::unique_ptr<TfrmSend> w = m_services.send.create(this);
    w->setAllRacks(true);
    // captions.value(i) gives an empty caption when fewer captions than entries are passed.
    for (int i = 0; i < entries.size(); ++i)
        w->addEntry(entries.at(i), captions.value(i));
    // Blocks until the send window closes.
    ui::execModal(*w);
}

QString TfrmView::holidayEntry(const QStringList &hol1Dates, QString *warning)
{
    // The entry's data is cut at 255 characters: 63 whole holidays fit behind the code.
    constexpr int kFit = queue::kMaxData / 4;
    QStringList valid;
    QStringList skipped;
    // Dates are trimmed before the yyyyMMdd check and sent trimmed; rejected ones are listed as
    // stored.
    for (const QString &d : hol1Dates) {
        if (QDate::fromString(d.trimmed(), QStringLiteral("yyyyMMdd")).isValid())
            valid << d.trimmed();
        else
            skipped << d;
    }
    QStringList notes;
    if (!skipped.isEmpty())
        notes << QStringLiteral("Holidays with no valid date were not sent: %1.").arg(skipped.join(QStringLiteral(", ")));
    // Holidays past kFit are dropped from the end in query order, and the note gives both counts.
    if (valid.size() > kFit) {
        notes << QStringLiteral("Only the first %1 of %2 holidays fit and were sent.").arg(kFit).arg(valid.size());
        valid = valid.mid(0, kFit);
    }
    // warning may be null; otherwise it is set, to an empty string when nothing was skipped or
    // cut.
    if (warning)
        *warning = notes.join(QLatin1Char('\n'));
    return commands::holidayList(valid);
}

void TfrmView::pushHolidays()
{
    // Runs at most once per arming: the flag is cleared before the query, so a failed query is not
    // retried.
    if (!m_holidayPush)
        return;
    m_holidayPush = false;
    QSqlQuery q(database());
    // No ORDER BY: dates come in the order the database returns them, which decides which ones
    // survive the cut.
    if (!q.exec(QStringLiteral("SELECT Hol1 FROM THoliday"))) {
        ui::generalError(this, q.lastError().text());
        return;
    }
    QStringList dates;
    while (q.next())
        dates << q.value(0).toString();
    QString warning;
    const QString entry = holidayEntry(dates, &warning);
    if (!warning.isEmpty())
        ui::warning(this, warning);
    // The entry is sent even when every date was skipped.
    sendToAllRacks({entry}, {QStringLiteral("Updating Holiday")});
}

namespace registers {
namespace {
void open(ConsoleServices &s, int kind)
{
    // pushHolidays runs only after the modal window returns, so all holiday edits of one session
    // go out in one send.
    TfrmView view(s, kind);
    ui::execModal(view);
    view.pushHolidays();
}
} // namespace

// Each index must match the position of its entry in kinds().
void openLocations(ConsoleServices &s) { open(s, 0); }
void openMaps(ConsoleServices &s) { open(s, 1); }
void openTimeSets(ConsoleServices &s) { open(s, 2); }
void openTimeZones(ConsoleServices &s) { open(s, 3); }
void openHolidays(ConsoleServices &s) { open(s, 4); }
void openDepartments(ConsoleServices &s) { open(s, 5); }
void openDesignations(ConsoleServices &s) { open(s, 6); }
void openStaff(ConsoleServices &s) { open(s, 7); }
void openSystemUsers(ConsoleServices &s) { open(s, 8); }
void openTzProfiles(ConsoleServices &s) { open(s, 9); }
void openSlotProfiles(ConsoleServices &s) { open(s, 10); }
void openMenuLevels(ConsoleServices &s) { open(s, 11); }
} // namespace registers

} // namespace vask
