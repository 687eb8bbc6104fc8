/*
 * Encodes and decodes two wire formats: the rack controller's ASCII command frames, set between
 * STX and ETX with an XOR checksum, and the fingerprint reader's binary packets, with a
 * little-endian header and an additive checksum. Each parser keeps a byte buffer, and each call to
 * next() takes at most one frame or packet from its front after dropping junk before the start
 * byte. The encode functions build replies and reader packets in the same layouts.
 */
#include "simcodec.h"

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// Longest command frame worth waiting for; the console sends at most 255 data characters.
constexpr qsizetype kMaxCommandFrame = 600;

// XORs the seed with every byte and then sets the high bit, so the result is always 0x80 or above.
quint8 xorFrom(quint8 seed, QByteArrayView bytes)
{
    quint8 c = seed;
    for (char b : bytes)
        c ^= static_cast<quint8>(b);
    return c | 0x80;
}

QString hex2(quint8 v)
{
    return u"%1"_s.arg(uint(v), 2, 16, QChar(u'0'));
}

// Reads four bytes least significant first: 01 02 00 00 gives 0x201.
quint32 readLe32(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

void appendLe32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Sums the first 13 bytes modulo 256; b must hold at least 13.
quint8 sum13(QByteArrayView b)
{
    quint32 s = 0;
    for (qsizetype i = 0; i < 13; ++i)
        s += quint8(b[i]);
    return quint8(s & 0xFF);
}

} // namespace

quint8 commandChecksum(QByteArrayView fromStx)
{
    return xorFrom(0xAA, fromStx);
}

quint8 replyChecksum(QByteArrayView fromStx)
{
    return xorFrom(0x55, fromStx);
}

// Layout: STX, 0x86, 0x80 plus the address, code, payload, a checksum over every byte from STX on,
// then ETX. Only the low four address bits are kept, so address 0x12 goes out as 0x82.
QByteArray encodeReply(quint8 address, QByteArrayView code, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(payload.size() + 8);
    out.append(kStx);
    out.append(char(0x86));
    out.append(char(0x80 | (address & 0x0F)));
    out.append(code.data(), code.size());
    out.append(payload.data(), payload.size());
    out.append(char(replyChecksum(out)));
    out.append(kEtx);
    return out;
}

CommandParser::Result CommandParser::next()
{
    Result r;
    const qsizetype stx = m_buffer.indexOf(kStx);
    if (stx < 0) {
        m_buffer.clear(); // garbage, or the '3' that trails every frame
        return r;
    }
    m_buffer.remove(0, stx);

    const qsizetype etx = m_buffer.indexOf(kEtx);
    if (etx < 0) {
        // Without an ETX the partial frame is kept for the next call, until more than
        // kMaxCommandFrame bytes have piled up; then it is dropped and reported once.
        if (m_buffer.size() > kMaxCommandFrame) {
            m_buffer.clear();
            r.status = Status::Rejected;
            r.error = u"no ETX within %1 bytes"_s.arg(kMaxCommandFrame);
        }
        return r;
    }

    QByteArray frame = m_buffer.left(etx); // STX .. checksum
    m_buffer.remove(0, etx + 1);
    // A frame restarted inside the garbage: the last STX before the ETX counts.
    frame.remove(0, frame.lastIndexOf(kStx));

    r.status = Status::Rejected;
    // Seven bytes is the shortest frame: STX, two header bytes, address, two code characters and
    // the checksum, with no data. The length reported counts the ETX as well.
    if (frame.size() < 7) {
        r.error = u"frame too short (%1 bytes)"_s.arg(frame.size() + 1);
        return r;
    }
    if (quint8(frame[1]) != 0x86 || quint8(frame[2]) != 0x82) {
        r.error = u"bad header bytes %1 %2"_s.arg(hex2(quint8(frame[1]))).arg(hex2(quint8(frame[2])));
        return r;
    }
    if ((quint8(frame[3]) & 0xF0) != 0x80) {
        r.error = u"bad address byte %1"_s.arg(hex2(quint8(frame[3])));
        return r;
    }
    // The checksum covers STX through the last data byte, everything but the checksum itself.
    const QByteArrayView covered(frame.constData(), frame.size() - 1);
    if (commandChecksum(covered) != quint8(frame.back())) {
        r.error =
            u"checksum %1, expected %2"_s.arg(hex2(quint8(frame.back()))).arg(hex2(commandChecksum(covered)));
        return r;
    }
    // Code and data must be printable ASCII; STX, the header and address bytes and the checksum
    // lie outside this range.
    for (qsizetype i = 4; i < frame.size() - 1; ++i) {
        if (quint8(frame[i]) < 0x20 || quint8(frame[i]) > 0x7E) {
            r.error = u"non-ASCII byte %1 at position %2"_s.arg(hex2(quint8(frame[i]))).arg(i + 1);
            return r;
        }
    }
    r.status = Status::Frame;
    r.frame.address = quint8(frame[3]) & 0x0F;
    r.frame.code = frame.mid(4, 2);
    // Data is whatever lies between the two code characters and the checksum, and may be empty.
    r.frame.data = frame.mid(6, frame.size() - 7);
    return r;
}

