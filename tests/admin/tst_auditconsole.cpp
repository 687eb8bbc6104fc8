// The console's rows in the audit trail, made by the real windows, and the trail's listing.
#include "admin/frmaudit.h"
#include "app/mainform.h"
#include "app/menurights.h"
#include "console/frmlogin.h"
#include "console/frmpref.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "consolefixture.h"
#include "core/audit.h"
#include "core/password.h"
#include "core/tables.h"
#include "link/dmcommon.h"
#include "racks/frmdownload.h"
#include "shell/frmpwd.h"
#include "shell/frmsend.h"
#include "ui/editorwindow.h"
#include "ui/listingwindow.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;
using namespace Qt::StringLiterals;

class TestAuditConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void registerSaves();
    void passwordShowsAsChanged();
    void profileDetailsShowTheirChange();
    void listingDeletes_data();
    void listingDeletes();
    void loginsAndLogouts();
    void preferences();
    void slotAndRackCommands();
    void downloadAndBackup();
    void listingWindow();
    void listingFollowsTheSystemUserRight_data();
    void listingFollowsTheSystemUserRight();
};

namespace {

// The rows written today, oldest first, as "action|object|change|outcome|user".
QStringList trail(ConsoleFixture &c)
{
    QStringList out;
    const QDate today = QDate::currentDate();
    audit::read(c.env().db(), {today, today, {}, {}}, [&](const audit::Row &r) {
        out << QStringList{r.action, r.object, r.change, r.outcome, r.userId}.join(u'|');
        return true;
    });
    return out;
}

bool startAs(ConsoleFixture &c, const QString &user)
{
    if (!c.start())
        return false;
    c.main()->setOperator(user, password::hash(u"pw"_s));
    MessageSeam::clearShown();
    return true;
}

} // namespace

void TestAuditConsole::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestAuditConsole::cleanup()
{
    ui::setModalRunner({});
}

// Add, edit and delete in a register: one row each with the fields that changed; a save
// refused before anything was stored leaves none.
void TestAuditConsole::registerSaves()
{
    ConsoleFixture c;
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    int step = 0;
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == QLatin1String("frmView")) {
            auto &view = static_cast<ui::ListingWindow &>(d);
            view.show();
            step = 0;
            view.btnAddClick();
            step = 1;
            view.btnAddClick(); // the same key again: refused
            step = 2;
            view.btnEditClick();
            view.btnDeleteClick();
            view.hide();
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("frmEditDept")) {
            auto &e = static_cast<ui::EditorWindow &>(d);
            e.show();
            if (step < 2)
                e.txtName()->setText(u"D1"_s);
            e.secondField()->setText(step < 2 ? u"Stores"_s : u"Armoury"_s);
            e.btnSaveClick();
            e.hide();
            return e.result();
        }
        return d.QDialog::exec();
    });
    c.main()->action(u"actDept"_s)->trigger();
    QCOMPARE(MessageSeam::shown(), (QStringList{u"general error: \"D1\" already exists."_s,
                                                u"confirm: Confirm to delete record?"_s}));
    QCOMPARE(trail(c), (QStringList{u"add|TDept:D1|DeptId: \"\" -> \"D1\"; DeptDesc: \"\" -> \"Stores\"|ok|Morvin"_s,
                                    u"edit|TDept:D1|DeptDesc: \"Stores\" -> \"Armoury\"|ok|Morvin"_s,
                                    u"delete|TDept:D1|DeptId: \"D1\" -> \"\"; DeptDesc: \"Armoury\" -> \"\"|ok|Morvin"_s}));
}

