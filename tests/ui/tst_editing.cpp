// The editing layer every register window builds on: the listing and editor bases,
// the choice lists, the number fields and the row statements.
#include "core/tables.h"
#include "testenv.h"
#include "ui/choicelist.h"
#include "ui/editorwindow.h"
#include "ui/listingwindow.h"
#include "ui/messages.h"
#include "ui/numberfield.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QtTest>

using namespace vask;
using vask::test::TestEnv;
using vask::ui::MessageSeam;

namespace {

// A department register as a window of the console would make it.
class DeptEditor : public ui::EditorWindow
{
public:
    // The key is the DeptId of the listing's current row when the editor opens; saveRoutine uses
    // it as the update condition, so in Edit mode the stored key never comes from the name field.
    DeptEditor(ui::IListing *listing, QSqlDatabase db, QString key, bool slideEvery, QWidget *parent)
        : EditorWindow(listing,
                       {QStringLiteral("Departmental Listing - Add"), QStringLiteral("Departmental Listing - Edit"),
                        slideEvery, 100},
                       parent),
          m_db(std::move(db)), m_key(std::move(key))
    {
        setObjectName(QStringLiteral("frmEditDept"));
    }
    // Counts every saveRoutine call, failed ones included; the failing-save and cancel tests read
    // it.
    int saves = 0;

protected:
    bool saveRoutine(ui::EditMode mode, QString *error) override
    {
        ++saves;
        const sql::Values row{{QStringLiteral("DeptId"), txtName()->text()},
                              {QStringLiteral("DeptDesc"), secondField()->text()}};
        // Add inserts both fields; Edit updates only DeptDesc (row.at(1)) where DeptId equals
        // m_key, so text typed into the locked name field is never written.
        if (mode == ui::EditMode::Add)
            return sql::insertRow(m_db, QStringLiteral("TDept"), row, error);
        return sql::updateRows(m_db, QStringLiteral("TDept"), {row.at(1)}, {{QStringLiteral("DeptId"), m_key}}, error);
    }

private:
    QSqlDatabase m_db;
    QString m_key;
};

// Test doubles of the listing hooks: slideEvery goes to each editor it opens, refreshes counts
// RefreshList calls, protectedKey names the one row mayChange refuses, and fillAndRun drives the
// editor while it is shown.
class DeptListing : public ui::ListingWindow
{
public:
    explicit DeptListing(QSqlDatabase db) : ListingWindow(std::move(db)) { setObjectName(QStringLiteral("frmView")); }
    bool slideEvery = true;
    int refreshes = 0;
    QString protectedKey;
    std::function<void(DeptEditor &)> fillAndRun;

    void RefreshList() override
    {
        ++refreshes;
        ListingWindow::RefreshList();
    }

protected:
    QString title() const override { return QStringLiteral("Departmental Listing"); }
    QList<ui::ListColumn> columns() const override
    {
        return {{QStringLiteral("Name"), 200, QStringLiteral("DeptId")},
                {QStringLiteral("Description"), 300, QStringLiteral("DeptDesc")}};
    }
    ui::ListStatement listStatement() const override { return {QStringLiteral("SELECT * FROM TDept ORDER BY DeptId"), {}}; }
    ui::ListStatement findStatement(const QString &text) const override
    {
        // The find text is bound as a parameter and never spliced into the statement; likeContains
        // wraps it in % and escapes %, _ and backslash, and the ESCAPE clause makes backslash the
        // escape character in SQL, so '%' matches only a literal percent sign.
        return {QStringLiteral("SELECT * FROM TDept WHERE DeptDesc LIKE ? ESCAPE '\\'"), {sql::likeContains(text)}};
    }
    void openEditor(ui::EditMode mode) override
    {
        const QSqlRecord row = currentRecord();
        // The editor lives on this stack frame and is destroyed when openEditor returns, so tests
        // must act on it inside fillAndRun; in Add mode the key is still taken from the current
        // row, but insertRow does not use it.
        DeptEditor editor(this, database(), row.value(QStringLiteral("DeptId")).toString(), slideEvery, this);
        editor.setTag(int(mode));
        if (mode == ui::EditMode::Edit) {
            editor.txtName()->setText(row.value(QStringLiteral("DeptId")).toString());
            editor.secondField()->setText(row.value(QStringLiteral("DeptDesc")).toString());
        }
        editor.show(); // the activation steps run as it appears
        // Every test that clicks Add or Edit sets fillAndRun first; an empty std::function here
        // throws std::bad_function_call.
        fillAndRun(editor);
    }
    bool mayChange(const QSqlRecord &row) override
    {
        // Any row but protectedKey may change; the protected one gets a warning and a refusal, and
        // the listing applies this to both edit and delete.
        if (row.value(QStringLiteral("DeptId")).toString() != protectedKey)
            return true;
        ui::warning(this, QStringLiteral("Protected"));
        return false;
    }
    bool deleteRow(const QSqlRecord &row, QString *error) override
    {
        // Deletes by DeptId alone, whatever the description.
        return sql::deleteRows(database(), QStringLiteral("TDept"),
                               {{QStringLiteral("DeptId"), row.value(QStringLiteral("DeptId"))}}, error);
    }
};

// Collects one column's display text for each row the model reports, so results can be compared as
// plain lists.
QStringList column(QSqlQueryModel *m, int field)
{
    QStringList values;
    for (int r = 0; r < m->rowCount(); ++r)
        values << m->index(r, field).data().toString();
    return values;
}

} // namespace

