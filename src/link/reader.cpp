/*
 * Builds and checks the fingerprint readers' 15-byte packets, turns TUser hex templates and card
 * numbers into what the readers take, and sends one operation per TCP connection. packetFor()
 * picks an operation's command, parameter, size and flag, and packet() lays them out.
 * ReaderClient::exchange() writes the packet and any data block, waits, reads the reply and judges
 * it with checkReply(). The install calls convert and pad every template before any sending, and
 * the database form first looks the templates up by the card's zero-padded number.
 */
#include "link/reader.h"

#include "link/commands.h"
#include "link/hexdigit.h"

#include "link/tcplink.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vask {

namespace reader {

namespace {
constexpr quint8 kInstall = 0x07;
constexpr quint8 kDelete = 0x16;
constexpr quint8 kBypass = 0xA3;
constexpr quint8 kClear = 0x17;
constexpr quint8 kInstallFlag = 0x71;

// Least significant byte first: 384 (0x180) goes out as 80 01 00 00.
void putLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The byte sum of the first `count` bytes, kept modulo 256: 0xF0 plus 0x20 gives 0x10.
quint8 sum(const QByteArray &bytes, int count)
{
    quint32 s = 0;
    for (int i = 0; i < count; ++i)
        s += static_cast<quint8>(bytes.at(i));
    return static_cast<quint8>(s & 0xFF);
}

} // namespace

QByteArray packet(int terminal, quint8 command, quint32 parameter, quint32 size, quint8 flag)
{
    QByteArray p;
    p.reserve(kPacketSize);
    p.append(static_cast<char>(kStart));
    // Byte 1 is the terminal's low byte and byte 2 is always zero, so terminal 257 goes out as 01
    // 00.
    p.append(static_cast<char>(terminal & 0xFF));
    p.append('\0');
    p.append(static_cast<char>(command));
    putLe32(p, parameter);
    putLe32(p, size);
    p.append(static_cast<char>(flag));
    // The checksum covers bytes 0 to 12, everything before it; checkReply() recomputes it the same
    // way on a reply.
    p.append(static_cast<char>(sum(p, 13)));
    p.append(static_cast<char>(kEnd));
    return p;
}

QByteArray packetFor(Operation op, int terminal, qint64 userId)
{
    // Only the two low bytes of the user id travel.
    const quint32 user = static_cast<quint32>(readerNumber(userId));
    // Install announces a data block of kBlockSize bytes, bypass sends size 1, delete and clear
    // send size 0, and clear carries no user; user 65637 goes out as 101.
    switch (op) {
    case Operation::InstallTemplate:
        return packet(terminal, kInstall, user, kBlockSize, kInstallFlag);
    case Operation::DeleteUser:
        return packet(terminal, kDelete, user, 0, 0);
    case Operation::Bypass:
        return packet(terminal, kBypass, user, 1, 0);
    case Operation::ClearAll:
        return packet(terminal, kClear, 0, 0, 0);
    }
    // An Operation value outside the four cases yields an empty packet.
    return {};
}

QByteArray templateBlock(const QByteArray &templateBytes)
{
    QByteArray block = templateBytes;
    // A template shorter than 384 bytes is padded with 0xFF, so 100 bytes gain 284; a 400-byte
    // template is kept whole, and its block is then 401 bytes with the end code.
    if (block.size() < kBlockSize)
        block.append(QByteArray(kBlockSize - block.size(), static_cast<char>(0xFF)));
    block.append(static_cast<char>(kEnd));
    return block;
}

bool templateFromHex(const QString &hex, QByteArray *bytes, QString *error)
{
    const QString t = hex.trimmed();
    // The length is checked after trimming, so surrounding blanks do not count; a blank text
    // passes and gives no bytes.
    if (t.size() % 2 != 0) {
        *error = QStringLiteral("template has an odd number of hexadecimal digits");
        return false;
    }
    // Bytes are built apart and copied to *bytes only when every pair is valid, so a failure
    // leaves *bytes as it was.
    QByteArray out;
    out.reserve(t.size() / 2);
    for (qsizetype i = 0; i < t.size(); i += 2) {
        const int hi = hexDigitValue(t.at(i));
        const int lo = hexDigitValue(t.at(i + 1));
        if (hi < 0 || lo < 0) {
            *error = QStringLiteral("template holds a character that is no hexadecimal digit");
            return false;
        }
        // Two digits make one byte, high digit first: "1aF0" gives 0x1A, 0xF0.
        out.append(static_cast<char>(hi * 16 + lo));
    }
    *bytes = out;
    return true;
}

bool userIdFromCard(const QString &cardId, qint64 *userId)
{
    const QString t = cardId.trimmed();
    // At most 18 digits, so toLongLong cannot overflow a qint64; only ASCII digits pass, and
    // leading zeros do not change the value: "000101" gives 101.
    if (t.isEmpty() || t.size() > 18)
        return false;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    *userId = t.toLongLong();
    return true;
}

bool readerNumberClash(const QSqlDatabase &db, const QString &cardId, const QString &staffId, QString *clash,
                       QString *error)
{
    // `clash` is cleared first, so an empty one after a true return means allowed; false only ever
    // means the database could not be read.
    clash->clear();
    qint64 id = 0;
    if (!userIdFromCard(cardId, &id))
        return true; // no number, no reader step: the callers refuse it themselves
    // An empty text, never NULL, which would match no row at all.
    const QString otherThan = staffId.trimmed().isEmpty() ? QStringLiteral("") : staffId.trimmed();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The bind and the exec run only when prepare succeeds, through the comma inside the
    // short-circuit or.
    if (!q.prepare(QStringLiteral("SELECT CardId FROM TUser WHERE Enabled = 1 AND StaffId <> ?")) ||
        (q.addBindValue(otherThan), !q.exec())) {
        *error = q.lastError().text().trimmed();
        // An empty driver text is replaced, so the caller never gets an empty error.
        if (error->isEmpty())
            *error = QStringLiteral("reading the staff register failed");
        return false;
    }
    // The first clash found ends the search, and rows whose card is not all digits are skipped.
    // Card 000101 (101) and card 65637 (65637 & 0xFFFF = 101) clash.
    while (q.next()) {
        const QString other = q.value(0).toString().trimmed();
        qint64 otherId = 0;
        if (!userIdFromCard(other, &otherId) || otherId == id)
            continue; // the same card is the same person on the readers
        if (readerNumber(otherId) == readerNumber(id)) {
            *clash = QStringLiteral("the readers know card %1 by the same number %2").arg(other).arg(readerNumber(id));
            return true;
        }
    }
    return true;
}

ReplyStatus checkReply(const QByteArray &raw)
{
    // Bytes before the first 0x41, and after the 15 bytes that follow it, are ignored; fewer than
    // 15 bytes from there count as no packet.
    const qsizetype at = raw.indexOf(static_cast<char>(kStart));
    if (at < 0 || raw.size() - at < kPacketSize)
        return ReplyStatus::NoPacket;
    const QByteArray p = raw.mid(at, kPacketSize);
    // Checked in this order: end code at byte 14, checksum at byte 13, flag at byte 12. A wrong
    // end code is therefore NoPacket even when the checksum is wrong too.
    if (static_cast<quint8>(p.at(14)) != kEnd)
        return ReplyStatus::NoPacket;
    if (static_cast<quint8>(p.at(13)) != sum(p, 13))
        return ReplyStatus::BadChecksum;
    if (static_cast<quint8>(p.at(12)) != kReplyOk)
        return ReplyStatus::BadFlag;
    return ReplyStatus::Ok;
}

QString describe(ReplyStatus status)
{
    switch (status) {
    case ReplyStatus::Ok:
        return QStringLiteral("reply accepted");
    case ReplyStatus::NoPacket:
        return QStringLiteral("no complete reply packet");
    case ReplyStatus::BadChecksum:
        return QStringLiteral("reply checksum is wrong");
    case ReplyStatus::BadFlag:
        return QStringLiteral("reader refused the operation");
    }
    return {};
}

} // namespace reader

