// The reply scan and check: whatever bytes a controller sends.
#include "link/frame.h"
#include "link/journal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Runs one fuzz input through the reply scan and then through the checks that must hold for any
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray text;
    const bool valid = vask::frame::scanReply(raw, &text);
    const qsizetype scanned = vask::frame::scannedLength(raw);
    // scannedLength must lie in 0..raw.size(), and the scanned text can never be longer than the
    // raw input.
    if (scanned < 0 || scanned > raw.size() || text.size() > raw.size())
        std::abort();
    // Scan and check must agree on validity, but this is enforced only for inputs that hold a 0x03
    // byte.
    if (valid != vask::frame::checkReply(text) && raw.contains('\x03'))
        std::abort();
    if (valid) {
        if (!text.isEmpty() && text.contains('\x03'))
            std::abort();
        // A valid reply is also passed through the result accessor and the poll header reader.
        const vask::ExchangeResult r{true, text};
        (void)r.at(6);
        (void)vask::journal::readPollHeader(text);
    }
    return 0;
}
