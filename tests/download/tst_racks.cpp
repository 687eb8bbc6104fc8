// The rack register with its editor and the slot configuration, as an operator uses them
// on a console with two simulated racks: what is stored, what is refused with which
// message, and what a rack receives when its slots are done.
#include "app/consoleapp.h"
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "console/rackview.h"
#include "consolefixture.h"
#include "core/tables.h"
#include "racks/frmrack.h"
#include "racks/frmslot.h"
#include "link/commands.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "ui/editorwindow.h"
#include "ui/messages.h"

#include <QAction>
#include <QButtonGroup>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

// Index of each simulated rack, used as its row in the slot window's rack list, as its position in
// rackTargets() and as the rack number for the simulator's command log and dump; startSim below
// lists RA first and RB second.
constexpr int kRA = 0; // long gun
constexpr int kRB = 1; // short gun

// Shorthand for the ASCII literals of the tests, turned into a QString through Latin-1.
QString L(const char *text)
{
    return QString::fromLatin1(text);
}

// Two simulated racks RA (long gun) and RB (short gun) with their twenty slot rows, a
// profile naming RA; windows run through scripts instead of nested event loops.
class RackConsole
{
public:
    // `rbChange` (an SQL assignment) changes RB's register row before the console starts.
    explicit RackConsole(const QString &rbChange = {})
    {
        // Both behind one address, as racks behind one gateway are: only the port tells them apart.
        const racksim::RackConfig oneAddress{QHostAddress(QHostAddress::LocalHost), 0, 0};
        // The second list gives the rack names in the same order as the configs, so RA gets index
        // 0 and RB index 1. QVERIFY2 inside a constructor only returns from it: the test is marked
        // failed, but the caller still goes on with the half-built console.
        QVERIFY2(c.startSim({oneAddress, oneAddress}, {{L("RA"), L("RB")}, {0, 1}, L("sim")}), qPrintable(c.error()));
        // An empty change leaves both register rows as the simulator start wrote them.
        if (!rbChange.isEmpty()) {
            QSqlQuery q(c.env().db());
            // The change is spliced in as it stands, so "CtrlPort = 0" gives UPDATE TCtrl SET
            // CtrlPort = 0 WHERE CtrlName = 'RB'; this runs before start(), so the console only
            // ever sees the changed row.
            QVERIFY(q.exec(QStringLiteral("UPDATE TCtrl SET %1 WHERE CtrlName = 'RB'").arg(rbChange)));
        }
        // Slot numbers 0 to 19 for each rack, with no tag and a release time of 10; that 10 is
        // what a cancelled edit shows again and what an untouched release time sends.
        for (const char *rack : {"RA", "RB"})
            for (int n = 0; n < 20; ++n)
                insert("TSlot", {{"SlotTag", QString()}, {"SlotCtrl", L(rack)}, {"SlotNo", n}, {"SlotRelTime", 10}});
        // Profile DAY with one detail row naming RA; deleting RA must leave this row in place.
        insert("TTzAcc", {{"TzAccName", L("DAY")}, {"TzAccDesc", L("Day")}});
        insert("TTzAccDet", {{"TzAccName", L("DAY")}, {"CtrlName", L("RA")}, {"Tz", 1}});
        // Started only after every row is in, so the console loads the complete register.
        QVERIFY2(c.start(), qPrintable(c.error()));
        // From here on every modal dialog goes through run() instead of an event loop; the
        // destructor restores the default runner.
        ui::setModalRunner([this](QDialog &d) { return run(d); });
        // Drops the messages shown while starting, so each test sees only what its own steps
        // raise.
        MessageSeam::clearShown();
    }
    ~RackConsole() { ui::setModalRunner({}); }

