// The registers as an operator uses them: each listing, its editor, and what reaches the racks.
#include "admin/frmview.h"
#include "app/consoleapp.h"
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "shell/sendwindows.h"
#include "core/dmdb.h"
#include "core/password.h"
#include "core/tables.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "simracks.h"
#include "testenv.h"
#include "ui/choicelist.h"
#include "ui/editorwindow.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <mutex>

using namespace vask;
using vask::test::TestEnv;
using vask::ui::MessageSeam;

namespace {

// One exchange caught by the fake exchanger. The defaulted == compares all three fields, so a
// whole QList<Sent> can be checked with one QCOMPARE, in order.
struct Sent
{
    // The rack's port as the exchanger receives it. The expected lists use the control ports given
    // to addRack: 4101 for RA and 4111 for RB.
    quint16 port;
    QByteArray code;
    QByteArray data;
    bool operator==(const Sent &) const = default;
};

// Indexed by the kind passed to open(), in the same order as the titles in
// everyRegisterLists_data. Kind 5 gives "actDept" and "Departmental Listing"; kind 11 gives
// "actMenu". The rack register has no entry here, so it is reached only through openListing.
const char *kActions[kRegisterKinds] = {"actLocation", "actMap", "actTimeSet", "actTimeZone",
                                        "actHoliday",  "actDept", "actDesignation", "actUser",
                                        "actSysUser",  "actTzAcc", "actSlotAcc", "actMenu"};

// A console on a fresh database with two racks; the sends are recorded, not put on a wire,
// and the windows run through a script instead of nested event loops.
class Registers
{
public:
    // Both racks go into the database before ConsoleApp is built. A test that adds a rack later
    // also replaces `app`, because the rack list is read from the database.
    explicit Registers(TestEnv &env) : m_env(env)
    {
        // RA is type 0 and RB is type 1. slotProfileMatchesRacksByName expects 10 slots in RA's
        // list and 20 in RB's.
        addRack(QStringLiteral("RA"), 0, 4101, 1);
        addRack(QStringLiteral("RB"), 1, 4111, 3);
        app = std::make_unique<ConsoleApp>(env.dataDir());
        // System events are dropped so the tests write nothing beyond the database.
        app->mainForm().setSystemEventWriter([](const QString &) {});
        // The exchanger may run away from the test thread (it takes a stop_token), so each send is
        // recorded under m_mutex. Every call reports success, with a fixed five-character prefix
        // followed by '0' for the codes "ZS" and "ZA" and '1' for any other code.
        app->mainForm().sendWindows().setExchanger(
            [this](const RackTarget &rack, const QByteArray &code, const QByteArray &data, std::stop_token) {
                std::lock_guard lock(m_mutex);
                m_sent << Sent{rack.port, code, data};
                QByteArray reply("\x02"
                                 "0000");
                reply += (code == "ZS" || code == "ZA") ? '0' : '1';
                return ExchangeResult{true, reply};
            });
        // Every modal dialog goes through run(). The lambda captures `this`, so the destructor
        // must clear the runner before this object is gone.
        ui::setModalRunner([this](QDialog &d) { return run(d); });
    }
    ~Registers() { ui::setModalRunner({}); }

    // QVERIFY2 here only returns from addRack on failure. QtTest still records the failure against
    // the running test.
    void addRack(const QString &name, int type, int ctrlPort, int rdrPort)
    {
        const QString host = QStringLiteral("127.0.0.1");
        QString error;
        // Both the control port and the reader port sit on the loopback host. Racks are always
        // added one at a time.
        QVERIFY2(test::registerRacks(m_env.db(), {RackRow{name, name, type, host, ctrlPort, host, rdrPort, 1}}, &error),
                 qPrintable(error));
    }

    // Opens a register and runs `body` while its listing is shown.
    void open(int kind, const std::function<void(TfrmView &)> &body)
    {
        // trigger() runs the listing's modal loop through run() synchronously, so `body` has
        // finished when trigger returns. The callback is cleared afterwards so no later frmView
        // reuses it.
        m_onView = body;
        app->mainForm().action(QLatin1String(kActions[kind]))->trigger();
        m_onView = {};
    }
    // Opens a listing by its action and runs `body` while it is shown.
    void openListing(const char *action, const std::function<void(ui::ListingWindow &)> &body)
    {
        // m_onListing takes precedence in run(), and it also matches "frmRack". That lets this
        // helper drive the rack register, which open() cannot reach.
        m_onListing = body;
        app->mainForm().action(QLatin1String(action))->trigger();
        m_onListing = {};
    }
    // What the next editor does once shown.
    void nextEditor(std::function<void(ui::EditorWindow &)> script) { m_editors << std::move(script); }

    // Returns a copy taken under the lock, so callers can index it while more sends arrive.
    QList<Sent> sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    void clearSent()
    {
        std::lock_guard lock(m_mutex);
        m_sent.clear();
    }
    // The send windows' failure list, reached through the live app.
    FailureList &failures() { return app->mainForm().sendWindows().failureList(); }

    // Public so a test can rebuild the app after changing racks. The exchanger and event writer
    // are installed only on the app created in the constructor.
    std::unique_ptr<ConsoleApp> app;
    // Counts every dialog whose name starts with "frmEdit", whether or not a script was queued.
    // enterInFindOnlyFinds relies on it staying 0.
    int editorsShown = 0;

private:
    // Dispatches on objectName. The listing checks come first so openListing can claim "frmView"
    // before the open() branch does.
    int run(QDialog &d)
    {
        const QString name = d.objectName();
        // Listings have no result the callers read, so Rejected is returned after the callback.
        if (m_onListing && (name == QLatin1String("frmView") || name == QLatin1String("frmRack"))) {
            d.show();
            m_onListing(static_cast<ui::ListingWindow &>(d));
            d.hide();
            return QDialog::Rejected;
        }
        if (name == QLatin1String("frmView")) {
            d.show(); // the listing loads its register as it appears
            // The cast relies on every "frmView" dialog being a TfrmView.
            m_onView(static_cast<TfrmView &>(d));
            d.hide();
            return QDialog::Rejected;
        }
        // An editor's return value is its own result as left by the script's clicks. A refused
        // save leaves the dialog visible, and hide() does not change result().
        if (name.startsWith(QLatin1String("frmEdit"))) {
            ++editorsShown;
            d.show();
            if (!m_editors.isEmpty())
                m_editors.takeFirst()(static_cast<ui::EditorWindow &>(d));
            d.hide();
            return d.result();
        }
        // The send job runs synchronously against the app's current rack targets instead of in a
        // window. That way every exchange is in sent() by the time the action that asked for it
        // returns.
        if (name == QLatin1String("frmSend")) {
            auto &send = static_cast<TfrmSend &>(d);
            send.sendRun().run(app->mainForm().rackTargets());
            return QDialog::Accepted;
        }
        // The qualified call runs QDialog's own exec, not any override in the dialog's class, with
        // a real nested event loop.
        return d.QDialog::exec(); // reader jobs run for real
    }

