// The staff editor as an operator uses it, against simulated racks and readers: what a
// save stores, what each rack and reader receives and in which order, what is refused
// before anything is written, and the enrolment on the simulated scanner.
#include "admin/frmview.h"
#include "app/consoleapp.h"
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "consolefixture.h"
#include "core/dmdb.h"
#include "core/tables.h"
#include "staff/frmedituser.h"
#include "fakescanner.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "scanner/simscanner.h"
#include "ui/choicelist.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QTableView>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

// Index of rack RA in the simulator, matching its position in the rack names that the StaffConsole
// constructor passes to startSim; kRB is RB, the second name.
constexpr int kRA = 0;
constexpr int kRB = 1;

// Builds a binary PGM of 16 by 16 grey pixels, with a maximum of 255, followed by exactly 256
// pixel bytes. Pixel i is (i * 7 + seed * 31) & 0xFF, so different seeds give different pictures
// and different templates. For seed 1 the first pixels are 31, 38 and 45.
QByteArray greyPicture(int seed)
{
    QByteArray b("P5\n16 16\n255\n");
    for (int i = 0; i < 256; ++i)
        b += char((i * 7 + seed * 31) & 0xFF);
    return b;
}

// The template the simulated scanner derives from a picture, upper-case hex.
QString templateOfPicture(int seed)
{
    // The error text is not inspected. The result is compared with what the editor stores, so the
    // expected value comes from the same derivation the simulated scanner applies to the finger
    // files.
    scanner::Image img;
    QString error;
    scanner::readGreyPicture(greyPicture(seed), &img, &error);
    return scanner::templateHex(scanner::SimulatedScanner::templateOf(img));
}

// What the reader keeps of a template: the block of 384 bytes, padded with 0xFF.
QString onReader(const QString &hex)
{
    // 384 bytes are 768 hex digits, so the template is padded with 'F' characters up to 768. For
    // example, a hexTemplate of 40 bytes (80 digits) gets 688 'F's appended.
    return hex + QString(768 - hex.size(), QLatin1Char('F'));
}

// A fixed template of 40 bytes, unrelated to any picture. Byte i is seed * 11 + i, truncated to a
// char, and the result is 80 upper-case hex digits. Seed 1 starts with "0B" and seed 2 with "16",
// so the two fingers of a staff row never hold the same template.
QString hexTemplate(int seed)
{
    QByteArray b;
    for (int i = 0; i < 40; ++i)
        b += char(seed * 11 + i);
    return QString::fromLatin1(b.toHex().toUpper());
}

// Short Latin-1 literal helper used to keep the row tables of the fixture compact.
QString L(const char *text)
{
    return QString::fromLatin1(text);
}

// Finds a descendant widget by object name. When no widget matches, it logs the missing name and
// returns null. Callers dereference the result directly, so the warning names the widget before
// the crash.
template <typename W> W *child(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QLatin1String(name));
    if (!c)
        qWarning("no %s", name);
    return c;
}

// Sets the text programmatically rather than by key events. This emits textChanged but not
// textEdited.
void type(QWidget &w, const char *name, const QString &text)
{
    child<QLineEdit>(w, name)->setText(text);
}
// Selects a combo entry by its key. If the key is absent, QVERIFY2 fails the test with the widget
// name. Like every QVERIFY in a helper, it returns only from this helper, and the calling test
// function continues until QtTest reports the failure.
void choose(QWidget &w, const char *name, const QString &key)
{
    QVERIFY2(ui::choice::selectKey(child<QComboBox>(w, name), key), name);
}

// Two simulated racks RA and RB, a department, a designation, the profiles DAY (RA) and
// NIGHT (RB), the slot profile FRONT (slots 0 and 1 on RA, all on RB), and the simulated
// scanner reading the folder "fingers" of the data directory. Windows run through a
// script instead of nested event loops; reader jobs run for real.
class StaffConsole
{
public:
    // Reference data, the scanner setting and the finger files are all written between startSim
    // and start, so the console starts with them in place. The modal runner is installed only
    // after start. MessageSeam is then cleared so that messages raised while starting do not count
    // against a test.
    StaffConsole()
    {
        QVERIFY2(c.startSim({{}, {}},
                            {{QStringLiteral("RA"), QStringLiteral("RB")}, {1, 1}, QStringLiteral("sim")}),
                 qPrintable(c.error()));
        row("TDept", {{"DeptId", L("ARM")}, {"DeptDesc", L("Armoury")}});
        row("TJob", {{"JobId", L("SGT")}, {"JobDesc", L("Sergeant")}});
        row("TTzAcc", {{"TzAccName", L("DAY")}, {"TzAccDesc", L("Day")}});
        row("TTzAcc", {{"TzAccName", L("NIGHT")}, {"TzAccDesc", L("Night")}});
        // DAY is served by RA and NIGHT by RB, each with time zone 1. The card tests expect a rack
        // outside a staff member's profile to hold that card with time zone 0.
        row("TTzAccDet", {{"TzAccName", L("DAY")}, {"CtrlName", L("RA")}, {"Tz", 1}});
        row("TTzAccDet", {{"TzAccName", L("NIGHT")}, {"CtrlName", L("RB")}, {"Tz", 1}});
        row("TSlotAcc", {{"SlotAccName", L("FRONT")}, {"SlotAccDesc", L("Front slots")}});
        // Twenty slot flags. "11" followed by zeros gives RA slots 0 and 1, which the racks report
        // as slotMask "000003" (bits 0 and 1, value 3). RB's twenty ones give every slot.
        row("TSlotAccDet",
            {{"SlotAccName", L("FRONT")}, {"CtrlName", L("RA")}, {"SlotDet", L("11000000000000000000")}});
        row("TSlotAccDet",
            {{"SlotAccName", L("FRONT")}, {"CtrlName", L("RB")}, {"SlotDet", L("11111111111111111111")}});
        setting("Scanner", QStringLiteral("sim:fingers"));
        setFingers({{QStringLiteral("1.pgm"), greyPicture(1)}, {QStringLiteral("2.pgm"), greyPicture(2)}});
        QVERIFY2(c.start(), qPrintable(c.error()));
        ui::setModalRunner([this](QDialog &d) { return run(d); });
        MessageSeam::clearShown();
    }
    // Clears the modal runner, because the installed lambda captures this and must not outlive the
    // console.
    ~StaffConsole() { ui::setModalRunner({}); }