class TestEditing : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listingShowsTheRegistersColumns();
    void findTakesTheTextAsData_data();
    void findTakesTheTextAsData();
    void addAndEditThroughTheEditor();
    void failingSaveKeepsTheEditorOpen_data();
    void failingSaveKeepsTheEditorOpen();
    void cancelChangesNothing();
    void slideOnActivation_data();
    void slideOnActivation();
    void deleteAsksAndKeepsTheNeighbour();
    void protectedRowIsNeitherEditedNorDeleted();
    void choiceListKeepsExactKeys();
    void numberFields_data();
    void numberFields();
    void rowStatements();

private:
    // Both are rebuilt in init and released in cleanup, listing first, so each test starts from
    // the same four rows.
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<DeptListing> m_list;
};

void TestEditing::init()
{
    // With the seam active, each message is recorded in MessageSeam::shown() as 'kind: text', and
    // confirmations take the answer given to setNextAnswer; cleanup deactivates the seam again.
    MessageSeam::activate();
    ui::PopupWindow::setEffectPauses(false);
    m_env = std::make_unique<TestEnv>();
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    // Inserted out of key order so the listing's ORDER BY shows; 'ab' and 'xaby' both contain ab,
    // '50%_off' carries both LIKE wildcards and 'it's' a quote, one row for each find case.
    const QList<QPair<QString, QString>> rows = {{QStringLiteral("D2"), QStringLiteral("ab")},
                                                 {QStringLiteral("D1"), QStringLiteral("xaby")},
                                                 {QStringLiteral("D3"), QStringLiteral("50%_off")},
                                                 {QStringLiteral("D4"), QStringLiteral("it's")}};
    for (const auto &r : rows)
        QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TDept"),
                               {{QStringLiteral("DeptId"), r.first}, {QStringLiteral("DeptDesc"), r.second}}));
    m_list = std::make_unique<DeptListing>(m_env->db());
    m_list->show();
    // Showing the listing runs its activation steps exactly once.
    QCOMPARE(m_list->activations(), 1);
}

void TestEditing::cleanup()
{
    m_list.reset();
    m_env.reset();
    MessageSeam::deactivate();
}

void TestEditing::listingShowsTheRegistersColumns()
{
    // Checks the model's consistency for the rest of the test and reports breaches as test
    // failures.
    QAbstractItemModelTester tester(m_list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m_list->lblTitle()->text(), QStringLiteral("Departmental Listing"));
    QCOMPARE(column(m_list->model(), 0), (QStringList{QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3"),
                                                      QStringLiteral("D4")}));
    QTableView *grid = m_list->gridView();
    int visible = 0;
    // SELECT * returns every table column, but only the two given by columns() may stay unhidden.
    for (int c = 0; c < m_list->model()->columnCount(); ++c)
        visible += grid->isColumnHidden(c) ? 0 : 1;
    QCOMPARE(visible, 2);
    QCOMPARE(m_list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Description"));
    QCOMPARE(grid->columnWidth(0), 200);
    // After show, the first row, D1, is current.
    QCOMPARE(m_list->currentRow(), 0);
}

void TestEditing::findTakesTheTextAsData_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("anywhere") << QStringLiteral("ab") << QStringList{QStringLiteral("D1"), QStringLiteral("D2")};
    // Escaped wildcards match only themselves: both '%' and '_' find D3 alone, not every row.
    QTest::newRow("percent") << QStringLiteral("%") << QStringList{QStringLiteral("D3")};
    QTest::newRow("underscore") << QStringLiteral("_") << QStringList{QStringLiteral("D3")};
    QTest::newRow("quote") << QStringLiteral("'") << QStringList{QStringLiteral("D4")};
    // Text that looks like a statement is bound as data, so it is searched for literally and
    // matches nothing.
    QTest::newRow("statement text") << QStringLiteral("' OR '1'='1") << QStringList{};
    // Blank text acts as no filter and lists all four rows.
    QTest::newRow("blanks only list all")
        << QStringLiteral("  ") << QStringList{QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3"),
                                               QStringLiteral("D4")};
}

