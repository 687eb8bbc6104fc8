#pragma once

#include <QByteArray>
#include <QString>

#include <stop_token>

namespace vask {

// The result of one frame exchange with a rack controller.
struct ExchangeResult
{
    bool ok = false;
    QByteArray reply; // from its STX through its checksum; meaningful only when ok
    // Character n (counted from 1) of the reply text, or 0 when it is shorter.
    char at(int n) const { return n >= 1 && n <= reply.size() ? reply.at(n - 1) : '\0'; }
};

struct ExchangeTiming
{
    int replyDelayMs = 500; // "SysPollVal"
    qint16 attempts = 3;    // "SysRetryVal"; the poll "M0" always makes one attempt
    // The protocol's own waits. Only tests change them, to avoid sitting out a silent
    // peer or the scan time of long replies.
    int connectTimeoutMs = 3000;
    int dataWaitMs = 1000;   // for the first byte after the reply delay
    int replyLimitMs = 5000; // for the whole reply, counted after the reply delay
    int scanPauseMs = 10;    // per character scanned before the ETX
};

// One frame exchange: connect, send one framed command, read one framed reply, close.
// Runs on the calling thread and blocks it; never throws. Every character is one byte.
// A stop request ends every wait of it within a fraction of a second, as a failure.
ExchangeResult exchangeFrame(const ExchangeTiming &timing, const QByteArray &code, const QByteArray &data,
                             const QString &host, quint16 port, int rackAddress = 0,
                             std::stop_token stop = {});

namespace frame {
QByteArray buildCommand(const QByteArray &code, const QByteArray &data, int rackAddress = 0);
// The reply scan: the text from the last STX before the first ETX up to that ETX.
// Returns false when no ETX is found or the check fails.
bool scanReply(const QByteArray &raw, QByteArray *replyText);
bool checkReply(const QByteArray &text);
// How many characters the scan pauses after: those before the first ETX, or all.
qsizetype scannedLength(const QByteArray &raw);

// Keeps the bytes of a reply as they arrive: up to and including the first ETX, which
// ends the frame after its check byte, and never more than the cap. A poll reply is under
// 300 bytes; a peer that sends more than the cap without an ETX fails the attempt.
class ReplyReader
{
public:
    static constexpr qsizetype kCap = 1024;

    // Takes bytes up to the ETX or the cap; false once it wants no more.
    bool feed(const char *data, qsizetype size);
    bool complete() const { return m_complete; }   // the ETX is in
    bool overflowed() const { return m_overflow; } // the cap is reached without an ETX
    const QByteArray &raw() const { return m_raw; }
    bool scan(QByteArray *replyText) const { return scanReply(m_raw, replyText); }
    qsizetype scannedLength() const { return frame::scannedLength(m_raw); }

private:
    QByteArray m_raw;
    bool m_complete = false;
    bool m_overflow = false;
};
} // namespace frame

} // namespace vask
