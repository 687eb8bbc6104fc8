// The download window and `vaskctl download` against simulated racks and readers: what
// each rack holds afterwards compared with the database, the order a rack receives it in,
// what is refused or asked first, and the exit codes of the command line.
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "consolefixture.h"
#include "core/tables.h"
#include "racks/frmdownload.h"
#include "link/dmcommon.h"
#include "link/failurelist.h"
#include "programrun.h"
#include "ui/messages.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonArray>
#include <QListWidget>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;

namespace {

constexpr int kRA = 0; // long gun
constexpr int kRB = 1; // short gun

// Short name for building a QString from a Latin-1 literal; used throughout for keys and expected
// text.
QString L(const char *text)
{
    return QString::fromLatin1(text);
}

// Builds 40 bytes where byte i is seed*11 + i, wrapping in char, and returns them as 80 upper-case
// hex digits. Seed 1 gives bytes 11 to 50, so each seed yields a different template.
QString hexTemplate(int seed)
{
    QByteArray b;
    for (int i = 0; i < 40; ++i)
        b += char(seed * 11 + i);
    return QString::fromLatin1(b.toHex().toUpper());
}

// What the reader keeps of a template: the block of 384 bytes, padded with 0xFF.
QString onReader(const QString &hex)
{
    // Pads to 768 hex digits, the 384-byte block; an 80-digit template from hexTemplate gets 688
    // 'F' characters appended.
    return hex + QString(768 - hex.size(), QLatin1Char('F'));
}

QStringList lines(const QByteArray &out)
{
    // Splits output on newlines and drops every empty entry, so a trailing newline does not add a
    // blank last line.
    QStringList l = QString::fromUtf8(out).split(QLatin1Char('\n'));
    l.removeAll(QString());
    return l;
}

// Two simulated racks RA (long gun) and RB (short gun) with two time sets, two time zones,
// two holidays, tagged slots on both, and three staff: S1 (DAY on RA, slots 0 and 1 there,
// two templates), S2 (NIGHT on RB, every slot, one template) and S3 (DAY, no template).
class DownloadConsole
{
public:
    // Starts the simulator before any rows are inserted and starts the console only after the rows
    // and System.ini settings are in place.
    DownloadConsole()
    {
        // Both behind one address, as racks behind one gateway are: only the port tells them apart.
        const racksim::RackConfig oneAddress{QHostAddress(QHostAddress::LocalHost), 0, 0};
        // Both racks get the same RackConfig, so the simulator can tell RA and RB apart only by
        // port.
        QVERIFY2(c.startSim({oneAddress, oneAddress}, {{QStringLiteral("RA"), QStringLiteral("RB")}, {0, 1}, QStringLiteral("sim")}),
                 qPrintable(c.error()));
        // Time set 1 has two office intervals and time set 2 a night that spans midnight; the
        // third interval of each is 0000 to 0000.
        row("TTimeSet", {{"TsId", 1}, {"TsDesc", L("Office")}, {"I1From", L("0800")}, {"I1To", L("1200")},
                         {"I2From", L("1300")}, {"I2To", L("1700")}, {"I3From", L("0000")}, {"I3To", L("0000")}});
        row("TTimeSet", {{"TsId", 2}, {"TsDesc", L("Night")}, {"I1From", L("2000")}, {"I1To", L("2359")},
                         {"I2From", L("0000")}, {"I2To", L("0600")}, {"I3From", L("0000")}, {"I3To", L("0000")}});
        // Time zone n uses time set n Monday to Friday and 0 on Saturday, Sunday and Hol1.
        for (int tz = 1; tz <= 2; ++tz)
            row("TTimeZone", {{"TzId", tz}, {"TzDesc", L("Zone")}, {"Mon", tz}, {"Tue", tz}, {"Wed", tz}, {"Thu", tz},
                              {"Fri", tz}, {"Sat", 0}, {"Sun", 0}, {"Hol1", 0}});
        // Full eight-digit dates; a rack later holds only their last four digits, 1225 and 0101.
        row("THoliday", {{"HolName", L("Xmas")}, {"HolDesc", L("Christmas")}, {"Hol1", L("20261225")}});
        row("THoliday", {{"HolName", L("New")}, {"HolDesc", L("New year")}, {"Hol1", L("20270101")}});
        row("TDept", {{"DeptId", L("ARM")}, {"DeptDesc", L("Armoury")}});
        row("TJob", {{"JobId", L("SGT")}, {"JobDesc", L("Sergeant")}});
        row("TTzAcc", {{"TzAccName", L("DAY")}, {"TzAccDesc", L("Day")}});
        row("TTzAcc", {{"TzAccName", L("NIGHT")}, {"TzAccDesc", L("Night")}});
        // Profile DAY gives time zone 1 on RA only, and NIGHT gives time zone 2 on RB only.
        row("TTzAccDet", {{"TzAccName", L("DAY")}, {"CtrlName", L("RA")}, {"Tz", 1}});
        row("TTzAccDet", {{"TzAccName", L("NIGHT")}, {"CtrlName", L("RB")}, {"Tz", 2}});
        row("TSlotAcc", {{"SlotAccName", L("FRONT")}, {"SlotAccDesc", L("Front slots")}});
        // One character per slot: FRONT allows RA's first two slots and all 20 of RB's. These
        // become slot masks 000003 (bits 0 and 1) and 0FFFFF (20 bits set).
        row("TSlotAccDet",
            {{"SlotAccName", L("FRONT")}, {"CtrlName", L("RA")}, {"SlotDet", L("11000000000000000000")}});
        row("TSlotAccDet",
            {{"SlotAccName", L("FRONT")}, {"CtrlName", L("RB")}, {"SlotDet", L("11111111111111111111")}});
        // Each rack first gets 20 untagged slots with release time 10; tagSlot then changes three
        // of them.
        for (const char *rack : {"RA", "RB"})
            for (int n = 0; n < 20; ++n)
                row("TSlot", {{"SlotTag", QString()}, {"SlotCtrl", L(rack)}, {"SlotNo", n}, {"SlotRelTime", 10}});
        tagSlot(L("RA"), 0, L("G1"), 15);
        tagSlot(L("RA"), 12, L("G13"), 15); // beyond a long-gun rack's ten slots
        tagSlot(L("RB"), 3, L("P4"), 20);
        // Gives S1 templates from seeds 1 and 2, S2 one from seed 3 and S3 none. Cards 000123,
        // 000456 and 000789 are the keys the racks report.
        staff(L("S1"), L("000123"), L("DAY"), hexTemplate(1), hexTemplate(2));
        staff(L("S2"), L("000456"), L("NIGHT"), hexTemplate(3), QString());
        staff(L("S3"), L("000789"), L("DAY"), QString(), QString());
        // Written to System.ini before c.start() below.
        setting("SysPollVal", 0);
        setting("SysRetryVal", 2);
        QVERIFY2(c.start(), qPrintable(c.error()));
        // Every modal dialog opened from now on goes through run() below instead of a real event
        // loop, until the destructor clears the runner.
        ui::setModalRunner([this](QDialog &d) { return run(d); });
        MessageSeam::clearShown();
    }
    // Clears the runner so no later dialog calls run() on this destroyed object.
    ~DownloadConsole() { ui::setModalRunner({}); }

