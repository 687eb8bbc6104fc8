/*
 * Turns a system user's menu level into the set of actions it allows. MenuRights::of reads the
 * user's level from TSysUser, then that level's five rights texts from TMenu, and hands them to
 * fromTexts, which grants the actions of each item whose character is '1'. Any failed or empty
 * read yields locked rights. allows then checks an action against the lockdown, the full grant,
 * the allowed set and whether any item names it at all.
 */
#include "app/menurights.h"

#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace vask {

namespace {
// Per rights text, per item: the actions the item stands for.
const QList<QList<QStringList>> &itemActions()
{
    // The outer index is the rights text (M1 first), the inner index the character position within
    // it; an item may stand for several actions, granted together.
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
         // Who may keep the system users may read what they did.
         {QStringLiteral("actSysUser"), QStringLiteral("actAudit")}},
        {{QStringLiteral("actDownload")},
         {QStringLiteral("mnuOpenSlot"), QStringLiteral("mnuCloseSlot"), QStringLiteral("mnuStopSlot"),
          QStringLiteral("mnuOpenAllSlots"), QStringLiteral("mnuCloseAllSlots"), QStringLiteral("mnuSlotOptions")}},
    };
    return table;
}

// Scans the whole table; an action no item names is ungoverned, so allows grants it to every
// level.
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
    // A lockdown wins over everything, even when everything is still set.
    if (!lockedDown.isEmpty())
        return action == QLatin1String("mnuLogout") || action == QLatin1String("mnuQuit") ||
               action == QLatin1String("mnuAbout");
    return everything || allowed.contains(action) || !governed(action);
}

MenuRights MenuRights::locked(const QString &why)
{
    MenuRights r;
    r.everything = false;
    r.lockedDown = why + QStringLiteral(": only Logout, Quit, About and Acknowledge are open");
    return r;
}

MenuRights MenuRights::fromTexts(const QStringList &texts)
{
    MenuRights r;
    r.everything = false;
    // Example: texts {"1", "01"} grant actPref from M1 and actSlotCfg but not actRack from M2.
    // Absent texts (value gives an empty string) or short texts grant nothing at the missing
    // positions; extra characters are ignored.
    for (int m = 0; m < itemActions().size(); ++m) {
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
    const QString user = userId.trimmed();
    // The default user gets default rights (everything true) before any query runs.
    if (user == defaultUserId.trimmed())
        return {};
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT SysUserMnuLvl FROM TSysUser WHERE SysUserId = ?"));
    q.addBindValue(user);
    if (!q.exec())
        return locked(QStringLiteral("Menu rights could not be read (%1)").arg(q.lastError().text()));
    if (!q.next())
        return locked(QStringLiteral("System user %1 is no longer registered").arg(user));
    const QString level = q.value(0).toString();
    // "Full" skips the TMenu lookup entirely.
    if (level == QLatin1String("Full"))
        return {};
    q.prepare(QStringLiteral("SELECT M1, M2, M3, M4, M5 FROM TMenu WHERE MenuName = ?"));
    q.addBindValue(level);
    if (!q.exec())
        return locked(QStringLiteral("Menu rights could not be read (%1)").arg(q.lastError().text()));
    if (!q.next())
        return locked(QStringLiteral("Menu level \"%1\" of %2 no longer exists").arg(level, user));
    QStringList texts;
    for (int i = 0; i < 5; ++i)
        texts << q.value(i).toString();
    return fromTexts(texts);
}

} // namespace vask
