/*
 * Hashes operator passwords in libsodium's crypto_pwhash string format at the interactive limits,
 * and checks typed passwords against stored values, accepting plain-text values from older rows
 * and asking for a rehash.
 */
#include "core/password.h"

#include <sodium.h>

#include <QByteArray>
#include <cstring>

namespace vask::password {

namespace {
bool ready()
{
    // A function-local static runs sodium_init() once, on first use; if it fails, hash() and
    // verify() refuse.
    static const bool ok = sodium_init() >= 0;
    return ok;
}
const unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
const size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
} // namespace

QString hash(const QString &plain)
{
    if (!ready())
        return {};
    QByteArray utf8 = plain.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), kOps, kMem);
    // The UTF-8 copy is wiped whether or not hashing succeeded.
    sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    if (rc != 0)
        return {};
    return QString::fromLatin1(out);
}

bool isHash(const QString &stored) { return stored.startsWith(QLatin1String("$argon2")); }

bool verify(const QString &stored, const QString &typed, bool *needsRehash)
{
    if (needsRehash)
        *needsRehash = false;
    // A user without a password cannot log in until one is set; an empty entry never matches it.
    if (!ready() || stored.isEmpty())
        return false;
    QByteArray utf8 = typed.toUtf8();
    bool ok = false;
    if (isHash(stored)) {
        const QByteArray h = stored.toLatin1();
        ok = crypto_pwhash_str_verify(h.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
        if (ok && needsRehash)
            *needsRehash = crypto_pwhash_str_needs_rehash(h.constData(), kOps, kMem) != 0;
    } else {
        const QByteArray s = stored.toUtf8();
        // Lengths are compared first because sodium_memcmp compares equal-sized buffers only,
        // taking the same time wherever the bytes differ.
        ok = s.size() == utf8.size() && sodium_memcmp(s.constData(), utf8.constData(), static_cast<size_t>(s.size())) == 0;
        if (ok && needsRehash)
            *needsRehash = true;
    }
    sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    return ok;
}

} // namespace vask::password