    void row(const char *table, const QList<QPair<const char *, QVariant>> &values)
    {
        QString error;
        // A failed insert aborts only this helper; QVERIFY2 returns from row, not from the calling
        // test.
        QVERIFY2(c.env().insert(table, values, &error), qPrintable(error));
    }
    void tagSlot(const QString &rack, int slot, const QString &tag, int releaseTime)
    {
        QSqlQuery q(c.env().db());
        // Bound values keep tags and rack names out of the SQL text.
        q.prepare(QStringLiteral("UPDATE TSlot SET SlotTag = ?, SlotRelTime = ? WHERE SlotCtrl = ? AND SlotNo = ?"));
        q.addBindValue(tag);
        q.addBindValue(releaseTime);
        q.addBindValue(rack);
        q.addBindValue(slot);
        QVERIFY(q.exec());
    }
    void staff(const QString &id, const QString &card, const QString &profile, const QString &t1, const QString &t2)
    {
        // FPID is set to the card number, the number the reader steps later refer to (for example
        // 123 for card 000123).
        row("TUser", {{"StaffId", id},
                      {"StaffName", QString(QStringLiteral("Staff ") + id)},
                      {"CardId", card},
                      {"FPID", card},
                      {"AccLvl", profile},
                      {"SlotBin", L("FRONT")},
                      {"DeptId", L("ARM")},
                      {"JobId", L("SGT")},
                      {"Enabled", 1},
                      {"Template1", t1},
                      {"Template2", t2}});
    }
    void setting(const char *key, const QVariant &value)
    {
        // Keys go into the System group of the data directory's ini file; sync() writes them out
        // at once.
        QSettings ini(c.env().dataDir().iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/") + QLatin1String(key), value);
        ini.sync();
    }

    // Opens the download window and runs `script` in it.
    void window(const std::function<void(TfrmDownload &)> &script)
    {
        // trigger() opens the download window through run() before returning, so the script has
        // run by the time m_onWindow is cleared. Later openings of the window therefore do
        // nothing.
        m_onWindow = script;
        c.main()->action(QStringLiteral("actDownload"))->trigger();
        m_onWindow = {};
    }
    // Ticks the named rows of a check list (all of them with {}).
    static void tick(QListWidget *list, const QStringList &starts = {})
    {
        // Ticks every row when starts is empty, otherwise each row whose text begins with one of
        // the given prefixes; rows already ticked stay ticked.
        for (int i = 0; i < list->count(); ++i)
            if (starts.isEmpty() ||
                std::any_of(starts.begin(), starts.end(),
                            [&](const QString &s) { return list->item(i)->text().startsWith(s); }))
                list->item(i)->setCheckState(Qt::Checked);
    }
    // A full download in the window: the given racks, every action and card, fingerprint
    // step `fp` (0 none, 1 install, ...).
    void fullDownload(const QStringList &racks, int fp = 1, bool parallel = false)
    {
        // Empty racks ticks every rack. fp is 1-based and button(fp - 1) picks the radio button;
        // fp 0 leaves the fingerprint box unticked.
        window([&](TfrmDownload &w) {
            tick(w.clbCtrl(), racks);
            tick(w.clbAction());
            tick(w.clbCard());
            w.chkFP()->setChecked(fp != 0);
            if (fp != 0)
                w.rgSubDet()->button(fp - 1)->setChecked(true);
            w.chkParallel()->setChecked(parallel);
            w.btnDownloadClick();
        });
    }

    // Runs vaskctl download against the console's own data directory, so it sees the same database
    // and racks as the window.
    test::ProgramRun vaskctl(const QStringList &args)
    {
        return test::runProgram(QStringLiteral(VASKCTL_PATH),
                                QStringList{QStringLiteral("--data-dir"), c.env().dataDir().root(),
                                            QStringLiteral("download")} +
                                    args);
    }

    QStringList log(int rack) const
    {
        QStringList out;
        // Each entry's text is one command as the simulated rack logged it, in the order received.
        for (const racksim::LogEntry &e : c.sim()->commandLog(rack))
            out << e.text();
        return out;
    }
    // The codes a rack received, in order, reader steps as they are logged.
    QStringList codes(int rack) const
    {
        QStringList out;
        for (const QString &l : log(rack))
            out << (l.startsWith(QStringLiteral("reader")) ? l : l.left(2));
        return out;
    }
    // What a rack holds that a download sets: everything but its clock, slots and counters.
    QJsonObject held(int rack) const
    {
        // Copies only what a download sets, so the clock, slots and counters a rack also reports
        // never enter the comparisons.
        const QJsonObject d = c.sim()->dump(rack);
        QJsonObject out;
        for (const char *key : {"timeSets", "timeZones", "accessLevels", "holidays", "cards", "slotSettings",
                                "templates"})
            out.insert(QLatin1String(key), d.value(QLatin1String(key)));
        return out;
    }
    QStringList failures() const { return c.dmCommon().failureList().lines(); }

    ConsoleFixture c;
    // Set from the SendRun each time a send window opens, so it reflects the last send only.
    bool parallelRun = false; // what the send window was told
    // Counts send windows opened; 0 shows a download that stopped before sending.
    int sendWindows = 0;

private:
    int run(QDialog &d)
    {
        // Dialogs are told apart by objectName; one that is not matched below runs for real
        // through QDialog::exec.
        const QString name = d.objectName();
        if (name == QLatin1String("frmDownload")) {
            // The download window is shown so that the script works on a visible window. It always
            // returns Rejected, because what matters is what the script's button click sets off.
            d.show();
            if (m_onWindow)
                m_onWindow(static_cast<TfrmDownload &>(d));
            d.hide();
            return QDialog::Rejected;
        }
        if (name == QLatin1String("frmSend")) {
            ++sendWindows;
            // The send is run directly against the main form's rack targets, so every rack command
            // is logged before the window closes.
            SendRun &run = static_cast<TfrmSend &>(d).sendRun();
            parallelRun = run.parallel();
            run.run(c.main()->rackTargets());
            return QDialog::Accepted;
        }
        // The failure window is accepted unseen; tests read the failures through failures()
        // instead.
        if (name == QLatin1String("frmFail"))
            return QDialog::Accepted;
        return d.QDialog::exec(); // reader jobs run for real
    }

    std::function<void(TfrmDownload &)> m_onWindow;
};

// Returns an empty object when the rack holds no such card, so field checks on it read false or 0.
QJsonObject cardOn(const QJsonObject &held, const char *card)
{
    return held.value(QStringLiteral("cards")).toObject().value(QLatin1String(card)).toObject();
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    // Clears the recorded message boxes after each test, so shown() in the next one starts empty.
    void cleanup();
    void fullDownloadLeavesEachRackAsTheDatabase_data();
    void fullDownloadLeavesEachRackAsTheDatabase();
    void orderOnOneRack();
    void slotConfigurationOnlyToItsOwnRack();
    void tickedCardWithoutRow();
    void readerWipesAskFirst_data();
    void readerWipesAskFirst();
    void vaskctlExitCodes_data();
    void vaskctlExitCodes();
    void vaskctlOptionOrderDoesNotMatter();
    void readerNumberShared_data();
    void readerNumberShared();
    void unreachableRackInTheWindow_data();
    void unreachableRackInTheWindow();
};

void TestDownload::cleanup()
{
    MessageSeam::clearShown();
}

void TestDownload::fullDownloadLeavesEachRackAsTheDatabase_data()
{
    // Runs the same download four ways; the check below applies to every rack whichever way it was
    // run.
    QTest::addColumn<int>("how"); // 0 the window, 1 the window in parallel, 2 vaskctl, 3 vaskctl --parallel
    QTest::newRow("window") << 0;
    QTest::newRow("window, racks in parallel") << 1;
    QTest::newRow("vaskctl") << 2;
    QTest::newRow("vaskctl --parallel") << 3;
}

void TestDownload::fullDownloadLeavesEachRackAsTheDatabase()
{
    QFETCH(int, how);
    DownloadConsole s;
    // A lapsed qualification keeps the card off on every path, the download's too.
    QSqlQuery lapse(s.c.env().db());
    // Card 000789 gets an expiry already past, so the rack must hold it as inactive on every path.
    QVERIFY(lapse.exec(QStringLiteral("UPDATE TUser SET QualExpiry = '2020/01/01' WHERE CardId = '000789'")));
    if (how <= 1) {
        s.fullDownload({}, 1, how == 1);
        QCOMPARE(s.sendWindows, 1);
        // The window path must open exactly one send window, pass the parallel choice on to it and
        // record no failure.
        QCOMPARE(s.parallelRun, how == 1);
        QCOMPARE(s.failures(), QStringList());
    } else {
        // vaskctl takes the same choices as the window: every rack and card, fingerprint install
        // and all six actions.
        QStringList args{QStringLiteral("--all-racks"), QStringLiteral("--all-cards"), QStringLiteral("--fingerprint"),
                         QStringLiteral("install")};
        for (const char *a : {"slot-config", "time-set", "time-zone", "holiday", "date-time", "user"})
            args << QStringLiteral("--action") << QLatin1String(a);
        if (how == 3)
            args << QStringLiteral("--parallel");
        const test::ProgramRun r = s.vaskctl(args);
        QVERIFY2(r.exitCode == 0, r.out + r.err);
    }

    for (const int rack : {kRA, kRB}) {
        const QJsonObject h = s.held(rack);
        QCOMPARE(h.value(L("timeSets")).toObject(),
                 (QJsonObject{{L("1"), QJsonArray{L("0800"), L("1200"), L("1300"), L("1700"), L("0000"), L("0000")}},
                              {L("2"), QJsonArray{L("2000"), L("2359"), L("0000"), L("0600"), L("0000"), L("0000")}}}));
        QCOMPARE(h.value(L("timeZones")).toObject().keys(), (QStringList{L("1"), L("2")}));
        QCOMPARE(h.value(L("timeZones")).toObject().value(L("2")).toObject().value(L("mon")).toInt(), 2);
        QCOMPARE(h.value(L("accessLevels")).toObject().keys(), (QStringList{L("1"), L("2")}));
        QCOMPARE(h.value(L("holidays")).toArray(), (QJsonArray{L("1225"), L("0101")}));
        // All three cards are present on both racks, 000789 included even though it is inactive.
        QCOMPARE(h.value(L("cards")).toObject().keys(), (QStringList{L("000123"), L("000456"), L("000789")}));
    }
    // Each card with the time zone and slots of its profile on that rack.
    const QJsonObject ra = s.held(kRA), rb = s.held(kRB);
    QCOMPARE(cardOn(ra, "000123").value(L("active")).toBool(), true);
    QCOMPARE(cardOn(ra, "000123").value(L("timeZone")).toInt(), 1);
    // S1 on RA: profile DAY gives time zone 1, and FRONT's two allowed slots give mask 000003.
    QCOMPARE(cardOn(ra, "000123").value(L("slotMask")).toString(), L("000003"));
    QCOMPARE(cardOn(ra, "000789").value(L("active")).toBool(), false);
    QCOMPARE(cardOn(rb, "000456").value(L("active")).toBool(), true);
    QCOMPARE(cardOn(rb, "000456").value(L("timeZone")).toInt(), 2);
    // S2 on RB: NIGHT gives time zone 2, and all 20 slots give mask 0FFFFF.
    QCOMPARE(cardOn(rb, "000456").value(L("slotMask")).toString(), L("0FFFFF"));
    // Each rack only its own slot settings; a long-gun rack nothing beyond slot 9.
    QCOMPARE(ra.value(L("slotSettings")).toObject(),
             (QJsonObject{{L("0"), QJsonObject{{L("tag"), L("G1")}, {L("releaseTime"), 15}}}}));
    QCOMPARE(rb.value(L("slotSettings")).toObject(),
             (QJsonObject{{L("3"), QJsonObject{{L("tag"), L("P4")}, {L("releaseTime"), 20}}}}));
    // Templates of every staff member who has one, on every rack's reader.
    const QJsonObject expected{{L("123"), QJsonArray{onReader(hexTemplate(1)), onReader(hexTemplate(2))}},
                               {L("456"), QJsonArray{onReader(hexTemplate(3))}}};
    QCOMPARE(ra.value(L("templates")).toObject(), expected);
    QCOMPARE(rb.value(L("templates")).toObject(), expected);
}

void TestDownload::orderOnOneRack()
{
    DownloadConsole s;
    // fp defaults to 1 (install), so the reader steps come first in the log.
    s.fullDownload({L("RA")});
    QCOMPARE(s.failures(), QStringList());
    // For each card with templates the reader gets a delete, then one install per template. All
    // rack codes follow, ending with A0 once for each of the three cards.
    QCOMPARE(s.codes(kRA),
             (QStringList{L("reader delete 123"), L("reader install 123 template 1"), L("reader install 123 template 2"),
                          L("reader delete 456"), L("reader install 456 template 1"), L("ZS"), L("20"), L("20"), L("30"),
                          L("40"), L("30"), L("40"), L("80"), L("00"), L("A0"), L("A0"), L("A0")}));
    // RB was not ticked, so it receives nothing at all.
    QVERIFY(s.log(kRB).isEmpty());
}

void TestDownload::slotConfigurationOnlyToItsOwnRack()
{
    DownloadConsole s;
    s.window([&](TfrmDownload &w) {
        DownloadConsole::tick(w.clbCtrl());
        // Only the action whose row begins with "Slot" is ticked, so each rack receives a single
        // slot-configuration command.
        DownloadConsole::tick(w.clbAction(), {L("Slot")});
        w.btnDownloadClick();
    });
    // RA's single entry covers slot 0 only, because slot 12 is out of its range; RB's covers its
    // own slot 3 only.
    QCOMPARE(s.log(kRA), (QStringList{L("ZS 900G115")}));
    QCOMPARE(s.log(kRB), (QStringList{L("ZS 903P420")}));
}

void TestDownload::tickedCardWithoutRow()
{
    DownloadConsole s;
    s.window([&](TfrmDownload &w) {
        // The card is listed, then its row goes before Download.
        QSqlQuery q(s.c.env().db());
        // The card list was filled when the window opened, so 000456 is still listed and ticked
        // although its row is gone.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM TUser WHERE CardId = '000456'")));
        DownloadConsole::tick(w.clbCtrl(), {L("RA")});
        DownloadConsole::tick(w.clbAction(), {L("User")});
        DownloadConsole::tick(w.clbCard());
        w.btnDownloadClick();
    });
    // The missing card becomes one failure line, and the other two cards are still sent.
    QCOMPARE(s.failures(), (QStringList{L("Sending RA - Card.No 000456 not found")}));
    QCOMPARE(s.codes(kRA), (QStringList{L("A0"), L("A0")}));
    QVERIFY(!s.held(kRA).value(L("cards")).toObject().contains(L("000456")));
}

void TestDownload::readerWipesAskFirst_data()
{
    QTest::addColumn<int>("fp");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("readerRA");
    const QString clear = L("confirm: Clear every fingerprint of the readers of RA, RB?");
    const QString del = L("confirm: Delete the fingerprints of the ticked cards from the readers of RA, RB?");
    // fp 4 clears every reader and fp 3 deletes only the ticked cards; both must ask the question
    // before anything is sent.
    QTest::newRow("clear all, no") << 4 << false << clear << QStringList();
    QTest::newRow("clear all, yes") << 4 << true << clear << QStringList{L("reader clear")};
    QTest::newRow("delete, no") << 3 << false << del << QStringList();
    QTest::newRow("delete, yes") << 3 << true << del
                                 << QStringList{L("reader delete 123"), L("reader delete 456"), L("reader delete 789")};
}

void TestDownload::readerWipesAskFirst()
{
    QFETCH(int, fp);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QStringList, readerRA);
    DownloadConsole s;
    // The answer is queued before the window opens, so the confirmation box takes it.
    MessageSeam::setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    s.window([&](TfrmDownload &w) {
        DownloadConsole::tick(w.clbCtrl());
        DownloadConsole::tick(w.clbAction(), {L("User")});
        DownloadConsole::tick(w.clbCard());
        w.chkFP()->setChecked(true);
        w.rgSubDet()->button(fp - 1)->setChecked(true);
        w.btnDownloadClick();
    });
    QCOMPARE(MessageSeam::shown().value(0), question);
    // Answering No stops the download before the send window, so RA's reader gets no step.
    QCOMPARE(s.sendWindows, yes ? 1 : 0);
    QStringList steps;
    for (const QString &l : s.log(kRA))
        if (l.startsWith(L("reader")))
            steps << l;
    // Delete reaches all three cards, 789 included, because it does not depend on a card having a
    // template.
    QCOMPARE(steps, readerRA);
}

void TestDownload::vaskctlExitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("named"); // in the output or the error
    QTest::addColumn<QString>("setup"); // a statement run first
    // Exit 0 means the ticked card reached RA as active; the check is in vaskctlExitCodes.
    QTest::newRow("all well") << QStringList{L("--rack"), L("RA"), L("--action"), L("user"), L("--card"), L("000123")}
                              << 0 << QString() << QString();
    // A holiday date the rack cannot take: a failure line, nothing malformed sent.
    QTest::newRow("a failure") << QStringList{L("--action"), L("holiday"), L("--rack"), L("RA")} << 1
                               << L("Updating Holiday - RA - holiday date \"2026125\" is not eight digits")
                               << L("INSERT INTO THoliday (HolName, HolDesc, Hol1) VALUES ('Bad', 'Short', '2026125')");
    // A release time stored beyond the two digits of the wire field.
    QTest::newRow("release time 150")
        << QStringList{L("--action"), L("slot-config"), L("--rack"), L("RA")} << 1
        << L("Sending RA - Slot.No 0 - release time 150 is not 0 to 99")
        << L("UPDATE TSlot SET SlotRelTime = 150 WHERE SlotCtrl = 'RA' AND SlotNo = 0");
    // A tag stored before the editor refused long ones: the release time would be cut off.
    QTest::newRow("tag of 251 characters")
        << QStringList{L("--action"), L("slot-config"), L("--rack"), L("RA")} << 1
        << L("Sending RA - Slot.No 0 - tag longer than 250 characters")
        << QStringLiteral("UPDATE TSlot SET SlotTag = '%1' WHERE SlotCtrl = 'RA' AND SlotNo = 0").arg(QString(251, QLatin1Char('T')));
    // RB shares RA's address: neither an invalid port nor a missing address may pass for
    // success, and nothing reaches RA instead.
    for (const char *port : {"0", "NULL", "-1", "65536", "70001"})
        QTest::addRow("RB's port %s", port)
            << QStringList{L("--action"), L("slot-config"), L("--rack"), L("RB")} << 1
            << L("Sending RB - Slot.No 3 - invalid port")
            << QStringLiteral("UPDATE TCtrl SET CtrlPort = %1 WHERE CtrlName = 'RB'").arg(L(port));
    // An empty CtrlIp is refused like an invalid port; nothing may reach RA in its place.
    QTest::newRow("RB without an address")
        << QStringList{L("--action"), L("slot-config"), L("--rack"), L("RB")} << 1
        << L("Sending RB - Slot.No 3 - no address") << L("UPDATE TCtrl SET CtrlIp = '' WHERE CtrlName = 'RB'");
    // An unknown rack, card or action is refused with exit 2, and the error must name it.
    QTest::newRow("unknown rack") << QStringList{L("--rack"), L("RX"), L("--action"), L("user"), L("--all-cards")} << 2
                                  << L("RX") << QString();
    QTest::newRow("unknown card") << QStringList{L("--all-racks"), L("--action"), L("user"), L("--card"), L("999999")}
                                  << 2 << L("999999") << QString();
    QTest::newRow("unknown action") << QStringList{L("--all-racks"), L("--action"), L("coffee")} << 2 << L("coffee") << QString();
}

