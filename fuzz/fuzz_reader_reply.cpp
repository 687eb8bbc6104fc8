// Fingerprint reader replies: whatever bytes a reader sends back.
#include "link/reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
quint32 le32(const QByteArray &p, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uchar(p.at(at + i));
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vask::reader;
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const ReplyStatus s = checkReply(raw);
    if (describe(s).isEmpty())
        std::abort();

    // Only the first packet from the first start code counts: bytes before it and
    // after it never change the verdict.
    const qsizetype at = raw.indexOf(char(kStart));
    if (at < 0 || raw.size() - at < kPacketSize) {
        if (s != ReplyStatus::NoPacket)
            std::abort();
        return 0;
    }
    const QByteArray p = raw.mid(at, kPacketSize);
    if (checkReply(p) != s || checkReply(raw.left(at + kPacketSize) + raw) != s)
        std::abort();
    if (s == ReplyStatus::Ok && (uchar(p.at(12)) != kReplyOk || uchar(p.at(14)) != kEnd))
        std::abort();

    // A packet built from these fields with the success flag passes; off by one in its checksum, it does not.
    const QByteArray built = packet(uchar(p.at(1)), uchar(p.at(3)), le32(p, 4), le32(p, 8), kReplyOk);
    if (built.size() != kPacketSize || checkReply(built) != ReplyStatus::Ok)
        std::abort();
    QByteArray off = built;
    off[13] = char(uchar(off.at(13)) + 1);
    if (checkReply(off) != ReplyStatus::BadChecksum)
        std::abort();
    if (s == ReplyStatus::Ok && p.at(2) == 0 && built != p)
        std::abort();
    return 0;
}
