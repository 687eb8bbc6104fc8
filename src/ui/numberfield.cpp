#include "ui/numberfield.h"

#include <limits>

namespace vask::ui {

std::optional<qint64> toInteger(const QString &text)
{
    // Blanks around the digits are accepted, as the editors show them; nothing else is.
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

QString notAnInteger(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

bool readInteger(const QString &text, qint64 *out, QString *error)
{
    const std::optional<qint64> v = toInteger(text);
    if (!v) {
        if (error)
            *error = notAnInteger(text);
        return false;
    }
    *out = *v;
    return true;
}

bool readInteger(const QString &text, int *out, QString *error)
{
    qint64 wide = 0;
    if (!readInteger(text, &wide, error))
        return false;
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        if (error)
            *error = notAnInteger(text);
        return false;
    }
    *out = static_cast<int>(wide);
    return true;
}

} // namespace vask::ui
