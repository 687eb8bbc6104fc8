#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>

namespace vask {

// Which menu actions a system user's menu level allows. The five rights texts M1 to M5
// carry one character per item of the menu lists; an action named by no item (log-out,
// quit, about, backup) is always allowed.
struct MenuRights
{
    bool everything = true;
    QSet<QString> allowed; // action names, when not everything

    bool allows(const QString &action) const;
    // The level "Full", the default user and a level missing from TMenu keep every action,
    // so nobody is locked out by an older database.
    static MenuRights of(const QSqlDatabase &db, const QString &userId, const QString &defaultUserId);
    // The rights of the five texts.
    static MenuRights fromTexts(const QStringList &m1ToM5);
};

} // namespace vask
