// What the registers send, as the simulated racks hold it afterwards.
#include "admin/frmview.h"
#include "shell/frmsend.h"
#include "app/mainform.h"
#include "consolefixture.h"
#include "core/tables.h"
#include "ui/choicelist.h"
#include "ui/editorwindow.h"
#include "ui/messages.h"
#include "ui/popupwindow.h"

#include <QAction>
#include <QComboBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace vask;
using vask::test::ConsoleFixture;

class TestRegistersOnRacks : public QObject
{
    Q_OBJECT
private slots:
    void timeZoneSaveReachesEveryRack();
};

void TestRegistersOnRacks::timeZoneSaveReachesEveryRack()
{
    ConsoleFixture c;
    QVERIFY2(c.startSim({{}, {}}), qPrintable(c.error()));
    QVERIFY(sql::insertRow(c.env().db(), QStringLiteral("TTimeSet"),
                           {{QStringLiteral("TsId"), 2}, {QStringLiteral("TsDesc"), QStringLiteral("Office")},
                            {QStringLiteral("I1From"), QStringLiteral("0800")}, {QStringLiteral("I1To"), QStringLiteral("1700")}}));
    QVERIFY2(c.start(), qPrintable(c.error()));
    ui::setModalRunner([](QDialog &d) {
        if (d.objectName() == QLatin1String("frmView")) {
            d.show();
            static_cast<TfrmView &>(d).btnAddClick();
            d.hide();
            return int(QDialog::Rejected);
        }
        if (d.objectName() == QLatin1String("frmEditTz")) {
            auto &e = static_cast<ui::EditorWindow &>(d);
            e.show();
            e.txtName()->setText(QStringLiteral("3"));
            for (int i = 1; i <= 5; ++i)
                ui::choice::selectKey(e.findChild<QComboBox *>(QStringLiteral("cb%1").arg(i)), QStringLiteral("002"));
            e.findChild<QComboBox *>(QStringLiteral("cb8"))->setCurrentIndex(1);
            e.btnSave()->click();
            return e.result();
        }
        return d.QDialog::exec(); // the send window runs against the racks
    });
    c.main()->action(QStringLiteral("actTimeZone"))->trigger();
    ui::setModalRunner({});
    QCOMPARE(TfrmSend::lastShownFailures(), QStringList{});
    const QDate today = QDate::currentDate();
    for (int rack = 0; rack < 2; ++rack) {
        const QJsonObject dump = c.sim()->dump(rack);
        const QJsonObject zone = dump.value(QStringLiteral("timeZones")).toObject().value(QStringLiteral("3")).toObject();
        QVERIFY2(!zone.isEmpty(), qPrintable(QString::number(rack)));
        QCOMPARE(zone.value(QStringLiteral("mon")).toInt(), 2);
        QCOMPARE(zone.value(QStringLiteral("sat")).toInt(), 0);
        QCOMPARE(zone.value(QStringLiteral("holiday")).toInt(), 1);
        const QJsonObject level = dump.value(QStringLiteral("accessLevels")).toObject().value(QStringLiteral("3")).toObject();
        QCOMPARE(level.value(QStringLiteral("timeZone")).toInt(), 3);
        QCOMPARE(level.value(QStringLiteral("validFrom")).toString(), today.toString(QStringLiteral("ddMMyyyy")));
        QCOMPARE(level.value(QStringLiteral("validUntil")).toString(), today.addDays(1825).toString(QStringLiteral("ddMMyyyy")));
    }
}

QTEST_MAIN(TestRegistersOnRacks)
#include "tst_registers_racks.moc"