    // A refused insert fails the test with the error text the environment returns.
    void insert(const char *table, const QList<QPair<const char *, QVariant>> &values)
    {
        QString error;
        QVERIFY2(c.env().insert(table, values, &error), qPrintable(error));
    }
    // Gives the first column of the first row as an int, or -1 if the query fails or returns no
    // row, so a broken query can never match an expected count of zero or more.
    int count(const QString &sqlText)
    {
        QSqlQuery q(c.env().db());
        if (!q.exec(sqlText) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // Opens the rack register and runs `body` in it; editors opened meanwhile run the
    // scripts of `editors` in turn.
    void rackRegister(const std::function<void(TfrmRack &)> &body,
                      const QList<std::function<void(ui::EditorWindow &)>> &editors = {})
    {
        m_onRack = body;
        m_editors = editors;
        c.main()->action(QStringLiteral("actRack"))->trigger();
        // Cleared, so a register opened later without a new body is not driven by this one.
        m_onRack = {};
    }
    // Same pattern as rackRegister, for the slot configuration window with a single script.
    void slotWindow(const std::function<void(TfrmSlot &)> &body)
    {
        m_onSlot = body;
        c.main()->action(QStringLiteral("actSlotCfg"))->trigger();
        m_onSlot = {};
    }

    // Texts of every command the simulator received for rack index `rack`, in arrival order.
    QStringList log(int rack) const
    {
        QStringList out;
        for (const racksim::LogEntry &e : c.sim()->commandLog(rack))
            out << e.text();
        return out;
    }

    ConsoleFixture c;
    // Result of the last rack editor closed through run(); stays -1 while no editor has run.
    int editorResult = -1;

private:
    // Picks the script by the dialog's object name; the static_casts rely on each name belonging
    // to the matching window class.
    int run(QDialog &d)
    {
        const QString name = d.objectName();
        if (name == QLatin1String("frmRack")) {
            d.show();
            m_onRack(static_cast<TfrmRack &>(d));
            d.hide();
            // The register itself is only driven by its script, so its result is not looked at.
            return QDialog::Rejected;
        }
        if (name == QLatin1String("frmEditRack")) {
            d.show();
            // With no script left, the editor closes with whatever result it already holds.
            if (!m_editors.isEmpty())
                m_editors.takeFirst()(static_cast<ui::EditorWindow &>(d));
            d.hide();
            // Recorded before returning, since the tests read the editor's outcome from here after
            // the register has closed.
            editorResult = d.result();
            return d.result();
        }
        if (name == QLatin1String("frmSlot")) {
            d.show();
            m_onSlot(static_cast<TfrmSlot &>(d));
            d.hide();
            return QDialog::Rejected;
        }
        if (name == QLatin1String("frmSend")) {
            // The send window is never shown: its run is started here against the main form's rack
            // targets, so the commands reach the simulated racks while the slot save is in
            // progress.
            static_cast<TfrmSend &>(d).sendRun().run(c.main()->rackTargets());
            return QDialog::Accepted;
        }
        // Any other dialog counts as accepted without being shown.
        return QDialog::Accepted; // the failure window
    }

    std::function<void(TfrmRack &)> m_onRack;
    std::function<void(TfrmSlot &)> m_onSlot;
    QList<std::function<void(ui::EditorWindow &)>> m_editors;
};

// Looks a child widget up by object name; a missing one logs "no <name>" and gives null, which the
// scripts then dereference.
template <typename W> W *child(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QLatin1String(name));
    if (!c)
        qWarning("no %s", name);
    return c;
}

// Fills the editor's fields of a valid rack named `name`.
void fillRack(ui::EditorWindow &e, const QString &name)
{
    e.txtName()->setText(name);
    e.secondField()->setText(QStringLiteral("North wall"));
    child<QLineEdit>(e, "txtIP")->setText(QStringLiteral("10.0.0.9"));
}

// Compares the first column after trimming, in the same way the tests trim CtrlName values read
// back; gives false when no row has that name.
bool selectRow(QTableView *grid, const QString &name)
{
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (grid->model()->index(r, 0).data().toString().trimmed() == name) {
            grid->selectRow(r);
            return true;
        }
    return false;
}

// Substring match, so a test needs only the distinctive part of a message.
bool shownContains(const QString &text)
{
    for (const QString &s : MessageSeam::shown())
        if (s.contains(text))
            return true;
    return false;
}

} // namespace

// Each private slot is one QtTest test function; a slot with the _data suffix supplies the rows of
// the function of the same name.
class TestRacks : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void addComesWithDefaultsAndTwentySlots();
    void editKeepsTheNameAndTheSlots();
    void refusedRacks_data();
    void refusedRacks();
    void deleteTakesTheSlotsAndKeepsProfiles();
    void findOnTheDescription();
    void slotRowsFollowTheRackType_data();
    void slotRowsFollowTheRackType();
    void editDoneAndCancel();
    void longestTimeOut_data();
    void longestTimeOut();
    void slotsOfAnUnreachableRack_data();
    void slotsOfAnUnreachableRack();
    void refusedSlotEdits_data();
    void refusedSlotEdits();
    void findARack();
    void findInEditModeAsksFirst();
    void longestTagGoesWhole();
    void closingTheSendWindowStopsTheRun();
};

