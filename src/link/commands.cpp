/*
 * Builds and reads the queue entries that carry controller commands. encode() writes each byte of
 * a two-character code as two hexadecimal digits and appends the data; decode() reads those digits
 * back, trims the data and checks that it fits one byte per character. The commands builders lay
 * out each command's data at fixed positions from database values, with every prefix already in
 * encoded form, so any entry they build decodes to its code and data. Builders that validate
 * return an empty entry and put the reason in *error, and openedSlot() reads back the slot that a
 * built entry opens.
 */
#include "link/commands.h"

#include "link/hexdigit.h"

namespace vask {

namespace queue {

namespace {

bool isBlankOrControl(QChar c)
{
    // Space and every control character below it count as blank; DEL and characters above it do
    // not.
    return c.unicode() <= 0x20;
}
} // namespace

QString encode(const QByteArray &code, const QString &data)
{
    QString out;
    // Each byte becomes two upper-case digits, so a byte of value 63 becomes "3F"; the data
    // follows unchanged.
    for (const char c : code)
        out += QStringLiteral("%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper();
    return out + data;
}

DecodedEntry decode(const QString &entry)
{
    DecodedEntry d;
    if (entry.size() < 4) {
        d.error = QStringLiteral("queue entry shorter than four characters");
        return d;
    }
    // Two passes turn the four digits into two bytes, high digit times 16 plus low: "3F" gives 3 *
    // 16 + 15 = 63.
    for (int i = 0; i < 4; i += 2) {
        const int hi = hexDigitValue(entry.at(i));
        const int lo = hexDigitValue(entry.at(i + 1));
        if (hi < 0 || lo < 0) {
            d.error = QStringLiteral("queue entry does not start with four hexadecimal digits");
            return d;
        }
        d.code.append(static_cast<char>(hi * 16 + lo));
    }
    // The cut to kMaxData comes before the trim, so anything past the limit is dropped unseen,
    // while blanks inside the limit are still trimmed.
    QString data = entry.mid(4, kMaxData);
    qsizetype from = 0;
    qsizetype to = data.size();
    while (from < to && isBlankOrControl(data.at(from)))
        ++from;
    while (to > from && isBlankOrControl(data.at(to - 1)))
        --to;
    data = data.mid(from, to - from);
    for (const QChar c : data) {
        // The one-byte check runs after the trim, so only the characters that remain must fit;
        // toLatin1 then maps each of them to one byte without loss.
        if (c.unicode() > 0xFF) {
            d.error = QStringLiteral("queue entry data holds a character that is not one byte");
            return d;
        }
    }
    d.data = data.toLatin1();
    d.ok = true;
    return d;
}

bool statusMeansSuccess(const QByteArray &code, char status)
{
    // ZS and ZA succeed on status '0' or '9'; every other code succeeds only on '1'.
    if (code == "ZS" || code == "ZA")
        return status == '0' || status == '9';
    return status == '1';
}

QByteArray dataForLog(const QByteArray &code, const QByteArray &data)
{
    // Card record: card number (6), then the PIN (4).
    constexpr int kPinAt = 6;
    constexpr int kPinLength = 4;
    if (code != "A0" || data.size() <= kPinAt)
        return data;
    QByteArray masked = data;
    // Data shorter than a full record is masked only as far as it reaches: eight bytes give n =
    // min(4, 2) = 2 stars, and six or fewer bytes come back unchanged.
    const qsizetype n = qMin<qsizetype>(kPinLength, masked.size() - kPinAt);
    masked.replace(kPinAt, n, QByteArray(n, '*'));
    return masked;
}

} // namespace queue

namespace commands {

namespace {
// Each prefix is the four hexadecimal digits of a two-character command code, written the way
// encode() writes it.
constexpr QLatin1String kDateTime("3030");
constexpr QLatin1String kTimeSet("3230");
constexpr QLatin1String kDeleteTimeSet("3231");
constexpr QLatin1String kTimeZone("3330");
constexpr QLatin1String kDeleteTimeZone("3331");
constexpr QLatin1String kAccessLevel("3430");
constexpr QLatin1String kDeleteAccessLevel("3431");
constexpr QLatin1String kHolidays("3830");
constexpr QLatin1String kCardRecord("4130");
constexpr QLatin1String kSlot("5A53");
constexpr QLatin1String kAllSlots("5A41");

constexpr int kHolidayFill = 121;
// 24 bits give six output characters of four bits each.
constexpr int kMaskBits = 24;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool isDigits(const QString &s, int length)
{
    if (s.size() != length)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString decimal(qint64 value, int width)
{
    // The sign comes off before padding, so the zeros go between the sign and the digits:
    // decimal(-5, 3) gives "-005". The width is a minimum, so decimal(1234, 2) gives "1234".
    const QString digits =
        QString::number(value < 0 ? -value : value).rightJustified(width, QLatin1Char('0'));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString dateTime(const QDateTime &now)
{
    return kDateTime + now.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString timeSet(const TimeSetValues &v)
{
    // Intervals go out as stored; the rack judges them.
    return kTimeSet + decimal(v.tsId, 2) + v.i1From.trimmed() + v.i1To.trimmed() + v.i2From.trimmed() +
           v.i2To.trimmed() + v.i3From.trimmed() + v.i3To.trimmed();
}

QString deleteTimeSet(int tsId)
{
    return kDeleteTimeSet + decimal(tsId, 2);
}

QString timeZone(const TimeZoneValues &v)
{
    QString out = kTimeZone + decimal(v.tzId, 2);
    // The eight values go Sunday first and holiday last, three digits each, then three zeros
    // follow.
    for (const int day : {v.sun, v.mon, v.tue, v.wed, v.thu, v.fri, v.sat, v.hol})
        out += decimal(day, 3);
    return out + QStringLiteral("000");
}

QString deleteTimeZone(int tzId)
{
    return kDeleteTimeZone + decimal(tzId, 2);
}

QString accessLevel(int tzId, const QDate &today)
{
    const QString format = QStringLiteral("ddMMyyyy");
    // tzId goes in twice, as two digits and later as three. Between them come the start date and
    // the date kAccessValidDays later, both as ddMMyyyy, and zeros fill the rest of the record.
    return kAccessLevel + decimal(tzId, 2) + today.toString(format) +
           today.addDays(kAccessValidDays).toString(format) + decimal(tzId, 3) +
           QString(12 + 3 * 15, QLatin1Char('0'));
}

QString deleteAccessLevel(int tzId)
{
    return kDeleteAccessLevel + decimal(tzId, 2);
}

QString holidayList(const QStringList &hol1Dates, QString *error)
{
    QString data;
    for (const QString &raw : hol1Dates) {
        const QString date = raw.trimmed();
        // A short or odd date would shift every holiday after it.
        if (!isDigits(date, 8)) {
            setError(error, QStringLiteral("holiday date \"%1\" is not eight digits").arg(raw));
            return {};
        }
        // Only the last four digits of each yyyyMMdd date go out, month and day, so every holiday
        // takes four characters in list order.
        data += date.mid(4, 4);
    }
    // A short list is padded on the right with zeros to kHolidayFill characters; a longer list is
    // not cut.
    if (data.size() < kHolidayFill)
        data = data.leftJustified(kHolidayFill, QLatin1Char('0'));
    return kHolidays + data;
}

QString slotMask(const QString &slotDet)
{
    quint32 bits = 0;
    // Characters past the 24th are ignored, and any character other than '1' leaves its bit clear.
    const qsizetype n = qMin<qsizetype>(slotDet.size(), kMaskBits);
    for (qsizetype k = 0; k < n; ++k)
        if (slotDet.at(k) == QLatin1Char('1'))
            bits |= 1u << k;
    QString out;
    // The highest four bits come first, each added to '0': slotDet "00001" sets bit 4, which lands
    // in the fifth character and gives "000010".
    for (int shift = kMaskBits - 4; shift >= 0; shift -= 4)
        out += QChar(0x30 + ((bits >> shift) & 0xF));
    return out;
}

QString cardRecord(const CardRecordValues &v, QString *error)
{
    // Fixed positions: a card number or PIN of another length would shift every later field.
    const QString card = v.cardId.trimmed();
    if (!isDigits(card, 6)) {
        setError(error, QStringLiteral("card number \"%1\" is not six digits").arg(v.cardId));
        return {};
    }
    const QString pin = v.pin.trimmed();
    if (!isDigits(pin, 4)) {
        setError(error, QStringLiteral("the default card PIN is not four digits"));
        return {};
    }
    // After the card number and PIN come the time zone in three digits, three zeros, "01000" when
    // active or "00000" when not, and then the six-character slot mask.
    return kCardRecord + card + pin + decimal(v.timeZone, 3) + QStringLiteral("000") +
           (v.active ? QStringLiteral("01000") : QStringLiteral("00000")) + slotMask(v.slotDet);
}

QString revokedCardRecord(const QString &cardId, const QString &pin, QString *error)
{
    // Left at their defaults, the values give an inactive record with time zone 000 and slot mask
    // "000000"; the card number and PIN are still checked.
    CardRecordValues v;
    v.cardId = cardId;
    v.pin = pin;
    return cardRecord(v, error);
}

QString slotCommand(int slot, SlotAction action)
{
    const QChar a = action == SlotAction::Open    ? QLatin1Char('O')
                    : action == SlotAction::Close ? QLatin1Char('C')
                                                  : QLatin1Char('S');
    // The slot is padded to three digits: slotCommand(4, SlotAction::Open) gives the prefix
    // followed by "004O", eight characters in all.
    return kSlot + decimal(slot, 3) + a;
}

QString slotConfiguration(int slotNo, const QString &tag, int releaseTime)
{
    const QString t = tag.trimmed();
    // No error is set here; an empty tag only means there is nothing to send.
    if (t.isEmpty())
        return {};
    return kSlot + QLatin1Char('9') + decimal(slotNo, 2) + t + decimal(releaseTime, 2);
}

QString allSlots(AllSlotsAction action)
{
    // The entry is always eight characters long, the same shape as slotCommand(), which
    // openedSlot() depends on.
    return kAllSlots + QStringLiteral("099") +
           (action == AllSlotsAction::Open ? QLatin1Char('O') : QLatin1Char('C'));
}

std::optional<int> openedSlot(const QString &entry)
{
    // Only the eight-character open shape passes: a prefix, three digits and 'O'. A configuration
    // entry is longer, and a close or stop entry ends in another letter.
    if (entry.size() != 8 || !isDigits(entry.mid(4, 3), 3) || entry.at(7) != QLatin1Char('O'))
        return std::nullopt;
    if (entry.startsWith(kAllSlots))
        return 0;
    // The entry's three digits count from 0, so the entry that slotCommand(4, SlotAction::Open)
    // builds gives 5.
    if (entry.startsWith(kSlot))
        return entry.mid(4, 3).toInt() + 1;
    return std::nullopt;
}

} // namespace commands

} // namespace vask