void TestEditing::findTakesTheTextAsData()
{
    QFETCH(QString, text);
    QFETCH(QStringList, keys);
    m_list->txtFind()->setText(text);
    m_list->btnFindClick();
    QStringList found = column(m_list->model(), 0);
    // Sorted here because findStatement has no ORDER BY.
    found.sort();
    QCOMPARE(found, keys);
    // No message is raised, not even for quotes or statement text.
    QVERIFY(MessageSeam::shown().isEmpty());
}

void TestEditing::addAndEditThroughTheEditor()
{
    m_list->fillAndRun = [](DeptEditor &e) {
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("Departmental Listing - Add"));
        QVERIFY(e.txtName()->isEnabled());
        e.txtName()->setText(QStringLiteral("D0"));
        e.secondField()->setText(QStringLiteral("new"));
        e.btnSave()->click();
        QCOMPARE(e.result(), int(QDialog::Accepted));
    };
    m_list->btnAddClick();
    // One successful save refreshes the listing exactly once.
    QCOMPARE(m_list->refreshes, 1);
    // D0 sorts before D1, so the new row heads the list.
    QCOMPARE(column(m_list->model(), 0).first(), QStringLiteral("D0"));
    QCOMPARE(m_list->currentRow(), 0);

    // Row 2 because D0 now heads the list.
    m_list->gridView()->selectRow(2); // D2
    m_list->fillAndRun = [](DeptEditor &e) {
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("Departmental Listing - Edit"));
        QVERIFY(!e.txtName()->isEnabled()); // the key is locked
        e.txtName()->setText(QStringLiteral("changed")); // as if typed anyway
        e.secondField()->setText(QStringLiteral("renamed"));
        e.btnSave()->click();
    };
    m_list->btnEditClick();
    // The edit kept DeptId D2 although the name field said 'changed', since the update condition
    // uses the key captured when the editor opened.
    QCOMPARE(m_env->count(QStringLiteral("TDept"), QStringLiteral("WHERE DeptId = 'D2' AND DeptDesc = 'renamed'")), 1);
    // Five rows: the four seeded plus D0.
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 5);
    QCOMPARE(m_list->currentRow(), 0);
}

void TestEditing::failingSaveKeepsTheEditorOpen_data()
{
    QTest::addColumn<bool>("dropTable");
    QTest::newRow("database refuses") << true;
}

void TestEditing::failingSaveKeepsTheEditorOpen()
{
    QFETCH(bool, dropTable);
    m_list->fillAndRun = [&](DeptEditor &e) {
        // Dropping the table inside the open editor makes its insert fail at save time.
        if (dropTable)
            QVERIFY(m_env->exec(QStringLiteral("DROP TABLE TDept")));
        e.txtName()->setText(QStringLiteral("D9"));
        e.btnSave()->click();
        QCOMPARE(e.saves, 1);
        QVERIFY(e.isVisible());
        QCOMPARE(e.txtName()->text(), QStringLiteral("D9"));
        // Exactly one message: 'general error: ' followed by the database's own non-empty text.
        QCOMPARE(MessageSeam::shown().size(), 1);
        QVERIFY(MessageSeam::shown().first().startsWith(QStringLiteral("general error: ")));
        QVERIFY(MessageSeam::shown().first().size() > QStringLiteral("general error: ").size());
    };
    m_list->btnAddClick();
    // A failed save leaves the listing unrefreshed.
    QCOMPARE(m_list->refreshes, 0);
}