void TestDownload::vaskctlExitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, named);
    QFETCH(QString, setup);
    DownloadConsole s;
    // Each setup statement runs on the shared database before vaskctl starts, so the program reads
    // the changed row.
    if (!setup.isEmpty()) {
        QSqlQuery q(s.c.env().db());
        QVERIFY2(q.exec(setup), qPrintable(q.lastError().text()));
    }
    const test::ProgramRun r = s.vaskctl(args);
    QVERIFY2(r.exitCode == exitCode, r.out + r.err);
    if (exitCode == 0)
        QCOMPARE(cardOn(s.held(kRA), "000123").value(L("active")).toBool(), true);
    // A refusal happens before any rack is contacted, so both logs stay empty.
    if (exitCode == 2) {
        QVERIFY2(QString::fromUtf8(r.err).contains(named), r.err);
        QVERIFY(s.log(kRA).isEmpty());
        QVERIFY(s.log(kRB).isEmpty());
    }
    // With exit 1, stdout must be exactly the one failure line and neither rack may log a command;
    // the bad value blocks the whole action rather than being sent malformed.
    if (exitCode == 1) {
        QCOMPARE(lines(r.out), QStringList{named});
        QVERIFY(s.log(kRA).isEmpty());
        QVERIFY(s.log(kRB).isEmpty());
    }
}