// QtTest calls this after every test function, so messages from one test never reach the next.
void TestRacks::cleanup()
{
    MessageSeam::clearShown();
}

// A new rack takes ports 4001 and 4002, reader 1 and the long gun type; saving stores it with
// CtrlType 0 and twenty slot rows numbered 0 to 19.
void TestRacks::addComesWithDefaultsAndTwentySlots()
{
    RackConsole s;
    s.rackRegister([](TfrmRack &r) { r.btnAddClick(); },
                   {[](ui::EditorWindow &e) {
                       QCOMPARE(child<QSpinBox>(e, "sePortNo")->value(), 4001);
                       QCOMPARE(child<QSpinBox>(e, "seRdrPort")->value(), 4002);
                       QCOMPARE(child<QSpinBox>(e, "seRdrAddr")->value(), 1);
                       QString type;
                       for (QRadioButton *b : e.findChildren<QRadioButton *>())
                           if (b->isChecked())
                               type = b->text();
                       QCOMPARE(type, QStringLiteral("Long Gun"));
                       fillRack(e, QStringLiteral("RC"));
                       e.btnSaveClick();
                   }});
    // The editor closes accepted only when the save succeeded.
    QCOMPARE(s.editorResult, int(QDialog::Accepted));
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl WHERE CtrlName = 'RC' AND CtrlPort = 4001 AND RdrPort = 4002 "
                       "AND RdrAddr = 1 AND CtrlType = 0 AND CtrlIp = '10.0.0.9'")),
             1);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotCtrl = 'RC'")), 20);
    // Twenty distinct numbers inside 0 to 19 means no slot number is repeated or missing.
    QCOMPARE(s.count(L("SELECT COUNT(DISTINCT SlotNo) FROM TSlot WHERE SlotCtrl = 'RC' AND SlotNo BETWEEN 0 AND 19")),
             20);
    // Polling follows at the next start: the operator is told so.
    QVERIFY(shownContains(QStringLiteral("next start")));

    // After a restart the device listing holds the rack with its ten slots.
    ConsoleApp restarted(s.c.env().dataDir());
    // A second application on the same data directory loads the register afresh; RC comes third,
    // after the two simulated racks.
    RackView *view = restarted.mainForm().rackView();
    QCOMPARE(view->list()->count(), 3);
    QCOMPARE(view->list()->item(2)->text(), QStringLiteral("RC (North wall)"));
    view->list()->setCurrentRow(2);
    int shown = 0;
    // Slot labels are numbered from 1 to 20; only those visible inside the image panel are
    // counted.
    for (int n = 1; n <= 20; ++n)
        shown += view->slotLabel(n)->isVisibleTo(view->imagePanel()) ? 1 : 0;
    QCOMPARE(shown, 10);
    // The first console still polls this armoury: the second serves the rack through it.
    const QList<RackTarget> served = restarted.mainForm().rackTargets();
    // rackIndex follows the listing order, so the third rack has index 2.
    QCOMPARE(served.size(), 3);
    QCOMPARE(served.at(2).rackIndex, 2);
}

// Editing changes the description and reader number in place: no second register row appears and
// the twenty slot rows stay.
void TestRacks::editKeepsTheNameAndTheSlots()
{
    RackConsole s;
    s.rackRegister(
        [](TfrmRack &r) {
            QVERIFY(selectRow(r.gridView(), QStringLiteral("RB")));
            r.btnEditClick();
        },
        {[](ui::EditorWindow &e) {
            QCOMPARE(e.txtName()->text().trimmed(), QStringLiteral("RB"));
            // The name is the rack's key: the editor must either disable it or make it read-only.
            QVERIFY(!e.txtName()->isEnabled() || e.txtName()->isReadOnly());
            e.secondField()->setText(QStringLiteral("Moved"));
            child<QSpinBox>(e, "seRdrAddr")->setValue(7);
            e.btnSaveClick();
        }});
    QCOMPARE(s.editorResult, int(QDialog::Accepted));
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl WHERE CtrlName = 'RB' AND CtrlDesc = 'Moved' AND RdrAddr = 7")), 1);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl")), 2);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotCtrl = 'RB'")), 20);
}

