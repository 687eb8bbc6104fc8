#pragma once

#include "ui/popupwindow.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace vask {

struct ConsoleServices;

// "Slot Configuration": the slots of one rack at a time, their tags and release times.
// Edits are kept until "Done", which stores every row in one transaction and then sends the
// tagged slots to the rack; "Cancel" puts every row back.
class TfrmSlot : public ui::PopupWindow
{
    Q_OBJECT
public:
    explicit TfrmSlot(ConsoleServices &services);

    QListWidget *slbSlot() const { return m_slbSlot; }
    QTableWidget *gridSlot() const { return m_gridSlot; }
    QPushButton *btnEdit() const { return m_btnEdit; }
    QPushButton *btnSave() const { return m_btnSave; }
    QPushButton *btnCancel() const { return m_btnCancel; }
    QLineEdit *txtFind() const { return m_txtFind; }
    bool editing() const;

    void btnEditClick();
    void btnSaveClick();
    void btnCancelClick();
    void btnFindClick();
    // Shows the slots of list row `row` (a rack index's position in the list).
    void showRack(int row);

protected:
    void showEvent(QShowEvent *e) override;

private:
    struct Rack
    {
        int index;
        QString caption;
        QString name;
        bool longGun;
    };
    void setEditing(bool on);
    QStringList gridTexts() const;
    bool store(QString *error);
    void send();

    ConsoleServices &m_services;
    QList<Rack> m_racks;
    int m_shown = -1;
    bool m_ready = false;
    QStringList m_editStart; // the grid as Edit Mode found it
    QListWidget *m_slbSlot;
    QTableWidget *m_gridSlot;
    QPushButton *m_btnEdit;
    QPushButton *m_btnSave;
    QPushButton *m_btnCancel;
    QLineEdit *m_txtFind;
};

void openSlotConfiguration(ConsoleServices &s);

} // namespace vask