    // Inserts through the environment. A failed insert fails the test but returns only from this
    // helper.
    void row(const char *table, const QList<QPair<const char *, QVariant>> &values)
    {
        QString error;
        QVERIFY2(c.env().insert(table, values, &error), qPrintable(error));
    }
    // Writes the TUser row straight into the database, bypassing the editor, so no rack or reader
    // receives anything. FPID is set equal to the card. Templates default to empty strings. A null
    // photo becomes a typed null QVariant, so the column holds SQL NULL rather than an empty blob.
    void staff(const QString &id, const QString &card, const QString &profile, const QString &t1 = {},
               const QString &t2 = {}, const QByteArray &photo = {})
    {
        QString error;
        QVERIFY2(
            sql::insertRow(c.env().db(), QStringLiteral("TUser"),
                           {{QStringLiteral("StaffId"), id},
                            {QStringLiteral("StaffName"), QStringLiteral("Staff ") + id},
                            {QStringLiteral("CardId"), card},
                            {QStringLiteral("FPID"), card},
                            {QStringLiteral("AccLvl"), profile},
                            {QStringLiteral("SlotBin"), QStringLiteral("FRONT")},
                            {QStringLiteral("DeptId"), QStringLiteral("ARM")},
                            {QStringLiteral("JobId"), QStringLiteral("SGT")},
                            {QStringLiteral("Enabled"), 1},
                            {QStringLiteral("Template1"), t1},
                            {QStringLiteral("Template2"), t2},
                            {QStringLiteral("Photo"),
                             photo.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(photo)}},
                           &error),
            qPrintable(error));
    }
    // Writes System/<key> into the console's ini file. sync() flushes it to disk at once. Tests
    // call this after construction and before opening the editor.
    void setting(const char *key, const QString &value)
    {
        QSettings ini(c.env().dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/") + QLatin1String(key), value);
        ini.sync();
    }
    // Deletes the whole "fingers" folder first, so each call replaces the file set rather than
    // adding to it. mkpath(".") recreates the folder itself. Each QFile is closed when it goes out
    // of scope at the end of its iteration, which flushes the bytes.
    void setFingers(const QList<QPair<QString, QByteArray>> &files)
    {
        QDir dir(c.env().dataDir().root() + QStringLiteral("/fingers"));
        dir.removeRecursively();
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        for (const auto &f : files) {
            QFile out(dir.filePath(f.first));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(f.second);
        }
    }

    // Opens the staff listing with its first row current and runs `body` in it.
    void listing(const std::function<void(TfrmView &)> &body)
    {
        // run() calls m_onView unconditionally when the listing opens, so the listing must only be
        // opened through this method. The callback is reset afterwards, so a later listing cannot
        // reuse a stale body.
        m_onView = body;
        c.main()->action(QStringLiteral("actUser"))->trigger();
        m_onView = {};
    }
    // Opens the editor from the listing (the first row in edit mode) and runs `script` in it.
    int edit(ui::EditMode mode, const std::function<void(TfrmEditUser &)> &script, int row = 0)
    {
        // Stays -1 when the editor was never opened, for example when the listing has no row to
        // edit.
        int result = -1;
        // The callback captures result and script by reference, which is valid only while this
        // call is on the stack. It reads e.result() after the script has run, so the value
        // reflects whatever the save did.
        m_onEditor = [&](TfrmEditUser &e) {
            script(e);
            result = e.result();
        };
        listing([&](TfrmView &v) {
            v.gridView()->selectRow(row);
            if (mode == ui::EditMode::Add)
                v.btnAddClick();
            else
                v.btnEditClick();
        });
        // Cleared so that run() skips the callback for an editor opened later outside edit().
        m_onEditor = {};
        return result;
    }
    // Clicks Save directly. Whether the editor accepted the save shows only in its result.
    void save(TfrmEditUser &e) { e.btnSaveClick(); }
    // Adds a staff member of the profile DAY with finger 1 enrolled; true when saved.
    bool addWithFinger(const QString &staffId, const QString &card)
    {
        // Fields other than the staff number, card, profile and finger 1 are left as the editor
        // opens them.
        return edit(ui::EditMode::Add, [&](TfrmEditUser &e) {
                   type(e, "txtStaffNo", staffId);
                   type(e, "txtCard", card);
                   choose(e, "cbTzAcc", QStringLiteral("DAY"));
                   enrol(e, 1);
                   save(e);
               }) == QDialog::Accepted;
    }
    void enrol(TfrmEditUser &e, int finger)
    {
        // Any finger other than 1 is treated as finger 2.
        finger == 1 ? e.btnFP1Click() : e.btnFP2Click();
        // The capture runs asynchronously. QTRY processes events and rechecks for up to 30 seconds
        // until the editor stops capturing.
        QTRY_VERIFY_WITH_TIMEOUT(!e.isCapturing(), 30000);
    }

    // What a rack was sent, in order: "A0 <data>", "reader delete 123", ...
    QStringList log(int rack) const
    {
        // Returns the text of each command the simulator recorded for the rack, in the order it
        // was received.
        QStringList out;
        for (const racksim::LogEntry &e : c.sim()->commandLog(rack))
            out << e.text();
        return out;
    }
    QJsonObject card(int rack, const QString &card) const
    {
        // A card the rack does not hold yields an empty object. Its "active" value then reads
        // false, and its "timeZone" value reads 0.
        return c.sim()->dump(rack).value(QStringLiteral("cards")).toObject().value(card).toObject();
    }
    QStringList templates(int rack, int user) const
    {
        QStringList out;
        const QJsonValue v =
            c.sim()->dump(rack).value(QStringLiteral("templates")).toObject().value(QString::number(user));
        for (const QJsonValue &t : v.toArray())
            out << t.toString();
        return out;
    }
    // The failure lines of the last save or deletion.
    QStringList failures() const { return c.dmCommon().failureList().lines(); }
    QVariant stored(const QString &staffId, const char *column)
    {
        // The column name is spliced into the SQL text, and only the staff number is bound. On a
        // failed query or a missing row the result is an invalid QVariant, which reads as an empty
        // string or byte array.
        QSqlQuery q(c.env().db());
        q.prepare(QStringLiteral("SELECT %1 FROM TUser WHERE StaffId = ?").arg(QLatin1String(column)));
        q.addBindValue(staffId);
        if (!q.exec() || !q.next())
            return {};
        return q.value(0);
    }

    // Public so that tests can reach the simulator, the environment and the main form directly.
    ConsoleFixture c;

private:
    int run(QDialog &d)
    {
        // Dialogs are told apart only by object name. Each branch replaces the dialog's own event
        // loop.
        const QString name = d.objectName();
        if (name == QLatin1String("frmView")) {
            // The listing is shown, driven by the callback and hidden, without any event loop of
            // its own. Rejected is returned whatever the callback did.
            d.show();
            m_onView(static_cast<TfrmView &>(d));
            d.hide();
            return QDialog::Rejected;
        }
        if (name == QLatin1String("frmEditUser")) {
            d.show();
            // The editor's callback may be empty. The dialog's own result, set by Save or Cancel,
            // is passed back to the code that opened it.
            if (m_onEditor)
                m_onEditor(static_cast<TfrmEditUser &>(d));
            d.hide();
            return d.result();
        }
        if (name == QLatin1String("frmSend")) {
            // The send dialog is skipped. Its run executes synchronously against the main form's
            // rack targets and is always reported as Accepted, whatever the individual outcomes.
            static_cast<TfrmSend &>(d).sendRun().run(c.main()->rackTargets());
            return QDialog::Accepted;
        }
        // The qualified call runs QDialog's own exec, bypassing the installed runner and any
        // override, so reader job windows run their real loop.
        return d.QDialog::exec(); // reader jobs run for real
    }

    std::function<void(TfrmView &)> m_onView;
    std::function<void(TfrmEditUser &)> m_onEditor;
};

} // namespace