    TestEnv &m_env;
    // Guards m_sent only. The callbacks and the editor queue are touched from the test thread
    // alone.
    std::mutex m_mutex;
    QList<Sent> m_sent;
    // Set only for the duration of open() or openListing().
    std::function<void(TfrmView &)> m_onView;
    std::function<void(ui::ListingWindow &)> m_onListing;
    QList<std::function<void(ui::EditorWindow &)>> m_editors;
};

// Collects `field` from each row in the listing's model order. Tests use the position of a key in
// this list to select its grid row.
QStringList keys(TfrmView &v, const QString &field)
{
    QStringList out;
    for (int r = 0; r < v.model()->rowCount(); ++r)
        out << v.model()->record(r).value(field).toString();
    return out;
}

// A missing widget gives a warning naming it, then a null pointer. The helpers that call this
// dereference it straight away.
template <typename W> W *child(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QLatin1String(name));
    if (!c)
        qWarning("no %s", name);
    return c;
}

// setText changes the text programmatically, so QLineEdit emits textChanged but not textEdited.
// Any check must therefore run on save, not on typing.
void type(QWidget &w, const char *name, const QString &text) { child<QLineEdit>(w, name)->setText(text); }

} // namespace

// QtTest calls init before and cleanup after every slot below. Each test therefore starts with its
// own TestEnv and database.
class TestRegisters : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyRegisterLists_data();
    void everyRegisterLists();
    void emptyListHasNoEditOrDelete();
    void findIgnoresCase();
    void enterInFindOnlyFinds_data();
    void enterInFindOnlyFinds();
    void simpleRegisterKeys_data();
    void simpleRegisterKeys();
    void storedKeysWithAHyphenStayEditable_data();
    void storedKeysWithAHyphenStayEditable();
    void timeSetSavedAndSent();
    void timeSetRefusesWhatWouldCorruptTheEntry_data();
    void timeSetRefusesWhatWouldCorruptTheEntry();
    void timeZoneSavedAndSent();
    void deletionsTellTheRacks();
    void deleteQuestionCountsReferences();
    void holidayPushOnClose_data();
    void holidayPushOnClose();
    void holidayEditorStoresTheDate();
    void menuLevelRights();
    void menuLevelListsShowTheirItemsWhole();
    void fullLevelIsProtected();
    void systemUserPasswords();
    void systemUserDeletionRefusals();
    void tzProfileAssignUpdateRemove();
    void profileSaveIsAllOrNothing();
    void slotProfileMatchesRacksByName();
    void staffDeletionRevokesTheCard();
    void menuLevelsDecideTheActions();
    void menuRightsFailClosed_data();
    void menuRightsFailClosed();
    void heldMenuLevelIsNotDeleted();

private:
    // Rebuilt for every test in init().
    std::unique_ptr<TestEnv> m_env;
};

void TestRegisters::init()
{
    // Message boxes are recorded instead of shown. Tests read them from MessageSeam::shown() with
    // a kind prefix such as "warning: " or "confirm: ".
    MessageSeam::activate();
    // Turns off the popup effect pauses.
    ui::PopupWindow::setEffectPauses(false);
    m_env = std::make_unique<TestEnv>();
    // If the environment cannot be built, the failure is reported here instead of inside the test.
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
}

void TestRegisters::cleanup()
{
    // Deactivated before the environment goes, so the next test starts with the seam off until its
    // init runs.
    MessageSeam::deactivate();
    m_env.reset();
}

void TestRegisters::everyRegisterLists_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("columns");
    // Kept in register-kind order, so titles[k] is the title for kActions[k].
    const char *titles[] = {"Location Listing", "Map Listing", "TimeSet Listing", "TimeZone Listing",
                            "Holiday Listing", "Departmental Listing", "Designation Listing", "User Listing",
                            "System User Listing", "TimeZone Accessibility Listing", "Slot Accessibility Listing",
                            "Menu Accessibility Listing"};
    for (int k = 0; k < kRegisterKinds; ++k)
        QTest::addRow("%s", titles[k]) << k << QString::fromLatin1(titles[k]) << (k == 7 ? 6 : 2);
}

void TestRegisters::everyRegisterLists()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(int, columns);
    Registers r(*m_env);
    bool ran = false;
    // A QCOMPARE failing inside the lambda returns from the lambda only, but QtTest still records
    // it as a failure.
    r.open(kind, [&](TfrmView &v) {
        ran = true;
        QCOMPARE(v.kind(), kind);
        QCOMPARE(v.lblTitle()->text(), title);
        int visible = 0;
        // Counts model columns the grid does not hide, since the model may carry more fields than
        // the listing shows.
        for (int c = 0; c < v.model()->columnCount(); ++c)
            visible += v.gridView()->isColumnHidden(c) ? 0 : 1;
        QCOMPARE(visible, columns);
        // Every register has its own editor.
        QVERIFY(v.btnAdd()->isEnabled());
    });
    // Without this flag, a listing that never opened would skip every check above and still pass.
    QVERIFY(ran);
}

void TestRegisters::emptyListHasNoEditOrDelete()
{
    Registers r(*m_env);
    // Kind 5 is departments, which a fresh database leaves empty.
    r.open(5, [&](TfrmView &v) {
        QCOMPARE(v.model()->rowCount(), 0);
        QVERIFY(!v.btnEdit()->isEnabled());
        QVERIFY(!v.btnDelete()->isEnabled());
        QVERIFY(v.btnAdd()->isEnabled());
    });
}

void TestRegisters::findIgnoresCase()
{
    // Only D1's description contains "armoury" in any letter case.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TDept"),
                           {{QStringLiteral("DeptId"), QStringLiteral("D1")}, {QStringLiteral("DeptDesc"), QStringLiteral("Armoury Staff")}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TDept"),
                           {{QStringLiteral("DeptId"), QStringLiteral("D2")}, {QStringLiteral("DeptDesc"), QStringLiteral("Guards")}}));
    Registers r(*m_env);
    r.open(5, [&](TfrmView &v) {
        v.txtFind()->setText(QStringLiteral("armOURY"));
        // Calls the find handler directly, so the test does not depend on key handling.
        v.btnFindClick();
        QCOMPARE(keys(v, QStringLiteral("DeptId")), QStringList{QStringLiteral("D1")});
    });
}

void TestRegisters::enterInFindOnlyFinds_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("time sets") << QStringLiteral("actTimeSet");
    QTest::newRow("departments") << QStringLiteral("actDept");
    QTest::newRow("maps") << QStringLiteral("actMap");
    QTest::newRow("rack register") << QStringLiteral("actRack");
}

