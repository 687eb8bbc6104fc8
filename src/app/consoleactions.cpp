/*
 * Turns the fixed action table into live QActions in the menu bar, its submenus and the two rack
 * pop-up menus, and lists the Console page's shortcut buttons. buildActions first registers the
 * staff editor with the listing window, then walks actionTable() in order, so menu and submenu
 * order follows the table. Each action calls its opener with the shared ConsoleServices. The
 * returned hash is keyed by object name, and both the shortcut buttons and the menu rights look
 * actions up by that name.
 */
#include "app/consoleactions.h"

#include "admin/frmaudit.h"
#include "admin/frmview.h"
#include "racks/frmdownload.h"
#include "staff/frmedituser.h"
#include "racks/frmrack.h"
#include "racks/frmslot.h"
#include "reports/backupaction.h"
#include "reports/frmquery.h"

#include "app/consoleopeners.h"
#include "app/mainform.h"
#include "console/frmpref.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <functional>

namespace vask {

// Built once on first call and returned by reference, so every caller sees the same list. The
// fifth field is either a window name or the question asked first. The sixth field is true only
// for Time Set, Query and Menu Accessibility, and puts a separator before the entry.
const QList<ActionDef> &actionTable()
{
    static const QList<ActionDef> table = {
        {"actPref", "Preferences", "&System", openPref, "frmPref"},
        {"mnuAbout", "&About...", "&System", openAbout, "frmAbout"},
        {"mnuLogout", "&Logout", "&System", openLogout, "frmLogout"},
        {"mnuQuit", "&Quit", "&System", quitConsole, "Are you want to quit?"},
        {"actRack", "Rack", "D&evice", openRackRegister, "frmRack"},
        {"actSlotCfg", "Slot Configuration", "D&evice", openSlotConfiguration, "frmSlot"},
        {"actLocation", "Location", "&Data", registers::openLocations, "frmView"},
        {"actMap", "Map", "&Data", registers::openMaps, "frmView"},
        {"actTimeSet", "Time Set", "&Data/&Time Setting", registers::openTimeSets, "frmView", true},
        {"actTimeZone", "Time Zone", "&Data/&Time Setting", registers::openTimeZones, "frmView"},
        {"actHoliday", "Holiday", "&Data/&Time Setting", registers::openHolidays, "frmView"},
        {"actQuery", "Query", "&Data", openQuery, "frmQuery", true},
        {"actBackup", "Backup", "&Data", openBackup, "Suspend to perform backup?"},
        {"actDept", "Departmental", "&User", registers::openDepartments, "frmView"},
        {"actDesignation", "Designation", "&User", registers::openDesignations, "frmView"},
        {"actTzAcc", "TimeZone Accessibility", "&User", registers::openTzProfiles, "frmView"},
        {"actSlotAcc", "Slot Accessibility", "&User", registers::openSlotProfiles, "frmView"},
        {"actUser", "User", "&User", registers::openStaff, "frmView"},
        {"actMenu", "Menu Accessibility", "&User", registers::openMenuLevels, "frmView", true},
        {"actSysUser", "System User", "&User", registers::openSystemUsers, "frmView"},
        {"actDownload", "Download", "", openDownload, "frmDownload"},
        {"actAudit", "Audit Trail", "&Administration", openAudit, "frmAudit"},
        {"mnuOpenSlot", "Open Slot", "#pmnuSlot", rackcmd::openSlot, "frmPwd"},
        {"mnuCloseSlot", "Close Slot", "#pmnuSlot", rackcmd::closeSlot, "frmPwd"},
        {"mnuStopSlot", "Stop", "#pmnuSlot", rackcmd::stopSlot, "frmPwd"},
        {"mnuOpenAllSlots", "Open All Slots", "#pmnuRack", rackcmd::openAllSlots, "frmPwd"},
        {"mnuCloseAllSlots", "Close All Slots", "#pmnuRack", rackcmd::closeAllSlots, "frmPwd"},
        {"mnuSlotOptions", "Options", "#pmnuRack", rackcmd::options, "frmPwd"},
    };
    return table;
}

// Thirteen buttons. buildConsolePage names them btn1 to btn13 in this order and lays them out
// eight to a row. Each button takes its QAction by the action name given here.
const QList<ButtonDef> &consoleButtons()
{
    static const QList<ButtonDef> buttons = {
        {"Device Settings", "actRack", "btn_device.png"},
        {"Slot Config", "actSlotCfg", "btn_slot.png"},
        {"Time Set", "actTimeSet", "btn_timeset.png"},
        {"Time Zone", "actTimeZone", "btn_timezone.png"},
        {"Holiday", "actHoliday", "btn_holiday.png"},
        {"Staff", "actUser", "btn_staff.png"},
        {"System User", "actSysUser", "btn_sysuser.png"},
        {"Department", "actDept", "btn_dept.png"},
        {"Designation", "actDesignation", "btn_job.png"},
        {"Preferences", "actPref", "btn_pref.png"},
        {"Accessibility", "actTzAcc", "btn_tzacc.png"},
        {"Accessibility [Slot]", "actSlotAcc", "btn_slotacc.png"},
        {"Backup", "actBackup", "btn_backup.png"},
    };
    return buttons;
}

QHash<QString, QAction *> buildActions(QMenuBar *bar, const QHash<QString, QMenu *> &popups, ConsoleServices &services,
                                       QObject *owner)
{
    // Registered before any action can fire, so the User register's listing can open the staff
    // editor that lives in a folder of its own.
    setStaffEditor(openStaffEditor);
    // A copy of the given pop-ups. Menus made below are added to it, so each path is created once
    // and later entries reuse it.
    QHash<QString, QMenu *> menus = popups;
    // "&Data/&Time Setting" is a submenu of "&Data"; a separator goes before the entry's place.
    std::function<QMenu *(const QString &, bool)> menuFor = [&](const QString &path, bool separatorBefore) {
        if (QMenu *m = menus.value(path)) {
            if (separatorBefore)
                m->addSeparator();
            return m;
        }
        // Without a slash the path is a top-level menu on the bar; otherwise the part before the
        // last slash is the parent.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QMenu *m = slash < 0 ? bar->addMenu(path)
                             : menuFor(path.left(slash), separatorBefore)->addMenu(path.mid(slash + 1));
        menus.insert(path, m);
        return m;
    };
    QHash<QString, QAction *> actions;
    for (const ActionDef &d : actionTable()) {
        auto *a = new QAction(QLatin1String(d.caption), owner);
        a->setObjectName(QLatin1String(d.name));
        // Enabled exactly when an opener is given; applyMenuRights keeps that rule when it narrows
        // the set.
        a->setEnabled(d.open != nullptr);
        if (d.open)
            QObject::connect(a, &QAction::triggered, owner, [&services, open = d.open] { open(services); });
        actions.insert(QLatin1String(d.name), a);
        const QString menu = QLatin1String(d.menu);
        // An empty menu path puts the action straight on the menu bar, as with Download.
        if (menu.isEmpty())
            bar->addAction(a);
        else
            menuFor(menu, d.separatorBefore)->addAction(a);
    }
    return actions;
}

} // namespace vask