QByteArray encodeReaderPacket(const ReaderPacket &packet)
{
    QByteArray out;
    out.reserve(kReaderPacketSize);
    out.append(kReaderStart);
    out.append(char(packet.terminal & 0xFF));
    out.append(char(packet.terminal >> 8));
    out.append(char(packet.command));
    appendLe32(out, packet.parameter);
    appendLe32(out, packet.size);
    out.append(char(packet.flag));
    // The checksum byte sums the 13 bytes before it: start, terminal, command, parameter, size and
    // flag.
    out.append(char(sum13(out)));
    out.append(kReaderEnd);
    return out;
}

ReaderParser::Result ReaderParser::next()
{
    Result r;
    const qsizetype start = m_buffer.indexOf(kReaderStart);
    if (start < 0) {
        m_buffer.clear();
        return r;
    }
    m_buffer.remove(0, start);
    // Until a full header has arrived the buffer stays as it is and an empty Result is returned.
    if (m_buffer.size() < kReaderPacketSize)
        return r;

    const QByteArray head = m_buffer.left(kReaderPacketSize);
    // Fields are decoded before the checks, so a rejected Result still reports what the header
    // said.
    r.packet.terminal = quint16(quint8(head[1]) | quint8(head[2]) << 8);
    r.packet.command = quint8(head[3]);
    r.packet.parameter = readLe32(head, 4);
    r.packet.size = readLe32(head, 8);
    r.packet.flag = quint8(head[12]);

    r.status = Status::Rejected;
    // A bad checksum or end byte clears the whole buffer, dropping any bytes after the header as
    // well.
    if (sum13(head) != quint8(head[13])) {
        m_buffer.clear();
        r.error = u"checksum %1, expected %2"_s.arg(hex2(quint8(head[13]))).arg(hex2(sum13(head)));
        return r;
    }
    if (head[14] != kReaderEnd) {
        m_buffer.clear();
        r.error = u"end code %1, expected 0a"_s.arg(hex2(quint8(head[14])));
        return r;
    }
    if (r.packet.command != kReaderInstall) {
        m_buffer.remove(0, kReaderPacketSize);
        r.status = Status::Packet;
        return r;
    }

    // Only the install packet carries a data block: size bytes, then an end code.
    if (r.packet.size > kMaxDataBlock) {
        m_buffer.clear();
        r.error = u"data block of %1 bytes is too large"_s.arg(r.packet.size);
        return r;
    }
    // An install of size 384 needs kReaderPacketSize + 384 + 1 bytes, the last being the end code
    // that closes the block.
    const qsizetype total = kReaderPacketSize + qsizetype(r.packet.size) + 1;
    if (m_buffer.size() < total) {
        // NeedMore leaves the buffer untouched, so the header is decoded again on the next call
        // once more bytes arrive.
        r.status = Status::NeedMore;
        return r;
    }
    if (m_buffer[total - 1] != kReaderEnd) {
        m_buffer.clear();
        r.error = u"data block not closed by 0a"_s;
        return r;
    }
    r.data = m_buffer.mid(kReaderPacketSize, r.packet.size);
    m_buffer.remove(0, total);
    r.status = Status::Packet;
    return r;
}

} // namespace racksim
