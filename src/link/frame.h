#pragma once

#include <QByteArray>
#include <QString>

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
ExchangeResult exchangeFrame(const ExchangeTiming &timing, const QByteArray &code, const QByteArray &data,
                             const QString &host, quint16 port, int rackAddress = 0);

namespace frame {
QByteArray buildCommand(const QByteArray &code, const QByteArray &data, int rackAddress = 0);
// The reply scan: the text from the last STX before the first ETX up to that ETX.
// Returns false when no ETX is found or the check fails.
bool scanReply(const QByteArray &raw, QByteArray *replyText);
bool checkReply(const QByteArray &text);
// How many characters the scan pauses after: those before the first ETX, or all.
qsizetype scannedLength(const QByteArray &raw);
} // namespace frame

} // namespace vask
