/*
 * Edits the slots of one rack at a time: their tags and release times. The rack list comes from
 * the common descriptors; the grid shows the chosen rack's TSlot rows. Edit Mode exists only as
 * the visibility of the buttons. Done runs store(), which checks every row, records the
 * differences for the audit, updates all rows in one transaction and audits the outcome. After a
 * stored save, send() plans the slot commands and runs them in a send window. Cancel reloads from
 * the database, and Find may switch racks only after the edits are given up.
 */
#include "racks/frmslot.h"

#include "shell/consoleaudit.h"
#include "shell/consoleservices.h"
#include "shell/frmsend.h"
#include "shell/sendwindows.h"
#include "core/dbconnection.h"
#include "core/rack.h"
#include "core/tables.h"
#include "link/commands.h"
#include "link/dmcommon.h"
#include "link/download.h"
#include "link/lookups.h"
#include "ui/messages.h"
#include "ui/numberfield.h"
#include "core/dmdb.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vask {

namespace {
// The grid's column indices, in the order of its header labels.
enum Column
{
    No,
    Tag,
    ReleaseTime
};

// The rack hears one byte per character: a tag stays within printable ASCII.
bool printableAscii(const QString &tag)
{
    // Only 0x20 to 0x7E pass: a tab (0x09) or "é" (0xE9) makes the tag fail.
    for (const QChar c : tag)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}
} // namespace

TfrmSlot::TfrmSlot(ConsoleServices &services) : PopupWindow(services.parent, QSize(688, 500), 220, 100), m_services(services)
{
    setObjectName(QStringLiteral("frmSlot"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 24);
    v->addWidget(makeTitle(QStringLiteral("Slot Configuration")));
    auto *bar = new QHBoxLayout;
    const auto button = [this, bar](const char *name, const char *caption) {
        auto *b = new QPushButton(QLatin1String(caption), this);
        b->setObjectName(QLatin1String(name));
        bar->addWidget(b);
        return b;
    };
    m_btnEdit = button("btnEdit", "Edit Mode");
    m_btnSave = button("btnSave", "Done");
    m_btnCancel = button("btnCancel", "Cancel");
    bar->addStretch(1);
    auto *find = new QLabel(QStringLiteral("Find"), this);
    find->setStyleSheet(QStringLiteral("color: white;"));
    bar->addWidget(find);
    m_txtFind = new QLineEdit(this);
    m_txtFind->setObjectName(QStringLiteral("txtFind"));
    bar->addWidget(m_txtFind);
    auto *btnFind = button("btnFind", "Find");
    v->addLayout(bar);

    auto *body = new QHBoxLayout;
    auto *list = new QVBoxLayout;
    auto *header = new QLabel(QStringLiteral("Racks"), this);
    header->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
    list->addWidget(header);
    m_slbSlot = new QListWidget(this);
    m_slbSlot->setObjectName(QStringLiteral("slbSlot"));
    list->addWidget(m_slbSlot, 1);
    body->addLayout(list, 1);
    m_gridSlot = new QTableWidget(0, 3, this);
    m_gridSlot->setObjectName(QStringLiteral("gridSlot"));
    m_gridSlot->setHorizontalHeaderLabels({QStringLiteral("No"), QStringLiteral("Tag"), QStringLiteral("Release time")});
    m_gridSlot->setColumnWidth(No, 40);
    m_gridSlot->setColumnWidth(Tag, 150);
    m_gridSlot->setColumnWidth(ReleaseTime, 100);
    m_gridSlot->verticalHeader()->hide();
    m_gridSlot->setSelectionBehavior(QAbstractItemView::SelectRows);
    body->addWidget(m_gridSlot, 2);
    v->addLayout(body, 1);

    // The racks the console serves, from their descriptors.
    const QStringList descriptors = m_services.common.descriptors();
    // Empty descriptors get no list row, so a list row and a descriptor index can differ: for
    // descriptors "A", "", "B", list rows 0 and 1 hold indices 0 and 2.
    for (int i = 0; i < descriptors.size(); ++i) {
        const QString d = descriptors.at(i);
        if (d.isEmpty())
            continue;
        // The trimmed rack name is the value bound to SlotCtrl in every query of this window.
        m_racks << Rack{i, descriptor::listCaption(d), descriptor::rackName(d).trimmed(), descriptor::isLongGun(d)};
        m_slbSlot->addItem(descriptor::listCaption(d));
    }
    // Row changes before the first show are ignored; showEvent does the first load.
    connect(m_slbSlot, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_ready)
            showRack(row);
    });
    connect(m_btnEdit, &QPushButton::clicked, this, &TfrmSlot::btnEditClick);
    connect(m_btnSave, &QPushButton::clicked, this, &TfrmSlot::btnSaveClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &TfrmSlot::btnCancelClick);
    connect(btnFind, &QPushButton::clicked, this, &TfrmSlot::btnFindClick);
    // The window starts in view mode: the grid is read-only and the rack list is enabled.
    setEditing(false);
}