void TestRegisters::enterInFindOnlyFinds()
{
    QFETCH(QString, action);
    // Gives the department listing a row that the search must hide, so a row count of 0 proves
    // filtering happened.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TDept"),
                           {{QStringLiteral("DeptId"), QStringLiteral("D1")}, {QStringLiteral("DeptDesc"), QStringLiteral("Guards")}}));
    Registers r(*m_env);
    bool ran = false;
    r.openListing(action.toLatin1().constData(), [&](ui::ListingWindow &l) {
        ran = true;
        // Real key events need the window on screen and the find box focused.
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        l.activateWindow();
        l.txtFind()->setFocus();
        QTest::keyClicks(l.txtFind(), QStringLiteral("no such row"));
        // Return and Enter (the keypad key) are distinct keys, so both are pressed. Neither may
        // open an editor or close the listing.
        QTest::keyClick(l.txtFind(), Qt::Key_Return);
        QTest::keyClick(l.txtFind(), Qt::Key_Enter);
        QCOMPARE(l.model()->rowCount(), 0); // it found
        QVERIFY(l.isVisible());
    });
    QVERIFY(ran);
    // Zero means neither key reached an Add or Edit button.
    QCOMPARE(r.editorsShown, 0);
}

void TestRegisters::simpleRegisterKeys_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused
    // The typed key is trimmed before storing: " D7 " is saved as "D7". "D1" is refused because
    // the test inserts it first, and "  " trims to nothing.
    QTest::newRow("department trimmed") << 5 << QStringLiteral(" D7 ") << QStringLiteral("D7");
    QTest::newRow("department with a hyphen") << 5 << QStringLiteral("A-B") << QString();
    QTest::newRow("designation with a hyphen") << 6 << QStringLiteral("X-1") << QString();
    QTest::newRow("location may hold a hyphen") << 0 << QStringLiteral("North-East") << QStringLiteral("North-East");
    QTest::newRow("department that exists") << 5 << QStringLiteral("D1") << QString();
    QTest::newRow("empty") << 6 << QStringLiteral("  ") << QString();
}

void TestRegisters::simpleRegisterKeys()
{
    QFETCH(int, kind);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // The existing department used by the duplicate case. It also sits in TDept for the other
    // rows, so `before` counts it.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TDept"),
                           {{QStringLiteral("DeptId"), QStringLiteral("D1")}, {QStringLiteral("DeptDesc"), QStringLiteral("one")}}));
    const QString table = kind == 5 ? QStringLiteral("TDept") : kind == 6 ? QStringLiteral("TJob") : QStringLiteral("TBranch");
    const int before = m_env->count(table);
    Registers r(*m_env);
    r.nextEditor([&](ui::EditorWindow &e) {
        e.txtName()->setText(typed);
        e.secondField()->setText(QStringLiteral("desc"));
        e.btnSave()->click();
        QCOMPARE(e.isVisible(), stored.isEmpty()); // a refusal keeps the editor open
    });
    r.open(kind, [](TfrmView &v) { v.btnAddClick(); });
    // A refusal must leave the table unchanged and show at least one message.
    if (stored.isEmpty()) {
        QCOMPARE(m_env->count(table), before);
        QVERIFY(!MessageSeam::shown().isEmpty());
    } else {
        QCOMPARE(m_env->count(table), before + 1);
        QSqlQuery q(m_env->db());
        // The stored key is read from column 0, which assumes the key is the table's first column.
        QVERIFY(q.exec(QStringLiteral("SELECT * FROM %1").arg(table)));
        QStringList all;
        while (q.next())
            all << q.value(0).toString();
        QVERIFY2(all.contains(stored), qPrintable(all.join(u',')));
    }
}

void TestRegisters::storedKeysWithAHyphenStayEditable_data()
{
    // Kind 9 is time-zone profiles, 10 is slot profiles, 5 is departments and 11 is menu levels.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("table");
    QTest::newRow("time-zone profile") << 9 << QStringLiteral("TTzAcc");
    QTest::newRow("slot profile") << 10 << QStringLiteral("TSlotAcc");
    QTest::newRow("department") << 5 << QStringLiteral("TDept");
    QTest::newRow("menu level") << 11 << QStringLiteral("TMenu");
}

// The "-" rule guards new keys; a key stored before it (the demo's "ALL-DAY") is saved as it is.
void TestRegisters::storedKeysWithAHyphenStayEditable()
{
    QFETCH(int, kind);
    QFETCH(QString, table);
    QSqlQuery q(m_env->db());
    // WHERE 0 = 1 returns no rows but still yields the column names. The key and description are
    // taken as columns 0 and 1 of whichever table is tested.
    QVERIFY(q.exec(QStringLiteral("SELECT * FROM %1 WHERE 0 = 1").arg(table)));
    const QString keyColumn = q.record().fieldName(0);
    const QString descColumn = q.record().fieldName(1);
    QVERIFY(sql::insertRow(m_env->db(), table, {{keyColumn, QStringLiteral("ALL-DAY")}, {descColumn, QStringLiteral("old")}}));
    Registers r(*m_env);
    r.nextEditor([](ui::EditorWindow &e) {
        QCOMPARE(e.txtName()->text(), QStringLiteral("ALL-DAY"));
        e.secondField()->setText(QStringLiteral("new"));
        e.btnSave()->click();
        QVERIFY(!e.isVisible());
    });
    // Makes the hyphenated row current, so Edit opens that row whatever the listing's sort order.
    r.open(kind, [&](TfrmView &v) {
        for (int row = 0; row < v.model()->rowCount(); ++row)
            if (v.model()->record(row).value(keyColumn).toString() == QLatin1String("ALL-DAY"))
                v.gridView()->setCurrentIndex(v.model()->index(row, 0));
        v.btnEditClick();
    });
    // No message at all, so the stored hyphenated key passed every check on save.
    QCOMPARE(MessageSeam::shown(), QStringList());
    // One row now holds both the unchanged key and the new description.
    QCOMPARE(m_env->count(table, QStringLiteral("WHERE %1 = 'ALL-DAY' AND %2 = 'new'").arg(keyColumn, descColumn)), 1);
}

void TestRegisters::timeSetSavedAndSent()
{
    Registers r(*m_env);
    r.nextEditor([](ui::EditorWindow &e) {
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("TimeSet Listing - Add"));
        e.txtName()->setText(QStringLiteral("7"));
        // The checked columns match Edit1 to Edit3 being the From bounds and Edit4 to Edit6 the To
        // bounds: I1From = Edit1 = 0800 and I2To = Edit5 = 1700.
        const QStringList bounds = {QStringLiteral("0800"), QStringLiteral("1300"), QStringLiteral("0000"),
                                    QStringLiteral("1200"), QStringLiteral("1700"), QStringLiteral("0000")};
        for (int i = 0; i < 6; ++i)
            type(e, qPrintable(QStringLiteral("Edit%1").arg(i + 1)), bounds.at(i));
        e.btnSave()->click();
    });
    r.open(2, [](TfrmView &v) { v.btnAddClick(); });
    QCOMPARE(m_env->count(QStringLiteral("TTimeSet"), QStringLiteral("WHERE TsId = 7 AND I2To = '1700' AND I1From = '0800'")), 1);
    // The entry is the number padded to two digits ("7" becomes "07") followed by the bounds as
    // From/To pairs: 0800-1200, 1300-1700, 0000-0000.
    const QByteArray data("07" "0800" "1200" "1300" "1700" "0000" "0000");
    // Code "20" goes to each rack in rack order, RA's port first.
    QCOMPARE(r.sent(), (QList<Sent>{{4101, "20", data}, {4111, "20", data}}));

    // Editing sends again, the number in two digits; the key cannot change.
    r.clearSent();
    r.nextEditor([](ui::EditorWindow &e) {
        // The editor shows the stored number as "007" while the sent data uses "07". The disabled
        // key field keeps an edit from renaming the entry.
        QCOMPARE(e.txtName()->text(), QStringLiteral("007"));
        QVERIFY(!e.txtName()->isEnabled());
        e.btnSave()->click();
    });
    r.open(2, [](TfrmView &v) { v.btnEditClick(); });
    QCOMPARE(r.sent().size(), 2);
    QCOMPARE(r.sent().at(0).data.left(2), QByteArray("07"));
}