namespace {
// `sent` stays 0 for failures before anything was written; exchange() passes 1 after the write.
ReaderResult failure(const QString &error, int sent = 0)
{
    return {false, sent, error};
}
} // namespace

ReaderResult ReaderClient::exchange(const ReaderEndpoint &rdr, const QByteArray &packet,
                                    const QByteArray &block, int waitMs) const
{
    using std::chrono::milliseconds;
    // A reply is one packet; a reader that floods is cut off rather than buffered.
    constexpr qsizetype kMaxReply = 4096;
    // A fresh link per call, tied to the client's stop token; the write below uses the connect
    // timeout as well.
    TcpLink link(m_stop);
    if (!link.open(rdr.host, rdr.port, milliseconds(m_timing.connectTimeoutMs)))
        return failure(QStringLiteral("reader %1:%2 not reached: %3")
                           .arg(rdr.host)
                           .arg(rdr.port)
                           .arg(link.errorString()));
    if (!link.write(packet + block, milliseconds(m_timing.connectTimeoutMs)))
        return failure(QStringLiteral("writing to the reader failed: %1").arg(link.errorString()));

    QByteArray raw;
    // Keeps at most kMaxReply bytes and returns false once they are held.
    const TcpLink::Take take = [&raw](const char *bytes, qsizetype size) {
        raw.append(bytes, qMin(size, kMaxReply - raw.size()));
        return raw.size() < kMaxReply;
    };
    // The reads happen only when the wait before them was not cut short; a waitMs below zero
    // counts as zero.
    if (sleepUntil(m_stop, SteadyClock::now() + milliseconds(qMax(0, waitMs)))) {
        // The first byte within its own wait, the rest within the read limit, as on the controller link.
        link.readBurst(milliseconds(m_timing.firstByteMs), milliseconds(m_timing.readLimitMs), take);
        // Bytes that came during the settle still belong to the reply.
        if (!raw.isEmpty() && raw.size() < kMaxReply &&
            sleepUntil(m_stop, SteadyClock::now() + milliseconds(qMax(0, m_timing.settleMs))))
            link.readWaiting(take);
    }
    // The connection is closed before the reply is judged, so each call uses exactly one.
    link.close();

    // A stop wins over any bytes read, and every failure from here on still counts the one packet
    // written.
    if (m_stop.stop_requested())
        return failure(QStringLiteral("stopped"), 1);
    if (raw.isEmpty())
        return failure(QStringLiteral("the reader did not answer"), 1);
    const reader::ReplyStatus status = reader::checkReply(raw);
    if (status != reader::ReplyStatus::Ok)
        return failure(reader::describe(status), 1);
    return {true, 1, {}};
}