// Each test slot builds its own StaffConsole, so no database, rack or scanner state is shared
// between slots.
class TestStaffEditor : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void addedStaffTakesAWeaponUntilDeleted();
    void fingerprintChangesReachTheReaders_data();
    void fingerprintChangesReachTheReaders();
    void changedCardMovesTheFingerprints();
    void racksNoLongerServedRefuseTheCard();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void profileNamingAGoneRack();
    void cardsSharingAReaderNumber();
    void enrolmentOutcomes_data();
    void enrolmentOutcomes();
    void withoutScannerEnrolIsOff_data();
    void withoutScannerEnrolIsOff();
    void photoIsNeverLost_data();
    void photoIsNeverLost();
    void newPhotoIsScaledWhenSaved_data();
    void newPhotoIsScaledWhenSaved();
    void scannerLibraryInTheEditor();
};

void TestStaffEditor::cleanup()
{
    // Runs after every test function and data row, so messages left by one case cannot leak into
    // the next comparison.
    MessageSeam::clearShown();
}

void TestStaffEditor::addedStaffTakesAWeaponUntilDeleted()
{
    StaffConsole s;
    // Set before the editor opens. The stored Pin and the card line sent to RA both use it.
    s.setting("DefaultPin", QStringLiteral("4321"));
    const int result = s.edit(ui::EditMode::Add, [&](TfrmEditUser &e) {
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("User - Add"));
        QVERIFY(e.scannerUsable());
        type(e, "txtStaffNo", QStringLiteral("S1"));
        type(e, "txtName", QStringLiteral("Ann"));
        type(e, "txtCard", QStringLiteral("000123"));
        choose(e, "cbTzAcc", QStringLiteral("DAY"));
        choose(e, "cbSlotAcc", QStringLiteral("FRONT"));
        s.enrol(e, 1);
        s.enrol(e, 2);
        // A successful enrolment gives the finger's button an icon.
        QVERIFY(!child<QPushButton>(e, "btnFP1")->icon().isNull());
        s.save(e);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(MessageSeam::shown(), QStringList());

    // The row, templates in upper-case hex, the photo as PNG, the PIN of the setting.
    QCOMPARE(s.stored(QStringLiteral("S1"), "CardId").toString(), QStringLiteral("000123"));
    QCOMPARE(s.stored(QStringLiteral("S1"), "FPID").toString(), QStringLiteral("000123"));
    QCOMPARE(s.stored(QStringLiteral("S1"), "Pin").toString(), QStringLiteral("4321"));
    // DateJoin is today's date as eight digits, year first.
    QCOMPARE(s.stored(QStringLiteral("S1"), "DateJoin").toString(),
             QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QCOMPARE(s.stored(QStringLiteral("S1"), "Template1").toString(), templateOfPicture(1));
    QCOMPARE(s.stored(QStringLiteral("S1"), "Template2").toString(), templateOfPicture(2));
    QVERIFY(s.stored(QStringLiteral("S1"), "Photo").toByteArray().startsWith("\x89PNG"));
    // The journal knows the card at once.
    QVERIFY(s.c.dmDB().staffList()->contains(QStringLiteral("000123")));

    // RA serves the profile: the reader first, then the card with its time zone and slots.
    QCOMPARE(s.log(kRA).mid(0, 3), (QStringList{QStringLiteral("reader delete 123"),
                                                QStringLiteral("reader install 123 template 1"),
                                                QStringLiteral("reader install 123 template 2")}));
    // Four entries on RA: the three reader steps shown, followed by the card line last.
    QCOMPARE(s.log(kRA).size(), 4);
    QVERIFY(s.log(kRA).at(3).startsWith(QStringLiteral("A0 0001234321001")));
    QCOMPARE(s.templates(kRA, 123),
             (QStringList{onReader(templateOfPicture(1)), onReader(templateOfPicture(2))}));
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("active")).toBool(), true);
    // FRONT allows slots 0 and 1 on RA, hence mask 3.
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("slotMask")).toString(),
             QStringLiteral("000003"));
    // RB is not in the profile: it holds the card switched off, and no fingerprints.
    const QJsonObject onRB = s.card(kRB, QStringLiteral("000123"));
    QCOMPARE(onRB.value(QStringLiteral("active")).toBool(), false);
    QCOMPARE(onRB.value(QStringLiteral("timeZone")).toInt(), 0);
    QCOMPARE(onRB.value(QStringLiteral("slotMask")).toString(), QStringLiteral("000000"));
    QVERIFY(s.templates(kRB, 123).isEmpty());

    // In these tests 0x30 is the code of an accepted take and 0x4A that of a refusal. Slot 1 lies
    // in mask 3 and is accepted. Slot 5 lies outside it, and RB holds the card switched off, so
    // both of those are refused.
    const racksim::CardOutcome take =
        s.c.sim()->cardAction(kRA, QStringLiteral("000123"), 1, racksim::CardAction::Take);
    QVERIFY2(take.ok, qPrintable(take.error));
    QCOMPARE(take.code, quint8(0x30));
    QCOMPARE(s.c.sim()->cardAction(kRA, QStringLiteral("000123"), 5, racksim::CardAction::Take).code,
             quint8(0x4A));
    QCOMPARE(s.c.sim()->cardAction(kRB, QStringLiteral("000123"), 1, racksim::CardAction::Take).code,
             quint8(0x4A));

    // Deleted in the listing: the rack refuses the card and the reader forgets the fingers.
    s.listing([](TfrmView &v) { v.btnDeleteClick(); });
    QCOMPARE(s.c.env().count(QStringLiteral("TUser")), 0);
    QCOMPARE(s.c.sim()->cardAction(kRA, QStringLiteral("000123"), 1, racksim::CardAction::Take).code,
             quint8(0x4A));
    QVERIFY(s.templates(kRA, 123).isEmpty());
    QVERIFY(!s.c.dmDB().staffList()->contains(QStringLiteral("000123")));
}