void TestDownload::vaskctlOptionOrderDoesNotMatter()
{
    DownloadConsole s;
    // Cards, actions and racks are given in reverse of the window's order and interleaved.
    const test::ProgramRun r = s.vaskctl({L("--card"), L("000456"), L("--action"), L("user"), L("--rack"), L("RB"),
                                          L("--card"), L("000123"), L("--action"), L("time-set"), L("--rack"), L("RA")});
    QVERIFY2(r.exitCode == 0, r.out + r.err);
    // Racks, actions and cards in the window's list orders.
    QCOMPARE(s.codes(kRA), (QStringList{L("20"), L("20"), L("A0"), L("A0")}));
    QCOMPARE(s.log(kRA).at(2).left(9), L("A0 000123"));
    QCOMPARE(s.log(kRA).at(3).left(9), L("A0 000456"));
    QCOMPARE(s.codes(kRB), (QStringList{L("20"), L("20"), L("A0"), L("A0")}));
}

void TestDownload::readerNumberShared_data()
{
    QTest::addColumn<bool>("vaskctl");
    // The same numbers select the reader step in the window and, through step[] below, in vaskctl.
    QTest::addColumn<int>("fp"); // 1 install, 2 bypass, 3 delete
    QTest::addColumn<bool>("otherActive");
    QTest::addColumn<QString>("caption"); // of RA's line, "%1" for the rack
    for (const bool ctl : {false, true}) {
        const char *how = ctl ? "vaskctl" : "window";
        QTest::addRow("%s install", how) << ctl << 1 << true << L("Sending %1 - FP 065659");
        QTest::addRow("%s bypass", how) << ctl << 2 << true << L("Sending %1 - Bypass FP 065659");
        QTest::addRow("%s delete", how) << ctl << 3 << true << L("Sending %1 - Delete FP 065659");
    }
    // With 000123 disabled the reader number 123 is no longer taken, so S4's fingerprint steps go
    // ahead without any failure line.
    QTest::newRow("other card inactive") << false << 1 << false << QString();
}