// The port and reader rows test both sides of each range: 0 and 65536 are refused while 65535 and
// reader 255 are stored. An IPv6 address and a host name are accepted like an IPv4 address.
void TestRacks::refusedRacks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("reader");
    QTest::addColumn<QString>("message"); // empty: stored
    QTest::newRow("empty name") << QString() << L("10.0.0.9") << 4001 << 1 << L("needs a name");
    QTest::newRow("( in the name") << L("R(1)") << L("10.0.0.9") << 4001 << 1 << L("must not contain \"(\"");
    QTest::newRow("port 0") << L("RC") << L("10.0.0.9") << 0 << 1 << L("port must be from 1 to 65535");
    QTest::newRow("port 65536") << L("RC") << L("10.0.0.9") << 65536 << 1 << L("port must be from 1 to 65535");
    QTest::newRow("reader 256") << L("RC") << L("10.0.0.9") << 4001 << 256 << L("reader number must be from 0 to 255");
    QTest::newRow("address 1.2.3") << L("RC") << L("1.2.3") << 4001 << 1 << L("neither an IP address nor a host name");
    QTest::newRow("address 256.1.1.1") << L("RC") << L("256.1.1.1") << 4001 << 1
                                       << L("neither an IP address nor a host name");
    QTest::newRow("IPv6 address") << L("RC") << L("fe80::1") << 4001 << 1 << QString();
    QTest::newRow("no address") << L("RC") << QString() << 4001 << 1 << L("needs an IP address or a host name");
    QTest::newRow("host name") << L("RC") << L("rack-3.armoury.local") << 4001 << 1 << QString();
    QTest::newRow("port 65535, reader 255") << L("RC") << L("10.0.0.9") << 65535 << 255 << QString();
    // The refusal for a duplicate only has to mention the name that is already taken.
    QTest::newRow("an existing name") << L("RA") << L("10.0.0.9") << 4001 << 1 << L("RA");
}

// Each row fills a complete rack and then overrides one field, so a refusal can come only from the
// field being tested.
void TestRacks::refusedRacks()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, reader);
    QFETCH(QString, message);
    RackConsole s;
    s.rackRegister([](TfrmRack &r) { r.btnAddClick(); },
                   {[&](ui::EditorWindow &e) {
                       fillRack(e, name);
                       child<QLineEdit>(e, "txtIP")->setText(address);
                       child<QSpinBox>(e, "sePortNo")->setValue(port);
                       child<QSpinBox>(e, "seRdrAddr")->setValue(reader);
                       e.btnSaveClick();
                   }});
    if (message.isEmpty()) {
        QCOMPARE(s.editorResult, int(QDialog::Accepted));
        // A stored rack is the third register row.
        QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl")), 3);
        return;
    }
    // On refusal the editor stays unaccepted, and neither a register row nor any of its twenty
    // slot rows are written: the tables still hold two racks and forty slots.
    QVERIFY(s.editorResult != int(QDialog::Accepted));
    QVERIFY2(shownContains(message), qPrintable(MessageSeam::shown().join(QLatin1Char('\n'))));
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl")), 2);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot")), 40);
}

// Deleting RA removes its register row and its slot rows but leaves RB's slots and the profile
// detail that names RA.
void TestRacks::deleteTakesTheSlotsAndKeepsProfiles()
{
    RackConsole s;
    s.rackRegister([](TfrmRack &r) {
        QVERIFY(selectRow(r.gridView(), QStringLiteral("RA")));
        r.btnDeleteClick();
    });
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TCtrl WHERE CtrlName = 'RA'")), 0);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotCtrl = 'RA'")), 0);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotCtrl = 'RB'")), 20);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TTzAccDet WHERE CtrlName = 'RA'")), 1);
}

// The search text differs in case from the stored description and covers only part of it, yet it
// finds RB.
void TestRacks::findOnTheDescription()
{
    RackConsole s;
    QSqlQuery q(s.c.env().db());
    QVERIFY(q.exec(L("UPDATE TCtrl SET CtrlDesc = 'North 50% wall' WHERE CtrlName = 'RB'")));
    s.rackRegister([](TfrmRack &r) {
        r.txtFind()->setText(QStringLiteral("north 50%"));
        r.btnFindClick();
        // The grid is filtered down to the matching rows, and the current record is the match.
        QCOMPARE(r.gridView()->model()->rowCount(), 1);
        QCOMPARE(r.currentRecord().value(QStringLiteral("CtrlName")).toString().trimmed(), QStringLiteral("RB"));
        r.txtFind()->setText(QStringLiteral("RA")); // a name, not a description
        r.btnFindClick();
        QCOMPARE(r.gridView()->model()->rowCount(), 0);
    });
}