// Loads only on the first show. The explicit showRack(0) covers the case where the current row
// already is 0, so setting it fires no signal.
void TfrmSlot::showEvent(QShowEvent *e)
{
    PopupWindow::showEvent(e);
    if (m_ready)
        return;
    m_ready = true;
    if (!m_racks.isEmpty()) {
        m_slbSlot->setCurrentRow(0);
        showRack(0);
    }
}

// isVisibleTo(this) reads the Save button's own state, so the answer holds even when the window
// itself is not on screen.
bool TfrmSlot::editing() const { return !m_btnEdit->isVisible() && m_btnSave->isVisibleTo(this); }

void TfrmSlot::setEditing(bool on)
{
    m_btnEdit->setVisible(!on);
    m_btnSave->setVisible(on);
    m_btnCancel->setVisible(on);
    // The rack list is disabled while editing, so the grid's rack cannot change under the edits;
    // Find has its own guard.
    m_slbSlot->setEnabled(!on);
    m_gridSlot->setEditTriggers(on ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
}

// Clears the grid and records the row before the range check, so a row out of range leaves an
// empty grid and an m_shown that btnSaveClick refuses. A long-gun rack shows only slots 0 to 9;
// any other rack shows all of its slots.
void TfrmSlot::showRack(int row)
{
    m_gridSlot->setRowCount(0);
    m_shown = row;
    if (row < 0 || row >= m_racks.size())
        return;
    const Rack &r = m_racks.at(row);
    QSqlQuery q(m_services.db.adoDB());
    q.prepare(r.longGun ? QStringLiteral("SELECT * FROM TSlot WHERE SlotCtrl = ? AND SlotNo <= 9 ORDER BY SlotNo")
                        : QStringLiteral("SELECT * FROM TSlot WHERE SlotCtrl = ? ORDER BY SlotNo"));
    q.addBindValue(r.name);
    // On a failed query the grid stays empty after the message.
    if (!q.exec()) {
        ui::generalError(this, q.lastError().text());
        return;
    }
    while (q.next()) {
        const int at = m_gridSlot->rowCount();
        m_gridSlot->insertRow(at);
        auto *no = new QTableWidgetItem(q.value(QStringLiteral("SlotNo")).toString());
        no->setFlags(no->flags() & ~Qt::ItemIsEditable); // the slot number is the row's key
        m_gridSlot->setItem(at, No, no);
        m_gridSlot->setItem(at, Tag, new QTableWidgetItem(q.value(QStringLiteral("SlotTag")).toString()));
        m_gridSlot->setItem(at, ReleaseTime, new QTableWidgetItem(q.value(QStringLiteral("SlotRelTime")).toString()));
    }
}

// One flat, row-major list of every cell, with an empty string for a missing item; it is compared
// only with another call's result.
QStringList TfrmSlot::gridTexts() const
{
    QStringList texts;
    for (int r = 0; r < m_gridSlot->rowCount(); ++r)
        for (int c = 0; c < m_gridSlot->columnCount(); ++c)
            texts << (m_gridSlot->item(r, c) ? m_gridSlot->item(r, c)->text() : QString());
    return texts;
}

void TfrmSlot::btnEditClick()
{
    // The snapshot taken before editing lets Find tell whether anything was typed.
    m_editStart = gridTexts();
    setEditing(true);
}

void TfrmSlot::btnCancelClick()
{
    setEditing(false);
    showRack(m_shown); // every row as stored
}

// m_shown must be a valid rack row; btnSaveClick checks this. Every row is checked before anything
// is written, and the first bad row's message ends the save. The tag's length is counted after
// trimming, but the tag is stored as typed.
bool TfrmSlot::store(QString *error)
{
    const Rack &r = m_racks.at(m_shown);
    QList<QPair<int, QPair<QString, int>>> rows;
    for (int i = 0; i < m_gridSlot->rowCount(); ++i) {
        // The slot number comes from the No column, which cannot be edited, so it is the stored
        // key.
        const int slotNo = m_gridSlot->item(i, No)->text().toInt();
        const QString tag = m_gridSlot->item(i, Tag) ? m_gridSlot->item(i, Tag)->text() : QString();
        const QString time = m_gridSlot->item(i, ReleaseTime) ? m_gridSlot->item(i, ReleaseTime)->text() : QString();
        if (!printableAscii(tag)) {
            *error = QStringLiteral("Slot %1: the tag may hold letters, digits, blanks and punctuation only.").arg(slotNo);
            return false;
        }
        if (tag.trimmed().size() > download::kMaxSlotTag) {
            *error = QStringLiteral("Slot %1: the tag may hold at most %2 characters.").arg(slotNo).arg(download::kMaxSlotTag);
            return false;
        }
        int release = 0;
        if (!ui::readInteger(time, &release, error))
            return false;
        // The rack reads the release time as two digits.
        if (release < 0 || release > 99) {
            *error = QStringLiteral("Slot %1: the release time must be from 0 to 99.").arg(slotNo);
            return false;
        }
        rows << qMakePair(slotNo, qMakePair(tag, release));
    }
    QSqlDatabase db = m_services.db.adoDB();
    // The slots whose values change, for the audit trail, as they were before.
    QStringList changes;
    // A failed read leaves `before` empty, so the change is described against nothing. Only slots
    // whose values differ end up in the list, each as "slot 3: …".
    for (const auto &row : rows) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT SlotTag, SlotRelTime FROM TSlot WHERE SlotCtrl = ? AND SlotNo = ?"));
        q.addBindValue(r.name);
        q.addBindValue(row.first);
        audit::Fields before;
        if (q.exec() && q.next())
            before = {{QStringLiteral("SlotTag"), q.value(0)}, {QStringLiteral("SlotRelTime"), q.value(1)}};
        const QString change = audit::changeText(
            QStringLiteral("TSlot"), before,
            {{QStringLiteral("SlotTag"), row.second.first}, {QStringLiteral("SlotRelTime"), row.second.second}});
        if (!change.isEmpty())
            changes << QStringLiteral("slot %1: %2").arg(row.first).arg(change);
    }
    // Any update that fails returns before commit(), so either every row is stored or none is.
    const auto update = [&] {
        Transaction t(db);
        for (const auto &row : rows)
            if (!sql::updateRows(db, QStringLiteral("TSlot"),
                                 {{QStringLiteral("SlotTag"), row.second.first}, {QStringLiteral("SlotRelTime"), row.second.second}},
                                 {{QStringLiteral("SlotCtrl"), r.name}, {QStringLiteral("SlotNo"), row.first}}, error))
                return false;
        if (!t.commit()) {
            *error = db.lastError().text();
            return false;
        }
        return true;
    };
    // The entry is written even when the update failed, with the differences that were attempted
    // and the reason.
    const bool ok = update();
    audit::Entry e;
    e.action = audit::action::kEdit;
    e.object = audit::object(QStringLiteral("TSlot"), r.name.trimmed());
    e.change = changes.join(QStringLiteral("; "));
    e.outcome = audit::outcome(ok, ok ? QString() : *error);
    consoleaudit::record(m_services, e, this);
    return ok;
}