void TestStaffEditor::fingerprintChangesReachTheReaders_data()
{
    // A code in the data rows picks which edit the test applies. The other two columns give the
    // expected reader commands on RA and the templates RA then holds for user 123.
    QTest::addColumn<int>(
        "change"); // 0 the name only, 1 finger 2 cleared, 2 both cleared, 3 finger 1 enrolled anew
    QTest::addColumn<QStringList>("readerSteps");
    QTest::addColumn<QStringList>("onReader");
    // The templates the staff row starts with. Clearing or re-enrolling a finger changes what RA
    // ends up holding for user 123.
    const QString t1 = hexTemplate(1), t2 = hexTemplate(2);
    QTest::newRow("name only") << 0 << QStringList() << QStringList();
    QTest::newRow("finger 2 cleared")
        << 1
        << QStringList{QStringLiteral("reader delete 123"), QStringLiteral("reader install 123 template 1")}
        << QStringList{onReader(t1)};
    // Nothing left to install: the delete alone, and no failure for the missing install.
    QTest::newRow("both cleared") << 2 << QStringList{QStringLiteral("reader delete 123")} << QStringList();
    QTest::newRow("finger 1 anew") << 3
                                   << QStringList{QStringLiteral("reader delete 123"),
                                                  QStringLiteral("reader install 123 template 1"),
                                                  QStringLiteral("reader install 123 template 2")}
                                   << QStringList{onReader(templateOfPicture(1)), onReader(t2)};
}

