// Two-person release: opening a slot or a rack from the console with a second console user,
// against a simulated rack.
#include "app/mainform.h"
#include "console/frmslotaction.h"
#include "console/rackcommands.h"
#include "console/rackview.h"
#include "consolefixture.h"
#include "core/audit.h"
#include "core/password.h"
#include "link/dmcommon.h"
#include "link/journal.h"
#include "shell/frmpwd.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <optional>

using namespace vask;
using vask::test::ConsoleFixture;
using vask::ui::MessageSeam;
using namespace Qt::StringLiterals;

namespace {

enum class Command { SlotOpen, SlotClose, AllOpen, AllClose, OptionsOpen, OptionsClose };

using SecondEntry = std::optional<TfrmSecondPerson::Entry>;

TfrmSecondPerson::Entry second(const QString &id, const QString &pwd) { return {id, pwd}; }

} // namespace

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(SecondEntry)

class TestTwoPerson : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void released_data();
    void released();
    void refused_data();
    void refused();

private:
    // Runs `command` on slot 3 (options: slots 3 and 4) of the one rack, answering the
    // operator's password and, when asked, the second person with `entry`.
    // `asks` false queues no answer: a question asked anyway is then a Cancel.
    void run(Command command, bool asks, const SecondEntry &entry);
    void setTwoPerson(const QString &value);
    // What the rack was sent, as "code data".
    QStringList sent() const;
    // The audit rows of today as "action|object|change|outcome|user|second".
    QStringList trail() const;
    // The journal's S7 rows as "rack|slot|staff id|staff name|description".
    QStringList releases() const;

    std::unique_ptr<ConsoleFixture> m_c;
    QString m_rack;
    QStringList m_asked; // the pop-ups shown, by object name
};

void TestTwoPerson::initTestCase()
{
    VASK_REQUIRE_TEST_BACKEND();
}

void TestTwoPerson::init()
{
    m_c = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_c->startSim({{}}), qPrintable(m_c->error()));
    // The operator is a console user too, so only the rule of another user can refuse them.
    for (const auto &[id, pwd] : {std::pair{u"op"_s, u"pw"_s}, std::pair{u"ada"_s, u"ada-pw"_s}})
        QVERIFY(m_c->env().insert("TSysUser", {{"SysUserId", id}, {"SysUserPwd", password::hash(pwd)},
                                               {"SysUserMnuLvl", u"Full"_s}}));
    QVERIFY2(m_c->start(), qPrintable(m_c->error()));
    m_c->main()->setOperator(u"op"_s, password::hash(u"pw"_s));
    m_rack = m_c->dmCommon().rackName(0);
    m_c->main()->rackView()->list()->setCurrentRow(0);
    m_asked.clear();
    ui::setModalRunner([this](QDialog &d) {
        m_asked << d.objectName();
        // The password pop-ups take their entries from the seam.
        if (d.objectName() == QLatin1String("frmPwd") || d.objectName() == QLatin1String("frmSecondPerson"))
            return int(QDialog::Rejected);
        return d.QDialog::exec();
    });
    MessageSeam::clearShown();
}

void TestTwoPerson::cleanup()
{
    ui::setModalRunner({});
    m_c.reset();
}

void TestTwoPerson::setTwoPerson(const QString &value)
{
    QSettings ini(m_c->env().dataDir().iniPath(), QSettings::IniFormat);
    ini.setValue(u"System/TwoPersonRelease"_s, value);
    ini.sync();
}

void TestTwoPerson::run(Command command, bool asks, const SecondEntry &entry)
{
    RackCommands *rc = m_c->main()->rackCommands();
    rc->chooseSlot(0, 2);
    TfrmPwd::setNextEntry(u"pw"_s);
    if (asks)
        TfrmSecondPerson::setNextEntry(entry);
    switch (command) {
    case Command::SlotOpen:
        rc->slotCommand(commands::SlotAction::Open);
        break;
    case Command::SlotClose:
        rc->slotCommand(commands::SlotAction::Close);
        break;
    case Command::AllOpen:
        rc->allSlotsCommand(commands::AllSlotsAction::Open);
        break;
    case Command::AllClose:
        rc->allSlotsCommand(commands::AllSlotsAction::Close);
        break;
    case Command::OptionsOpen:
    case Command::OptionsClose:
        rc->setSlotActionRunner([command](TfrmSlotAction &d) {
            d.clbSlot()->item(2)->setCheckState(Qt::Checked);
            d.clbSlot()->item(3)->setCheckState(Qt::Checked);
            d.setAction(command == Command::OptionsOpen ? 0 : 1);
            d.btnSaveClick();
        });
        rc->options();
        break;
    }
}

