/*
 * Turns a system user's menu level into the set of menu actions it allows. A fixed table ties each
 * character of the five rights texts to the action names of one menu item. fromTexts collects the
 * actions whose character is '1'. allows passes an action that is in that set, any action when
 * everything is kept, and any action the table never names. of reads the five texts from TMenu
 * through the user's level in TSysUser, and returns the all-allowing default for the default user,
 * for a failed or empty query and for the level "Full".
 */
#include "console/menurights.h"

#include <QList>
#include <QSqlQuery>
#include <QStringList>

namespace vask {

namespace {
// Per rights text, per item: the actions the item stands for.
const QList<QList<QStringList>> &itemActions()
{
    // The outer index is the rights text (M1 to M5) and the middle index is the character position
    // within it. One item can stand for several actions, so a single '1' grants them all: a '1' at
    // position 2 of the third text grants actTimeSet, actTimeZone and actHoliday.
    static const QList<QList<QStringList>> table = {
        {{QStringLiteral("actPref")}},
        {{QStringLiteral("actRack")}, {QStringLiteral("actSlotCfg")}},
        {{QStringLiteral("actLocation")},
         {QStringLiteral("actMap")},
         {QStringLiteral("actTimeSet"), QStringLiteral("actTimeZone"), QStringLiteral("actHoliday")},
         {QStringLiteral("actQuery")}},
        {{QStringLiteral("actDept")},
         {QStringLiteral("actDesignation")},
         {QStringLiteral("actTzAcc")},
         {QStringLiteral("actSlotAcc")},
         {QStringLiteral("actUser")},
         {QStringLiteral("actMenu")},
         {QStringLiteral("actSysUser")}},
        {{QStringLiteral("actDownload")},
         {QStringLiteral("mnuOpenSlot"), QStringLiteral("mnuCloseSlot"), QStringLiteral("mnuStopSlot"),
          QStringLiteral("mnuOpenAllSlots"), QStringLiteral("mnuCloseAllSlots"), QStringLiteral("mnuSlotOptions")}},
    };
    return table;
}

// Scans every item of every list; an action found in none of them is not under menu control.
bool governed(const QString &action)
{
    for (const auto &list : itemActions())
        for (const QStringList &item : list)
            if (item.contains(action))
                return true;
    return false;
}
} // namespace

bool MenuRights::allows(const QString &action) const
{
    // An action the table does not govern passes even when the allowed set is empty.
    return everything || allowed.contains(action) || !governed(action);
}

MenuRights MenuRights::fromTexts(const QStringList &texts)
{
    MenuRights r;
    // A default MenuRights allows everything, so this is switched off before any action is added.
    r.everything = false;
    for (int m = 0; m < itemActions().size(); ++m) {
        // value() yields an empty string for a missing text, which grants nothing. A text shorter
        // than its item list denies the trailing items, extra characters are ignored, and any
        // character other than '1' denies: "10" as the second text grants actRack only.
        const QString text = texts.value(m);
        const QList<QStringList> &items = itemActions().at(m);
        for (int k = 0; k < items.size(); ++k)
            if (k < text.size() && text.at(k) == QLatin1Char('1'))
                for (const QString &a : items.at(k))
                    r.allowed.insert(a);
    }
    return r;
}

MenuRights MenuRights::of(const QSqlDatabase &db, const QString &userId, const QString &defaultUserId)
{
    // Both ids are compared trimmed; returning {} keeps everything true.
    if (userId.trimmed() == defaultUserId.trimmed())
        return {};
    QSqlQuery q(db);
    // The subquery finds the user's level name, and the outer query reads that level's row; column
    // 5 is the level name itself.
    q.prepare(QStringLiteral("SELECT M1, M2, M3, M4, M5, MenuName FROM TMenu WHERE MenuName = "
                             "(SELECT SysUserMnuLvl FROM TSysUser WHERE SysUserId = ?)"));
    q.addBindValue(userId.trimmed());
    // No row covers both an unknown user and a level missing from TMenu.
    if (!q.exec() || !q.next() || q.value(5).toString() == QLatin1String("Full"))
        return {};
    QStringList texts;
    // Columns 0 to 4 are M1 to M5, in the order fromTexts reads them.
    for (int i = 0; i < 5; ++i)
        texts << q.value(i).toString();
    return fromTexts(texts);
}

} // namespace vask