void TestAuditConsole::passwordShowsAsChanged()
{
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    QVERIFY(c.env().insert("TMenu", {{"MenuName", u"Full"_s}, {"MenuDesc", u"Everything"_s}}));
    QVERIFY(c.env().insert("TSysUser", {{"SysUserId", u"op"_s}, {"SysUserPwd", password::hash(u"old"_s)},
                                        {"SysUserMnuLvl", u"Full"_s}}));
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == QLatin1String("frmView")) {
            d.show(); // the listing reads its rows as it is activated
            static_cast<ui::ListingWindow &>(d).btnEditClick();
            d.hide();
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("frmEditSysUser")) {
            auto &e = static_cast<ui::EditorWindow &>(d);
            e.secondField()->setText(u"new secret"_s);
            e.findChild<QLineEdit *>(u"txtPwd2"_s)->setText(u"new secret"_s);
            e.btnSaveClick();
            return e.result();
        }
        return d.QDialog::exec();
    });
    c.main()->action(u"actSysUser"_s)->trigger();
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(trail(c), QStringList{u"edit|TSysUser:op|SysUserPwd: changed|ok|Morvin"_s});
    QSqlQuery q(c.env().db());
    QVERIFY(q.exec(u"SELECT count(*) FROM TAudit WHERE Change LIKE '%argon%' OR Change LIKE '%secret%'"_s) && q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

// A profile's change is also the change of its rack rows.
void TestAuditConsole::profileDetailsShowTheirChange()
{
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    for (const char *rack : {"RA", "RB"})
        QVERIFY(c.env().insert("TCtrl", {{"CtrlName", QLatin1String(rack)}, {"CtrlIp", u"127.0.0.1"_s}, {"CtrlPort", 9}}));
    QVERIFY(c.env().insert("TTimeZone", {{"TzId", 5}, {"TzDesc", u"Night"_s}}));
    QVERIFY(c.env().insert("TTzAcc", {{"TzAccName", u"Day"_s}, {"TzAccDesc", u"Day shift"_s}}));
    for (const char *rack : {"RB", "RA"})
        QVERIFY(c.env().insert("TTzAccDet", {{"TzAccName", u"Day"_s}, {"CtrlName", QLatin1String(rack)}, {"Tz", 1}}));
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == QLatin1String("frmView")) {
            d.show();
            static_cast<ui::ListingWindow &>(d).btnEditClick();
            d.hide();
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("frmEditTzAcc")) {
            auto &e = static_cast<ui::EditorWindow &>(d);
            auto *grid = e.findChild<QTableWidget *>(u"gridAssign"_s);
            for (int row = 0; row < grid->rowCount(); ++row)
                if (grid->item(row, 0) && grid->item(row, 0)->text() == u"RB"_s)
                    grid->selectRow(row);
            auto *tz = e.findChild<QComboBox *>(u"cbEditTz"_s);
            tz->setCurrentIndex(tz->findText(u"005"_s, Qt::MatchStartsWith));
            e.findChild<QPushButton *>(u"imgSave"_s)->click();
            e.btnSaveClick();
            return e.result();
        }
        return d.QDialog::exec();
    });
    c.main()->action(u"actTzAcc"_s)->trigger();
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(trail(c), QStringList{u"edit|TTzAcc:Day|TTzAccDet: \"RA 1, RB 1\" -> \"RA 1, RB 5\"|ok|Morvin"_s});
}

void TestAuditConsole::listingDeletes_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariantList>("row"); // column, value, ...
    QTest::addColumn<QString>("expected");
    QTest::newRow("staff, without its secrets")
        << u"actUser"_s << u"frmView"_s << u"TUser"_s
        << QVariantList{u"StaffId"_s, u"S1"_s,         u"StaffName"_s, u"Ann"_s,          u"CardId"_s, u"000123"_s,
                        u"Pin"_s,     u"4321"_s,       u"Template1"_s, u"ABCDEF"_s,       u"Photo"_s,  QByteArray("png"),
                        u"Enabled"_s, 1}
        << u"delete|TUser:S1|StaffId: \"S1\" -> \"\"; StaffName: \"Ann\" -> \"\"; CardId: \"000123\" -> \"\"; "
           "Enabled: \"1\" -> \"\"; Pin: changed; Photo: changed|ok|Morvin"_s;
    QTest::newRow("rack register")
        << u"actRack"_s << u"frmRack"_s << u"TCtrl"_s
        << QVariantList{u"CtrlName"_s, u"RACK-Z"_s, u"CtrlIp"_s, u"127.0.0.1"_s, u"CtrlPort"_s, 9}
        << u"delete|TCtrl:RACK-Z|CtrlName: \"RACK-Z\" -> \"\"; CtrlIp: \"127.0.0.1\" -> \"\"; CtrlPort: \"9\" -> \"\"|ok|Morvin"_s;
    QTest::newRow("refused: the system user logged in")
        << u"actSysUser"_s << u"frmView"_s << u"TSysUser"_s
        << QVariantList{u"SysUserId"_s, u"Morvin"_s, u"SysUserPwd"_s, u"$argon2id$x"_s, u"SysUserMnuLvl"_s, u"Full"_s}
        << u"delete|TSysUser:Morvin|SysUserId: \"Morvin\" -> \"\"; SysUserPwd: changed; SysUserMnuLvl: \"Full\" -> \"\"|"
           "failed: The system user logged in cannot be deleted.|Morvin"_s;
}