QStringList TestTwoPerson::sent() const
{
    QStringList out;
    for (const QJsonValue &v : m_c->sim()->dump(0).value(u"commands"_s).toArray())
        out << v.toObject().value(u"code"_s).toString() + u' ' + v.toObject().value(u"data"_s).toString();
    return out;
}

QStringList TestTwoPerson::trail() const
{
    QStringList out;
    const QDate today = QDate::currentDate();
    audit::read(m_c->env().db(), {today, today, {}, {}}, [&](const audit::Row &r) {
        out << QStringList{r.action, r.object, r.change, r.outcome, r.userId, r.secondUser}.join(u'|');
        return true;
    });
    return out;
}

QStringList TestTwoPerson::releases() const
{
    if (!m_c->dmCommon().journal().waitForSystemEvents(std::chrono::seconds(10)))
        return {u"journal writer still busy"_s};
    QStringList out;
    QSqlQuery q(m_c->env().db());
    if (!q.exec(u"SELECT CtrlId, AssetId, StaffId, StaffName, TransDecs FROM TTrans WHERE TransCode = 'S7' "
                "ORDER BY TransSeq"_s))
        return {q.lastError().text()};
    while (q.next())
        out << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString(), q.value(4).toString()}
                   .join(u'|');
    return out;
}

void TestTwoPerson::released_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<Command>("command");
    QTest::addColumn<SecondEntry>("entry");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("audit");     // without the rack's name: %1
    QTest::addColumn<QStringList>("journal"); // S7 rows, %1 the rack's name

    const SecondEntry ada = second(u"ada"_s, u"ada-pw"_s);
    QTest::newRow("off: slot opens as before") << u"0"_s << Command::SlotOpen << SecondEntry{} << QStringList{u"ZS 002O"_s}
                                               << u"slot-command|TSlot:%1/3|Open|ok|op|"_s << QStringList{};
    QTest::newRow("missing setting: as off") << QString() << Command::AllOpen << SecondEntry{}
                                             << QStringList{u"ZA 099O"_s}
                                             << u"rack-command|TCtrl:%1|Open All Slots|ok|op|"_s << QStringList{};
    QTest::newRow("on: slot open with a second user")
        << u"1"_s << Command::SlotOpen << ada << QStringList{u"ZS 002O"_s} << u"slot-command|TSlot:%1/3|Open|ok|op|ada"_s
        << QStringList{u"%1|03||op / ada|Two-Person Release"_s};
    QTest::newRow("on: the second id as the log-in takes it, blanks around it dropped")
        << u"1"_s << Command::SlotOpen << SecondEntry{second(u" ada "_s, u"ada-pw"_s)} << QStringList{u"ZS 002O"_s}
        << u"slot-command|TSlot:%1/3|Open|ok|op|ada"_s << QStringList{u"%1|03||op / ada|Two-Person Release"_s};
    QTest::newRow("on: all slots open") << u"1"_s << Command::AllOpen << ada << QStringList{u"ZA 099O"_s}
                                        << u"rack-command|TCtrl:%1|Open All Slots|ok|op|ada"_s
                                        << QStringList{u"%1|||op / ada|Two-Person Release"_s};
    QTest::newRow("on: options open two slots, one second person")
        << u"1"_s << Command::OptionsOpen << ada << QStringList{u"ZS 002O"_s, u"ZS 003O"_s}
        << u"rack-command|TCtrl:%1|Sending %1 - Slot [3] Open; Sending %1 - Slot [4] Open|ok|op|ada"_s
        << QStringList{u"%1|03||op / ada|Two-Person Release"_s, u"%1|04||op / ada|Two-Person Release"_s};
    QTest::newRow("on: slot close needs nobody") << u"1"_s << Command::SlotClose << SecondEntry{}
                                                 << QStringList{u"ZS 002C"_s}
                                                 << u"slot-command|TSlot:%1/3|Close|ok|op|"_s << QStringList{};
    QTest::newRow("on: all slots close needs nobody")
        << u"1"_s << Command::AllClose << SecondEntry{} << QStringList{u"ZA 099C"_s}
        << u"rack-command|TCtrl:%1|Close All Slots|ok|op|"_s << QStringList{};
    QTest::newRow("on: options close needs nobody")
        << u"1"_s << Command::OptionsClose << SecondEntry{} << QStringList{u"ZS 002C"_s, u"ZS 003C"_s}
        << u"rack-command|TCtrl:%1|Sending %1 - Slot [3] Close; Sending %1 - Slot [4] Close|ok|op|"_s
        << QStringList{};
}