// Only a lookup error stops here. An unknown rack or a controller that is not valid becomes the
// `unreachable` text, which goes to planSlotConfiguration together with the controller endpoint.
void TfrmSlot::send()
{
    const Rack &r = m_racks.at(m_shown);
    const auto ep = lookups::rackEndpoints(m_services.db.adoDB(), r.name);
    if (!ep.ok()) {
        ui::generalError(this, ep.error);
        return;
    }
    const Endpoint ctrl = ep.value.controller();
    // Empty only when the rack is found and its controller is valid; otherwise the text says why
    // the rack cannot be reached.
    const QString unreachable = !ep.found     ? QStringLiteral("not in the rack register")
                                : ctrl.valid() ? QString()
                                               : ctrl.problemText();
    download::SlotSend slotSend;
    QString error;
    if (!download::planSlotConfiguration(m_services.db.adoDB(), r.name, r.longGun, ctrl, unreachable, &slotSend, &error)) {
        ui::generalError(this, error);
        return;
    }
    const std::unique_ptr<TfrmSend> w = m_services.send.create(this);
    // What the plan refused goes into the send service's failure list before the window runs its
    // commands.
    for (const QString &line : std::as_const(slotSend.failures))
        m_services.send.failureList().add(line);
    const bool refused = !slotSend.failures.isEmpty();
    for (const download::Command &c : std::as_const(slotSend.commands))
        w->addEntry(c.entry, c.caption, c.target);
    ui::execModal(*w);
    // When the plan refused something and the send window counted no failures, showFailures is
    // still called, so the refused lines are not lost.
    if (refused && w->outcome().failureCount == 0)
        m_services.send.showFailures(this);
}

void TfrmSlot::btnSaveClick()
{
    // With no rack shown, for example when the descriptors list no rack and m_shown is -1, Done
    // only leaves Edit Mode.
    if (m_shown < 0 || m_shown >= m_racks.size()) {
        setEditing(false);
        return;
    }
    QString error;
    if (!store(&error)) {
        ui::generalError(this, error);
        return; // still editing, with what was typed
    }
    setEditing(false);
    // Sends only after the store succeeded, so the rack gets what the database now holds.
    send();
}

void TfrmSlot::btnFindClick()
{
    // Finding shows another rack: what was typed is kept or dropped by the operator, never silently.
    if (editing()) {
        // An unchanged grid is dropped without a question; refusing the question leaves Edit Mode
        // and the typed text as they were.
        if (gridTexts() != m_editStart && !ui::confirm(this, QStringLiteral("Discard the changes typed in Edit Mode?")))
            return;
        btnCancelClick();
    }
    const QString text = m_txtFind->text().trimmed();
    // The first caption from the top that contains the text is chosen, with case counted. Empty
    // text finds nothing, and when nothing is found the rack shown before stays shown.
    for (int i = 0; !text.isEmpty() && i < m_racks.size(); ++i)
        if (m_racks.at(i).caption.contains(text)) {
            m_slbSlot->setCurrentRow(i);
            showRack(i);
            return;
        }
    ui::information(this, QStringLiteral("Record not found!"));
}

void openSlotConfiguration(ConsoleServices &s)
{
    TfrmSlot w(s);
    ui::execModal(w);
}

} // namespace vask
