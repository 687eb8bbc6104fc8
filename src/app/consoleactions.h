#pragma once

#include "shell/consoleservices.h"

#include <QHash>
#include <QList>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QWidget;

namespace vask {

// One action of the console: its menu ("&Data/&Time Setting" a submenu, "" the menu bar
// itself, "#pmnuSlot" a pop-up menu), and the window it opens. An action is enabled
// exactly when it has an opener; a new window adds its opener to its line.
struct ActionDef
{
    const char *name;
    const char *caption;
    const char *menu;
    Opener open;
    const char *opens;            // the window's object name, or the question it asks first
    bool separatorBefore = false; // in its menu
};

// In menu order.
const QList<ActionDef> &actionTable();

// The shortcut buttons of the "Console" page, btn1 to btn13.
struct ButtonDef
{
    const char *caption;
    const char *action;
    const char *picture;
};
const QList<ButtonDef> &consoleButtons();

// The table's actions in the menu bar and the pop-up menus ("#name" in the table), owned by
// `owner`, each opening its window with `services`; by name.
QHash<QString, QAction *> buildActions(QMenuBar *bar, const QHash<QString, QMenu *> &popups, ConsoleServices &services,
                                       QObject *owner);

} // namespace vask
