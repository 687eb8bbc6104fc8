// The frame exchange's reading of a reply as it arrives: the bytes of a controller cut
// into pieces of any size. The first byte picks the piece sizes; the rest is the stream.
#include "link/frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pattern = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    constexpr qsizetype cap = vask::frame::ReplyReader::kCap;

    vask::frame::ReplyReader reader;
    qsizetype at = 0;
    bool wantsMore = true;
    bool lastEmpty = false;
    for (unsigned n = 0; at < stream.size(); ++n) {
        // Pieces of 0 to 16 bytes, or a large one now and then; never two empty ones in a row.
        const unsigned pick = (pattern >> (n % 8)) & 0x1F;
        const qsizetype piece = pick == 0x1F ? 4096 : qsizetype(pick % 17);
        qsizetype len = qMin(piece, stream.size() - at);
        if (len == 0 && lastEmpty)
            len = 1;
        lastEmpty = len == 0;
        const qsizetype before = reader.raw().size();
        const bool more = reader.feed(stream.constData() + at, len);
        if (!wantsMore)
            check(reader.raw().size() == before && !more); // nothing is taken once it is done
        wantsMore = more;
        at += len;
    }

    // Whatever the pieces, the same bytes are kept: up to the first ETX within the cap.
    const qsizetype etx = stream.indexOf('\x03');
    const QByteArray &raw = reader.raw();
    check(raw.size() <= cap);
    check(!(reader.complete() && reader.overflowed()));
    if (etx >= 0 && etx < cap) {
        check(reader.complete());
        check(raw == stream.left(etx + 1));
    } else if (stream.size() >= cap) {
        check(reader.overflowed());
        check(raw == stream.left(cap));
    } else {
        check(!reader.complete() && !reader.overflowed());
        check(raw == stream);
    }
    check(wantsMore == (!reader.complete() && !reader.overflowed()));

    // The scan of what was kept agrees with the scan of the stream it came from.
    QByteArray kept, whole;
    const bool valid = reader.scan(&kept);
    if (reader.complete()) {
        check(valid == vask::frame::scanReply(stream, &whole));
        check(kept == whole);
        check(reader.scannedLength() == etx);
    } else {
        check(!valid);
    }
    return 0;
}
