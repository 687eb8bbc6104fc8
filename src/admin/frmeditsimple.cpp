// The editors of the registers that only store what is typed or ticked: locations,
// departments, designations, menu levels and system users.
#include "admin/editors.h"
#include "admin/frmview.h"
#include "shell/registereditor.h"
#include "core/password.h"
#include "core/tables.h"
#include "ui/choicelist.h"

#include "ui/popupwindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSqlError>
#include <QSqlQuery>

namespace vask {

namespace {

// Location, department, designation: a key and a description.
struct SimpleRegister
{
    // Table that holds the register's rows; checkKey and storeRow both receive it.
    const char *table;
    // Column of the key, shown in the name field and also handed to RegisterEditor as its key
    // column.
    const char *key;
    // Column that is read into and written from the second standard field.
    const char *desc;
    // Leading words of the window titles, followed by " - Add" or " - Edit".
    const char *titleWords;
    const char *objectName;
    // Passed straight to checkKey; true for departments and designations, false for locations.
    bool dashRefused; // keys offered in drop-downs
};

// Editor shared by the three key-and-description registers: one class, set up by a SimpleRegister,
// fills the two standard fields from a row and writes them back to the same two columns.
class TfrmEditSimple : public RegisterEditor
{
public:
    TfrmEditSimple(TfrmView &view, const SimpleRegister &r)
        : RegisterEditor(view, r.key,
                         {QStringLiteral("%1 - Add").arg(QLatin1String(r.titleWords)),
                          QStringLiteral("%1 - Edit").arg(QLatin1String(r.titleWords))}),
          m_reg(r)
    {
        setObjectName(QLatin1String(r.objectName));
    }

    // Both fields are read by the register's own column names; a name the record lacks gives an
    // invalid QVariant, so that field is left empty.
    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QLatin1String(m_reg.key)).toString());
        secondField()->setText(row.value(QLatin1String(m_reg.desc)).toString());
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        // The key is checked before anything is stored; a refused key returns false with the error
        // set by checkKey, and nothing is written.
        if (!checkKey(QLatin1String(m_reg.table), m_reg.dashRefused, error))
            return false;
        return storeRow(QLatin1String(m_reg.table),
                        {{QLatin1String(m_reg.key), key()}, {QLatin1String(m_reg.desc), secondField()->text()}}, error);
    }

private:
    // Held by value; its string pointers are literals passed from the editors functions below, so
    // they outlive the editor.
    SimpleRegister m_reg;
};

// Builds the editor on the stack and runs it in the given mode; the editor lives only for that one
// run.
void openSimple(TfrmView &view, ui::EditMode mode, const SimpleRegister &r)
{
    TfrmEditSimple editor(view, r);
    editor.run(mode);
}

// The menu level's rights: one check list per menu, one character per item.
struct RightsList
{
    // Column of TMenu that stores this list's rights string.
    const char *column;
    // Object name and heading of the check list.
    const char *name;
    const char *label;
    // Items in the order of the characters in the rights string: item k is character k.
    QStringList items;
};
const QList<RightsList> &rightsLists()
{
    // Built once on first call; the constructor, fill and saveRoutine all walk it in the same
    // order as m_lists, so list i always maps to column M(i+1).
    static const QList<RightsList> lists = {
        {"M1", "clbSystem", "System", {QStringLiteral("Preferences")}},
        {"M2", "clbDevice", "Device", {QStringLiteral("Rack"), QStringLiteral("Slot Configuration")}},
        {"M3", "clbData", "Data",
         {QStringLiteral("Location"), QStringLiteral("Map"), QStringLiteral("Time Setting"), QStringLiteral("Query")}},
        {"M4", "clbUser", "User",
         {QStringLiteral("Departmental"), QStringLiteral("Designation"), QStringLiteral("TimeZone Access"),
          QStringLiteral("Slot Access"), QStringLiteral("User"), QStringLiteral("Menu Access"),
          QStringLiteral("System User")}},
        {"M5", "clbDownload", "Download", {QStringLiteral("Download Menu"), QStringLiteral("Quick Command")}},
    };
    return lists;
}