// A long gun rack shows ten slot rows and a short gun rack twenty, although both have twenty
// stored.
void TestRacks::slotRowsFollowTheRackType_data()
{
    QTest::addColumn<int>("rack");
    QTest::addColumn<int>("rows");
    QTest::newRow("long gun") << kRA << 10;
    QTest::newRow("short gun") << kRB << 20;
}

void TestRacks::slotRowsFollowTheRackType()
{
    QFETCH(int, rack);
    QFETCH(int, rows);
    RackConsole s;
    s.slotWindow([&](TfrmSlot &w) {
        // The rack list holds both simulated racks, so the row numbers used here are the kRA and
        // kRB indices.
        QCOMPARE(w.slbSlot()->count(), 2);
        // Selecting a rack reloads the grid with that rack's slots.
        w.slbSlot()->setCurrentRow(rack);
        QCOMPARE(w.gridSlot()->rowCount(), rows);
        for (int r = 0; r < rows; ++r)
            QCOMPARE(w.gridSlot()->item(r, 0)->text(), QString::number(r));
        // The slot number is the row's key.
        QVERIFY(!(w.gridSlot()->item(0, 0)->flags() & Qt::ItemIsEditable));
    });
}

// Column 0 holds the slot number, column 1 the tag, column 2 the release time and column 3 the
// longest time out.
void TestRacks::editDoneAndCancel()
{
    RackConsole s;
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRB);
        // The window opens in view mode: only Edit is visible and the grid cannot be edited.
        QVERIFY(!w.editing());
        QVERIFY(w.btnEdit()->isVisible());
        QVERIFY(!w.btnSave()->isVisible() && !w.btnCancel()->isVisible());
        QCOMPARE(w.gridSlot()->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Cancel puts every row back.
        w.btnEditClick();
        QVERIFY(w.editing());
        // The rack list is locked while editing, so the typed rows cannot be carried over to
        // another rack.
        QVERIFY(!w.slbSlot()->isEnabled());
        w.gridSlot()->item(2, 1)->setText(QStringLiteral("X3"));
        w.gridSlot()->item(5, 2)->setText(QStringLiteral("42"));
        w.btnCancelClick();
        QVERIFY(!w.editing());
        QCOMPARE(w.gridSlot()->item(2, 1)->text(), QString());
        // Row 5 shows the release time of 10 that the console inserted, not the 42 typed before
        // cancelling.
        QCOMPARE(w.gridSlot()->item(5, 2)->text(), QStringLiteral("10"));

        // Done stores every row, then sends the tagged ones.
        w.btnEditClick();
        w.gridSlot()->item(2, 1)->setText(QStringLiteral("X3"));
        w.gridSlot()->item(2, 2)->setText(QStringLiteral("25"));
        w.gridSlot()->item(19, 1)->setText(QStringLiteral("Last"));
        w.gridSlot()->item(5, 2)->setText(QStringLiteral("42")); // untagged: stored, not sent
        w.btnSaveClick();
        QVERIFY(!w.editing());
    });
    // A save that succeeds raises no message at all.
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(s.count(L("SELECT SlotRelTime FROM TSlot WHERE SlotCtrl = 'RB' AND SlotNo = 5")), 42);
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotCtrl = 'RB' AND SlotTag = 'X3' AND SlotRelTime = 25")), 1);
    // One command per tagged row, in slot order; after the common start "ZS 9" each holds the slot
    // number in two digits, then the tag, then the release time: row 2 with X3 and 25 gives "ZS
    // 902X325", and row 19 keeps its release time of 10.
    QCOMPARE(s.log(kRB), (QStringList{L("ZS 902X325"), L("ZS 919Last10")}));
    QVERIFY(s.log(kRA).isEmpty());
    // QJsonObject keys come back sorted as strings, which puts "19" ahead of "2"; only the two
    // tagged slots reached the rack.
    QCOMPARE(s.c.sim()->dump(kRB).value(L("slotSettings")).toObject().keys(), (QStringList{L("19"), L("2")}));
}