void TestStaffEditor::fingerprintChangesReachTheReaders()
{
    QFETCH(int, change);
    QFETCH(QStringList, readerSteps);
    QFETCH(QStringList, onReader);
    StaffConsole s;
    // Template1 is stored in lower case, so the check for change 0 proves that the save rewrites
    // it in upper case.
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"), hexTemplate(1).toLower(),
            hexTemplate(2));
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        QCOMPARE(e.lblTitle()->text(), QStringLiteral("User - Edit"));
        QVERIFY(!e.txtName()->isEnabled()); // the staff number
        type(e, "txtName", QStringLiteral("Renamed"));
        // Change 1 clears finger 2 only. Change 2 clears finger 2 and then finger 1.
        if (change == 1 || change == 2)
            e.imgFPClrClick(2);
        if (change == 2)
            e.imgFPClrClick(1);
        if (change == 3)
            s.enrol(e, 1);
        s.save(e);
    }) == QDialog::Accepted);
    // Only reader steps are kept, because the card line is always sent and is checked separately
    // as the last entry.
    QStringList readers;
    const QStringList after = s.log(kRA);
    for (const QString &line : after)
        if (line.startsWith(QLatin1String("reader")))
            readers << line;
    QCOMPARE(readers, readerSteps);
    QCOMPARE(after.last().left(3), QStringLiteral("A0 "));
    QCOMPARE(s.templates(kRA, 123), onReader);
    QCOMPARE(s.failures(), QStringList());
    QCOMPARE(s.stored(QStringLiteral("S1"), "StaffName").toString(), QStringLiteral("Renamed"));
    // Stored as upper-case hex, whatever case the row held.
    if (change == 0)
        QCOMPARE(s.stored(QStringLiteral("S1"), "Template1").toString(), hexTemplate(1));
}

void TestStaffEditor::changedCardMovesTheFingerprints()
{
    StaffConsole s;
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"), hexTemplate(1));
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        type(e, "txtCard", QStringLiteral("000124"));
        s.save(e);
    }) == QDialog::Accepted);
    // The old user leaves every reader, the fingers come back under the new number, and
    // the old card is switched off on every rack.
    const QStringList ra = s.log(kRA);
    // Both user numbers are deleted from the reader before the finger is installed under 124. The
    // old user leaves, and the new one starts empty.
    QCOMPARE(ra.mid(0, 3),
             (QStringList{QStringLiteral("reader delete 123"), QStringLiteral("reader delete 124"),
                          QStringLiteral("reader install 124 template 1")}));
    QVERIFY(s.templates(kRA, 123).isEmpty());
    QCOMPARE(s.templates(kRA, 124), QStringList{onReader(hexTemplate(1))});
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("active")).toBool(), false);
    QCOMPARE(s.card(kRA, QStringLiteral("000124")).value(QStringLiteral("active")).toBool(), true);
    // RB is outside DAY, so it receives only the deletion of the old user and no installation.
    QCOMPARE(s.log(kRB).first(), QStringLiteral("reader delete 123"));
    QCOMPARE(s.card(kRB, QStringLiteral("000123")).value(QStringLiteral("active")).toBool(), false);
    QCOMPARE(s.card(kRB, QStringLiteral("000124")).value(QStringLiteral("active")).toBool(), false);
    QCOMPARE(s.stored(QStringLiteral("S1"), "FPID").toString(), QStringLiteral("000124"));
}

void TestStaffEditor::racksNoLongerServedRefuseTheCard()
{
    StaffConsole s;
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"));
    // Slot 0 is in FRONT on both racks, so a refusal here comes from the profile, not the slot
    // mask.
    const auto serves = [&](int rack) {
        return s.c.sim()->cardAction(rack, QStringLiteral("000123"), 0, racksim::CardAction::Take).code ==
               0x30;
    };
    // A save without any change still sends the card, putting the row's state on the racks.
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) { s.save(e); }) == QDialog::Accepted);
    QVERIFY(serves(kRA));
    QVERIFY(!serves(kRB));
    // Another profile: the rack of the old one refuses the card.
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        choose(e, "cbTzAcc", QStringLiteral("NIGHT"));
        s.save(e);
    }) == QDialog::Accepted);
    QVERIFY(!serves(kRA));
    QVERIFY(serves(kRB));
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("timeZone")).toInt(), 0);
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("slotMask")).toString(),
             QStringLiteral("000000"));
    // A rack taken out of the profile since the last save refuses it at the next save.
    QVERIFY(s.c.env().exec(QStringLiteral("DELETE FROM TTzAccDet WHERE TzAccName = 'NIGHT'")));
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) { s.save(e); }) == QDialog::Accepted);
    QVERIFY(!serves(kRB));
}

void TestStaffEditor::refusedBeforeAnythingIsWritten_data()
{
    // Each row describes one invalid add. The editor must refuse it with the given message, before
    // the database or any rack is touched.
    QTest::addColumn<QString>("staffNo");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("unchosen"); // a choice list left without a choice
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("error");
    const QString ok = QStringLiteral("S1"), card = QStringLiteral("000123");
    QTest::newRow("card of five digits") << ok << QStringLiteral("12345") << QString() << QString()
                                         << QStringLiteral("Card.No must be six digits: \"12345\".");
    // Six characters are not enough on their own: every character must be a digit.
    QTest::newRow("card FFFFFF") << ok << QStringLiteral("FFFFFF") << QString() << QString()
                                 << QStringLiteral("Card.No must be six digits: \"FFFFFF\".");
    QTest::newRow("card with a letter") << ok << QStringLiteral("12a456") << QString() << QString()
                                        << QStringLiteral("Card.No must be six digits: \"12a456\".");
    QTest::newRow("no card") << ok << QString() << QString() << QString()
                             << QStringLiteral("Card.No must be six digits: \"\".");
    QTest::newRow("card of another staff")
        << ok << QStringLiteral("000777") << QString() << QString()
        << QStringLiteral("Card.No 000777 is already given to Staff.No S9.");
    // A staff number of only a space is treated as empty.
    QTest::newRow("no staff number") << QStringLiteral(" ") << card << QString() << QString()
                                     << QStringLiteral("Staff.No must not be empty.");
    // S9 is the staff row the test creates before each case, so its number is taken.
    QTest::newRow("staff number taken")
        << QStringLiteral("S9") << card << QString() << QString() << QStringLiteral("\"S9\" already exists.");
    QTest::newRow("no department") << ok << card << QStringLiteral("cbDept") << QString()
                                   << QStringLiteral("Choose a department.");
    QTest::newRow("no slot profile") << ok << card << QStringLiteral("cbSlotAcc") << QString()
                                     << QStringLiteral("Choose a slot accessibility.");
    QTest::newRow("default PIN not four digits")
        << ok << card << QString() << QStringLiteral("12")
        << QStringLiteral("The default card PIN (DefaultPin in System.ini) must be four digits.");
}