class TfrmEditMenu : public RegisterEditor
{
public:
    explicit TfrmEditMenu(TfrmView &view)
        : RegisterEditor(view, "MenuName",
                         {QStringLiteral("Menu Accessibility - Add"), QStringLiteral("Menu Accessibility - Edit")})
    {
        setObjectName(QStringLiteral("frmEditMenu"));
        // Check lists side by side: headings on row 0, lists on row 1, one grid column per menu.
        auto *lists = new QGridLayout;
        int c = 0;
        for (const RightsList &r : rightsLists()) {
            auto *clb = new QListWidget(this);
            clb->setObjectName(QLatin1String(r.name));
            for (const QString &item : r.items) {
                auto *it = new QListWidgetItem(item, clb);
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(Qt::Unchecked);
            }
            // Every item whole, no scrolling: the list is as wide and as tall as its items.
            clb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            clb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // frameWidth is one side, so it is doubled; 4 more pixels give a margin. The Data list
            // has 4 items, so its minimum height is four row heights plus both frames plus 4.
            const int frame = 2 * clb->frameWidth();
            clb->setMinimumWidth(clb->sizeHintForColumn(0) + frame + 4);
            clb->setMinimumHeight(clb->sizeHintForRow(0) * clb->count() + frame + 4);
            lists->addWidget(ui::fieldLabel(QLatin1String(r.label), this), 0, c);
            lists->addWidget(clb, 1, c);
            m_lists << clb;
            ++c;
        }
        // Placed under the two standard fields, spanning both of their columns.
        fieldLayout()->addLayout(lists, 2, 0, 1, 2);
    }

    void fill(const QSqlRecord &row) override
    {
        txtName()->setText(row.value(QStringLiteral("MenuName")).toString());
        secondField()->setText(row.value(QStringLiteral("MenuDesc")).toString());
        // Item k is checked only when character k is '1'. A stored "10" for Device checks Rack and
        // leaves Slot Configuration unchecked; a shorter string leaves the missing items
        // unchecked, and extra characters are ignored.
        for (int i = 0; i < m_lists.size(); ++i) {
            const QString rights = row.value(QLatin1String(rightsLists().at(i).column)).toString();
            for (int k = 0; k < m_lists.at(i)->count(); ++k)
                m_lists.at(i)->item(k)->setCheckState(k < rights.size() && rights.at(k) == QLatin1Char('1')
                                                          ? Qt::Checked
                                                          : Qt::Unchecked);
        }
    }

protected:
    bool saveRoutine(ui::EditMode, QString *error) override
    {
        // Passes true as the dash flag, as departments and designations do.
        if (!checkKey(QStringLiteral("TMenu"), true, error))
            return false;
        sql::Values values{{QStringLiteral("MenuName"), key()}, {QStringLiteral("MenuDesc"), secondField()->text()}};
        // One '0' or '1' per item, so Device with only Slot Configuration ticked stores "01"; each
        // string is exactly as long as its list.
        for (int i = 0; i < m_lists.size(); ++i) {
            QString rights;
            for (int k = 0; k < m_lists.at(i)->count(); ++k)
                rights += m_lists.at(i)->item(k)->checkState() == Qt::Checked ? QLatin1Char('1') : QLatin1Char('0');
            values << qMakePair(QLatin1String(rightsLists().at(i).column), QVariant(rights));
        }
        return storeRow(QStringLiteral("TMenu"), values, error);
    }

private:
    QList<QListWidget *> m_lists;
};

class TfrmEditSysUser : public RegisterEditor
{
public:
    // saveRoutine treats the second standard field as the password box.
    explicit TfrmEditSysUser(TfrmView &view)
        : RegisterEditor(view, "SysUserId",
                         {QStringLiteral("System User - Add"), QStringLiteral("System User- Edit"), false, 100,
                          QStringLiteral("txtPwd"), QStringLiteral("Password"), QStringLiteral("txtPwd")})
    {
        setObjectName(QStringLiteral("frmEditSysUser"));
        m_txtPwd2 = new QLineEdit(this);
        m_txtPwd2->setObjectName(QStringLiteral("txtPwd2"));
        m_txtPwd2->setEchoMode(QLineEdit::Password);
        m_cbMenu = new QComboBox(this);
        m_cbMenu->setObjectName(QStringLiteral("cbMenu"));
        fieldLayout()->addWidget(ui::fieldLabel(QStringLiteral("Re-type"), this), 2, 0);
        fieldLayout()->addWidget(m_txtPwd2, 2, 1);
        fieldLayout()->addWidget(ui::fieldLabel(QStringLiteral("Menu Level"), this), 3, 0);
        fieldLayout()->addWidget(m_cbMenu, 3, 1);
        // Menu levels are read once, when the editor opens; a failed query leaves the list empty.
        QSqlQuery q(db());
        QList<QPair<QString, QString>> levels;
        if (q.exec(QStringLiteral("SELECT MenuName, MenuDesc FROM TMenu ORDER BY MenuName")))
            while (q.next())
                levels << qMakePair(q.value(0).toString(), q.value(1).toString());
        ui::choice::fill(m_cbMenu, levels);
        // With no levels the combo has no selection, which saveRoutine refuses.
        m_cbMenu->setCurrentIndex(levels.isEmpty() ? -1 : 0);
    }