// Every port row lies outside 1 to 65535 or is missing; the last row empties the address instead.
void TestRacks::slotsOfAnUnreachableRack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("why");
    // RA and RB share one address: a port read as "any port" would reach RA.
    QTest::newRow("port 0") << L("CtrlPort = 0") << L("invalid port");
    QTest::newRow("no port") << L("CtrlPort = NULL") << L("invalid port");
    QTest::newRow("port -1") << L("CtrlPort = -1") << L("invalid port");
    QTest::newRow("port 65536") << L("CtrlPort = 65536") << L("invalid port");
    QTest::newRow("port 70001") << L("CtrlPort = 70001") << L("invalid port");
    QTest::newRow("no address") << L("CtrlIp = ''") << L("no address");
}

// RB's register row is made unusable before start, so its slot commands must not go out at all.
void TestRacks::slotsOfAnUnreachableRack()
{
    QFETCH(QString, change);
    QFETCH(QString, why);
    RackConsole s(change);
    // Nor does the rack's poll thread stand for another port (70001 is not 4465).
    const QList<RackTarget> targets = s.c.main()->rackTargets();
    QCOMPARE(targets.size(), 2);
    // Only an invalid port is checked to leave the target port at 0; the row without an address
    // leaves the port as it was.
    if (why == L("invalid port"))
        QCOMPARE(targets.at(kRB).port, quint16(0));
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRB);
        w.btnEditClick();
        w.gridSlot()->item(2, 1)->setText(QStringLiteral("X3"));
        w.btnSaveClick();
        QVERIFY(!w.editing());
    });
    // Nothing reaches either rack; RA's empty log shows that RB's commands were not delivered to
    // RA over the shared address.
    QVERIFY(s.log(kRA).isEmpty());
    QVERIFY(s.log(kRB).isEmpty());
    const QStringList lines = s.c.dmCommon().failureList().lines();
    QCOMPARE(lines.size(), 1);
    // One failure line for the one tagged slot, ending with the rack, the slot number and the
    // reason.
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" - Sending RB - Slot.No 2 - ") + why), qPrintable(lines.at(0)));
    // The send window is given the same failure lines that were recorded.
    QCOMPARE(TfrmSend::lastShownFailures(), lines);
}

// Typed values map to stored ones: an empty cell and 0 both mean no limit (NULL), 1 to 10080
// minutes (seven days of 1440) are stored as typed, and anything else is refused.
void TestRacks::longestTimeOut_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // "null", a number, or "refused"
    QTest::addColumn<QString>("message"); // of a refusal
    const QString range = L("Slot 3: the longest time out must be from 0 to 10080 minutes");
    QTest::newRow("minutes") << L("30") << L("30") << QString();
    QTest::newRow("empty: none") << QString() << L("null") << QString();
    QTest::newRow("zero: none") << L("0") << L("null") << QString();
    QTest::newRow("a week") << L("10080") << L("10080") << QString();
    QTest::newRow("past a week") << L("10081") << L("refused") << range;
    QTest::newRow("negative") << L("-5") << L("refused") << range;
    // A value that is not a number is refused with the typed text quoted.
    QTest::newRow("no number") << L("1h") << L("refused") << L("'1h' is not a valid integer");
}

// Row 3 is edited, so the refusal message names "Slot 3".
void TestRacks::longestTimeOut()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    RackConsole s;
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRB);
        w.btnEditClick();
        w.gridSlot()->item(3, 3)->setText(typed);
        w.btnSaveClick();
        // A refused save keeps the window in edit mode, while a successful one leaves it.
        QCOMPARE(w.editing(), stored == L("refused"));
        if (stored == L("refused"))
            return;
        // Shown again as stored: empty for no limit.
        w.btnEditClick();
        w.btnCancelClick();
        QCOMPARE(w.gridSlot()->item(3, 3)->text(), stored == L("null") ? QString() : stored);
    });
    const QString where = L(" FROM TSlot WHERE SlotCtrl = 'RB' AND SlotNo = 3");
    if (stored == L("refused")) {
        QVERIFY2(shownContains(message), qPrintable(MessageSeam::shown().join(QLatin1Char('\n'))));
        // The slot rows are inserted without SlotMaxOut, so after a refusal slot 3 is still NULL.
        QCOMPARE(s.count(L("SELECT COUNT(*)") + where + L(" AND SlotMaxOut IS NULL")), 1);
    } else if (stored == L("null")) {
        QCOMPARE(s.count(L("SELECT COUNT(*)") + where + L(" AND SlotMaxOut IS NULL")), 1);
    } else {
        QCOMPARE(s.count(L("SELECT SlotMaxOut") + where), stored.toInt());
    }
}