void TestAuditConsole::listingDeletes()
{
    QFETCH(QString, action);
    QFETCH(QString, listing);
    QFETCH(QString, table);
    QFETCH(QVariantList, row);
    QFETCH(QString, expected);
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    sql::Values values;
    for (int i = 0; i + 1 < row.size(); i += 2)
        values << qMakePair(row.at(i).toString(), row.at(i + 1));
    QString error;
    QVERIFY2(sql::insertRow(c.env().db(), table, values, &error), qPrintable(error));
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == listing) {
            d.show();
            static_cast<ui::ListingWindow &>(d).btnDeleteClick();
            d.hide();
            return int(QDialog::Rejected);
        }
        return d.QDialog::exec();
    });
    c.main()->action(action)->trigger();
    QCOMPARE(trail(c), QStringList{expected});
}

// Refused log-ins (an unknown user, a wrong password), the log-in, a refused log-out and
// the log-out; no typed password in any row.
void TestAuditConsole::loginsAndLogouts()
{
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    QVERIFY(c.env().insert("TSysUser", {{"SysUserId", u"Morvin"_s}, {"SysUserPwd", password::hash(u"right"_s)},
                                        {"SysUserMnuLvl", u"Full"_s}}));
    QVERIFY2(c.start(), qPrintable(c.error()));
    c.watchSystemEvents();
    TfrmLogin *login = c.login();
    for (const auto &[id, pwd] : {std::pair{u"Nobody"_s, u"right"_s}, std::pair{u"Morvin"_s, u"wrong-typed"_s},
                                  std::pair{u" Morvin"_s, u"right"_s}}) {
        login->txtSysId()->setText(id);
        login->txtPwd()->setText(pwd);
        login->advtbLoginClick();
    }
    QVERIFY(login->isLoggedIn());
    TfrmLogout quit(*c.main(), c.main(), TfrmLogout::Mode::Quit, login);
    for (const QString &pwd : {u"wrong-typed"_s, u"right"_s}) {
        quit.txtPwd()->setText(pwd);
        quit.advtbLoginClick();
    }
    QCOMPARE(c.systemEvents(), (QStringList{u"S4"_s, u"S5"_s}));
    QCOMPARE(trail(c), (QStringList{u"login|TSysUser:Nobody||refused: unknown user|Nobody"_s,
                                    u"login|TSysUser:Morvin||refused: wrong password|Morvin"_s,
                                    u"login|TSysUser:Morvin||ok|Morvin"_s,
                                    u"logout|TSysUser:Morvin|quit|refused: wrong password|Morvin"_s,
                                    u"logout|TSysUser:Morvin|quit|ok|Morvin"_s}));
    QCOMPARE(c.env().count(u"TAudit"_s, u"WHERE Change LIKE '%right%' OR Change LIKE '%wrong-typed%'"_s), 0);
}

// A camera's password stays out of the row; its user and address are there.
void TestAuditConsole::preferences()
{
    ConsoleFixture c;
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    ui::setModalRunner([](QDialog &d) {
        if (d.objectName() != QLatin1String("frmPref"))
            return d.QDialog::exec();
        auto &pref = static_cast<TfrmPref &>(d);
        pref.findChild<QCheckBox *>(u"chkOLP"_s)->setChecked(true);
        pref.findChild<QLineEdit *>(u"txtCam1"_s)->setText(u"http://admin:s3cret@cam1/live"_s);
        pref.btnSaveClick();
        return pref.result();
    });
    c.main()->action(u"actPref"_s)->trigger();
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(trail(c), QStringList{u"preferences|TPref:|OLPhoto: \"0\" -> \"1\"; IPCam1: \"\" -> \"http://admin@cam1/live\"|ok|Morvin"_s});
}

