#pragma once

#include "core/audit.h"
#include "link/commands.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace vask {

struct ConsoleServices;
class ConsoleSession;
class TdmCommon;
class TfrmPwd;
class TfrmSecondPerson;
class TfrmSlotAction;

// The slot and rack commands of the device listing and the map: each one asks for
// the operator's password again, then goes to the rack through a send window. With
// "TwoPersonRelease=1" an opening also needs a second console user. The rack
// is fixed when the pop-up menu opens, so nothing shown meanwhile (an alarm selecting
// its own rack) can turn a command to another rack.
class RackCommands : public QObject
{
    Q_OBJECT
public:
    RackCommands(ConsoleSession &session, TdmCommon &common, QWidget *parent);
    void setPasswordDialog(TfrmPwd *pwd) { m_pwd = pwd; }

    QMenu *pmnuSlot() const { return m_pmnuSlot; }
    QMenu *pmnuRack() const { return m_pmnuRack; }
    int selectedSlot() const { return m_selectedSlot; }
    QString chosenRackName() const { return m_chosenRack; }
    int chosenRack() const { return m_chosenIndex; }

    // A double-click on a slot label (the rack shown), or on a rack's point on a map.
    void slotLabelDoubleClicked(int slotIndex, QPoint globalPos);
    void rackPointDoubleClicked(const QString &rackName, QPoint globalPos);
    // Fix the rack and slot the next command goes to, as opening a menu does.
    void chooseSlot(int rack, int slotIndex);
    void setSelectedSlot(int slotIndex); // on the rack the device listing shows
    void setChosenRackName(const QString &rackName);

    // The menu items.
    void slotCommand(commands::SlotAction action);
    void allSlotsCommand(commands::AllSlotsAction action);
    void options();

    // How the slot options window is shown (tests drive it instead of a modal loop).
    void setSlotActionRunner(std::function<void(TfrmSlotAction &)> run) { m_runSlotAction = std::move(run); }

private:
    // The operator's password again; a wrong one is refused and kept in the audit trail
    // as the refusal of `command`.
    bool verify(const audit::Entry &command);
    // A second console user's id and password; a refusal is kept in the audit trail as the
    // refusal of `command` and shown. On success the second user is in `command`.
    bool confirmSecondPerson(audit::Entry &command);
    // Sends through the session and keeps the command with its outcome in the audit trail.
    // An opening asks for the second person first where the site wants one.
    void send(int rack, const QStringList &entries, const QStringList &captions, audit::Entry command);
    void record(const audit::Entry &e);
    // The chosen rack while it is still served under the same name; -1 otherwise.
    int chosenServedRack() const;

    ConsoleSession &m_main;
    TdmCommon &m_common;
    QWidget *m_parent;
    TfrmPwd *m_pwd = nullptr;
    TfrmSecondPerson *m_second = nullptr;
    QMenu *m_pmnuSlot;
    QMenu *m_pmnuRack;
    int m_selectedSlot = 0;
    int m_chosenIndex = -1;
    QString m_chosenRack;
    std::function<void(TfrmSlotAction &)> m_runSlotAction;
};

// The openers of the pop-up menus' items.
} // namespace vask