// The command reaches the rack once; the second person is asked only for an opening with
// the setting on, and named in the audit row and the journal.
void TestTwoPerson::released()
{
    QFETCH(QString, setting);
    QFETCH(Command, command);
    QFETCH(SecondEntry, entry);
    QFETCH(QStringList, sent);
    QFETCH(QString, audit);
    QFETCH(QStringList, journal);
    if (!setting.isNull())
        setTwoPerson(setting);
    const bool asks = entry.has_value();
    run(command, asks, entry);
    QCOMPARE(MessageSeam::shown(), QStringList());
    QCOMPARE(m_asked.count(u"frmSecondPerson"_s), asks ? 1 : 0);
    QCOMPARE(this->sent(), sent);
    const QString rack = m_rack.trimmed();
    QCOMPARE(trail(), QStringList{audit.arg(rack)});
    QStringList expected;
    for (const QString &row : journal)
        expected << row.arg(m_rack);
    QCOMPARE(releases(), expected);
}

void TestTwoPerson::refused_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<SecondEntry>("entry");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("audit");

    QTest::newRow("wrong password") << Command::SlotOpen << SecondEntry{second(u"ada"_s, u"pw"_s)}
                                    << u"error: Invalid password of the second user: nothing was sent."_s
                                    << u"slot-command|TSlot:%1/3|Open|refused: wrong second password|op|ada"_s;
    QTest::newRow("the operator again") << Command::SlotOpen << SecondEntry{second(u"op"_s, u"pw"_s)}
                                        << u"error: The second person must be another console user: nothing was sent."_s
                                        << u"slot-command|TSlot:%1/3|Open|refused: second person is the operator|op|op"_s;
    QTest::newRow("the operator with blanks around") << Command::AllOpen << SecondEntry{second(u" op "_s, u"pw"_s)}
                                                     << u"error: The second person must be another console user: nothing was sent."_s
                                                     << u"rack-command|TCtrl:%1|Open All Slots|refused: second person is the operator|op|op"_s;
    QTest::newRow("unknown user") << Command::SlotOpen << SecondEntry{second(u"nobody"_s, u"ada-pw"_s)}
                                  << u"error: Second user NOT found: nothing was sent."_s
                                  << u"slot-command|TSlot:%1/3|Open|refused: unknown second user|op|nobody"_s;
    QTest::newRow("another case is another user") << Command::SlotOpen << SecondEntry{second(u"ADA"_s, u"ada-pw"_s)}
                                                  << u"error: Second user NOT found: nothing was sent."_s
                                                  << u"slot-command|TSlot:%1/3|Open|refused: unknown second user|op|ADA"_s;
    QTest::newRow("empty id") << Command::SlotOpen << SecondEntry{second(QString(), QString())}
                              << u"error: Second user NOT found: nothing was sent."_s
                              << u"slot-command|TSlot:%1/3|Open|refused: unknown second user|op|"_s;
    QTest::newRow("cancel") << Command::AllOpen << SecondEntry{}
                            << u"error: Opening needs a second console user: nothing was sent."_s
                            << u"rack-command|TCtrl:%1|Open All Slots|refused: no second person|op|"_s;
    QTest::newRow("options: wrong password")
        << Command::OptionsOpen << SecondEntry{second(u"ada"_s, u"wrong"_s)}
        << u"error: Invalid password of the second user: nothing was sent."_s
        << u"rack-command|TCtrl:%1|Sending %1 - Slot [3] Open; Sending %1 - Slot [4] Open|refused: wrong second password|op|ada"_s;
}

// Refused with a clear message: nothing reaches the rack, nothing is journalled, the
// refusal is in the audit trail, and no typed password is anywhere in it.
void TestTwoPerson::refused()
{
    QFETCH(Command, command);
    QFETCH(SecondEntry, entry);
    QFETCH(QString, message);
    QFETCH(QString, audit);
    setTwoPerson(u"1"_s);
    run(command, true, entry);
    QCOMPARE(m_asked.count(u"frmSecondPerson"_s), 1);
    QCOMPARE(MessageSeam::shown(), QStringList{message});
    QCOMPARE(sent(), QStringList());
    QCOMPARE(trail(), QStringList{audit.arg(m_rack.trimmed())});
    QCOMPARE(releases(), QStringList());
    QCOMPARE(m_c->env().count(u"TAudit"_s, u"WHERE Change LIKE '%pw%' OR Outcome LIKE '%pw%'"_s), 0);
}

QTEST_MAIN(TestTwoPerson)
#include "tst_twoperson.moc"