void TestEditing::cancelChangesNothing()
{
    m_list->fillAndRun = [](DeptEditor &e) {
        e.txtName()->setText(QStringLiteral("D9"));
        // Cancel leaves saveRoutine uncalled, the table at four rows and the listing unrefreshed.
        e.btnCancel()->click();
        QCOMPARE(e.saves, 0);
    };
    m_list->btnAddClick();
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 4);
    QCOMPARE(m_list->refreshes, 0);
}

void TestEditing::slideOnActivation_data()
{
    QTest::addColumn<bool>("every");
    QTest::addColumn<int>("secondSlide");
    // With slideEvery set, a second activation moves the editor by 21 on each axis from where
    // centreOnMainWindow put it; with it clear, the editor stays put.
    QTest::newRow("every activation") << true << 21;
    QTest::newRow("first activation only") << false << 0;
}

void TestEditing::slideOnActivation()
{
    QFETCH(bool, every);
    QFETCH(int, secondSlide);
    m_list->slideEvery = every;
    m_list->fillAndRun = [&](DeptEditor &e) {
        // show in openEditor has already activated the editor once.
        QCOMPARE(e.activations(), 1);
        e.centreOnMainWindow();
        // The centred position is the base the second slide is measured from.
        const QPoint centred = e.pos();
        e.activateWindow();
        QTRY_VERIFY(e.isActiveWindow());
        // The user goes to a non-modal window and comes back.
        QWidget other;
        // A separate top-level window takes the activation away, so the editor's return counts as
        // a new activation.
        other.setWindowTitle(QStringLiteral("failure list"));
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        e.activateWindow();
        // QTRY_COMPARE polls while processing events until the activation has been delivered.
        QTRY_COMPARE(e.activations(), 2);
        QCOMPARE(e.pos() - centred, QPoint(secondSlide, secondSlide));
        // A message box closing is no activation of its own.
        ui::information(&e, QStringLiteral("x"));
        QCOMPARE(e.activations(), 2);
        e.btnCancel()->click();
    };
    m_list->btnAddClick();
    // Every editor created slides on its first activation.
    m_list->fillAndRun = [](DeptEditor &e) {
        // Each new editor starts its own count at one, whatever the previous editor reached.
        QCOMPARE(e.activations(), 1);
        e.btnCancel()->click();
    };
    m_list->btnAddClick();
}

void TestEditing::deleteAsksAndKeepsTheNeighbour()
{
    m_list->gridView()->selectRow(1); // D2
    MessageSeam::setNextAnswer(QMessageBox::No);
    // The first confirmation is answered No and deletes nothing; the second is answered Yes.
    m_list->btnDeleteClick();
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 4);
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    m_list->btnDeleteClick();
    QCOMPARE(MessageSeam::shown(), (QStringList{QStringLiteral("confirm: Confirm to delete record?"),
                                                QStringLiteral("confirm: Confirm to delete record?")}));
    QCOMPARE(m_env->count(QStringLiteral("TDept"), QStringLiteral("WHERE DeptId = 'D2'")), 0);
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 3);
    // The row after the deleted D2 becomes current.
    QCOMPARE(m_list->currentRecord().value(QStringLiteral("DeptId")).toString(), QStringLiteral("D3"));
}

void TestEditing::protectedRowIsNeitherEditedNorDeleted()
{
    // D1 is row 0, the current row after init, so both clicks act on it.
    m_list->protectedKey = QStringLiteral("D1");
    bool opened = false;
    m_list->fillAndRun = [&](DeptEditor &) { opened = true; };
    m_list->btnEditClick();
    QVERIFY(!opened);
    m_list->btnDeleteClick();
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 4);
    // The order shows that delete confirms before mayChange is asked, while edit checks without
    // confirming.
    QCOMPARE(MessageSeam::shown(), (QStringList{QStringLiteral("warning: Protected"),
                                                QStringLiteral("confirm: Confirm to delete record?"),
                                                QStringLiteral("warning: Protected")}));
}