// 065659 and 000123 are one user to a reader (65659 modulo 65536 is 123): while 000123 is
// active, no fingerprint step for 065659 goes to any reader.
void TestDownload::readerNumberShared()
{
    QFETCH(bool, vaskctl);
    QFETCH(int, fp);
    QFETCH(bool, otherActive);
    QFETCH(QString, caption);
    DownloadConsole s;
    // S4 is added after the console has started and is therefore in the database when the window
    // or vaskctl reads it.
    s.staff(L("S4"), L("065659"), L("DAY"), hexTemplate(4), QString());
    if (!otherActive) {
        QSqlQuery q(s.c.env().db());
        QVERIFY(q.exec(QStringLiteral("UPDATE TUser SET Enabled = 0 WHERE CardId = '000123'")));
    }
    QStringList out;
    if (vaskctl) {
        // step[0] is never used, because fp runs from 1 to 3 here.
        const char *step[] = {"", "install", "bypass", "delete"};
        const test::ProgramRun r = s.vaskctl({L("--all-racks"), L("--action"), L("user"), L("--card"), L("065659"),
                                              L("--fingerprint"), L(step[fp])});
        // A blocked fingerprint step counts as a failure, so vaskctl exits 1 only while 000123 is
        // active.
        QVERIFY2(r.exitCode == (otherActive ? 1 : 0), r.out + r.err);
        out = lines(r.out);
    } else {
        // Queued in case the window asks before a delete, as it does in readerWipesAskFirst.
        MessageSeam::setNextAnswer(QMessageBox::Yes);
        s.window([&](TfrmDownload &w) {
            DownloadConsole::tick(w.clbCtrl());
            DownloadConsole::tick(w.clbAction(), {L("User")});
            DownloadConsole::tick(w.clbCard(), {L("065659")});
            w.chkFP()->setChecked(true);
            w.rgSubDet()->button(fp - 1)->setChecked(true);
            w.btnDownloadClick();
        });
        out = s.failures();
    }
    QStringList readerSteps;
    for (const int rack : {kRA, kRB})
        for (const QString &l : s.log(rack))
            if (l.startsWith(L("reader")))
                readerSteps << l;
    if (!otherActive) {
        QCOMPARE(out, QStringList());
        // Two readers times one delete and one install gives 4 steps.
        QCOMPARE(readerSteps.size(), 4); // a delete and the install on each reader
        return;
    }
    const QString why = L(" - the readers know card 000123 by the same number 123");
    // One failure line per rack, RA first, each saying why the step was skipped.
    QCOMPARE(out, (QStringList{caption.arg(L("RA")) + why, caption.arg(L("RB")) + why}));
    QCOMPARE(readerSteps, QStringList());
    // The card record itself still goes.
    QCOMPARE(s.codes(kRA), QStringList{L("A0")});
}