void TestStaffEditor::refusedBeforeAnythingIsWritten()
{
    QFETCH(QString, staffNo);
    QFETCH(QString, card);
    QFETCH(QString, unchosen);
    QFETCH(QString, pin);
    QFETCH(QString, error);
    StaffConsole s;
    // This existing row supplies the taken staff number S9 and the taken card 000777 for the
    // duplicate cases. It also makes the expected row count 1.
    s.staff(QStringLiteral("S9"), QStringLiteral("000777"), QStringLiteral("NIGHT"));
    if (!pin.isEmpty())
        s.setting("DefaultPin", pin);
    const int result = s.edit(ui::EditMode::Add, [&](TfrmEditUser &e) {
        type(e, "txtStaffNo", staffNo);
        type(e, "txtCard", card);
        if (!unchosen.isEmpty())
            child<QComboBox>(e, unchosen.toLatin1().constData())->setCurrentIndex(-1);
        // A finger is enrolled before saving, so the refusal also keeps a pending template away
        // from every reader.
        s.enrol(e, 1);
        s.save(e);
        // The editor stays open with what was typed.
        QCOMPARE(child<QLineEdit>(e, "txtCard")->text(), card);
    });
    QVERIFY(result != QDialog::Accepted);
    // Exactly one message is shown, with the fixed prefix "general error: ".
    QCOMPARE(MessageSeam::shown(), QStringList{QStringLiteral("general error: ") + error});
    QCOMPARE(s.c.env().count(QStringLiteral("TUser")), 1);
    QCOMPARE(s.log(kRA), QStringList());
    QCOMPARE(s.log(kRB), QStringList());
}

void TestStaffEditor::profileNamingAGoneRack()
{
    StaffConsole s;
    // DAY now also names a rack the simulator does not have.
    s.row("TTzAccDet", {{"TzAccName", L("DAY")}, {"CtrlName", L("GONE")}, {"Tz", 1}});
    QVERIFY(s.addWithFinger(QStringLiteral("S1"), QStringLiteral("000123")));
    // The save is still accepted. The unknown rack produces one failure line, and the other racks
    // are handled as usual.
    QCOMPARE(s.failures(), QStringList{QStringLiteral(
                               "Sending GONE - Card.No 000123 failed: GONE is not in the rack register")});
    // RA, the profile's other rack, is served; RB, outside the profile, only gets the card switched off.
    QCOMPARE(s.card(kRA, QStringLiteral("000123")).value(QStringLiteral("active")).toBool(), true);
    QCOMPARE(s.templates(kRA, 123).size(), 1);
    // RB's single command is the card line. No reader step reaches it.
    QCOMPARE(s.log(kRB).size(), 1);
    QCOMPARE(s.card(kRB, QStringLiteral("000123")).value(QStringLiteral("active")).toBool(), false);
}

void TestStaffEditor::cardsSharingAReaderNumber()
{
    StaffConsole s;
    // 070000 and 004464 are the same user to a reader (70000 modulo 65536 is 4464).
    s.staff(QStringLiteral("S9"), QStringLiteral("004464"), QStringLiteral("DAY"));
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        s.enrol(e, 1);
        s.save(e);
    }) == QDialog::Accepted);
    const QStringList held = s.templates(kRA, 4464);
    QCOMPARE(held.size(), 1);
    const int before = s.log(kRA).size();
    // The add succeeds. The clash shows only in the failure list, and the fingers of S9 stay
    // untouched.
    QVERIFY(s.addWithFinger(QStringLiteral("S1"), QStringLiteral("070000")));
    const QString why = QStringLiteral("the readers know card 004464 by the same number 4464");
    QCOMPARE(s.failures(), QStringList{QStringLiteral("Sending RA - FP 070000 failed: ") + why});
    // No reader step went out; the card itself did.
    const QStringList after = s.log(kRA).mid(before);
    QCOMPARE(after.size(), 1);
    QVERIFY(after.first().startsWith(QStringLiteral("A0 070000")));
    QCOMPARE(s.templates(kRA, 4464), held);
    // Deleting the one does not delete the other's fingers.
    s.listing([](TfrmView &v) {
        v.gridView()->selectRow(0); // S1
        v.btnDeleteClick();
    });
    QCOMPARE(s.failures(), (QStringList{QStringLiteral("Deleting RA - FP 070000 failed: ") + why,
                                        QStringLiteral("Deleting RB - FP 070000 failed: ") + why}));
    QCOMPARE(s.templates(kRA, 4464), held);
    QCOMPARE(s.card(kRA, QStringLiteral("004464")).value(QStringLiteral("active")).toBool(), true);
}