void TestRegisters::timeSetRefusesWhatWouldCorruptTheEntry_data()
{
    // Each row must be refused with nothing saved or sent. The bound always goes into Edit5.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("bound");
    // "123" needs three digits, "2400" and "0860" are past the last hour and minute, "800" is too
    // short, and "08h0" has a letter.
    QTest::newRow("number past two digits") << QStringLiteral("123") << QStringLiteral("0800");
    QTest::newRow("number not a number") << QStringLiteral("abc") << QStringLiteral("0800");
    QTest::newRow("hour 24") << QStringLiteral("8") << QStringLiteral("2400");
    QTest::newRow("minute 60") << QStringLiteral("8") << QStringLiteral("0860");
    QTest::newRow("three digits") << QStringLiteral("8") << QStringLiteral("800");
    QTest::newRow("letters") << QStringLiteral("8") << QStringLiteral("08h0");
}

void TestRegisters::timeSetRefusesWhatWouldCorruptTheEntry()
{
    QFETCH(QString, number);
    QFETCH(QString, bound);
    Registers r(*m_env);
    r.nextEditor([&](ui::EditorWindow &e) {
        e.txtName()->setText(number);
        type(e, "Edit5", bound);
        e.btnSave()->click();
        QVERIFY(e.isVisible());
    });
    r.open(2, [](TfrmView &v) { v.btnAddClick(); });
    QCOMPARE(m_env->count(QStringLiteral("TTimeSet")), 0);
    QVERIFY(r.sent().isEmpty());
    // Exactly one message, the refusal, with the "general error: " prefix.
    QCOMPARE(MessageSeam::shown().size(), 1);
    QVERIFY(MessageSeam::shown().first().startsWith(QStringLiteral("general error: ")));
}

void TestRegisters::timeZoneSavedAndSent()
{
    // Time set 2 gives the day combos a choice other than the defaults.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeSet"),
                           {{QStringLiteral("TsId"), 2}, {QStringLiteral("TsDesc"), QStringLiteral("Office")}}));
    Registers r(*m_env);
    r.nextEditor([](ui::EditorWindow &e) {
        e.txtName()->setText(QStringLiteral("3"));
        for (int i = 1; i <= 5; ++i)
            QVERIFY(ui::choice::selectKey(child<QComboBox>(e, qPrintable(QStringLiteral("cb%1").arg(i))), QStringLiteral("002")));
        QCOMPARE(child<QComboBox>(e, "cb6")->currentText(), QStringLiteral("000 - No Access"));
        child<QComboBox>(e, "cb8")->setCurrentIndex(1);
        e.btnSave()->click();
    });
    r.open(3, [](TfrmView &v) { v.btnAddClick(); });
    QCOMPARE(m_env->count(QStringLiteral("TTimeZone"),
                          QStringLiteral("WHERE TzId = 3 AND Mon = 2 AND Fri = 2 AND Sat = 0 AND Sun = 0 AND Hol1 = 1")),
             1);
    const QList<Sent> sent = r.sent();
    // Two sends per rack, "30" then "40". Indexes 0 and 1 are therefore RA's pair.
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent.at(0).code, QByteArray("30"));
    // "03" is the zone number. It is followed by eight three-digit fields: 000, then 002 five
    // times, then 000, then 001. This matches the stored Sun = 0, Mon to Fri = 2, Sat = 0 and Hol1
    // = 1, with a trailing "000".
    QCOMPARE(sent.at(0).data, QByteArray("03" "000002002002002002000001" "000"));
    QCOMPARE(sent.at(1).code, QByteArray("40"));
    const QDate today = QDate::currentDate();
    // The "40" entry has the zone, today and today plus 1825 days as ddMMyyyy, the zone as "003",
    // then 57 zeros: 2 + 8 + 8 + 3 + 57 = 78 bytes.
    QCOMPARE(sent.at(1).data, QByteArray("03") + today.toString(QStringLiteral("ddMMyyyy")).toLatin1() +
                                  today.addDays(1825).toString(QStringLiteral("ddMMyyyy")).toLatin1() + "003" +
                                  QByteArray(57, '0'));
}

void TestRegisters::deletionsTellTheRacks()
{
    // Each table holds one row, so Delete acts on it without a row being selected.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeSet"), {{QStringLiteral("TsId"), 7}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeZone"), {{QStringLiteral("TzId"), 5}}));
    Registers r(*m_env);
    r.open(2, [](TfrmView &v) { v.btnDeleteClick(); });
    // Deleting time set 7 sends "21" with "07" to each rack.
    QCOMPARE(r.sent(), (QList<Sent>{{4101, "21", "07"}, {4111, "21", "07"}}));
    r.clearSent();
    r.open(3, [](TfrmView &v) { v.btnDeleteClick(); });
    // Deleting zone 5 sends "31" and then "41" to one rack before moving to the next.
    QCOMPARE(r.sent(), (QList<Sent>{{4101, "31", "05"}, {4101, "41", "05"}, {4111, "31", "05"}, {4111, "41", "05"}}));
    QCOMPARE(m_env->count(QStringLiteral("TTimeSet")) + m_env->count(QStringLiteral("TTimeZone")), 0);
}

void TestRegisters::deleteQuestionCountsReferences()
{
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeSet"), {{QStringLiteral("TsId"), 4}}));
    // Zone 1 names set 4 on Mon and Sun, zone 2 on Hol1, and zone 3 names set 5 instead.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeZone"),
                           {{QStringLiteral("TzId"), 1}, {QStringLiteral("Mon"), 4}, {QStringLiteral("Sun"), 4}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeZone"), {{QStringLiteral("TzId"), 2}, {QStringLiteral("Hol1"), 4}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeZone"), {{QStringLiteral("TzId"), 3}, {QStringLiteral("Mon"), 5}}));
    Registers r(*m_env);
    // The confirmation is answered No, so only the question is checked and the row stays.
    MessageSeam::setNextAnswer(QMessageBox::No);
    r.open(2, [](TfrmView &v) { v.btnDeleteClick(); });
    // The count is of zone rows, not columns: zone 1 names set 4 twice but counts once, and with
    // zone 2 the total is 2.
    QCOMPARE(MessageSeam::shown(), QStringList{QStringLiteral("confirm: Confirm to delete record?\n2 other row(s) still name it.")});
    QCOMPARE(m_env->count(QStringLiteral("TTimeSet")), 1);
}