// Either change on RB alone must make the window report RB as unreachable.
void TestDownload::unreachableRackInTheWindow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("why");
    QTest::newRow("port 65536") << L("CtrlPort = 65536") << L("invalid port");
    QTest::newRow("no address") << L("CtrlIp = ''") << L("no address");
}

void TestDownload::unreachableRackInTheWindow()
{
    QFETCH(QString, change);
    QFETCH(QString, why);
    DownloadConsole s;
    QSqlQuery q(s.c.env().db());
    QVERIFY(q.exec(QStringLiteral("UPDATE TCtrl SET %1 WHERE CtrlName = 'RB'").arg(change)));
    s.window([&](TfrmDownload &w) {
        DownloadConsole::tick(w.clbCtrl());
        DownloadConsole::tick(w.clbAction(), {L("Slot"), L("Date")});
        w.btnDownloadClick();
    });
    // RB yields one line per ticked action, slot configuration before date and time, and each ends
    // with the reason from the row.
    QCOMPARE(s.failures(), (QStringList{L("Sending RB - Slot.No 3 - ") + why, L("Updating Date/Time - RB - ") + why}));
    // RA is unaffected and still receives its slot configuration and date and time.
    QCOMPARE(s.codes(kRA), (QStringList{L("ZS"), L("00")}));
    QVERIFY(s.log(kRB).isEmpty());
}

// The download window needs a full GUI application, unlike the vaskctl test.
QTEST_MAIN(TestDownload)
#include "tst_download.moc"
