#pragma once

#include "ui/listingwindow.h"

namespace vask {

struct ConsoleServices;
class TfrmView;

// Opens a register's editor for the listing's current row (edit) or a new row (add).
using EditorOpener = void (*)(TfrmView &view, ui::EditMode mode);
// The staff editor lives in a window folder of its own; the application hands it in.
using ListingEditorOpener = void (*)(ui::ListingWindow &listing, ConsoleServices &services, ui::EditMode mode);
void setStaffEditor(ListingEditorOpener open);

// Rows of another table that name a register's key.
struct KeyReference
{
    const char *table;
    QStringList columns; // any of them
};

// What happens besides deleting the row (and its detail rows).
enum class DeleteRule
{
    RowOnly,
    TimeSet,       // "21" to every rack
    TimeZone,      // "31" then "41" to every rack
    Staff,         // off the readers, an inactive card record to every rack
    ProtectedFull, // the menu level "Full" is neither edited nor deleted
    SystemUser     // never the last one, nor the one logged in
};

// One register of the listing window.
struct RegisterKind
{
    const char *title;
    QList<ui::ListColumn> columns;
    const char *table;
    const char *key;
    const char *findColumn;
    const char *detailTable = nullptr; // its rows are deleted with the head row, by key
    DeleteRule rule = DeleteRule::RowOnly;
    QList<KeyReference> references;
    EditorOpener editor = nullptr; // none yet: Add and Edit stay disabled
};

// The twelve registers, by kind number 0 to 11.
const RegisterKind &registerKind(int kind);
constexpr int kRegisterKinds = 12;

// "Location Listing" to "Menu Accessibility Listing": one window for the twelve registers.
class TfrmView : public ui::ListingWindow
{
    Q_OBJECT
public:
    TfrmView(ConsoleServices &services, int kind);

    int kind() const { return m_kind; }
    ConsoleServices &services() const { return m_services; }
    // Set once the holiday register was loaded: closing the listing sends the holidays.
    bool holidayPushDue() const { return m_holidayPush; }
    // The holiday list to every rack ("80"), as the listing closes.
    void pushHolidays();

    // The holiday list's data: the month and day of each date, filled to 121 characters;
    // never an entry cut in half: what does not fit is left out and said in *warning.
    static QString holidayEntry(const QStringList &hol1Dates, QString *warning);

protected:
    QString title() const override;
    QList<ui::ListColumn> columns() const override;
    ui::ListStatement listStatement() const override;
    ui::ListStatement findStatement(const QString &text) const override;
    void openEditor(ui::EditMode mode) override;
    bool hasEditor() const override;
    bool mayChange(const QSqlRecord &row) override;
    QString deleteQuestion(const QSqlRecord &row) override;
    bool deleteRow(const QSqlRecord &row, QString *error) override;
    void kindLoaded() override;

private:
    const RegisterKind &spec() const { return registerKind(m_kind); }
    int referenceCount(const QVariant &key) const;
    bool removeRow(const QSqlRecord &row, QString *error);
    bool deleteStaffFromRacks(const QSqlRecord &row, QString *error);
    void sendToAllRacks(const QStringList &entries, const QStringList &captions);

    ConsoleServices &m_services;
    int m_kind;
    bool m_holidayPush = false;
};

// The openers of the twelve register actions.
namespace registers {
void openLocations(ConsoleServices &s);
void openMaps(ConsoleServices &s);
void openTimeSets(ConsoleServices &s);
void openTimeZones(ConsoleServices &s);
void openHolidays(ConsoleServices &s);
void openDepartments(ConsoleServices &s);
void openDesignations(ConsoleServices &s);
void openStaff(ConsoleServices &s);
void openSystemUsers(ConsoleServices &s);
void openTzProfiles(ConsoleServices &s);
void openSlotProfiles(ConsoleServices &s);
void openMenuLevels(ConsoleServices &s);
} // namespace registers

} // namespace vask
