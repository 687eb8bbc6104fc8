/*
 * Staff editor over the register base, keyed by staff number. The constructor adds the card, the
 * choice lists, the active flag, the photo, two fingerprint enrol buttons with a capture panel and
 * the qualification expiry to the base's field grid. fill() loads a stored row and keeps the
 * loaded templates, the stored card and the raw photo bytes, so unchanged values go back as they
 * were. The scanner is acquired on the first show and given back on destruction. Each enrolment
 * runs a CaptureJob and unfolds the panel until it ends. Saving validates, plans a StaffSync,
 * stores the TUser row and runs the staff change send.
 */
#include "staff/frmedituser.h"

#include "shell/consoleservices.h"
#include "shell/sendwindows.h"
#include "core/dmdb.h"
#include "core/systemsettings.h"
#include "core/tables.h"
#include "link/staffsave.h"
#include "link/dmcommon.h"
#include "link/lookups.h"
#include "reporting/staffphoto.h"
#include "scanner/capturejob.h"
#include "scanner/scannerowner.h"
#include "ui/choicelist.h"
#include "ui/messages.h"

#include "ui/popupwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace vask {

namespace {

// Heights of the fingerprint panel: the strip kept in the layout, and the panel when open.
constexpr int kFolded = 28;
constexpr int kUnfolded = 204;
// The photo label's fixed size; pictures are scaled into it.
const QSize kPhotoSize(96, 96);

QPushButton *button(const char *name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QPushButton *clearButton(const char *name, QWidget *parent)
{
    // The clear buttons carry the same text as their tooltip.
    QPushButton *b = button(name, QStringLiteral("CLR"), parent);
    b->setToolTip(QStringLiteral("CLR"));
    return b;
}

} // namespace

TfrmEditUser::TfrmEditUser(ui::ListingWindow &listing, ConsoleServices &services)
    : RegisterEditor(listing, services, "StaffId",
                     {QStringLiteral("User - Add"), QStringLiteral("User - Edit"), false, 50,
                      QStringLiteral("txtName"), QStringLiteral("Name"), QStringLiteral("txtName")})
{
    setObjectName(QStringLiteral("frmEditUser"));
    // The base's key field is the staff number here; its second field is the name.
    txtName()->setObjectName(QStringLiteral("txtStaffNo"));
    // Relabelled only if the grid's first cell holds a QLabel; otherwise the label stays as it is.
    if (auto *item = fieldLayout()->itemAtPosition(0, 0))
        if (auto *label = qobject_cast<QLabel *>(item->widget()))
            label->setText(QStringLiteral("Staff.No"));

    QWidget *box = groupBox();
    m_txtCard = new QLineEdit(box);
    m_txtCard->setObjectName(QStringLiteral("txtCard"));
    // At most six characters are typed; staff::validate decides on the rest.
    m_txtCard->setMaxLength(6);
    m_txtCard->setPlaceholderText(QStringLiteral("six digits"));
    fieldLayout()->addWidget(ui::fieldLabel(QStringLiteral("Card.No"), box), 2, 0);
    fieldLayout()->addWidget(m_txtCard, 2, 1);
    // Grid rows: 2 card, 3 to 6 choices, 7 active, 8 enrol buttons, 9 panel strip, 10 expiry.
    m_cbDept = addChoice("cbDept", "Department",
                         QStringLiteral("SELECT DeptId, DeptDesc FROM TDept ORDER BY DeptId"), 3);
    m_cbDesignation = addChoice("cbDesignation", "Designation",
                                QStringLiteral("SELECT JobId, JobDesc FROM TJob ORDER BY JobId"), 4);
    m_cbTzAcc = addChoice("cbTzAcc", "Timezone Accesibility",
                          QStringLiteral("SELECT TzAccName, TzAccDesc FROM TTzAcc ORDER BY TzAccName"), 5);
    m_cbSlotAcc =
        addChoice("cbSlotAcc", "Slot Accesibility",
                  QStringLiteral("SELECT SlotAccName, SlotAccDesc FROM TSlotAcc ORDER BY SlotAccName"), 6);
    m_chkActive = new QCheckBox(QStringLiteral("Active"), box);
    m_chkActive->setObjectName(QStringLiteral("chkActive"));
    m_chkActive->setStyleSheet(QStringLiteral("color: white;"));
    // A new user starts active; fill() unchecks only for a stored Enabled of 0.
    m_chkActive->setChecked(true);
    fieldLayout()->addWidget(m_chkActive, 7, 1);

    // The photo with its open and clear pictures.
    m_imgStaff = new QLabel(box);
    m_imgStaff->setObjectName(QStringLiteral("ImgStaff"));
    m_imgStaff->setFixedSize(kPhotoSize);
    m_imgStaff->setAlignment(Qt::AlignCenter);
    m_imgStaff->setStyleSheet(QStringLiteral("background: #202020;"));
    auto *imgPicOpen = button("imgPicOpen", QStringLiteral("Open"), box);
    auto *imgPicClr = clearButton("imgPicClr", box);
    auto *photo = new QVBoxLayout;
    photo->addWidget(m_imgStaff);
    auto *photoButtons = new QHBoxLayout;
    photoButtons->addWidget(imgPicOpen);
    photoButtons->addWidget(imgPicClr);
    photo->addLayout(photoButtons);
    photo->addStretch(1);
    // The photo spans rows 0 to 4 in a third column beside the fields.
    fieldLayout()->addLayout(photo, 0, 2, 5, 1);

    // The enrol buttons, their clear pictures, and the panel that shows a capture.
    auto *fingers = new QHBoxLayout;
    for (int i = 0; i < 2; ++i) {
        m_btnFP[i] = button(i == 0 ? "btnFP1" : "btnFP2", QStringLiteral("Enroll %1").arg(i + 1), box);
        QPushButton *clr = clearButton(i == 0 ? "imgFP1Clr" : "imgFP2Clr", box);
        fingers->addWidget(m_btnFP[i]);
        fingers->addWidget(clr);
        const int finger = i + 1;
        // The finger is captured by value, as 1 or 2, for the clear handler.
        connect(clr, &QPushButton::clicked, this, [this, finger] { imgFPClrClick(finger); });
    }
    fingers->addStretch(1);
    fieldLayout()->addLayout(fingers, 8, 0, 1, 3);
    m_pnlFP = new QFrame(box);
    m_pnlFP->setObjectName(QStringLiteral("pnlFP"));
    m_pnlFP->setStyleSheet(QStringLiteral("QFrame#pnlFP { background: #303030; }"));
    auto *panel = new QHBoxLayout(m_pnlFP);
    panel->setContentsMargins(6, 2, 6, 2);
    m_lblFP = ui::fieldLabel(QStringLiteral("Pls Place Finger"), m_pnlFP);
    m_lblFP->setObjectName(QStringLiteral("lblFP"));
    m_imgFP = new QLabel(m_pnlFP);
    m_imgFP->setObjectName(QStringLiteral("imgFP"));
    m_imgFP->setFixedSize(140, 180);
    m_imgFP->setAlignment(Qt::AlignCenter);
    m_btnFPCancel = button("btnFPCancel", QStringLiteral("Cancel"), m_pnlFP);
    // Shown only while a capture runs (setCaptureControls).
    m_btnFPCancel->setVisible(false);
    panel->addWidget(m_lblFP);
    panel->addWidget(m_imgFP);
    panel->addWidget(m_btnFPCancel);
    panel->addStretch(1);
    // The panel keeps a folded strip in the layout and unfolds upwards over the fields.
    m_fpSlot = new QWidget(box);
    m_fpSlot->setFixedHeight(kFolded);
    m_fpSlot->installEventFilter(this);
    fieldLayout()->addWidget(m_fpSlot, 9, 0, 1, 3);
    // The day the staff member may no longer draw a weapon; empty for none.
    m_txtQualExpiry = new QLineEdit(box);
    m_txtQualExpiry->setObjectName(QStringLiteral("txtQualExpiry"));
    m_txtQualExpiry->setMaxLength(10);
    m_txtQualExpiry->setPlaceholderText(QStringLiteral("yyyy/MM/dd, empty for none"));
    fieldLayout()->addWidget(ui::fieldLabel(QStringLiteral("Qualification expires"), box), 10, 0);
    fieldLayout()->addWidget(m_txtQualExpiry, 10, 1);
    // Placed now, before the layout has settled; the event filter corrects it once the strip gets
    // its geometry.
    setPanelHeight(kFolded);

    connect(m_btnFP[0], &QPushButton::clicked, this, &TfrmEditUser::btnFP1Click);
    connect(m_btnFP[1], &QPushButton::clicked, this, &TfrmEditUser::btnFP2Click);
    connect(m_btnFPCancel, &QPushButton::clicked, this, &TfrmEditUser::btnFPCancelClick);
    connect(imgPicOpen, &QPushButton::clicked, this, &TfrmEditUser::imgPicOpenClick);
    connect(imgPicClr, &QPushButton::clicked, this, &TfrmEditUser::imgPicClrClick);

    // The built-in picture until a photo is loaded; stored as it is shown.
    const QImage fallback = ui::picture(QStringLiteral("User_64.png")).toImage();
    showPhoto(fallback);
    m_photoBytes = storedPhoto(fallback);
}

TfrmEditUser::~TfrmEditUser()
{
    if (m_capture)
        m_capture->disconnect(this); // it stops its worker as it goes
    // The owner lets the scanner go once no editor holds it and no capture is in it.
    QString error;
    // Any failure to give the scanner back is reported on the parent, since this window is going
    // away.
    if (m_scanner && !scanner::ScannerOwner::instance().giveBack(m_scanner, &error))
        ui::error(parentWidget(), QStringLiteral("Failed to Un-Init Fingerprint scanner!"));
}

QComboBox *TfrmEditUser::addChoice(const char *name, const char *label, const QString &sql, int row)
{
    // Keys are trimmed, texts kept. A failed query leaves the list empty, with nothing selected.
    auto *cb = new QComboBox(groupBox());
    cb->setObjectName(QLatin1String(name));
    QList<QPair<QString, QString>> items;
    QSqlQuery q(db());
    if (q.exec(sql))
        while (q.next())
            items << qMakePair(q.value(0).toString().trimmed(), q.value(1).toString());
    ui::choice::fill(cb, items);
    if (cb->count() > 0)
        cb->setCurrentIndex(0);
    fieldLayout()->addWidget(ui::fieldLabel(QLatin1String(label), groupBox()), row, 0);
    fieldLayout()->addWidget(cb, row, 1);
    return cb;
}

void TfrmEditUser::fill(const QSqlRecord &row)
{
    const auto text = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
    txtName()->setText(text("StaffId"));
    secondField()->setText(text("StaffName"));
    // The card as stored, kept apart from the field; in edit mode the save passes it as the card
    // being replaced.
    m_txtCard->setText(text("CardId").trimmed());
    m_storedCard = text("CardId").trimmed();
    ui::choice::selectKey(m_cbDept, text("DeptId").trimmed());
    ui::choice::selectKey(m_cbDesignation, text("JobId").trimmed());
    ui::choice::selectKey(m_cbTzAcc, text("AccLvl").trimmed());
    ui::choice::selectKey(m_cbSlotAcc, text("SlotBin").trimmed());
    m_txtQualExpiry->setText(text("QualExpiry").trimmed());
    // A null Enabled also reads as 0 and unchecks.
    if (row.value(QStringLiteral("Enabled")).toInt() == 0)
        m_chkActive->setChecked(false);
    for (int f = 1; f <= 2; ++f) {
        const QString t = text(f == 1 ? "Template1" : "Template2");
        // The loaded templates, compared with the current ones at save to tell whether either
        // finger changed.
        m_loaded[f - 1] = t;
        setTemplate(f, t);
    }
    // The photo is read again by staff number; whatever its format, it is shown, and
    // unless the operator replaces it, it is stored back exactly as it was.
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT Photo FROM TUser WHERE StaffId = ?"));
    // Read by the stored key, since the listing's row is not used for the photo.
    q.addBindValue(storedKey());
    if (q.exec() && q.next() && !q.value(0).isNull()) {
        const QByteArray stored = q.value(0).toByteArray();
        if (!stored.isEmpty()) {
            QImage image;
            // An unreadable image keeps its bytes all the same, so saving does not lose it.
            if (image.loadFromData(stored))
                showPhoto(image);
            else
                m_imgStaff->setToolTip(QStringLiteral("The stored photo cannot be shown; it is kept."));
            m_photoBytes = stored;
        }
    }
}

void TfrmEditUser::showPhoto(const QImage &image)
{
    m_imgStaff->setToolTip(QString());
    // Kept in proportion inside the 96 by 96 label.
    m_imgStaff->setPixmap(
        QPixmap::fromImage(image.scaled(kPhotoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool TfrmEditUser::loadPhoto(const QString &file)
{
    QImageReader reader(file);
    // Applies the orientation stored in the file, such as EXIF rotation, before showing and
    // storing.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        ui::error(this,
                  QStringLiteral("The picture %1 could not be read: %2").arg(file, reader.errorString()));
        return false;
    }
    showPhoto(image);
    m_photoBytes = storedPhoto(image);
    return true;
}

void TfrmEditUser::imgPicOpenClick()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Photo"), QString(),
        QStringLiteral("Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;All files (*)"));
    // A cancelled dialog returns an empty name and leaves the photo alone.
    if (!file.isEmpty())
        loadPhoto(file);
}

void TfrmEditUser::imgPicClrClick()
{
    const QImage image = ui::picture(QStringLiteral("User_64.png")).toImage();
    showPhoto(image);
    m_photoBytes = storedPhoto(image);
}

void TfrmEditUser::setTemplate(int finger, const QString &hex)
{
    // Any finger other than 2 maps to the first slot.
    const int i = finger == 2 ? 1 : 0;
    m_template[i] = hex;
    // The flag marks a finger that holds a template; a blank or whitespace-only template shows
    // none.
    m_btnFP[i]->setIcon(hex.trimmed().isEmpty() ? QIcon()
                                                : QIcon(ui::picture(QStringLiteral("flag_16.png"))));
}

void TfrmEditUser::showEvent(QShowEvent *e)
{
    RegisterEditor::showEvent(e);
    // Acquired once per editor, on the first show only, however often the window is shown again.
    if (!m_scannerStarted) {
        m_scannerStarted = true;
        startScanner();
    }
}

void TfrmEditUser::startScanner()
{
    const DataDir &dir = services().db.dataDir();
    const scanner::Opened opened =
        scanner::ScannerOwner::instance().acquire(SystemSettings(dir.iniPath()).scanner(), dir.root());
    m_scanner = opened.scanner;
    // The scanner's description, or the reason it could not be opened, becomes the tooltip of both
    // enrol buttons.
    m_scannerNote = m_scanner ? m_scanner->description() : opened.why;
    // Without a scanner the stored templates stay, and can still be cleared.
    for (QPushButton *b : m_btnFP) {
        b->setEnabled(m_scanner != nullptr);
        b->setToolTip(m_scannerNote);
    }
}

bool TfrmEditUser::isCapturing() const
{
    // m_capture is cleared in enrolFinished(), so a finished job no longer counts.
    return m_capture && m_capture->isRunning();
}

void TfrmEditUser::setCaptureControls(bool capturing)
{
    for (QPushButton *b : m_btnFP)
        b->setEnabled(!capturing && m_scanner != nullptr);
    btnSave()->setEnabled(!capturing);
    m_btnFPCancel->setVisible(capturing);
}

void TfrmEditUser::unfoldPanel()
{
    if (m_pnlFP->height() > kUnfolded)
        return;
    // Ten steps of 15 pixels, 5 ms apart, then its full height.
    auto *grow = new QVariantAnimation(this);
    // Kept so foldPanel() can stop a growth still running; DeleteWhenStopped frees it when it
    // stops.
    m_grow = grow;
    grow->setStartValue(m_pnlFP->height());
    grow->setEndValue(kUnfolded);
    grow->setDuration(50);
    // Each animated value moves the panel through setPanelHeight(), from its current height up to
    // kUnfolded.
    connect(grow, &QVariantAnimation::valueChanged, m_pnlFP,
            [this](const QVariant &v) { setPanelHeight(v.toInt()); });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void TfrmEditUser::foldPanel()
{
    // Refused while a capture runs, so the panel never folds over a live scan.
    if (isCapturing())
        return;
    if (m_grow)
        m_grow->stop(); // a capture over before the panel was open
    setPanelHeight(kFolded);
}

void TfrmEditUser::setPanelHeight(int height)
{
    const QRect slot = m_fpSlot->geometry();
    // The bottom edge stays on the strip's bottom. Example: a strip at y 300 with height 28 has
    // bottom 327, so a 204 high panel is placed at y 124.
    m_pnlFP->setGeometry(slot.x(), slot.bottom() + 1 - height, slot.width(), height);
    // Raised so it draws over the fields it unfolds onto.
    m_pnlFP->raise();
}

bool TfrmEditUser::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the panel's current height while following the strip.
    if (watched == m_fpSlot && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setPanelHeight(m_pnlFP->height());
    return RegisterEditor::eventFilter(watched, event);
}

void TfrmEditUser::showFinger(const scanner::Image &image)
{
    if (image.isNull()) {
        m_imgFP->setPixmap(ui::picture(QStringLiteral("flag_16.png")));
        return;
    }
    // The QImage wraps the grey bytes without copying, one byte per pixel, so a row is width bytes
    // long. scaled() makes its own copy before the wrapper goes away.
    const QImage grey(reinterpret_cast<const uchar *>(image.grey.constData()), image.width, image.height,
                      image.width, QImage::Format_Grayscale8);
    m_imgFP->setPixmap(QPixmap::fromImage(grey.scaled(m_imgFP->size(), Qt::KeepAspectRatio)));
}

void TfrmEditUser::enrol(int finger)
{
    // Without a scanner, or while a capture runs, a click is ignored.
    if (!m_scanner || isCapturing())
        return;
    unfoldPanel();
    m_lblFP->setText(QStringLiteral("Pls Place Finger"));
    m_imgFP->setPixmap(ui::picture(QStringLiteral("warning_48.png")));
    // The timeout is read from the settings at each enrolment.
    const int seconds = SystemSettings(services().db.dataDir().iniPath()).scannerTimeoutSeconds();
    auto *job = new scanner::CaptureJob(m_scanner, std::chrono::seconds(seconds), this);
    m_capture = job;
    // The job deletes itself later, from its own finished handler; the finger rides along in the
    // capture.
    connect(job, &scanner::CaptureJob::finished, this, [this, finger, job](const scanner::Enrolment &result) {
        job->deleteLater();
        enrolFinished(finger, result);
    });
    // Controls are locked before the job starts, so no second enrolment or save can begin in
    // between.
    setCaptureControls(true);
    job->start();
}

void TfrmEditUser::btnFPCancelClick()
{
    if (m_capture)
        m_capture->cancel();
}

void TfrmEditUser::enrolFinished(int finger, const scanner::Enrolment &result)
{
    using scanner::EnrolStatus;
    // Cleared first, so isCapturing() is false and foldPanel() in the cases below can fold.
    m_capture = nullptr;
    setCaptureControls(false);
    m_imgFP->clear();
    switch (result.status) {
    case EnrolStatus::Cancelled:
        // A cancel folds at once and leaves both templates untouched.
        foldPanel();
        return;
    case EnrolStatus::CaptureFailed:
    case EnrolStatus::TimedOut:
        // Both templates stay as they were.
        ui::error(this, QStringLiteral("Enrollment %1 failed!").arg(finger));
        m_imgFP->setPixmap(ui::picture(QStringLiteral("warning_48.png")));
        foldPanel();
        return;
    case EnrolStatus::ExtractFailed:
    case EnrolStatus::LowQuality:
        // A failed re-scan keeps the finger's previous template.
        showFinger(result.image);
        ui::error(this, QStringLiteral("Capture Image failed!"));
        break;
    case EnrolStatus::Enrolled:
        showFinger(result.image);
        // Only a finished enrolment replaces the finger's template.
        setTemplate(finger, result.templateHex);
        break;
    }
    // The picture stays in view a moment.
    QTimer::singleShot(1000, this, &TfrmEditUser::foldPanel);
}

void TfrmEditUser::reject()
{
    // An escape or close also cancels a running capture before the base closes the window.
    if (m_capture)
        m_capture->cancel();
    RegisterEditor::reject();
}

staff::StaffForm TfrmEditUser::form() const
{
    // The key comes from key(), so edit mode sends the stored staff number rather than the field's
    // text.
    return {key(),
            secondField()->text(),
            m_txtCard->text(),
            ui::choice::currentKey(m_cbDept),
            ui::choice::currentKey(m_cbDesignation),
            ui::choice::currentKey(m_cbTzAcc),
            ui::choice::currentKey(m_cbSlotAcc),
            m_chkActive->isChecked(),
            m_template[0],
            m_template[1],
            m_photoBytes,
            m_txtQualExpiry->text()};
}

bool TfrmEditUser::validate(QString *error) const
{
    // Checked here so the message names Staff.No; checkKey() then looks for a duplicate in add
    // mode, with "-" allowed.
    if (key().isEmpty()) {
        *error = QStringLiteral("Staff.No must not be empty.");
        return false;
    }
    if (!checkKey(QStringLiteral("TUser"), false, error))
        return false;
    // The default card PIN from the settings goes to staff::validate.
    return staff::validate(db(), form(), SystemSettings(services().db.dataDir().iniPath()).defaultCardPin(), error);
}

bool TfrmEditUser::saveRoutine(ui::EditMode mode, QString *error)
{
    // A running capture refuses the save, so a template half-enrolled is never stored.
    if (isCapturing()) {
        *error = QStringLiteral("Wait for the capture to end, or cancel it.");
        return false;
    }
    if (!validate(error))
        return false;
    const QString pin = SystemSettings(services().db.dataDir().iniPath()).defaultCardPin().trimmed();
    // The stored card goes along only in edit mode. The flag is true when either template differs
    // from the loaded one.
    const staff::StaffChange change{form(), mode == ui::EditMode::Edit ? m_storedCard : QString(),
                                    m_template[0] != m_loaded[0] || m_template[1] != m_loaded[1]};
    StaffSync sync(db(), pin);
    // Planned before any write. A refusal here stops before storeRow(), so no audit note is made
    // and saveEnded() records nothing.
    if (!staff::planSave(db(), change, sync, error))
        return false;
    // The row is built with today's date and the trimmed default PIN.
    if (!storeRow(QStringLiteral("TUser"), staff::row(change.form, pin, QDate::currentDate()), error))
        return false;
    // The journal names a new card at once.
    services().common.refreshStandingData();
    // true: any failure lines are shown modally before the save returns.
    services().send.runStaffChange(sync, this, true);
    return true;
}

void openStaffEditor(ui::ListingWindow &listing, ConsoleServices &services, ui::EditMode mode)
{
    // On the stack, so the scanner is given back as soon as the modal run returns.
    TfrmEditUser editor(listing, services);
    editor.run(mode);
}

} // namespace vask