// Release times must lie from 0 to 99; the tag rows test a non-ASCII letter, a tab and one
// character past the 250-character limit.
void TestRacks::refusedSlotEdits_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("message");
    QTest::newRow("release time 100") << L("G1") << L("100") << L("release time must be from 0 to 99");
    QTest::newRow("release time -1") << L("G1") << L("-1") << L("release time must be from 0 to 99");
    QTest::newRow("non-ASCII tag") << QStringLiteral("G\u00e91") << L("10") << L("tag may hold");
    QTest::newRow("control character") << QStringLiteral("G\t1") << L("10") << L("tag may hold");
    // One more and the release time would fall off the end of the entry.
    QTest::newRow("tag of 251 characters") << QString(251, QLatin1Char('T')) << L("10")
                                           << L("Slot 0: the tag may hold at most 250 characters.");
}

// A valid tag on row 1 goes in with the bad row 0, to show that a save stores either all rows or
// none.
void TestRacks::refusedSlotEdits()
{
    QFETCH(QString, tag);
    QFETCH(QString, release);
    QFETCH(QString, message);
    RackConsole s;
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRA);
        w.btnEditClick();
        w.gridSlot()->item(1, 1)->setText(QStringLiteral("OK2")); // a good row, kept back with the bad one
        w.gridSlot()->item(0, 1)->setText(tag);
        w.gridSlot()->item(0, 2)->setText(release);
        w.btnSaveClick();
        // The bad values stay in the grid for the operator to correct.
        QVERIFY(w.editing()); // what was typed stays
        QCOMPARE(w.gridSlot()->item(0, 1)->text(), tag);
    });
    QVERIFY2(shownContains(message), qPrintable(MessageSeam::shown().join(QLatin1Char('\n'))));
    // No row at all got a tag, not even the valid one, and nothing was sent to RA.
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotTag <> ''")), 0);
    QVERIFY(s.log(kRA).isEmpty());
}

// Find selects the rack with that name and loads its twenty rows without a message.
void TestRacks::findARack()
{
    RackConsole s;
    s.slotWindow([&](TfrmSlot &w) {
        w.txtFind()->setText(QStringLiteral("RB"));
        w.btnFindClick();
        QCOMPARE(w.slbSlot()->currentRow(), kRB);
        QCOMPARE(w.gridSlot()->rowCount(), 20);
        QCOMPARE(MessageSeam::shown(), QStringList());
        w.txtFind()->setText(QStringLiteral("RZ"));
        w.btnFindClick();
        // An unknown name leaves the selection on the rack found before.
        QCOMPARE(w.slbSlot()->currentRow(), kRB);
    });
    // Messages are recorded with their kind in front; the failed search raises exactly one.
    QCOMPARE(MessageSeam::shown(), (QStringList{L("information: Record not found!")}));
}

// In edit mode, Find only asks first when something was typed.
void TestRacks::findInEditModeAsksFirst()
{
    RackConsole s;
    const QString question = L("confirm: Discard the changes typed in Edit Mode?");
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRA);
        w.btnEditClick();
        w.txtFind()->setText(QStringLiteral("RB"));
        // Nothing typed: nothing to ask.
        w.btnFindClick();
        QCOMPARE(MessageSeam::shown(), QStringList());
        // With nothing typed, Find leaves edit mode and moves to RB without asking.
        QCOMPARE(w.slbSlot()->currentRow(), kRB);
        QVERIFY(!w.editing());

        w.btnEditClick();
        w.gridSlot()->item(4, 1)->setText(QStringLiteral("Typed"));
        w.txtFind()->setText(QStringLiteral("RA"));
        // MessageSeam supplies the answer to the next question in place of the operator.
        MessageSeam::setNextAnswer(QMessageBox::No); // keep them
        w.btnFindClick();
        QCOMPARE(MessageSeam::shown(), QStringList{question});
        QVERIFY(w.editing());
        // Answering No cancels the search: edit mode, the current rack and the typed tag all stay.
        QCOMPARE(w.slbSlot()->currentRow(), kRB);
        QCOMPARE(w.gridSlot()->item(4, 1)->text(), QStringLiteral("Typed"));

        MessageSeam::setNextAnswer(QMessageBox::Yes); // discard them
        w.btnFindClick();
        QCOMPARE(MessageSeam::shown(), (QStringList{question, question}));
        QVERIFY(!w.editing());
        // Answering Yes drops the typed tag, leaves edit mode and moves to RA.
        QCOMPARE(w.slbSlot()->currentRow(), kRA);
    });
    // Neither answer stores or sends anything.
    QCOMPARE(s.count(L("SELECT COUNT(*) FROM TSlot WHERE SlotTag <> ''")), 0);
    QVERIFY(s.log(kRA).isEmpty() && s.log(kRB).isEmpty());
}

