/*
 * TfrmPref loads the preferences row into m_loaded when it is built and copies it into the
 * controls. Save reads the controls back into a Preferences value and checks both camera
 * addresses. It then saves, records an audit entry with the change from m_loaded to the new
 * values, and accepts only when the save succeeded. openPref runs the window modally with the
 * console's database, parent and operator.
 */
#include "console/frmpref.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "console/frmcamera.h"
#include "core/dmdb.h"
#include "ui/messages.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace vask {

namespace {
// A checkbox with the object name given, so it can be found by name.
QCheckBox *check(const char *name, const QString &text, QWidget *parent)
{
    auto *c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

// A spin box for one screen coordinate of the photo window.
QSpinBox *spin(const char *name, QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    // No limits of its own: any screen position, also on a second screen to the left.
    s->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return s;
}
} // namespace

// m_db holds its own QSqlDatabase handle, so the window does not depend on the caller's variable
// living on.
TfrmPref::TfrmPref(const QSqlDatabase &db, QWidget *parent, QString operatorId)
    : ui::PopupWindow(parent, QSize(688, 500)), m_db(db), m_operatorId(std::move(operatorId))
{
    setObjectName(QStringLiteral("frmPref"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    v->addWidget(makeTitle(QStringLiteral("Preferences")));

    auto *gbGen = new QGroupBox(QStringLiteral("General setting"), this);
    gbGen->setObjectName(QStringLiteral("gbGen"));
    auto *gen = new QVBoxLayout(gbGen);
    m_chkOLP = check("chkOLP", QStringLiteral("On-line Photo"), gbGen);
    m_chkOLPrint = check("chkOLPrint", QStringLiteral("On-line Print"), gbGen);
    gen->addWidget(m_chkOLP);
    gen->addWidget(m_chkOLPrint);
    auto *photo = new QGroupBox(QStringLiteral("On-line Photo setting"), gbGen);
    auto *pf = new QFormLayout(photo);
    m_seX = spin("seX", photo);
    m_seY = spin("seY", photo);
    m_chkAutoHide = check("chkAutoHide", QStringLiteral("Auto Hide"), photo);
    pf->addRow(QStringLiteral("Pos. X"), m_seX);
    pf->addRow(QStringLiteral("Pos. Y"), m_seY);
    pf->addRow(m_chkAutoHide);
    gen->addWidget(photo);

    auto *gbAlarm = new QGroupBox(QStringLiteral("Alarm setting"), this);
    gbAlarm->setObjectName(QStringLiteral("gbAlarm"));
    auto *al = new QVBoxLayout(gbAlarm);
    m_chkSwOLF = check("chkSwOLF", QStringLiteral("Switch to On-line Floor plan"), gbAlarm);
    m_chkSwIPCam = check("chkSwIPCam", QStringLiteral("Switch to IP Camera"), gbAlarm);
    m_chkAck = check("chkAck", QStringLiteral("Acknowledge with Reason"), gbAlarm);
    al->addWidget(m_chkSwOLF);
    al->addWidget(m_chkSwIPCam);
    al->addWidget(m_chkAck);
    auto *cams = new QGroupBox(QStringLiteral("IP Camera setting"), gbAlarm);
    auto *cf = new QFormLayout(cams);
    m_txtCam1 = new QLineEdit(cams);
    m_txtCam1->setObjectName(QStringLiteral("txtCam1"));
    m_txtCam2 = new QLineEdit(cams);
    m_txtCam2->setObjectName(QStringLiteral("txtCam2"));
    cf->addRow(QStringLiteral("Camera 01"), m_txtCam1);
    cf->addRow(QStringLiteral("Camera 02"), m_txtCam2);
    al->addWidget(cams);

    auto *groups = new QHBoxLayout;
    groups->addWidget(gbGen);
    groups->addWidget(gbAlarm);
    v->addLayout(groups, 1);
    auto *buttons = new QHBoxLayout;
    auto *btnSave = new QPushButton(QStringLiteral("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    auto *btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);
    v->addLayout(buttons);
    connect(btnSave, &QPushButton::clicked, this, &TfrmPref::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    QString error;
    // A failed load is reported but still opens the window; the controls show m_loaded as load
    // left it.
    if (!Preferences::load(m_db, &m_loaded, &error))
        ui::generalError(this, error);
    toControls(m_loaded);
}

void TfrmPref::toControls(const Preferences &p)
{
    m_chkOLP->setChecked(p.olPhoto);
    m_chkOLPrint->setChecked(p.olPrint);
    m_chkAutoHide->setChecked(p.olpHide);
    m_seX->setValue(p.olpX);
    m_seY->setValue(p.olpY);
    m_chkSwOLF->setChecked(p.alrmOlFloor);
    m_chkSwIPCam->setChecked(p.alrmOlCam);
    m_chkAck->setChecked(p.alrmAckRea);
    m_txtCam1->setText(p.ipCam1);
    m_txtCam2->setText(p.ipCam2);
}

// Camera addresses are trimmed, so a field holding only spaces counts as empty and is saved empty.
Preferences TfrmPref::fromControls() const
{
    Preferences p;
    p.olPhoto = m_chkOLP->isChecked();
    p.olPrint = m_chkOLPrint->isChecked();
    p.olpHide = m_chkAutoHide->isChecked();
    p.olpX = m_seX->value();
    p.olpY = m_seY->value();
    p.alrmOlFloor = m_chkSwOLF->isChecked();
    p.alrmOlCam = m_chkSwIPCam->isChecked();
    p.alrmAckRea = m_chkAck->isChecked();
    p.ipCam1 = m_txtCam1->text().trimmed();
    p.ipCam2 = m_txtCam2->text().trimmed();
    return p;
}

void TfrmPref::btnSaveClick()
{
    const Preferences p = fromControls();
    // The address itself is not repeated: it may carry a camera's user and password.
    for (const auto &[camera, address] : {std::pair{1, p.ipCam1}, std::pair{2, p.ipCam2}}) {
        // An empty address is allowed: that camera is simply not set.
        if (!address.isEmpty() && !TfrmCamera::acceptsAddress(address)) {
            ui::error(this, QStringLiteral("Camera %1: the address must be an http:// or https:// address.")
                                .arg(camera, 2, 10, QLatin1Char('0')));
            return;
        }
    }
    QString error;
    // The audit entry is written whether or not the save worked, with the outcome built from both.
    const bool saved = p.save(m_db, &error);
    audit::Entry e;
    e.action = audit::action::kPreferences;
    e.object = QStringLiteral("TPref:");
    // The change is worked out against the row as loaded, not against the database as it is now.
    e.change = audit::changeText(QStringLiteral("TPref"), m_loaded.columnValues(), p.columnValues());
    e.outcome = audit::outcome(saved, error);
    consoleaudit::record(m_db, m_operatorId, e, this);
    // On failure the window stays open and m_loaded keeps the old values, so a retry audits the
    // same full change.
    if (!saved) {
        ui::generalError(this, error);
        return;
    }
    // The new values become the base for any later change text.
    m_loaded = p;
    accept();
}

void openPref(ConsoleServices &s)
{
    TfrmPref pref(s.db.adoDB(), s.parent, s.session.operatorId());
    // The result of exec is not used: Save has already written the row and the audit entry.
    pref.exec();
}

} // namespace vask
