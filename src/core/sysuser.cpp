/*
 * Checks a typed console user id and password against TSysUser. The trimmed id finds the row
 * through a bound parameter, and password::verify tests the stored value. When verify asks for a
 * rehash, a fresh hash is written back and returned as storedHash.
 */
#include "core/sysuser.h"

#include "core/password.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vask::sysuser {

// Only leading and trailing blanks are dropped, so "  ab " and "ab" name the same user while "AB"
// does not.
QString id(const QString &typed) { return typed.trimmed(); }

bool sameUser(const QString &a, const QString &b) { return id(a) == id(b); }

CheckResult check(const QSqlDatabase &db, const QString &typedId, const QString &typedPassword)
{
    CheckResult r;
    const QString user = id(typedId);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT SysUserPwd FROM TSysUser WHERE SysUserId = ?"));
    q.addBindValue(user);
    if (!q.exec()) {
        r.error = q.lastError().text();
        return r;
    }
    if (!q.next()) {
        r.result = Check::UnknownUser;
        return r;
    }
    QString stored = q.value(0).toString();
    // The read is ended here, before the UPDATE below runs on the same connection.
    q.finish();
    bool rehash = false;
    if (!password::verify(stored, typedPassword, &rehash)) {
        r.result = Check::WrongPassword;
        return r;
    }
    if (rehash) {
        const QString hash = password::hash(typedPassword);
        if (!hash.isEmpty()) {
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE TSysUser SET SysUserPwd = ? WHERE SysUserId = ?"));
            u.addBindValue(hash);
            u.addBindValue(user);
            u.exec(); // not stored: the next check replaces it again; this session checks the hash
            stored = hash;
        }
    }
    r.result = Check::Ok;
    r.storedHash = stored;
    return r;
}

} // namespace vask::sysuser
