/*
 * Keeps the register of racks, the TCtrl table, and each rack's TSlot rows. TfrmRack fills
 * ListingWindow's hooks (title, columns, list and find queries) and opens a TfrmEditRack to add or
 * edit a rack, while its own deleteRow removes a rack. The rackcheck functions check the editor's
 * fields before any row is written. Each stored save or delete calls noteChanged, which sets the
 * changed flag and refreshes the common standing data; openRackRegister reads that flag once the
 * modal window has closed.
 */
#include "racks/frmrack.h"

#include "shell/consoleaudit.h"
#include "shell/registereditor.h"
#include "shell/consoleservices.h"
#include "core/dbconnection.h"
#include "core/dmdb.h"
#include "core/tables.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

#include "ui/popupwindow.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QSqlError>

namespace vask {

namespace rackcheck {

// Writes the reason into *error, which must not be null. A name of blanks only counts as empty.
bool name(const QString &name, QString *error)
{
    if (name.trimmed().isEmpty()) {
        *error = QStringLiteral("The rack needs a name.");
        return false;
    }
    // The rack descriptor is read up to its first "(".
    if (name.contains(QLatin1Char('('))) {
        *error = QStringLiteral("A rack name must not contain \"(\".");
        return false;
    }
    return true;
}

// Trims the text first; empty text passes only when mayBeEmpty is true, and then *error is left as
// it was.
bool address(const QString &text, bool mayBeEmpty, QString *error)
{
    const QString a = text.trimmed();
    if (a.isEmpty()) {
        if (!mayBeEmpty)
            *error = QStringLiteral("The controller needs an IP address or a host name.");
        return mayBeEmpty;
    }
    // A host name is at most 253 characters of dot-separated labels, each 1 to 63 letters, digits
    // or hyphens that neither starts nor ends with a hyphen.
    static const QRegularExpression host(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    // Digits and dots only: a dotted quad or a mistyped address, never a host name. The
    // address parser alone would take short forms such as "1.2.3" for 1.2.0.3.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    static const QRegularExpression quad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    QHostAddress ip;
    // Text that is not only digits and dots passes as any address QHostAddress parses, such as
    // "::1", or as a host name, such as "rack-01.local".
    if (numeric.match(a).hasMatch()) {
        if (quad.match(a).hasMatch() && ip.setAddress(a))
            return true;
    } else if (ip.setAddress(a) || host.match(a).hasMatch()) {
        return true;
    }
    *error = QStringLiteral("\"%1\" is neither an IP address nor a host name.").arg(a);
    return false;
}

// `what` names the field in the message: with "reader port" the text is "The reader port must be
// from 1 to 65535."
bool port(int port, const char *what, QString *error)
{
    if (port >= 1 && port <= 65535)
        return true;
    *error = QStringLiteral("The %1 must be from 1 to 65535.").arg(QLatin1String(what));
    return false;
}

// Both ends are allowed: 0 and 255 pass, 256 fails.
bool readerNumber(int number, QString *error)
{
    if (number >= 0 && number <= 255)
        return true;
    *error = QStringLiteral("The reader number must be from 0 to 255.");
    return false;
}

} // namespace rackcheck

namespace {

// The range is far wider than any valid value, so a spin box never clamps what is typed; a number
// out of bounds is kept and then refused by rackcheck.
QSpinBox *spin(const char *name, int value, QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(-1000000, 1000000); // checked on save, with a clear message
    s->setValue(value);
    return s;
}

// The add and edit dialog of one rack, on RegisterEditor with CtrlName as its key. It adds the gun
// type and the controller's and reader's addresses, ports and number to the base fields, and it
// saves the rack, plus twenty empty slots when a rack is added.
class TfrmEditRack : public RegisterEditor
{
public:
    TfrmEditRack(TfrmRack &rack)
        : RegisterEditor(rack, rack.services(), "CtrlName",
                         {QStringLiteral("Rack Listing - Add"), QStringLiteral("Rack Listing - Edit")}),
          m_rack(rack)
    {
        setObjectName(QStringLiteral("frmEditRack"));
        m_txtIP = new QLineEdit(this);
        m_txtIP->setObjectName(QStringLiteral("txtIP"));
        m_txtRdrIP = new QLineEdit(this);
        m_txtRdrIP->setObjectName(QStringLiteral("txtRdrIP"));
        // Defaults for a new rack; fill() overwrites all of them when an existing row is edited.
        m_sePortNo = spin("sePortNo", 4001, this);
        m_seRdrPort = spin("seRdrPort", 4002, this);
        m_seRdrAddr = spin("seRdrAddr", 1, this);
        auto *type = new QWidget(this);
        type->setObjectName(QStringLiteral("rgType"));
        auto *tl = new QHBoxLayout(type);
        m_rgType = new QButtonGroup(this);
        // Button ids are the stored CtrlType values: 0 for Long Gun, 1 for Short Gun.
        int id = 0;
        for (const char *caption : {"Long Gun", "Short Gun"}) {
            auto *b = new QRadioButton(QLatin1String(caption), type);
            b->setStyleSheet(QStringLiteral("color: white;"));
            m_rgType->addButton(b, id++);
            tl->addWidget(b);
        }
        // A new rack starts as Long Gun, so checkedId() gives 0 or 1 at save even if no button is
        // clicked.
        m_rgType->button(0)->setChecked(true);
        QGridLayout *g = fieldLayout();
        // The added fields start at grid row 2, leaving rows 0 and 1 of fieldLayout to what
        // RegisterEditor placed there.
        int row = 2;
        const auto add = [&](const char *label, QWidget *w) {
            g->addWidget(ui::fieldLabel(QLatin1String(label), this), row, 0);
            g->addWidget(w, row++, 1);
        };
        add("Type", type);
        add("IP Address", m_txtIP);
        add("Port.No", m_sePortNo);
        add("Reader IP", m_txtRdrIP);
        add("Reader Port", m_seRdrPort);
        add("Reader. No", m_seRdrAddr);
    }

    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QStringLiteral("CtrlName")).toString());
        secondField()->setText(row.value(QStringLiteral("CtrlDesc")).toString());
        m_txtIP->setText(row.value(QStringLiteral("CtrlIp")).toString());
        m_sePortNo->setValue(row.value(QStringLiteral("CtrlPort")).toInt());
        // Any CtrlType other than 0 shows as Short Gun: a stored 2 checks button 1 and is saved
        // back as 1.
        m_rgType->button(row.value(QStringLiteral("CtrlType")).toInt() == 0 ? 0 : 1)->setChecked(true);
        m_txtRdrIP->setText(row.value(QStringLiteral("RdrIp")).toString());
        m_seRdrAddr->setValue(row.value(QStringLiteral("RdrAddr")).toInt());
        m_seRdrPort->setValue(row.value(QStringLiteral("RdrPort")).toInt());
    }

protected:
    // The checks run in order and the first that fails leaves its message and stops the save
    // before anything is written. The key check against TCtrl comes last. CtrlMac and CtrlConn are
    // written empty on every save.
    bool saveRoutine(ui::EditMode mode, QString *error) override
    {
        if (!rackcheck::name(key(), error) || !rackcheck::address(m_txtIP->text(), false, error) ||
            !rackcheck::port(m_sePortNo->value(), "port", error) ||
            !rackcheck::address(m_txtRdrIP->text(), true, error) ||
            !rackcheck::port(m_seRdrPort->value(), "reader port", error) ||
            !rackcheck::readerNumber(m_seRdrAddr->value(), error) || !checkKey(QStringLiteral("TCtrl"), false, error))
            return false;
        const sql::Values values{{QStringLiteral("CtrlName"), key()},
                                 {QStringLiteral("CtrlDesc"), secondField()->text()},
                                 {QStringLiteral("CtrlType"), m_rgType->checkedId()},
                                 {QStringLiteral("CtrlIp"), m_txtIP->text().trimmed()},
                                 {QStringLiteral("CtrlPort"), m_sePortNo->value()},
                                 {QStringLiteral("CtrlMac"), QString()},
                                 {QStringLiteral("CtrlConn"), QString()},
                                 {QStringLiteral("RdrIp"), m_txtRdrIP->text().trimmed()},
                                 {QStringLiteral("RdrPort"), m_seRdrPort->value()},
                                 {QStringLiteral("RdrAddr"), m_seRdrAddr->value()}};
        // The rack and its twenty slots together.
        Transaction t(db());
        // A return before commit() leaves the transaction uncommitted, so the rack row and its
        // slots are stored together or not at all.
        if (!storeRow(QStringLiteral("TCtrl"), values, error))
            return false;
        // Only an added rack gets slots: numbers 0 to 19, each with an empty tag and release time
        // 10. An edit leaves the slots as they are; they still match because the name never
        // changes.
        if (mode == ui::EditMode::Add)
            for (int n = 0; n < 20; ++n)
                if (!sql::insertRow(db(), QStringLiteral("TSlot"),
                                    {{QStringLiteral("SlotTag"), QString()},
                                     {QStringLiteral("SlotCtrl"), key()},
                                     {QStringLiteral("SlotNo"), n},
                                     {QStringLiteral("SlotRelTime"), 10}},
                                    error))
                    return false;
        if (!t.commit()) {
            *error = db().lastError().text();
            return false;
        }
        // Called only after the commit, so changed() means that something was really stored.
        m_rack.noteChanged();
        return true;
    }

private:
    TfrmRack &m_rack;
    QLineEdit *m_txtIP;
    QLineEdit *m_txtRdrIP;
    QSpinBox *m_sePortNo;
    QSpinBox *m_seRdrPort;
    QSpinBox *m_seRdrAddr;
    QButtonGroup *m_rgType;
};

} // namespace