    void fill(const QSqlRecord &row) override
    {
        // The stored hash is never shown; empty fields keep it.
        txtName()->setText(row.value(QStringLiteral("SysUserId")).toString());
        // The stored level is picked among the keys loaded from TMenu.
        ui::choice::selectKey(m_cbMenu, row.value(QStringLiteral("SysUserMnuLvl")).toString());
    }

protected:
    bool saveRoutine(ui::EditMode mode, QString *error) override
    {
        if (!checkKey(QStringLiteral("TSysUser"), false, error))
            return false;
        const QString pwd = secondField()->text();
        // Keeping the stored hash needs Edit mode and both password boxes empty; in Add mode a
        // password is always required.
        const bool keep = mode == ui::EditMode::Edit && pwd.isEmpty() && m_txtPwd2->text().isEmpty();
        if (!keep) {
            // Rejects an empty password and one with leading or trailing blanks, such as " abc":
            // the text is compared with its trimmed copy, never trimmed itself.
            if (pwd.isEmpty() || pwd != pwd.trimmed()) {
                *error = QStringLiteral("The password must not be empty nor begin or end with a blank.");
                return false;
            }
            // Re-type must match character for character.
            if (pwd != m_txtPwd2->text()) {
                *error = QStringLiteral("Password and Re-type differ.");
                return false;
            }
        }
        const QString level = ui::choice::currentKey(m_cbMenu);
        // No selected level, as when TMenu had no rows, stops the save.
        if (m_cbMenu->currentIndex() < 0) {
            *error = QStringLiteral("Choose a menu level.");
            return false;
        }
        // Id and level are always written; the password column is added only when a new password
        // was typed.
        sql::Values values{{QStringLiteral("SysUserId"), key()}, {QStringLiteral("SysUserMnuLvl"), level}};
        if (!keep) {
            // An empty hash counts as failure, and nothing is stored.
            const QString hash = password::hash(pwd);
            if (hash.isEmpty()) {
                *error = QStringLiteral("The password could not be stored.");
                return false;
            }
            values << qMakePair(QStringLiteral("SysUserPwd"), QVariant(hash));
        }
        return storeRow(QStringLiteral("TSysUser"), values, error);
    }

private:
    QLineEdit *m_txtPwd2;
    QComboBox *m_cbMenu;
};

} // namespace

namespace editors {
// Locations pass false for the dash flag; departments and designations pass true.
void location(TfrmView &view, ui::EditMode mode)
{
    openSimple(view, mode, {"TBranch", "BranchId", "BranchDesc", "Location Listing", "frmEditLoc", false});
}
void department(TfrmView &view, ui::EditMode mode)
{
    openSimple(view, mode, {"TDept", "DeptId", "DeptDesc", "Departmental Listing", "frmEditDept", true});
}
void designation(TfrmView &view, ui::EditMode mode)
{
    openSimple(view, mode, {"TJob", "JobId", "JobDesc", "Designation Listing", "frmEditDesignation", true});
}
// Menu levels and system users have their own editor classes.
void menuLevel(TfrmView &view, ui::EditMode mode)
{
    TfrmEditMenu editor(view);
    editor.run(mode);
}
void systemUser(TfrmView &view, ui::EditMode mode)
{
    TfrmEditSysUser editor(view);
    editor.run(mode);
}
} // namespace editors

} // namespace vask
