#pragma once

#include <QString>

#include <optional>

namespace vask::ui {

// Numbers typed into an editor are converted here, before any statement runs, so a field
// that is no number fails with the same message whichever database is behind it.
std::optional<qint64> toInteger(const QString &text);
// The message of a field that is no integer: "'abc' is not a valid integer value".
QString notAnInteger(const QString &text);
// Reads an integer field; false with the message when the text is no integer.
bool readInteger(const QString &text, qint64 *out, QString *error);
bool readInteger(const QString &text, int *out, QString *error);

} // namespace vask::ui