void TestRegisters::holidayPushOnClose_data()
{
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("warned");
    QTest::newRow("two") << QStringList{QStringLiteral("20241225"), QStringLiteral("20250101")}
                         << QByteArray("12250101" + QByteArray(113, '0')) << false;
    // No holidays still sends a block of 121 zeros.
    QTest::newRow("none") << QStringList{} << QByteArray(121, '0') << false;
    QStringList many;
    QByteArray fitting;
    // 64 consecutive dates would need 256 characters. The expected data keeps only the first 63
    // whole MMdd entries (252 characters), with no padding and one warning.
    for (int i = 0; i < 64; ++i) {
        const QDate d = QDate(2025, 1, 1).addDays(i);
        many << d.toString(QStringLiteral("yyyyMMdd"));
        if (i < 63)
            fitting += d.toString(QStringLiteral("MMdd")).toLatin1();
    }
    QTest::newRow("64: whole entries only") << many << fitting << true;
}

void TestRegisters::holidayPushOnClose()
{
    QFETCH(QStringList, dates);
    QFETCH(QByteArray, data);
    QFETCH(bool, warned);
    for (int i = 0; i < dates.size(); ++i)
        QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("THoliday"),
                               {{QStringLiteral("HolName"), QStringLiteral("H%1").arg(i)}, {QStringLiteral("Hol1"), dates.at(i)}}));
    Registers r(*m_env);
    // The department listing opens and closes with nothing sent, so the push belongs to the
    // holiday listing alone.
    r.open(5, [](TfrmView &) {}); // any other listing sends nothing
    QVERIFY(r.sent().isEmpty());
    r.open(4, [](TfrmView &) {});
    // Both racks receive the same code "80" block once the holiday listing's body has returned.
    QCOMPARE(r.sent(), (QList<Sent>{{4101, "80", data}, {4111, "80", data}}));
    QCOMPARE(MessageSeam::shown().size(), warned ? 1 : 0);
}

void TestRegisters::holidayEditorStoresTheDate()
{
    Registers r(*m_env);
    r.nextEditor([](ui::EditorWindow &e) {
        // The date picker starts at today for a new holiday.
        QCOMPARE(child<QDateEdit>(e, "dpHol")->date(), QDate::currentDate());
        e.txtName()->setText(QStringLiteral("Xmas"));
        child<QDateEdit>(e, "dpHol")->setDate(QDate(2011, 12, 25));
        e.btnSave()->click();
    });
    r.open(4, [](TfrmView &v) { v.btnAddClick(); });
    // The picked date is stored as yyyyMMdd.
    QCOMPARE(m_env->count(QStringLiteral("THoliday"), QStringLiteral("WHERE HolName = 'Xmas' AND Hol1 = '20111225'")), 1);
    // RA's data starts with the new holiday as MMdd.
    QCOMPARE(r.sent().first().data.left(4), QByteArray("1225"));
}