void TestAuditConsole::slotAndRackCommands()
{
    ConsoleFixture c;
    QVERIFY2(c.startSim({{}}), qPrintable(c.error()));
    QVERIFY2(startAs(c, u"op"_s), qPrintable(c.error()));
    const QString rack = c.dmCommon().rackName(0).trimmed();
    c.main()->rackView()->list()->setCurrentRow(0);
    RackCommands *rc = c.main()->rackCommands();
    rc->setSelectedSlot(2);
    TfrmPwd::setNextEntry(u"pw"_s);
    rc->slotCommand(commands::SlotAction::Open);
    TfrmPwd::setNextEntry(u"guess"_s);
    rc->slotCommand(commands::SlotAction::Open);
    TfrmPwd::setNextEntry(QString()); // abandoned: nothing asked, nothing kept
    rc->slotCommand(commands::SlotAction::Open);
    rc->setChosenRackName(rack);
    TfrmPwd::setNextEntry(u"pw"_s);
    rc->allSlotsCommand(commands::AllSlotsAction::Close);
    c.sim()->setStatusOverride(0, '2');
    TfrmPwd::setNextEntry(u"pw"_s);
    rc->allSlotsCommand(commands::AllSlotsAction::Open);
    const QStringList rows = trail(c);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0), u"slot-command|TSlot:%1/3|Open|ok|op"_s.arg(rack));
    QCOMPARE(rows.at(1), u"slot-command|TSlot:%1/3|Open|refused: wrong password|op"_s.arg(rack));
    QCOMPARE(rows.at(2), u"rack-command|TCtrl:%1|Close All Slots|ok|op"_s.arg(rack));
    QVERIFY2(rows.at(3).startsWith(u"rack-command|TCtrl:%1|Open All Slots|failed: "_s.arg(rack)) &&
                 rows.at(3).contains(u"refused by the rack (status 2)"_s),
             qPrintable(rows.at(3)));
    QCOMPARE(c.env().count(u"TAudit"_s, u"WHERE SecondUser <> ''"_s), 0);
}

void TestAuditConsole::downloadAndBackup()
{
    ConsoleFixture c;
    QVERIFY2(c.startSim({{}}), qPrintable(c.error()));
    QVERIFY2(startAs(c, u"op"_s), qPrintable(c.error()));
    const QString rack = c.dmCommon().rackName(0).trimmed();
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() == QLatin1String("frmDownload")) {
            auto &w = static_cast<TfrmDownload &>(d);
            w.clbCtrl()->item(0)->setCheckState(Qt::Checked);
            for (int i = 0; i < w.clbAction()->count(); ++i)
                if (w.clbAction()->item(i)->text().startsWith(u"Date"_s))
                    w.clbAction()->item(i)->setCheckState(Qt::Checked);
            w.btnDownloadClick();
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("frmSend")) {
            static_cast<TfrmSend &>(d).sendRun().run(c.main()->rackTargets());
            return int(QDialog::Accepted);
        }
        return d.QDialog::exec();
    });
    c.main()->action(u"actDownload"_s)->trigger();
    ui::setModalRunner({});
    MessageSeam::setNextAnswer(QMessageBox::Yes);
    c.main()->action(u"actBackup"_s)->trigger();
    const QStringList rows = trail(c);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), u"download|TCtrl:%1|actions: Date/ Time|ok|op"_s.arg(rack));
    const QString backupFile = c.env().backend() == test::Backend::Sqlite ? u"BACKUP.mdb"_s : u"BACKUP.dump"_s;
    QCOMPARE(rows.at(1), u"backup|%1||ok|op"_s.arg(QDir(c.env().dataDir().backupDir()).filePath(backupFile)));
}