TfrmRack::TfrmRack(ConsoleServices &services)
    : ListingWindow(services.db.adoDB(), services.parent), m_services(services)
{
    setObjectName(QStringLiteral("frmRack"));
    gridView()->setObjectName(QStringLiteral("gridRack"));
}

QString TfrmRack::title() const { return QStringLiteral("Rack Listing"); }

QList<ui::ListColumn> TfrmRack::columns() const
{
    return {{QStringLiteral("Name"), 100, QStringLiteral("CtrlName")},
            {QStringLiteral("Description"), 200, QStringLiteral("CtrlDesc")},
            {QStringLiteral("IP Address"), 100, QStringLiteral("CtrlIp")},
            {QStringLiteral("Port.No"), 50, QStringLiteral("CtrlPort")},
            {QStringLiteral("Type"), 100, QStringLiteral("CtrlType")}};
}

ui::ListStatement TfrmRack::listStatement() const { return {QStringLiteral("SELECT * FROM TCtrl ORDER BY CtrlName"), {}}; }

ui::ListStatement TfrmRack::findStatement(const QString &text) const
{
    // Matches the description only, not the name, without regard to case; backslash is the LIKE
    // escape character for the pattern sql::likeContains builds.
    return {QStringLiteral("SELECT * FROM TCtrl WHERE UPPER(CtrlDesc) LIKE UPPER(?) ESCAPE '\\'"), {sql::likeContains(text)}};
}

