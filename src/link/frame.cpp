/*
 * Frames rack commands, checks replies and runs one command over TCP. exchangeFrame builds the
 * frame, connects and writes, waits the reply delay, and collects bytes through ReplyReader until
 * the ETX or the cap. It then scans and checks the reply text. A failed connect or write, or a
 * stop request, ends the exchange at once. An empty, overflowing or failing reply uses up one
 * attempt, and the poll "M0" gets only one.
 */
#include "link/frame.h"

#include "link/tcplink.h"

namespace vask {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

using std::chrono::milliseconds;

} // namespace

namespace frame {

QByteArray buildCommand(const QByteArray &code, const QByteArray &data, int rackAddress)
{
    QByteArray f;
    // Seven bytes beyond code and data: the STX, three header bytes, the check byte, the ETX and
    // the trailing '3'.
    f.reserve(code.size() + data.size() + 7);
    f += kStx;
    f += char(0x86);
    f += char(0x82);
    f += char(0x80 | (rackAddress & 0x0F));
    f += code;
    f += data;
    // The check byte XORs 0xAA with every byte so far, STX included, and then has its top bit set.
    uchar c = 0xAA;
    for (const char ch : std::as_const(f))
        c ^= uchar(ch);
    f += char(c | 0x80);
    f += kEtx;
    f += '3';
    return f;
}

bool checkReply(const QByteArray &text)
{
    uchar c = 0x55;
    for (const char ch : text)
        c ^= uchar(ch);
    // Only the low seven bits are compared, so the text, its check byte included, passes when it
    // XORs with 0x55 to zero in those bits.
    return (c & 0x7F) == 0;
}

bool scanReply(const QByteArray &raw, QByteArray *replyText)
{
    QByteArray text;
    for (const char ch : raw) {
        if (ch == kStx) {
            // A new STX restarts the text, so anything before the last STX ahead of the ETX is
            // dropped.
            text = QByteArray(1, kStx);
        } else if (ch == kEtx) {
            if (replyText)
                *replyText = text;
            return checkReply(text);
        } else {
            text += ch;
        }
    }
    if (replyText)
        *replyText = text;
    return false;
}

qsizetype scannedLength(const QByteArray &raw)
{
    const qsizetype etx = raw.indexOf(kEtx);
    return etx < 0 ? raw.size() : etx;
}

bool ReplyReader::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size && !m_complete && !m_overflow; ++i) {
        m_raw += data[i];
        if (data[i] == kEtx)
            m_complete = true;
        else if (m_raw.size() >= kCap)
            m_overflow = true;
    }
    return !m_complete && !m_overflow;
}

} // namespace frame

ExchangeResult exchangeFrame(const ExchangeTiming &timing, const QByteArray &code, const QByteArray &data,
                             const QString &host, quint16 port, int rackAddress, std::stop_token stop)
{
    const QByteArray command = frame::buildCommand(code, data, rackAddress);
    const int attempts = code == "M0" ? 1 : timing.attempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        TcpLink link(stop);
        if (!link.open(host, port, milliseconds(timing.connectTimeoutMs)) ||
            !link.write(command, milliseconds(timing.connectTimeoutMs)))
            return {};
        if (!sleepUntil(stop, SteadyClock::now() + milliseconds(qMax(0, timing.replyDelayMs))))
            return {};
        frame::ReplyReader reply;
        link.readBurst(milliseconds(timing.dataWaitMs), milliseconds(timing.replyLimitMs),
                       [&reply](const char *bytes, qsizetype size) { return reply.feed(bytes, size); });
        if (link.stopRequested())
            return {};
        if (reply.raw().isEmpty() || reply.overflowed())
            continue;
        // The scan pauses after every character before the ETX; that time belongs to the protocol.
        const auto scanStart = SteadyClock::now();
        QByteArray text;
        const bool valid = reply.scan(&text);
        // The pause is counted from the scan's start: 10 ms per character times 40 scanned
        // characters makes 400 ms in all, however long the scan itself took.
        if (!sleepUntil(stop, scanStart + milliseconds(qint64(timing.scanPauseMs) * reply.scannedLength())))
            return {};
        if (valid)
            return {true, text};
    }
    return {};
}

} // namespace vask