void TestEditing::choiceListKeepsExactKeys()
{
    QComboBox box;
    // The second key contains a hyphen and the third text contains ' - ', so the checks below show
    // keys are matched whole rather than cut from the item text.
    ui::choice::fill(&box, {{QStringLiteral("000"), QStringLiteral("No Access")},
                            {QStringLiteral("A-1"), QStringLiteral("key with a hyphen")},
                            {QStringLiteral("002"), QStringLiteral("Day - shift")}});
    // Each item reads 'key - text'.
    QCOMPARE(box.itemText(0), QStringLiteral("000 - No Access"));
    // fill leaves no item current, so the current key is empty.
    QCOMPARE(ui::choice::currentKey(&box), QString());
    QVERIFY(ui::choice::selectKey(&box, QStringLiteral("A-1")));
    QCOMPARE(box.currentIndex(), 1);
    QCOMPARE(ui::choice::currentKey(&box), QStringLiteral("A-1"));
    QVERIFY(ui::choice::selectKey(&box, QStringLiteral("002")));
    QCOMPARE(ui::choice::currentKey(&box), QStringLiteral("002"));
    // An unknown key returns false and clears the selection to index -1.
    QVERIFY(!ui::choice::selectKey(&box, QStringLiteral("009")));
    QCOMPARE(box.currentIndex(), -1);
    // keyFromText keeps what comes before ' - '.
    QCOMPARE(ui::choice::keyFromText(QStringLiteral("001 - Full Access")), QStringLiteral("001"));
}

void TestEditing::numberFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    // readInteger trims surrounding blanks and accepts a sign, but refuses letters, empty text,
    // decimals, exponents and values beyond int range (99999999999 exceeds 2147483647).
    QTest::newRow("digits") << QStringLiteral("12") << true << 12;
    QTest::newRow("blanks around") << QStringLiteral(" 7 ") << true << 7;
    QTest::newRow("negative") << QStringLiteral("-3") << true << -3;
    QTest::newRow("letters") << QStringLiteral("abc") << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("decimal") << QStringLiteral("1.5") << false << 0;
    QTest::newRow("exponent") << QStringLiteral("1e3") << false << 0;
    QTest::newRow("too large for a field") << QStringLiteral("99999999999") << false << 0;
}

void TestEditing::numberFields()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int out = 0;
    QString error;
    QCOMPARE(ui::readInteger(text, &out, &error), ok);
    if (ok)
        QCOMPARE(out, value);
    else
        QCOMPARE(error, QStringLiteral("'%1' is not a valid integer value").arg(text));
}

void TestEditing::rowStatements()
{
    QSqlDatabase db = m_env->db();
    QString error;
    int affected = -1;
    // A value that looks like SQL is data.
    QVERIFY2(sql::updateRows(db, QStringLiteral("TDept"), {{QStringLiteral("DeptDesc"), QStringLiteral("x'; DROP TABLE TDept; --")}},
                             {{QStringLiteral("DeptId"), QStringLiteral("D4")}}, &error, &affected),
             qPrintable(error));
    QCOMPARE(affected, 1);
    // The stored description equals the input verbatim; the doubled quote here is only SQL literal
    // syntax.
    QCOMPARE(m_env->count(QStringLiteral("TDept"), QStringLiteral("WHERE DeptDesc = 'x''; DROP TABLE TDept; --'")), 1);
    // No condition: refused, nothing changed.
    QVERIFY(!sql::updateRows(db, QStringLiteral("TDept"), {{QStringLiteral("DeptDesc"), QStringLiteral("all")}}, {}, &error));
    QVERIFY(!sql::deleteRows(db, QStringLiteral("TDept"), {}, &error));
    QCOMPARE(m_env->count(QStringLiteral("TDept")), 4);
    // Several conditions must all hold: D1's description is 'xaby', not 'no', so nothing is
    // deleted.
    QVERIFY(sql::deleteRows(db, QStringLiteral("TDept"),
                            {{QStringLiteral("DeptId"), QStringLiteral("D1")}, {QStringLiteral("DeptDesc"), QStringLiteral("no")}},
                            &error, &affected));
    QCOMPARE(affected, 0);
    QVERIFY(sql::deleteRows(db, QStringLiteral("TDept"), {{QStringLiteral("DeptId"), QStringLiteral("D1")}}, &error,
                            &affected));
    QCOMPARE(affected, 1);
    // The input (5, percent, underscore, backslash) comes out wrapped in % with a backslash before
    // each of the percent, the underscore and the backslash.
    QCOMPARE(sql::likeContains(QStringLiteral("5%_\\")), QStringLiteral("%5\\%\\_\\\\%"));
}

QTEST_MAIN(TestEditing)
#include "tst_editing.moc"
