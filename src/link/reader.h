#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <functional>

#include <stop_token>

namespace vask {

// The fingerprint readers' network packets: 15 bytes, little-endian fields.
namespace reader {

constexpr int kPacketSize = 15;
constexpr int kBlockSize = 384;
constexpr quint8 kStart = 0x41;
constexpr quint8 kEnd = 0x0A;
constexpr quint8 kReplyOk = 0x61;

enum class Operation
{
    InstallTemplate,
    DeleteUser,
    Bypass,
    ClearAll
};

// Start code, terminal (low byte of RdrAddr, then 0), command, parameter, size, flag,
// checksum (sum of the first 13 bytes), end code.
QByteArray packet(int terminal, quint8 command, quint32 parameter, quint32 size, quint8 flag);
// The packet of an operation; only the two low bytes of the user id travel.
QByteArray packetFor(Operation op, int terminal, qint64 userId = 0);
// The template bytes padded with 0xFF to 384 bytes (a longer template whole), then 0x0A.
QByteArray templateBlock(const QByteArray &templateBytes);
// A TUser template (upper- or lower-case hex, two characters per byte), trimmed first.
// False with an error for an odd length or a character that is no hex digit.
bool templateFromHex(const QString &hex, QByteArray *bytes, QString *error);
// The user id of a card number: its decimal value. False for anything but digits.
bool userIdFromCard(const QString &cardId, qint64 *userId);
// The number a reader knows a user by: only the two low bytes travel (modulo 65536).
inline qint64 readerNumber(qint64 userId) { return userId & 0xFFFF; }

// Whether fingerprints of a card may be installed, deleted or bypassed on a rack's reader:
// not while another active card (not `cardId`, nor a card of `staffId`) has the same reader
// number, since the reader would take the one for the other. `clash` then names both
// cards ("the readers know card 000101 by the same number 101"); empty when allowed.
// False with `error` on a database error. Every path that installs, deletes or bypasses asks this.
bool readerNumberClash(const QSqlDatabase &db, const QString &cardId, const QString &staffId, QString *clash,
                       QString *error);

enum class ReplyStatus
{
    Ok,
    NoPacket,
    BadChecksum,
    BadFlag
};
// The first packet from the first 0x41: 14 bytes then 0x0A; checksum and flag 0x61.
ReplyStatus checkReply(const QByteArray &raw);
QString describe(ReplyStatus status);

} // namespace reader

struct ReaderEndpoint
{
    QString host;     // RdrIp
    quint16 port = 0; // RdrPort
    int terminal = 0; // RdrAddr
};

// The reader's waits; tests shorten them.
struct ReaderTiming
{
    int connectTimeoutMs = 3000;
    int installWaitMs = 1000; // before reading the reply of an install
    int otherWaitMs = 500;    // before reading the reply of the other operations
    int firstByteMs = 1000;   // for the first byte of the reply
    int readLimitMs = 5000;   // for the whole reply, from the start of reading
    int settleMs = 100;       // before the reply is judged
};

struct ReaderResult
{
    bool ok = false;
    int packetsSent = 0;
    QString error; // why it failed; empty on success
};

// Reader operations: one connection per packet, blocking on the calling thread. A stop
// request ends every wait within a fraction of a second, as a failure.
class ReaderClient
{
public:
    explicit ReaderClient(ReaderTiming timing = {}, std::stop_token stop = {})
        : m_timing(timing), m_stop(std::move(stop))
    {
    }

    ReaderResult deleteUser(const ReaderEndpoint &reader, qint64 userId) const;
    ReaderResult bypass(const ReaderEndpoint &reader, qint64 userId) const;
    ReaderResult clearAll(const ReaderEndpoint &reader) const;
    // Template1 then Template2, each only when not empty, each on its own connection;
    // it fails when any packet fails, or when there is nothing to send.
    ReaderResult installTemplates(const ReaderEndpoint &reader, qint64 userId, const QString &template1Hex,
                                  const QString &template2Hex) const;
    // The same with the templates of the TUser row of the card ("%.6d" of the user id).
    ReaderResult installTemplates(const ReaderEndpoint &reader, const QSqlDatabase &db, qint64 userId) const;

    // One packet (and data block) on one connection, then the reply judged.
    ReaderResult exchange(const ReaderEndpoint &reader, const QByteArray &packet, const QByteArray &block,
                          int waitMs) const;

private:
    ReaderTiming m_timing;
    std::stop_token m_stop;
};

// One reader operation of a job. `run` works in the worker: it must not touch the UI
// thread's database connection or any widget, so the caller reads what it needs first.
struct ReaderStep
{
    QString caption;                  // shown while it runs
    std::function<ReaderResult()> run;
    QString failureLine;              // added to the failure list when the step fails
};

} // namespace vask
