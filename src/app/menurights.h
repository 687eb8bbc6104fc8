#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>

namespace vask {

// Which menu actions a system user's menu level allows. The five rights texts M1 to M5
// carry one character per item of the menu lists; an action named by no item (backup) is
// allowed with any level. When the rights cannot be established they fail closed: only
// log-out, quit and about stay (and the alarm's Acknowledge, which is no menu action).
struct MenuRights
{
    bool everything = true;
    QSet<QString> allowed; // action names, when not everything
    QString lockedDown;     // why only the always-open actions are left; empty when not

    bool allows(const QString &action) const;
    // The level "Full" and the default user keep every action.
    static MenuRights of(const QSqlDatabase &db, const QString &userId, const QString &defaultUserId);
    // The rights of the five texts.
    static MenuRights fromTexts(const QStringList &m1ToM5);
    static MenuRights locked(const QString &why);
};

} // namespace vask