void TestRegisters::menuLevelRights()
{
    Registers r(*m_env);
    // Ticks one item of a named check list by its row.
    const auto tick = [](ui::EditorWindow &e, const char *list, int item) {
        child<QListWidget>(e, list)->item(item)->setCheckState(Qt::Checked);
    };
    r.nextEditor([&](ui::EditorWindow &e) {
        e.txtName()->setText(QStringLiteral("Shift"));
        tick(e, "clbDevice", 0);   // Rack
        tick(e, "clbData", 0);     // Location
        tick(e, "clbUser", 4);     // User
        tick(e, "clbDownload", 1); // Quick Command
        e.btnSave()->click();
    });
    r.open(11, [](TfrmView &v) { v.btnAddClick(); });
    // Each M column holds one '0' or '1' per item of its list, in list order. Item 4 of clbUser
    // gives M4 = "0000100", and item 1 of clbDownload gives M5 = "01". M1 has one item, and it is
    // left unticked.
    QCOMPARE(m_env->count(QStringLiteral("TMenu"), QStringLiteral("WHERE MenuName = 'Shift' AND M1 = '0' AND M2 = '10' AND "
                                                                 "M3 = '1000' AND M4 = '0000100' AND M5 = '01'")),
             1);
    // Reopening must rebuild the ticks from the stored strings. Cancel leaves the row as it is.
    r.nextEditor([](ui::EditorWindow &e) {
        QCOMPARE(child<QListWidget>(e, "clbData")->item(0)->checkState(), Qt::Checked);
        QCOMPARE(child<QListWidget>(e, "clbData")->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(child<QListWidget>(e, "clbDownload")->item(1)->checkState(), Qt::Checked);
        e.btnCancel()->click();
    });
    r.open(11, [](TfrmView &v) { v.btnEditClick(); });
}

void TestRegisters::menuLevelListsShowTheirItemsWhole()
{
    Registers r(*m_env);
    QStringList items;
    r.nextEditor([&](ui::EditorWindow &e) {
        // Item rectangles are only final once the window has been laid out on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        const QList<QListWidget *> lists = e.findChildren<QListWidget *>();
        QCOMPARE(lists.size(), 5);
        for (QListWidget *l : lists)
            for (int i = 0; i < l->count(); ++i) {
                items << l->item(i)->text();
                const QRect shown = l->visualItemRect(l->item(i));
                // Each item's rectangle must lie inside the viewport, and the widest item must fit
                // its width, so no entry is clipped.
                QVERIFY2(l->viewport()->rect().contains(shown),
                         qPrintable(QStringLiteral("%1: %2 wide in %3").arg(l->item(i)->text()).arg(shown.width()).arg(l->viewport()->width())));
                QVERIFY(l->sizeHintForColumn(0) <= l->viewport()->width());
            }
        e.btnCancel()->click();
    });
    r.open(11, [](TfrmView &v) { v.btnAddClick(); });
    // Two of the longer item texts, checked as present.
    QVERIFY(items.contains(QStringLiteral("Slot Configuration")));
    QVERIFY(items.contains(QStringLiteral("TimeZone Access")));
}

void TestRegisters::fullLevelIsProtected()
{
    // Two levels that differ only in letter case.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"), {{QStringLiteral("MenuName"), QStringLiteral("Full")}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"), {{QStringLiteral("MenuName"), QStringLiteral("full")}}));
    Registers r(*m_env);
    bool edited = false;
    r.nextEditor([&](ui::EditorWindow &e) {
        edited = true;
        e.btnCancel()->click();
    });
    r.open(11, [](TfrmView &v) {
        // Uppercase 'F' sorts before 'f', so row 0 is "Full".
        v.gridView()->selectRow(0); // "Full" sorts first
        v.btnEditClick();
        v.btnDeleteClick();
    });
    // Edit is refused before an editor is built, so the queued script never runs.
    QVERIFY(!edited);
    QCOMPARE(m_env->count(QStringLiteral("TMenu")), 2);
    // Edit and Delete each give the same warning once.
    QCOMPARE(MessageSeam::shown().count(QStringLiteral("warning: Default [Full] NOT allow for edit/delete")), 2);
    // A level named in lower case is not protected.
    r.open(11, [](TfrmView &v) {
        // Row 1 is "full", which the case-sensitive check lets through.
        v.gridView()->selectRow(1);
        v.btnDeleteClick();
    });
    QCOMPARE(m_env->count(QStringLiteral("TMenu"), QStringLiteral("WHERE MenuName = 'full'")), 0);
}

void TestRegisters::systemUserPasswords()
{
    // The only menu level. The new user is expected to get it without the script choosing one.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"),
                           {{QStringLiteral("MenuName"), QStringLiteral("Operators")}, {QStringLiteral("MenuDesc"), QStringLiteral("Shift staff")}}));
    Registers r(*m_env);
    // Queues a save with the given passwords, then opens the System User listing and presses Add.
    // Each call opens the listing anew.
    const auto add = [&](const QString &pwd, const QString &retype) {
        r.nextEditor([=](ui::EditorWindow &e) {
            e.txtName()->setText(QStringLiteral("op1"));
            type(e, "txtPwd", pwd);
            type(e, "txtPwd2", retype);
            QCOMPARE(child<QLineEdit>(e, "txtPwd")->echoMode(), QLineEdit::Password);
            e.btnSave()->click();
        });
        r.open(8, [](TfrmView &v) { v.btnAddClick(); });
    };
    // Three refusals: both fields empty, a case mismatch ("secret" against "secreT"), and a
    // leading space even though both fields match.
    add(QString(), QString());
    add(QStringLiteral("secret"), QStringLiteral("secreT"));
    add(QStringLiteral(" secret"), QStringLiteral(" secret"));
    QCOMPARE(m_env->count(QStringLiteral("TSysUser"), QStringLiteral("WHERE SysUserId = 'op1'")), 0);
    add(QStringLiteral("secret"), QStringLiteral("secret"));
    QSqlQuery q(m_env->db());
    QVERIFY(q.exec(QStringLiteral("SELECT SysUserPwd, SysUserMnuLvl FROM TSysUser WHERE SysUserId = 'op1'")) && q.next());
    const QString hash = q.value(0).toString();
    // Only a hash is stored, and it verifies against the typed password.
    QVERIFY(password::isHash(hash));
    QVERIFY(password::verify(hash, QStringLiteral("secret")));
    QCOMPARE(q.value(1).toString(), QStringLiteral("Operators"));
    // Releases the result set before the app writes to the same table.
    q.finish();

    // Editing shows no password; saving with both fields empty keeps the hash.
    r.nextEditor([](ui::EditorWindow &e) {
        // The exact title string, spacing included.
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("System User- Edit"));
        QVERIFY(child<QLineEdit>(e, "txtPwd")->text().isEmpty());
        QVERIFY(child<QLineEdit>(e, "txtPwd2")->text().isEmpty());
        e.btnSave()->click();
        QVERIFY(!e.isVisible());
    });
    r.open(8, [](TfrmView &v) {
        // The row is found by key instead of assuming its position in the listing.
        v.gridView()->selectRow(keys(v, QStringLiteral("SysUserId")).indexOf(QStringLiteral("op1")));
        v.btnEditClick();
    });
    // The row still holds the hash from the first save.
    QCOMPARE(m_env->count(QStringLiteral("TSysUser"), QStringLiteral("WHERE SysUserPwd = '%1'").arg(hash)), 1);
}

void TestRegisters::systemUserDeletionRefusals()
{
    Registers r(*m_env);
    // Only the default user exists, and it is the one logged in.
    r.app->mainForm().setOperator(QStringLiteral("Morvin"), password::hash(QStringLiteral("Morvin")));
    // The logged-in user is its only row, so Delete has nothing else to act on.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"), {{QStringLiteral("SysUserId"), QStringLiteral("Morvin")}}));
    r.open(8, [](TfrmView &v) { v.btnDeleteClick(); });
    // Refused: the row is still there.
    QCOMPARE(m_env->count(QStringLiteral("TSysUser")), 1);
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"), {{QStringLiteral("SysUserId"), QStringLiteral("Zed")}}));
    r.app->mainForm().setOperator(QStringLiteral("Zed"), password::hash(QStringLiteral("x")));
    r.open(8, [](TfrmView &v) {
        // Rows sort with Morvin first, so row 1 is Zed.
        v.gridView()->selectRow(1); // Zed, logged in
        v.btnDeleteClick();
        v.gridView()->selectRow(0);
        // Morvin is neither logged in nor the last user any more, so this delete goes through.
        v.btnDeleteClick();
    });
    QCOMPARE(m_env->count(QStringLiteral("TSysUser")), 1);
    // The single row left is Zed, the logged-in user, whose delete was refused.
    QCOMPARE(m_env->count(QStringLiteral("TSysUser"), QStringLiteral("WHERE SysUserId = 'Zed'")), 1);
}

void TestRegisters::tzProfileAssignUpdateRemove()
{
    Registers r(*m_env);
    // RC is added after the constructor, so the app is rebuilt to see it.
    r.addRack(QStringLiteral("RC"), 1, 4121, 5);
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TTimeZone"), {{QStringLiteral("TzId"), 5}, {QStringLiteral("TzDesc"), QStringLiteral("Night")}}));
    r.app = std::make_unique<ConsoleApp>(m_env->dataDir()); // the rack list is read as the editor is made
    r.nextEditor([](ui::EditorWindow &e) {
        auto *clb = child<QListWidget>(e, "clbCtrl");
        auto *grid = child<QTableWidget>(e, "gridAssign");
        // Ticks every controller offered before the first assign.
        for (int i = 0; i < clb->count(); ++i)
            clb->item(i)->setCheckState(Qt::Checked);
        QCOMPARE(child<QComboBox>(e, "cbTz")->currentText(), QStringLiteral("001 - Full Access"));
        child<QPushButton>(e, "imgAssign")->click();
        // A first assign with the default zone fills four rows.
        QCOMPARE(grid->rowCount(), 4);
        QVERIFY(ui::choice::selectKey(child<QComboBox>(e, "cbTz"), QStringLiteral("005")));
        child<QPushButton>(e, "imgAssign")->click();
        // Assigning again with zone 005 keeps four rows and rewrites their zone, e.g. row 0 now
        // shows "005", so an assign replaces instead of appending.
        QCOMPARE(grid->rowCount(), 4);
        QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("005"));
        grid->selectRow(1); // RB
        QVERIFY(ui::choice::selectKey(child<QComboBox>(e, "cbEditTz"), QStringLiteral("000")));
        // imgSave writes cbEditTz's choice into the selected row only.
        child<QPushButton>(e, "imgSave")->click();
        QCOMPARE(grid->item(1, 1)->text(), QStringLiteral("000"));
        grid->selectRow(1);
        child<QPushButton>(e, "imgRemove")->click();
        // Removing row 1 moves RC up into its place.
        QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("RC"));
        QCOMPARE(grid->rowCount(), 3);
        e.txtName()->setText(QStringLiteral("Day"));
        e.btnSave()->click();
    });
    r.open(9, [](TfrmView &v) { v.btnAddClick(); });
    // Two detail rows are stored under the profile name, and RC keeps zone 5.
    QCOMPARE(m_env->count(QStringLiteral("TTzAccDet"), QStringLiteral("WHERE TzAccName = 'Day'")), 2);
    QCOMPARE(m_env->count(QStringLiteral("TTzAccDet"), QStringLiteral("WHERE CtrlName = 'RC' AND Tz = 5")), 1);
    // Editing starts from the stored rows.
    r.nextEditor([](ui::EditorWindow &e) {
        auto *grid = child<QTableWidget>(e, "gridAssign");
        // The edit grid is rebuilt from the stored profile.
        QCOMPARE(grid->rowCount(), 3);
        e.btnCancel()->click();
    });
    r.open(9, [](TfrmView &v) { v.btnEditClick(); });
}

