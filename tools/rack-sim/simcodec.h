#pragma once

// The simulator's own wire codec. It deliberately shares nothing with the
// console's framing, so a mistake cannot hide itself on both sides.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace racksim {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;

// One command from the console: address byte, two code characters, data.
struct CommandFrame
{
    quint8 address = 0;
    QByteArray code;
    QByteArray data;
};

// Checksum of a command frame: seed 0xAA, XOR from the STX to the last data byte, bit 7 set.
quint8 commandChecksum(QByteArrayView fromStx);
// Checksum of a reply frame: seed 0x55, XOR from the STX to the last body byte, bit 7 set.
quint8 replyChecksum(QByteArrayView fromStx);

// A reply frame: STX, 0x86, 0x80|address, the echoed code, payload, checksum, ETX.
// The payload's first byte lands on position 6, the status or record count.
QByteArray encodeReply(quint8 address, QByteArrayView code, QByteArrayView payload);

// Cuts command frames out of a byte stream that may hold garbage, partial frames
// or several frames. Bytes before an STX are dropped.
class CommandParser
{
public:
    enum class Status
    {
        NeedMore,
        Frame,
        Rejected
    };
    struct Result
    {
        Status status = Status::NeedMore;
        CommandFrame frame;
        QString error; // why a frame was rejected
    };

    void feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    Result next();

private:
    QByteArray m_buffer;
};

// Fingerprint reader packet, 15 bytes little-endian.
struct ReaderPacket
{
    quint16 terminal = 0;
    quint8 command = 0;
    quint32 parameter = 0;
    quint32 size = 0;
    quint8 flag = 0;
};

inline constexpr int kReaderPacketSize = 15;
inline constexpr char kReaderStart = 0x41;
inline constexpr char kReaderEnd = 0x0A;
inline constexpr quint8 kReaderInstall = 0x07;
inline constexpr quint8 kReaderDelete = 0x16;
inline constexpr quint8 kReaderClear = 0x17;
inline constexpr quint8 kReaderBypass = 0xA3;

QByteArray encodeReaderPacket(const ReaderPacket &packet);

// Cuts reader packets (and the data block after an install packet) out of a stream.
class ReaderParser
{
public:
    enum class Status
    {
        NeedMore,
        Packet,
        Rejected
    };
    struct Result
    {
        Status status = Status::NeedMore;
        ReaderPacket packet; // filled as far as the header could be read, also when rejected
        QByteArray data;     // data block of an install packet, without its end code
        QString error;
    };

    void feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    Result next();

    // A data block larger than this is refused rather than waited for.
    static constexpr quint32 kMaxDataBlock = 4096;

private:
    QByteArray m_buffer;
};

} // namespace racksim