// The listing: the last seven days at first, then by user and action; read only; the rows
// of the filter to CSV.
void TestAuditConsole::listingWindow()
{
    ConsoleFixture c;
    QVERIFY2(c.isValid(), qPrintable(c.error()));
    const QDateTime now = QDateTime::currentDateTime();
    const auto put = [&](const QString &user, const QString &action, int daysAgo) {
        audit::Entry e;
        e.userId = user;
        e.action = action;
        e.object = u"TDept:D%1"_s.arg(daysAgo);
        e.change = u"DeptDesc: \"a,b\" -> \"c\""_s;
        e.host = u"desk"_s;
        e.at = now.addDays(-daysAgo);
        QString error;
        QVERIFY2(audit::record(c.env().db(), e, &error), qPrintable(error));
    };
    put(u"alice"_s, audit::action::kEdit, 9); // before the first week
    put(u"alice"_s, audit::action::kEdit, 3);
    put(u"bob"_s, audit::action::kDelete, 2);
    put(u"alice"_s, audit::action::kDelete, 1);
    QVERIFY2(startAs(c, u"Morvin"_s), qPrintable(c.error()));
    const QString csv = c.env().dataDir().root() + u"/trail.csv"_s;
    bool seen = false;
    ui::setModalRunner([&](QDialog &d) {
        if (d.objectName() != QLatin1String("frmAudit"))
            return d.QDialog::exec();
        seen = true;
        auto &w = static_cast<TfrmAudit &>(d);
        QTableWidget *grid = w.gridAudit();
        const auto objects = [grid] {
            QStringList out;
            for (int r = 0; r < grid->rowCount(); ++r)
                out << grid->item(r, 4)->text();
            return out;
        };
        [&] {
            QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(objects(), (QStringList{u"TDept:D3"_s, u"TDept:D2"_s, u"TDept:D1"_s}));
            QCOMPARE(grid->item(0, 1)->text(), u"alice"_s);
            QCOMPARE(grid->item(0, 2)->text(), u"desk"_s);
            w.dpFrom()->setDate(now.date().addDays(-30));
            w.cbUser()->setCurrentIndex(w.cbUser()->findText(u"alice"_s));
            QVERIFY(w.btnFindClick());
            QCOMPARE(objects(), (QStringList{u"TDept:D9"_s, u"TDept:D3"_s, u"TDept:D1"_s}));
            w.cbAction()->setCurrentIndex(w.cbAction()->findText(audit::action::kDelete));
            QVERIFY(w.btnFindClick());
            QCOMPARE(objects(), QStringList{u"TDept:D1"_s});
            QVERIFY(w.exportCsv(csv));
            w.dpTo()->setDate(now.date().addDays(-31));
            QVERIFY(!w.btnFindClick());
            QCOMPARE(objects(), QStringList{u"TDept:D1"_s}); // the rows shown stay
        }();
        return int(QDialog::Rejected);
    });
    c.main()->action(u"actAudit"_s)->trigger();
    QVERIFY(seen);
    QCOMPARE(MessageSeam::shown(), QStringList{u"warning: The range ends before it starts."_s});
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             u"Time,User,Host,Action,Object,Change,Outcome,Second person\r\n"
             "%1,alice,desk,delete,TDept:D1,\"DeptDesc: \"\"a,b\"\" -> \"\"c\"\"\",ok,\r\n"_s.arg(
                 now.addDays(-1).toString(audit::kTimeFormat)));
    // Reading leaves no row of its own.
    QCOMPARE(c.env().count(u"TAudit"_s), 4);
}

void TestAuditConsole::listingFollowsTheSystemUserRight_data()
{
    QTest::addColumn<QString>("userRights"); // M4: Dept, Designation, TzAcc, SlotAcc, User, Menu, System User
    QTest::addColumn<bool>("allowed");
    QTest::newRow("system users") << u"0000001"_s << true;
    QTest::newRow("every other user item") << u"1111110"_s << false;
}

void TestAuditConsole::listingFollowsTheSystemUserRight()
{
    QFETCH(QString, userRights);
    QFETCH(bool, allowed);
    const MenuRights rights = MenuRights::fromTexts({u"1"_s, u"11"_s, u"1111"_s, userRights, u"11"_s});
    QCOMPARE(rights.allows(u"actAudit"_s), allowed);
    QCOMPARE(rights.allows(u"actSysUser"_s), allowed);
}

QTEST_MAIN(TestAuditConsole)
#include "tst_auditconsole.moc"