void TestStaffEditor::enrolmentOutcomes_data()
{
    // Each row names the single file placed in the finger folder and says which finger is captured
    // and whether Cancel is pressed. It also gives the messages expected and whether the template
    // changes. "foldsAtOnce" says whether the finger panel collapses without delay.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("finger");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("enrolled");
    QTest::addColumn<bool>("foldsAtOnce"); // otherwise the captured picture stays in view a moment
    QTest::newRow("finger taken") << QStringLiteral("a.pgm") << 1 << false << QStringList() << true << false;
    QTest::newRow("finger 2 taken") << QStringLiteral("a.pgm") << 2 << false << QStringList() << true
                                    << false;
    QTest::newRow("no finger") << QStringLiteral("a.fail") << 1 << false
                               << QStringList{QStringLiteral("error: Enrollment 1 failed!")} << false << true;
    QTest::newRow("no finger 2") << QStringLiteral("a.fail") << 2 << false
                                 << QStringList{QStringLiteral("error: Enrollment 2 failed!")} << false
                                 << true;
    // A failed re-scan keeps the finger's previous template.
    QTest::newRow("quality 40") << QStringLiteral("a.q40.pgm") << 1 << false
                                << QStringList{QStringLiteral("error: Capture Image failed!")} << false
                                << false;
    // Cancel is clicked while the capture waits. The same file without cancelling ends by timeout
    // instead.
    QTest::newRow("cancelled") << QStringLiteral("a.wait") << 1 << true << QStringList() << false << true;
    QTest::newRow("timed out") << QStringLiteral("a.wait") << 1 << false
                               << QStringList{QStringLiteral("error: Enrollment 1 failed!")} << false << true;
}

void TestStaffEditor::enrolmentOutcomes()
{
    QFETCH(QString, entry);
    QFETCH(int, finger);
    QFETCH(bool, cancel);
    QFETCH(QStringList, messages);
    QFETCH(bool, enrolled);
    QFETCH(bool, foldsAtOnce);
    StaffConsole s;
    // A timeout of 1 lets the "timed out" row end quickly, well inside the 30-second wait.
    s.setting("ScannerTimeout", QStringLiteral("1"));
    // Replaces 1.pgm and 2.pgm with this single entry.
    s.setFingers({{entry, greyPicture(1)}});
    // Both templates are set, so each row can check that the other finger keeps its template and
    // that a failure keeps the old one.
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"), hexTemplate(1),
            hexTemplate(2));
    s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        finger == 1 ? e.btnFP1Click() : e.btnFP2Click();
        QVERIFY(e.isCapturing());
        // The window goes on while the scanner waits; Save waits for the capture.
        QVERIFY(!e.btnSave()->isEnabled());
        if (cancel)
            child<QPushButton>(e, "btnFPCancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!e.isCapturing(), 30000);
        QVERIFY(e.btnSave()->isEnabled());
        QCOMPARE(MessageSeam::shown(), messages);
        // Only a successful capture replaces the template with the one derived from picture 1.
        QCOMPARE(e.templateText(finger), enrolled ? templateOfPicture(1) : hexTemplate(finger));
        // 3 - finger is the other finger, so finger 1 checks 2 and finger 2 checks 1.
        QCOMPARE(e.templateText(3 - finger), hexTemplate(3 - finger));
        if (foldsAtOnce) {
            // Folded at once, also when the capture ended before the panel had opened.
            QTest::qWait(200);
            QCOMPARE(child<QFrame>(e, "pnlFP")->height(), 28);
        }
        // Cancel leaves the editor without saving, so the stored Template1 and RA's empty log
        // prove that nothing was written or sent.
        e.btnCancelClick();
    });
    // Cancel stores nothing.
    QCOMPARE(s.stored(QStringLiteral("S1"), "Template1").toString(), hexTemplate(1));
    QCOMPARE(s.log(kRA), QStringList());
}

void TestStaffEditor::withoutScannerEnrolIsOff_data()
{
    // Each row is a Scanner value under which enrolment must be unavailable.
    QTest::addColumn<QString>("setting");
    QTest::newRow("off") << QStringLiteral("off");
    QTest::newRow("folder missing") << QStringLiteral("sim:nowhere");
    QTest::newRow("not a setting") << QStringLiteral("usb2");
}

void TestStaffEditor::withoutScannerEnrolIsOff()
{
    QFETCH(QString, setting);
    StaffConsole s;
    s.setting("Scanner", setting);
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"), hexTemplate(1));
    s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        QVERIFY(!e.scannerUsable());
        QVERIFY(!e.scannerNote().isEmpty());
        QVERIFY(!child<QPushButton>(e, "btnFP1")->isEnabled());
        QVERIFY(!child<QPushButton>(e, "btnFP2")->isEnabled());
        // Stored templates stay, and can still be cleared.
        QCOMPARE(e.templateText(1), hexTemplate(1));
        // Clearing works without a scanner: it empties the template and drops the button's icon.
        child<QPushButton>(e, "imgFP1Clr")->click();
        QCOMPARE(e.templateText(1), QString());
        QVERIFY(child<QPushButton>(e, "btnFP1")->icon().isNull());
        e.btnCancelClick();
    });
}

