#pragma once

#include "link/commands.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMenu;

namespace vask {

class TMainForm;
class TfrmPwd;
class TfrmSlotAction;

// The slot and rack commands of the device listing and the map: each one asks for
// the operator's password again, then goes to the rack through a send window.
class RackCommands : public QObject
{
    Q_OBJECT
public:
    RackCommands(TMainForm &main, TfrmPwd &pwd);

    QMenu *pmnuSlot() const { return m_pmnuSlot; }
    QMenu *pmnuRack() const { return m_pmnuRack; }
    int selectedSlot() const { return m_selectedSlot; }
    QString chosenRackName() const { return m_chosenRack; }

    // A double-click on a slot label, or on a rack's point on a map.
    void slotLabelDoubleClicked(int slotIndex, QPoint globalPos);
    void rackPointDoubleClicked(const QString &rackName, QPoint globalPos);
    void setSelectedSlot(int slotIndex) { m_selectedSlot = slotIndex; }
    void setChosenRackName(const QString &name) { m_chosenRack = name; }

    // The menu items.
    void slotCommand(commands::SlotAction action);
    void allSlotsCommand(commands::AllSlotsAction action);
    void options();

    // How the slot options window is shown (tests drive it instead of a modal loop).
    void setSlotActionRunner(std::function<void(TfrmSlotAction &)> run) { m_runSlotAction = std::move(run); }

private:
    bool verify();

    TMainForm &m_main;
    TfrmPwd &m_pwd;
    QMenu *m_pmnuSlot;
    QMenu *m_pmnuRack;
    int m_selectedSlot = 0;
    QString m_chosenRack;
    std::function<void(TfrmSlotAction &)> m_runSlotAction;
};

} // namespace vask