// A tag of exactly 250 characters is accepted and reaches the rack whole, together with its
// release time.
void TestRacks::longestTagGoesWhole()
{
    RackConsole s;
    const QString tag(250, QLatin1Char('T'));
    s.slotWindow([&](TfrmSlot &w) {
        w.slbSlot()->setCurrentRow(kRA);
        w.btnEditClick();
        w.gridSlot()->item(0, 1)->setText(tag);
        w.gridSlot()->item(0, 2)->setText(L("42"));
        w.btnSaveClick();
        QVERIFY(!w.editing());
    });
    QCOMPARE(MessageSeam::shown(), QStringList());
    // No failure line either, so the full-length entry went through.
    QCOMPARE(s.c.dmCommon().failureList().lines(), QStringList());
    QCOMPARE(s.c.sim()->dump(kRA).value(L("slotSettings")).toObject().value(L("0")).toObject(),
             (QJsonObject{{L("tag"), tag}, {L("releaseTime"), 42}}));
}

// Closing the send window while a rack is slow: the entry in progress ends, the rest are
// failure lines, and the window closes with the run.
void TestRacks::closingTheSendWindowStopsTheRun()
{
    // `entered` is released as each exchange begins, and `release` holds that exchange until the
    // test lets it go.
    QSemaphore entered, release;
    std::atomic_int calls{0};
    std::timed_mutex mutex;
    // The exchanger ignores the target and payload, counts its calls and answers with a fixed
    // reply that it reports as ok.
    const Exchanger slow = [&](const RackTarget &, const QByteArray &, const QByteArray &, std::stop_token) {
        ++calls;
        entered.release();
        release.acquire();
        ExchangeResult r;
        r.ok = true;
        r.reply = QByteArray("\x02\x86\x82\x80Z0\xC1");
        return r;
    };
    FailureList failures;
    // One target, RA at index 0 on the local host, handed the test's mutex.
    TfrmSend w(failures, {RackTarget{0, L("00RA (d)"), L("127.0.0.1"), 4001, &mutex}}, slow);
    w.setAllRacks(true);
    w.setSelfFinish(false);
    // Three entries, for slots 0 to 2, each with tag T and release time 10.
    for (int n = 0; n < 3; ++n)
        w.addEntry(commands::slotConfiguration(n, L("T"), 10), QStringLiteral("Sending RA - Slot.No %1").arg(n));
    w.show();
    // Waits, for up to a minute, until the first exchange has begun and is blocked.
    QVERIFY(QTest::qWaitFor([&] { return entered.tryAcquire(); }, 60000));
    w.close(); // as the close picture does
    QVERIFY(w.isVisible()); // not before the entry in progress has ended
    release.release(3); // enough for every entry, should the run go on
    // Ends once the run is over and the window has hidden itself.
    QTRY_VERIFY_WITH_TIMEOUT(w.hasRun() && !w.isVisible(), 60000);
    // Only slot 0 was exchanged: the close stopped the run before slots 1 and 2.
    QCOMPARE(calls.load(), 1);
    const QStringList lines = failures.lines();
    // Slot 0 completed, so it has no line; each entry that never ran gets a "not sent (stopped)"
    // line of its own.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(L(" - Sending RA - Slot.No 1 - not sent (stopped)")), qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).endsWith(L(" - Sending RA - Slot.No 2 - not sent (stopped)")));
}

// QTEST_MAIN builds the application object the widgets need and runs every test slot; the moc
// include is needed because TestRacks is declared with Q_OBJECT in this .cpp.
QTEST_MAIN(TestRacks)
#include "tst_racks.moc"
