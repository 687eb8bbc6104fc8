// The access profile editors: the racks and time zones of a time-zone profile, and the
// slots per rack of a slot profile. A profile and its detail rows are saved together.
#include "admin/editors.h"
#include "admin/frmview.h"
#include "shell/registereditor.h"
#include "core/dbconnection.h"
#include "core/tables.h"
#include "link/commands.h"
#include "ui/choicelist.h"
#include "ui/numberfield.h"

#include "ui/popupwindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>

namespace vask {

namespace {

// Creates a push button whose caption and tool tip are both the hint text.
QPushButton *picture(const char *name, const char *hint, QWidget *parent)
{
    auto *b = new QPushButton(QLatin1String(hint), parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(QLatin1String(hint));
    return b;
}

// Replaces a profile's detail rows in one transaction with its head row.
bool saveWithDetails(const std::function<bool(QString *)> &head, const QString &detailTable,
                     const QString &keyColumn, const QString &key, const QList<sql::Values> &details,
                     const QSqlDatabase &db, QString *error)
{
    // The transaction spans the head row, the delete and every insert. Each early return leaves it
    // uncommitted.
    Transaction t(db);
    if (!head(error))
        return false;
    // Delete-then-insert replaces all detail rows for the key, so rows no longer in the editor are
    // gone, and an empty details list clears them all.
    if (!sql::deleteRows(db, detailTable, {{keyColumn, key}}, error))
        return false;
    for (const sql::Values &row : details)
        if (!sql::insertRow(db, detailTable, row, error))
            return false;
    // A failed commit reports the database's last error text.
    if (!t.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

// Time-zone profile editor. Racks ticked in the left list are given a zone in bulk, and the right
// grid holds one rack per row with its zone code. The grid always ends in one empty row, which
// appendRow fills before adding a new empty row below it.
class TfrmEditTzAcc : public RegisterEditor
{
public:
    explicit TfrmEditTzAcc(TfrmView &view)
        : RegisterEditor(view, "TzAccName",
                         {QStringLiteral("TimeZone Accessibility - Add"), QStringLiteral("TimeZone Accessibility - Edit"),
                          false, 50})
    {
        setObjectName(QStringLiteral("frmEditTzAcc"));
        m_clbCtrl = new QListWidget(this);
        m_clbCtrl->setObjectName(QStringLiteral("clbCtrl"));
        QSqlQuery q(db());
        if (q.exec(QStringLiteral("SELECT CtrlName FROM TCtrl ORDER BY CtrlName")))
            while (q.next()) {
                auto *it = new QListWidgetItem(q.value(0).toString(), m_clbCtrl);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(Qt::Unchecked);
            }
        // The grid starts with one row: the empty bottom row that each append writes into.
        m_gridAssign = new QTableWidget(1, 2, this);
        m_gridAssign->setObjectName(QStringLiteral("gridAssign"));
        m_gridAssign->setHorizontalHeaderLabels({QStringLiteral("Controller Name"), QStringLiteral("TimeZone")});
        m_gridAssign->setColumnWidth(0, 150);
        m_gridAssign->setColumnWidth(1, 100);
        m_gridAssign->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_gridAssign->setSelectionMode(QAbstractItemView::SingleSelection);
        m_gridAssign->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_gridAssign->verticalHeader()->hide();
        // The zone choices are the two fixed codes 000 and 001 first, then each TTimeZone row,
        // with its id formatted by commands::decimal to width 3.
        const auto items = [this] {
            QList<QPair<QString, QString>> list{{QStringLiteral("000"), QStringLiteral("No Access")},
                                                {QStringLiteral("001"), QStringLiteral("Full Access")}};
            QSqlQuery z(db());
            if (z.exec(QStringLiteral("SELECT TzId, TzDesc FROM TTimeZone ORDER BY TzId")))
                while (z.next())
                    list << qMakePair(commands::decimal(z.value(0).toLongLong(), 3), z.value(1).toString());
            return list;
        }();
        m_cbTz = new QComboBox(this);
        m_cbTz->setObjectName(QStringLiteral("cbTz"));
        m_cbEditTz = new QComboBox(this);
        m_cbEditTz->setObjectName(QStringLiteral("cbEditTz"));
        // Both boxes start on the second item.
        for (QComboBox *cb : {m_cbTz, m_cbEditTz}) {
            ui::choice::fill(cb, items);
            cb->setCurrentIndex(1); // "001 - Full Access"
        }
        auto *imgAssign = picture("imgAssign", "Assign", this);
        auto *imgSave = picture("imgSave", "Update", this);
        auto *imgRemove = picture("imgRemove", "Remove", this);
        auto *g = new QGridLayout;
        g->addWidget(m_clbCtrl, 0, 0, 1, 2);
        g->addWidget(m_gridAssign, 0, 2, 1, 3);
        g->addWidget(ui::fieldLabel(QStringLiteral("Timezone"), this), 1, 0);
        g->addWidget(m_cbTz, 2, 0);
        g->addWidget(imgAssign, 2, 1);
        g->addWidget(ui::fieldLabel(QStringLiteral("Timezone"), this), 1, 2);
        g->addWidget(m_cbEditTz, 2, 2);
        g->addWidget(imgSave, 2, 3);
        g->addWidget(imgRemove, 2, 4);
        fieldLayout()->addLayout(g, 2, 0, 1, 2);
        connect(imgAssign, &QPushButton::clicked, this, [this] { assign(); });
        connect(imgSave, &QPushButton::clicked, this, [this] { update(); });
        connect(imgRemove, &QPushButton::clicked, this, [this] { remove(); });
    }

    // Loads the head fields, then appends one grid row per detail row; a failed query leaves only
    // the empty bottom row.
    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QStringLiteral("TzAccName")).toString());
        secondField()->setText(row.value(QStringLiteral("TzAccDesc")).toString());
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT CtrlName, Tz FROM TTzAccDet WHERE TzAccName = ?"));
        q.addBindValue(row.value(QStringLiteral("TzAccName")).toString().trimmed());
        if (q.exec())
            while (q.next())
                appendRow(q.value(0).toString().trimmed(), commands::decimal(q.value(1).toLongLong(), 3));
    }

    // The assignment rows, without the empty bottom row.
    QList<QPair<QString, QString>> assignments() const
    {
        QList<QPair<QString, QString>> rows;
        for (int r = 0; r < m_gridAssign->rowCount(); ++r) {
            const QString rack = cell(r, 0).trimmed();
            if (!rack.isEmpty())
                rows << qMakePair(rack, cell(r, 1));
        }
        return rows;
    }

    // A rack already in the grid gets its zone changed in place, and a new rack is appended, so
    // assign never adds a rack twice.
    void assign()
    {
        const QString tz = ui::choice::currentKey(m_cbTz);
        for (int i = 0; i < m_clbCtrl->count(); ++i) {
            if (m_clbCtrl->item(i)->checkState() != Qt::Checked)
                continue;
            const QString rack = m_clbCtrl->item(i)->text().trimmed();
            const int row = rowOf(rack);
            if (row >= 0)
                setCell(row, 1, tz);
            else
                appendRow(rack, tz);
        }
    }

    void update()
    {
        // Only a row holding a rack can be updated; the empty bottom row is ignored.
        const int row = m_gridAssign->currentRow();
        if (row >= 0 && !cell(row, 0).isEmpty())
            setCell(row, 1, ui::choice::currentKey(m_cbEditTz));
    }

    void remove()
    {
        const int row = m_gridAssign->currentRow();
        // The last row is the empty bottom row and is never removed, so appendRow always has a row
        // to fill. For example, with 3 rows, rows 0 and 1 can be removed but row 2 cannot.
        if (row >= 0 && row < m_gridAssign->rowCount() - 1)
            m_gridAssign->removeRow(row);
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        // The key check runs before any detail row is built.
        if (!checkKey(QStringLiteral("TTzAcc"), true, error))
            return false;
        QList<sql::Values> details;
        for (const auto &a : assignments()) {
            int tz = 0;
            // Each zone text must read as an integer; an unreadable zone stops the save before the
            // transaction begins.
            if (!ui::readInteger(a.second, &tz, error))
                return false;
            details << sql::Values{{QStringLiteral("TzAccName"), key()}, {QStringLiteral("CtrlName"), a.first},
                                   {QStringLiteral("Tz"), tz}};
        }
        // The head row store and the audit note run first inside saveWithDetails' transaction,
        // before the old detail rows are deleted.
        const auto head = [this, &details](QString *e) {
            return storeRow(QStringLiteral("TTzAcc"),
                            {{QStringLiteral("TzAccName"), key()}, {QStringLiteral("TzAccDesc"), secondField()->text()}}, e) &&
                   noteDetails(QStringLiteral("TTzAccDet"), details);
        };
        return saveWithDetails(head, QStringLiteral("TTzAccDet"), QStringLiteral("TzAccName"), key(), details,
                               db(), error);
    }

private:
    QString cell(int row, int column) const
    {
        // A cell that was never set has no item, so it reads as empty.
        const QTableWidgetItem *it = m_gridAssign->item(row, column);
        return it ? it->text() : QString();
    }
    void setCell(int row, int column, const QString &text)
    {
        // Each set replaces the cell's item, and the table takes ownership of the new one.
        m_gridAssign->setItem(row, column, new QTableWidgetItem(text));
    }
    int rowOf(const QString &rack) const
    {
        for (int r = 0; r < m_gridAssign->rowCount(); ++r)
            if (cell(r, 0).trimmed() == rack)
                return r;
        return -1;
    }
    // Into the empty bottom row, and a new empty row below it.
    void appendRow(const QString &rack, const QString &tz)
    {
        // For example, with 2 rows (one filled, one empty), the rack goes into row 1 and a new
        // empty row 2 is added.
        const int row = m_gridAssign->rowCount() - 1;
        setCell(row, 0, rack);
        setCell(row, 1, tz);
        m_gridAssign->insertRow(row + 1);
    }

    QListWidget *m_clbCtrl;
    QTableWidget *m_gridAssign;
    QComboBox *m_cbTz;
    QComboBox *m_cbEditTz;
};

// Slot profile editor: one row per rack, each a wrapping list of numbered slots to tick.
class TfrmEditSlotAcc : public RegisterEditor
{
public:
    explicit TfrmEditSlotAcc(TfrmView &view)
        : RegisterEditor(view, "SlotAccName",
                         {QStringLiteral("Slot Accessibility - Add"), QStringLiteral("Slot Accessibility - Edit")})
    {
        setObjectName(QStringLiteral("frmEditSlotAcc"));
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("scroll"));
        scroll->setWidgetResizable(true);
        auto *inner = new QWidget(scroll);
        auto *g = new QGridLayout(inner);
        QSqlQuery q(db());
        struct Rack
        {
            QString name;
            int slotCount;
        };
        QList<Rack> racks;
        // A rack whose CtrlType is 0 gets 10 slots; any other type gets 20.
        if (q.exec(QStringLiteral("SELECT CtrlName, CtrlType FROM TCtrl ORDER BY CtrlName")))
            while (q.next())
                racks << Rack{q.value(0).toString().trimmed(), q.value(1).toInt() == 0 ? 10 : 20};
        // With no racks, one placeholder row with an empty name is shown. It is never saved.
        if (racks.isEmpty())
            racks << Rack{QString(), 20}; // the "No record" row
        for (int i = 0; i < racks.size(); ++i) {
            auto *label = ui::fieldLabel(racks.at(i).name.isEmpty() ? QStringLiteral("No record") : racks.at(i).name, inner);
            // Widget names are numbered from 01 in rack order; for example, the third rack gets
            // lblCtrl03 and clb03.
            label->setObjectName(QStringLiteral("lblCtrl%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            auto *clb = new QListWidget(inner);
            clb->setObjectName(QStringLiteral("clb%1").arg(i + 1, 2, 10, QLatin1Char('0')));
            clb->setFlow(QListView::LeftToRight);
            clb->setWrapping(true);
            clb->setGridSize(QSize(44, 18));
            clb->setFixedHeight(44);
            for (int k = 1; k <= racks.at(i).slotCount; ++k) {
                // Slots are labelled 01 up to 10 or 20.
                auto *it = new QListWidgetItem(QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0')), clb);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(Qt::Unchecked);
            }
            g->addWidget(label, i, 0);
            g->addWidget(clb, i, 1);
            m_rows << Row{racks.at(i).name, clb};
        }
        scroll->setWidget(inner);
        fieldLayout()->addWidget(scroll, 2, 0, 1, 2);
    }

    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QStringLiteral("SlotAccName")).toString());
        secondField()->setText(row.value(QStringLiteral("SlotAccDesc")).toString());
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT CtrlName, SlotDet FROM TSlotAccDet WHERE SlotAccName = ? ORDER BY CtrlName"));
        q.addBindValue(row.value(QStringLiteral("SlotAccName")).toString().trimmed());
        if (!q.exec())
            return;
        // Matched by rack name: a rack added or removed since the save shifts nothing.
        while (q.next()) {
            const QString rack = q.value(0).toString().trimmed();
            const QString det = q.value(1).toString();
            // SlotDet holds one character per slot, with '1' for ticked. A slot with no character
            // is unticked; for example, "1010" ticks slots 01 and 03.
            for (const Row &r : std::as_const(m_rows))
                if (!r.rack.isEmpty() && r.rack == rack)
                    for (int k = 0; k < r.clb->count(); ++k)
                        r.clb->item(k)->setCheckState(k < det.size() && det.at(k) == QLatin1Char('1') ? Qt::Checked
                                                                                                     : Qt::Unchecked);
        }
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        if (!checkKey(QStringLiteral("TSlotAcc"), true, error))
            return false;
        QList<sql::Values> details;
        for (const Row &r : std::as_const(m_rows)) {
            if (r.rack.isEmpty())
                continue; // "No record"
            // Builds one character per slot, '1' for ticked and '0' for not, then pads with '0' to
            // 20. For example, a 10-slot rack with slot 02 ticked stores "0100000000" followed by
            // ten more '0'.
            QString det;
            for (int k = 0; k < r.clb->count(); ++k)
                det += r.clb->item(k)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
            det = det.leftJustified(20, QLatin1Char('0'));
            details << sql::Values{{QStringLiteral("SlotAccName"), key()}, {QStringLiteral("CtrlName"), r.rack},
                                   {QStringLiteral("SlotDet"), det}};
        }
        // As in the time-zone editor, the head row and the audit note are stored inside the
        // transaction before the detail rows are replaced.
        const auto head = [this, &details](QString *e) {
            return storeRow(QStringLiteral("TSlotAcc"),
                            {{QStringLiteral("SlotAccName"), key()}, {QStringLiteral("SlotAccDesc"), secondField()->text()}},
                            e) &&
                   noteDetails(QStringLiteral("TSlotAccDet"), details);
        };
        return saveWithDetails(head, QStringLiteral("TSlotAccDet"), QStringLiteral("SlotAccName"), key(), details,
                               db(), error);
    }

private:
    // Ties each rack name to its slot list; fill and saveRoutine both walk these rows.
    struct Row
    {
        QString rack; // empty: the "No record" row
        QListWidget *clb;
    };
    QList<Row> m_rows;
};

} // namespace

namespace editors {
void tzProfile(TfrmView &view, ui::EditMode mode)
{
    // The editor lives only for the run call.
    TfrmEditTzAcc editor(view);
    editor.run(mode);
}
void slotProfile(TfrmView &view, ui::EditMode mode)
{
    // The editor lives only for the run call.
    TfrmEditSlotAcc editor(view);
    editor.run(mode);
}
} // namespace editors

} // namespace vask