void TestStaffEditor::photoIsNeverLost_data()
{
    // Each row gives the photo stored beforehand, the format of a file to open in the editor, and
    // whether the photo is cleared. "keptAsStored" says whether the stored bytes must come back
    // unchanged.
    QTest::addColumn<QByteArray>("storedPhoto");
    QTest::addColumn<QString>("openFormat"); // a picture of this format is opened; empty: none
    QTest::addColumn<bool>("clear");
    QTest::addColumn<bool>("keptAsStored");
    // Encodes a plain 20 by 10 picture in the given format.
    const auto picture = [](const char *format) {
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QByteArray b;
        QBuffer buf(&b);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, format);
        return b;
    };
    QTest::newRow("stored JPEG, untouched") << picture("JPG") << QString() << false << true;
    // Bytes that are no picture at all must also survive a save that does not touch the photo.
    QTest::newRow("stored picture unreadable, untouched")
        << QByteArray("not a picture") << QString() << false << true;
    // The stored photo is a PNG of 20 by 10. The opened BMP of 30 by 40 replaces it, and the size
    // check tells the two apart.
    QTest::newRow("BMP opened") << picture("PNG") << QStringLiteral("BMP") << false << false;
    // There is no stored photo here, because a null QByteArray gives the column SQL NULL.
    QTest::newRow("JPEG opened") << QByteArray() << QStringLiteral("JPG") << false << false;
    QTest::newRow("cleared") << picture("JPG") << QString() << true << false;
}

void TestStaffEditor::photoIsNeverLost()
{
    QFETCH(QByteArray, storedPhoto);
    QFETCH(QString, openFormat);
    QFETCH(bool, clear);
    QFETCH(bool, keptAsStored);
    StaffConsole s;
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("NIGHT"), {}, {}, storedPhoto);
    // For example, "BMP" gives ".../photo.bmp". With no format the path ends in "photo.", and no
    // file is written there.
    const QString file = s.c.env().dataDir().root() + QStringLiteral("/photo.") + openFormat.toLower();
    if (!openFormat.isEmpty()) {
        QImage img(30, 40, QImage::Format_RGB32);
        img.fill(Qt::darkRed);
        QVERIFY(img.save(file, openFormat.toLatin1().constData()));
    }
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        if (!openFormat.isEmpty())
            QVERIFY(e.loadPhoto(file));
        if (clear)
            child<QPushButton>(e, "imgPicClr")->click();
        s.save(e);
    }) == QDialog::Accepted);
    const QByteArray photo = s.stored(QStringLiteral("S1"), "Photo").toByteArray();
    if (keptAsStored) {
        QCOMPARE(photo, storedPhoto);
        return;
    }
    // Every case that replaces or clears the photo stores PNG data. After clearing, only the
    // format is checked, not the size.
    QVERIFY(photo.startsWith("\x89PNG"));
    QImage back;
    QVERIFY(back.loadFromData(photo, "PNG"));
    if (!openFormat.isEmpty())
        QCOMPARE(back.size(), QSize(30, 40));
}

void TestStaffEditor::newPhotoIsScaledWhenSaved_data()
{
    QTest::addColumn<QSize>("opened");
    QTest::addColumn<QSize>("stored");
    // The longer side is brought down to 640 and the aspect ratio is kept. 2000 by 1000 becomes
    // 640 by 320, because 1000 × 640 / 2000 = 320. A picture already within 640 keeps its size.
    QTest::newRow("wide") << QSize(2000, 1000) << QSize(640, 320);
    QTest::newRow("tall") << QSize(900, 1800) << QSize(320, 640);
    QTest::newRow("small stays") << QSize(300, 200) << QSize(300, 200);
}

void TestStaffEditor::newPhotoIsScaledWhenSaved()
{
    QFETCH(QSize, opened);
    QFETCH(QSize, stored);
    StaffConsole s;
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("NIGHT"));
    const QString file = s.c.env().dataDir().root() + QStringLiteral("/photo.jpg");
    QImage img(opened, QImage::Format_RGB32);
    img.fill(Qt::darkBlue);
    QVERIFY(img.save(file, "JPG"));
    QVERIFY(s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        QVERIFY(e.loadPhoto(file));
        s.save(e);
    }) == QDialog::Accepted);
    QImage back;
    QVERIFY(back.loadFromData(s.stored(QStringLiteral("S1"), "Photo").toByteArray(), "PNG"));
    QCOMPARE(back.size(), stored);
}

void TestStaffEditor::scannerLibraryInTheEditor()
{
    // The fake library is configured before the console exists, and the Scanner setting points at
    // it by path.
    test::FakeScannerLibrary lib;
    lib.quality = 75;
    lib.uninit = 2;
    QVERIFY(test::configureFakeScanner(FAKE_SCANNER_LIB, lib));
    StaffConsole s;
    s.setting("Scanner", QStringLiteral("lib:") + QStringLiteral(FAKE_SCANNER_LIB));
    s.staff(QStringLiteral("S1"), QStringLiteral("000123"), QStringLiteral("DAY"));
    QByteArray bytes;
    // The template the fake library is expected to return: lib.size bytes, each i * 7 + 3
    // truncated to a char, compared as upper-case hex.
    for (int i = 0; i < lib.size; ++i)
        bytes += char(i * 7 + 3);
    s.edit(ui::EditMode::Edit, [&](TfrmEditUser &e) {
        QVERIFY2(e.scannerUsable(), qPrintable(e.scannerNote()));
        // The scanner note has to carry "SIM-0001", the value the test expects from the fake
        // library.
        QVERIFY(e.scannerNote().contains(QLatin1String("SIM-0001")));
        s.enrol(e, 2);
        QCOMPARE(e.templateText(2), QString::fromLatin1(bytes.toHex().toUpper()));
        e.btnCancelClick();
    });
    // The library reported an error as it was let go.
    QCOMPARE(MessageSeam::shown(),
             QStringList{QStringLiteral("error: Failed to Un-Init Fingerprint scanner!")});
}

// Generates main(), which runs every private slot of TestStaffEditor.
QTEST_MAIN(TestStaffEditor)
#include "tst_staffeditor.moc"