void TfrmRack::openEditor(ui::EditMode mode)
{
    // The editor lives on the stack for one run; noteChanged reaches this window through the
    // m_rack reference.
    TfrmEditRack editor(*this);
    editor.run(mode);
}

// Deletes the TCtrl row and every TSlot row of that name in one transaction. The audit entry is
// written whether or not this worked, and *error is read only when it failed.
bool TfrmRack::deleteRow(const QSqlRecord &row, QString *error)
{
    const QVariant name = row.value(QStringLiteral("CtrlName"));
    const auto remove = [&] {
        Transaction t(database());
        if (!sql::deleteRows(database(), QStringLiteral("TCtrl"), {{QStringLiteral("CtrlName"), name}}, error) ||
            !sql::deleteRows(database(), QStringLiteral("TSlot"), {{QStringLiteral("SlotCtrl"), name}}, error))
            return false;
        if (!t.commit()) {
            *error = database().lastError().text();
            return false;
        }
        return true;
    };
    const bool ok = remove();
    consoleaudit::recordDelete(m_services, QStringLiteral("TCtrl"), name.toString(), row, ok, ok ? QString() : *error,
                               this);
    if (ok)
        noteChanged();
    return ok;
}

// Sets the flag and refreshes the standing data of the common services in the same step, after
// every save or delete that was stored.
void TfrmRack::noteChanged()
{
    m_changed = true;
    m_services.common.refreshStandingData();
}

// The notice appears once, after the window is closed, however many changes were made.
void openRackRegister(ConsoleServices &s)
{
    TfrmRack rack(s);
    ui::execModal(rack);
    if (rack.changed())
        ui::information(s.parent, QStringLiteral("The rack register changed: the console polls the racks it read at "
                                                 "start, so added, removed or re-addressed racks are polled from the "
                                                 "next start on."));
}

} // namespace vask