void TestRegisters::profileSaveIsAllOrNothing()
{
    Registers r(*m_env);
    r.nextEditor([&](ui::EditorWindow &e) {
        // A tick makes the save need detail rows.
        child<QListWidget>(e, "clb01")->item(0)->setCheckState(Qt::Checked);
        e.txtName()->setText(QStringLiteral("P1"));
        // The detail table is dropped after the editor has built its lists, so only the save meets
        // the failure.
        QVERIFY(m_env->exec(QStringLiteral("DROP TABLE TSlotAccDet")));
        e.btnSave()->click();
        // The failed save keeps the editor open.
        QVERIFY(e.isVisible());
    });
    r.open(10, [](TfrmView &v) { v.btnAddClick(); });
    // No header row is left behind, so header and details are saved together or not at all.
    QCOMPARE(m_env->count(QStringLiteral("TSlotAcc")), 0);
}

void TestRegisters::slotProfileMatchesRacksByName()
{
    Registers r(*m_env);
    r.nextEditor([](ui::EditorWindow &e) {
        // clb01 holds the first rack by name (RA) and clb02 the second (RB).
        QCOMPARE(child<QListWidget>(e, "clb01")->count(), 10); // RA, long guns
        QCOMPARE(child<QListWidget>(e, "clb02")->count(), 20);
        child<QListWidget>(e, "clb01")->item(0)->setCheckState(Qt::Checked);
        child<QListWidget>(e, "clb01")->item(2)->setCheckState(Qt::Checked);
        child<QListWidget>(e, "clb02")->item(19)->setCheckState(Qt::Checked);
        e.txtName()->setText(QStringLiteral("P1"));
        e.btnSave()->click();
    });
    r.open(10, [](TfrmView &v) { v.btnAddClick(); });
    // The slot string is 20 characters even for RA's ten-slot list. Items 0 and 2 give '1' in
    // positions 1 and 3.
    QCOMPARE(m_env->count(QStringLiteral("TSlotAccDet"), QStringLiteral("WHERE CtrlName = 'RA' AND SlotDet = '10100000000000000000'")), 1);
    // Item 19 of RB's list sets the last of its 20 characters.
    QCOMPARE(m_env->count(QStringLiteral("TSlotAccDet"), QStringLiteral("WHERE CtrlName = 'RB' AND SlotDet = '00000000000000000001'")), 1);

    // A rack added before the others shifts nothing.
    r.addRack(QStringLiteral("R0-with-a-long-name"), 1, 4131, 7);
    // The rebuilt app sees "R0-with-a-long-name", which sorts before "RA" ('0' before 'A') and
    // takes the first list.
    r.app = std::make_unique<ConsoleApp>(m_env->dataDir());
    r.nextEditor([](ui::EditorWindow &e) {
        QCOMPARE(child<QLabel>(e, "lblCtrl01")->text(), QStringLiteral("R0-with-a-long-name"));
        QCOMPARE(child<QListWidget>(e, "clb01")->item(0)->checkState(), Qt::Unchecked);
        // RA's stored ticks now show in clb02. The saved rows are matched to racks by CtrlName,
        // not by list position.
        QCOMPARE(child<QListWidget>(e, "clb02")->item(2)->checkState(), Qt::Checked); // RA
        e.btnSave()->click();
    });
    r.open(10, [](TfrmView &v) { v.btnEditClick(); });
    // RA's row is written back unchanged, and the new rack gets its own row.
    QCOMPARE(m_env->count(QStringLiteral("TSlotAccDet"), QStringLiteral("WHERE CtrlName = 'RA' AND SlotDet = '10100000000000000000'")), 1);
    QCOMPARE(m_env->count(QStringLiteral("TSlotAccDet"), QStringLiteral("WHERE CtrlName = 'R0-with-a-long-name'")), 1);
}

void TestRegisters::staffDeletionRevokesTheCard()
{
    // An enabled staff member with card 000123.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), QStringLiteral("S1")},
                            {QStringLiteral("StaffName"), QStringLiteral("Beth")},
                            {QStringLiteral("CardId"), QStringLiteral("000123")},
                            {QStringLiteral("AccLvl"), QStringLiteral("Day")},
                            {QStringLiteral("Enabled"), 1}}));
    Registers r(*m_env);
    r.open(7, [](TfrmView &v) { v.btnDeleteClick(); });
    // The staff row is gone from the database.
    QCOMPARE(m_env->count(QStringLiteral("TUser")), 0);
    // An inactive card record to each rack, so the card opens nothing.
    const QList<Sent> sent = r.sent();
    QCOMPARE(sent.size(), 2);
    for (const Sent &s : sent) {
        QCOMPARE(s.code, QByteArray("A0"));
        QVERIFY(s.data.startsWith("000123"));
    }
    // The first card record goes to RA's control port.
    QCOMPARE(sent.at(0).port, quint16(4101));
    // Nobody answers on the readers: one failure line each, shown without waiting.
    QCOMPARE(TfrmSend::lastShownFailures(), (QStringList{QStringLiteral("Deleting RA - FP 000123 failed"),
                                                         QStringLiteral("Deleting RB - FP 000123 failed")}));
}