ReaderResult ReaderClient::deleteUser(const ReaderEndpoint &rdr, qint64 userId) const
{
    return exchange(rdr, reader::packetFor(reader::Operation::DeleteUser, rdr.terminal, userId), {},
                    m_timing.otherWaitMs);
}

ReaderResult ReaderClient::bypass(const ReaderEndpoint &rdr, qint64 userId) const
{
    return exchange(rdr, reader::packetFor(reader::Operation::Bypass, rdr.terminal, userId), {},
                    m_timing.otherWaitMs);
}

ReaderResult ReaderClient::clearAll(const ReaderEndpoint &rdr) const
{
    return exchange(rdr, reader::packetFor(reader::Operation::ClearAll, rdr.terminal), {},
                    m_timing.otherWaitMs);
}

ReaderResult ReaderClient::installTemplates(const ReaderEndpoint &rdr, qint64 userId,
                                            const QString &template1Hex, const QString &template2Hex) const
{
    // A bad template is refused before anything goes out, so the reader never gets half a staff member.
    QList<QByteArray> blocks;
    // Every non-blank template is converted and padded before any connection opens; a blank one is
    // skipped, so one template alone is enough.
    for (const QString *hex : {&template1Hex, &template2Hex}) {
        if (hex->trimmed().isEmpty())
            continue;
        QByteArray bytes;
        QString error;
        if (!reader::templateFromHex(*hex, &bytes, &error))
            return failure(error);
        blocks << reader::templateBlock(bytes);
    }
    if (blocks.isEmpty())
        return failure(QStringLiteral("no fingerprint template to send"));

    // Each template goes on its own connection; the install stands only when every one was taken.
    const QByteArray p = reader::packetFor(reader::Operation::InstallTemplate, rdr.terminal, userId);
    // Every block is sent even after one fails, the first error is kept and packetsSent adds up.
    // If the first block is refused and the second taken, the result is ok false, 2 sent and the
    // first block's error.
    ReaderResult result{true, 0, {}};
    for (const QByteArray &block : blocks) {
        const ReaderResult one = exchange(rdr, p, block, m_timing.installWaitMs);
        result.packetsSent += one.packetsSent;
        if (!one.ok && result.ok) {
            result.ok = false;
            result.error = one.error;
        }
    }
    return result;
}

ReaderResult ReaderClient::installTemplates(const ReaderEndpoint &rdr, const QSqlDatabase &db,
                                            qint64 userId) const
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Uses the driver's text when there is one; otherwise whether the database is open decides the
    // message.
    const auto dbError = [&q, &db] {
        const QString text = q.lastError().text().trimmed();
        return failure(!text.isEmpty() ? text
                       : db.isOpen()   ? QStringLiteral("reading the templates failed")
                                       : QStringLiteral("the database is not open"));
    };
    if (!q.prepare(QStringLiteral("SELECT Template1, Template2 FROM TUser WHERE CardId = ? LIMIT 1")))
        return dbError();
    // CardId is looked up as the user id zero-padded to six digits, so user 101 matches "000101".
    q.addBindValue(commands::decimal(userId, 6));
    if (!q.exec())
        return dbError();
    // Only the first matching row is read; NULL templates read as empty text, and two empty ones
    // end in "no fingerprint template to send".
    if (!q.next())
        return failure(
            QStringLiteral("card %1 is not in the staff register").arg(commands::decimal(userId, 6)));
    return installTemplates(rdr, userId, q.value(0).toString(), q.value(1).toString());
}

} // namespace vask
