#pragma once

#include <QString>

namespace vask {

// Operator passwords are kept as Argon2id hashes (the text carries salt and cost).
namespace password {
QString hash(const QString &plain);
bool isHash(const QString &stored);
// A stored value that is still plain text (an older database) is compared as text;
// needsRehash then tells the caller to replace it by a hash.
bool verify(const QString &stored, const QString &typed, bool *needsRehash = nullptr);
} // namespace password

} // namespace vask