void TestRegisters::menuLevelsDecideTheActions()
{
    // Shift grants only the third right of M3. Every other string is all zeros.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"),
                           {{QStringLiteral("MenuName"), QStringLiteral("Shift")}, {QStringLiteral("M1"), QStringLiteral("0")},
                            {QStringLiteral("M2"), QStringLiteral("00")}, {QStringLiteral("M3"), QStringLiteral("0010")},
                            {QStringLiteral("M4"), QStringLiteral("0000000")}, {QStringLiteral("M5"), QStringLiteral("00")}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"),
                           {{QStringLiteral("SysUserId"), QStringLiteral("op")}, {QStringLiteral("SysUserMnuLvl"), QStringLiteral("Shift")}}));
    // "old" holds the level "Gone", which has no TMenu row.
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"),
                           {{QStringLiteral("SysUserId"), QStringLiteral("old")}, {QStringLiteral("SysUserMnuLvl"), QStringLiteral("Gone")}}));
    for (const bool enforce : {false, true}) {
        QSettings ini(m_env->dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/EnforceMenuLevels"), enforce ? 1 : 0);
        // Written before Registers is built, so the new app reads the setting.
        ini.sync();
        Registers r(*m_env);
        TMainForm &main = r.app->mainForm();
        main.setOperator(QStringLiteral("op"), QString());
        // The M3 right keeps the time zone register open whether or not levels are enforced.
        QCOMPARE(main.action(QStringLiteral("actTimeZone"))->isEnabled(), true);
        // Departments and slot opening have no right in Shift, so they close only when enforcement
        // is on.
        QCOMPARE(main.action(QStringLiteral("actDept"))->isEnabled(), !enforce);
        QCOMPARE(main.action(QStringLiteral("mnuOpenSlot"))->isEnabled(), !enforce);
        // Logout, Quit and About stay open in every case.
        QVERIFY(main.action(QStringLiteral("mnuLogout"))->isEnabled());
        QVERIFY(main.action(QStringLiteral("mnuQuit"))->isEnabled());
        QVERIFY(main.action(QStringLiteral("mnuAbout"))->isEnabled());
        // A level missing from TMenu keeps nothing; the default user keeps everything.
        main.setOperator(QStringLiteral("old"), QString());
        QCOMPARE(main.action(QStringLiteral("actDept"))->isEnabled(), !enforce);
        main.setOperator(QStringLiteral("op"), QString());
        // Switching straight from the restricted "op" to Morvin must reopen what "op" closed.
        main.setOperator(QStringLiteral("Morvin"), QString());
        QVERIFY(main.action(QStringLiteral("actDept"))->isEnabled());
    }
}

void TestRegisters::menuRightsFailClosed_data()
{
    QTest::addColumn<QString>("user");
    // An empty fault runs nothing.
    QTest::addColumn<QString>("fault"); // a statement run before the log-in
    QTest::addColumn<QString>("says");  // in the status bar
    // Three ways the rights cannot be settled: the user's level is missing, the user is missing,
    // or TMenu cannot be read.
    QTest::newRow("level gone") << QStringLiteral("old") << QString()
                                << QStringLiteral("Menu level \"Gone\" of old no longer exists");
    QTest::newRow("user gone") << QStringLiteral("ghost") << QString()
                               << QStringLiteral("System user ghost is no longer registered");
    QTest::newRow("rights unreadable") << QStringLiteral("op") << QStringLiteral("DROP TABLE TMenu")
                                       << QStringLiteral("Menu rights could not be read (");
}

void TestRegisters::menuRightsFailClosed()
{
    QFETCH(QString, user);
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"),
                           {{QStringLiteral("MenuName"), QStringLiteral("Shift")}, {QStringLiteral("M3"), QStringLiteral("0010")}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"),
                           {{QStringLiteral("SysUserId"), QStringLiteral("op")}, {QStringLiteral("SysUserMnuLvl"), QStringLiteral("Shift")}}));
    QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"),
                           {{QStringLiteral("SysUserId"), QStringLiteral("old")}, {QStringLiteral("SysUserMnuLvl"), QStringLiteral("Gone")}}));
    {
        // The QSettings object is destroyed at the end of the block, which writes the value before
        // the app is built.
        QSettings ini(m_env->dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/EnforceMenuLevels"), 1);
    }
    Registers r(*m_env);
    TMainForm &main = r.app->mainForm();
    if (!fault.isEmpty())
        QVERIFY(m_env->exec(fault));
    main.setOperator(user, QString());
    for (QAction *a : main.findChildren<QAction *>()) {
        // Skips unnamed actions and any the main form does not look up by name.
        if (a->objectName().isEmpty() || !main.action(a->objectName()))
            continue;
        // Only these three action names may remain enabled.
        const bool open = QStringList{QStringLiteral("mnuLogout"), QStringLiteral("mnuQuit"), QStringLiteral("mnuAbout")}
                              .contains(a->objectName());
        QVERIFY2(a->isEnabled() == open, qPrintable(a->objectName()));
    }
    const QLabel *status = main.findChild<QLabel *>(QStringLiteral("StatusRights"));
    QVERIFY(status);
    // The status text starts with the reason for the row's case.
    QVERIFY2(status->text().startsWith(says), qPrintable(status->text()));
    QVERIFY2(status->text().endsWith(QStringLiteral(": only Logout, Quit, About and Acknowledge are open")),
             qPrintable(status->text()));
    // The alarm's Acknowledge is no menu action and stays.
    QVERIFY(main.findChild<QPushButton *>(QStringLiteral("advtbAlarm"))->isEnabled());
    // Logging in as Morvin afterwards restores the actions and clears the status text.
    main.setOperator(QStringLiteral("Morvin"), QString());
    QVERIFY(main.action(QStringLiteral("actDept"))->isEnabled());
    QVERIFY(status->text().isEmpty());
}

void TestRegisters::heldMenuLevelIsNotDeleted()
{
    for (const char *level : {"Shift", "Spare"})
        QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TMenu"), {{QStringLiteral("MenuName"), QLatin1String(level)}}));
    for (const char *user : {"op1", "op2"})
        QVERIFY(sql::insertRow(m_env->db(), QStringLiteral("TSysUser"),
                               {{QStringLiteral("SysUserId"), QLatin1String(user)},
                                {QStringLiteral("SysUserMnuLvl"), QStringLiteral("Shift")}}));
    Registers r(*m_env);
    r.open(11, [](TfrmView &v) {
        // "Shift" sorts before "Spare".
        v.gridView()->selectRow(0); // Shift
        v.btnDeleteClick();
    });
    // Both levels are still there.
    QCOMPARE(m_env->count(QStringLiteral("TMenu")), 2);
    // The refusal names the level and counts its holders.
    QVERIFY2(MessageSeam::shown().contains(QStringLiteral(
                 "general error: The menu level Shift is held by 2 system user(s); give them another level first.")),
             qPrintable(MessageSeam::shown().join(QLatin1Char('|'))));
    r.open(11, [](TfrmView &v) {
        // Nobody holds Spare, so its delete goes through.
        v.gridView()->selectRow(1); // Spare: nobody holds it
        v.btnDeleteClick();
    });
    QCOMPARE(m_env->count(QStringLiteral("TMenu"), QStringLiteral("WHERE MenuName = 'Spare'")), 0);
}

// Generates main() to run every slot of TestRegisters.
QTEST_MAIN(TestRegisters)
#include "tst_registers.moc"
