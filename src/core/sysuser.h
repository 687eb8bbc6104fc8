#pragma once

#include <QSqlDatabase>
#include <QString>

namespace vask {

// Console users (TSysUser): how a typed id names one, and the check of a typed password.
namespace sysuser {

// Blanks around a typed id are not part of it; case is.
QString id(const QString &typed);
bool sameUser(const QString &a, const QString &b);

enum class Check
{
    Ok,
    UnknownUser,
    WrongPassword,
    Failed, // the database did not answer; see error
};

struct CheckResult
{
    Check result = Check::Failed;
    QString storedHash; // Ok: what the password verifies against from now on
    QString error;
};

// The user's row by id, the password against what it stores. A password an older database
// kept as typed is replaced by its hash once it verified.
CheckResult check(const QSqlDatabase &db, const QString &typedId, const QString &typedPassword);

} // namespace sysuser

} // namespace vask
