/*
 * Holds what one rack controller keeps of its configuration commands and makes the card access
 * decision from it. apply sends each two-character command code to a parser that validates the
 * data field before it writes anything, so a failed command leaves the store as it was. Slot
 * commands also return the open and close events the rack raises. decide reads the cards, time
 * zones, time sets and holidays those commands stored, judged by the rack's clock, which is the
 * host time shifted by the offset the clock command sets. dump gives the same state as JSON.
 */
#include "rackstore.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// Empty input is not a number, so callers that need at least one digit get false rather than an
// accidental zero.
bool allDigits(QByteArrayView v)
{
    if (v.isEmpty())
        return false;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal value built left to right: "042" gives 0, then 4, then 42. Callers check allDigits
// first; any other character would add its offset from '0'.
int toInt(QByteArrayView v)
{
    int n = 0;
    for (char c : v)
        n = n * 10 + (c - '0');
    return n;
}

RackStore::Applied failure(const QString &error)
{
    return {false, error, {}};
}

RackStore::Applied success(QList<SystemEvent> events = {})
{
    return {true, {}, std::move(events)};
}

// Minutes since midnight of an HHMM bound, or -1 when it is not a time.
int minutesOf(const QString &hhmm)
{
    if (hhmm.size() != 4 || !allDigits(hhmm.toLatin1()))
        return -1;
    const int h = hhmm.left(2).toInt();
    const int m = hhmm.right(2).toInt();
    // 24:00 is accepted only as a whole hour, so "2400" gives 1440 and can close an interval at
    // midnight, while "2430" or "1260" give -1.
    if (h > 24 || m > 59 || (h == 24 && m != 0))
        return -1;
    return h * 60 + m;
}

constexpr std::array<const char *, 8> kDayNames = {"sun", "mon", "tue", "wed",
                                                   "thu", "fri", "sat", "holiday"};

} // namespace

// The slot commands ZS and ZA succeed with '0', every other code with '1'.
char RackStore::successStatus(const QByteArray &code)
{
    return (code == "ZS" || code == "ZA") ? '0' : '1';
}

bool RackStore::isSuccessStatus(const QByteArray &code, char status)
{
    // For the slot commands '9' passes as well as '0', so a status can differ from what
    // successStatus gives and still count as success.
    if (code == "ZS" || code == "ZA")
        return status == '0' || status == '9';
    return status == '1';
}

RackStore::Applied RackStore::apply(const QByteArray &code, const QByteArray &data, const QDateTime &hostNow)
{
    // Codes are compared exactly; anything not listed, the poll included, falls through to an
    // unknown-code failure that changes nothing.
    if (code == "00")
        return setClock(data, hostNow);
    if (code == "20")
        return setTimeSet(data);
    if (code == "21")
        return remove(m_timeSets, data);
    if (code == "30")
        return setTimeZone(data);
    if (code == "31")
        return remove(m_timeZones, data);
    if (code == "40")
        return setAccessLevel(data);
    if (code == "41")
        return remove(m_accessLevels, data);
    if (code == "80")
        return setHolidays(data);
    if (code == "A0")
        return setCard(data);
    if (code == "ZS")
        return slotCommand(data);
    if (code == "ZA")
        return allSlotsCommand(data);
    return failure(u"unknown command code %1"_s.arg(QLatin1String(code)));
}

RackStore::Applied RackStore::setClock(const QByteArray &data, const QDateTime &hostNow)
{
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(data), u"yyyyMMddHHmmss"_s);
    // The length and digit checks come on top of the parse, and the parse must also accept the
    // date, so an impossible date such as month 13 fails too.
    if (data.size() != 14 || !allDigits(data) || !when.isValid())
        return failure(u"clock: \"%1\" is not yyyyMMddhhnnss"_s.arg(QLatin1String(data)));
    // Only the offset is kept, so the rack clock runs on with the host: set to 12:05:00 while the
    // host reads 12:00:00, the offset is 300000 ms, and clock() adds it to every later host time.
    m_clockOffsetMs = hostNow.msecsTo(when);
    return success();
}

RackStore::Applied RackStore::setTimeSet(const QByteArray &data)
{
    // The number takes two digits, or more when it is larger; six 4-character bounds follow.
    const qsizetype numberLen = data.size() - 24;
    // The 24 bound characters are counted from the end: 26 characters give a number length of 2,
    // so "05" plus six bounds stores time set 5. Bounds are not checked here; allowedAt skips any
    // that minutesOf cannot read.
    if (numberLen < 2 || !allDigits(data.left(numberLen)))
        return failure(u"time set: \"%1\" is not a number and six bounds"_s.arg(QLatin1String(data)));
    TimeSet set;
    for (int i = 0; i < 6; ++i)
        set.bounds[i] = QString::fromLatin1(data.mid(numberLen + 4 * i, 4));
    // Inserting under a number already held replaces that set.
    m_timeSets.insert(toInt(data.left(numberLen)), set);
    return success();
}

RackStore::Applied RackStore::setTimeZone(const QByteArray &data)
{
    const qsizetype numberLen = data.size() - 27;
    // Every character, the number and the fields alike, must be a digit.
    if (numberLen < 2 || !allDigits(data))
        return failure(
            u"time zone: \"%1\" is not a number and nine 3-digit fields"_s.arg(QLatin1String(data)));
    TimeZone zone;
    // Eight 3-digit fields fill sets: index 0 Sunday to 6 Saturday, then 7 for holidays, the same
    // index decide computes.
    for (int i = 0; i < 8; ++i)
        zone.sets[i] = toInt(data.mid(numberLen + 3 * i, 3));
    m_timeZones.insert(toInt(data.left(numberLen)), zone);
    return success();
}

RackStore::Applied RackStore::setAccessLevel(const QByteArray &data)
{
    // number, valid from (8), valid until (8), time zone (3), 57 filler characters
    const qsizetype numberLen = data.size() - 76;
    // Only the number, the two dates and the time zone (numberLen + 8 + 8 + 3 characters) must be
    // digits; the filler is not examined and the dates are stored as text without a date check.
    if (numberLen < 2 || !allDigits(data.left(numberLen + 19)))
        return failure(
            u"access level: \"%1\" is not number, two dates and a time zone"_s.arg(QLatin1String(data)));
    AccessLevel level;
    level.validFrom = QString::fromLatin1(data.mid(numberLen, 8));
    level.validUntil = QString::fromLatin1(data.mid(numberLen + 8, 8));
    level.timeZone = toInt(data.mid(numberLen + 16, 3));
    // A level already held under this number is replaced.
    m_accessLevels.insert(toInt(data.left(numberLen)), level);
    return success();
}

RackStore::Applied RackStore::setHolidays(const QByteArray &data)
{
    // MMdd per holiday; the first "0000" starts the filler, which must be all zeros.
    QStringList days;
    qsizetype pos = 0;
    // Reads whole 4-character groups until the first "0000"; a trailing group shorter than four
    // goes to the filler check below.
    for (; pos + 4 <= data.size(); pos += 4) {
        const QByteArray day = data.mid(pos, 4);
        if (day == "0000")
            break;
        // month and dom are computed before allDigits is tested, but the check below rejects any
        // group that is not all digits whatever they came to.
        const int month = toInt(day.left(2));
        const int dom = toInt(day.right(2));
        if (!allDigits(day) || month < 1 || month > 12 || dom < 1 || dom > 31)
            return failure(
                u"holidays: \"%1\" at position %2 is not MMdd"_s.arg(QLatin1String(day)).arg(pos + 1));
        days.append(QString::fromLatin1(day));
    }
    // From the stopping point every remaining character, a partial group included, must be '0':
    // "122501010" keeps 1225 and 0101 and passes on the final "0", while "1225000012" fails at
    // position 9.
    for (; pos < data.size(); ++pos) {
        if (data[pos] != '0')
            return failure(u"holidays: filler holds \"%1\" at position %2"_s.arg(QChar::fromLatin1(data[pos]))
                               .arg(pos + 1));
    }
    // The list is replaced as a whole, so each holidays command carries the full set; an all-zero
    // or empty field clears it.
    m_holidays = days;
    return success();
}

RackStore::Applied RackStore::setCard(const QByteArray &data)
{
    // card, PIN (4), time zone (3), filler (3), status "0%d000" (5), slot mask (6)
    const qsizetype cardLen = data.size() - 21;
    // Fields are counted from the end, so the card number is whatever precedes the last 21
    // characters, and at least one character must be left for it.
    if (cardLen < 1)
        return failure(u"card record: %1 characters, expected 27"_s.arg(data.size()));
    const QByteArray tail = data.mid(cardLen);
    // PIN, time zone, filler and status (15 characters) must be digits; the slot mask is checked
    // character by character below.
    if (!allDigits(tail.left(15)))
        return failure(u"card record: \"%1\" is not PIN, time zone, filler and status digits"_s.arg(
            QLatin1String(tail)));
    CardRecord card;
    card.pin = QString::fromLatin1(tail.left(4));
    card.timeZone = toInt(tail.mid(4, 3));
    // Index 11 is the digit inside the status field "0%d000" (tail positions 10 to 14); only '1'
    // makes the card active.
    card.active = tail[11] == '1';
    // Each mask character carries four bits, the first character highest: "000003" gives 0x000003,
    // slots 0 and 1; six characters give 24 bits.
    for (char c : tail.mid(15, 6)) {
        if (c < 0x30 || c > 0x3F)
            return failure(
                u"card record: slot mask character '%1' is not 0x30..0x3F"_s.arg(QChar::fromLatin1(c)));
        card.slotMask = (card.slotMask << 4) | quint32(c - 0x30);
    }
    // The key is the trimmed card number, so padding spaces do not make a separate card, and a
    // later record for the same card replaces the earlier one. A bad mask character returns before
    // this insert.
    m_cards.insert(QString::fromLatin1(data.left(cardLen)).trimmed(), card);
    return success();
}

RackStore::Applied RackStore::slotCommand(const QByteArray &data)
{
    // Any data beginning with '9' is taken as slot configuration, not as a 3-digit slot command.
    if (data.startsWith('9')) {
        // slot configuration: "9", slot (2), tag, release time (2)
        if (data.size() < 5 || !allDigits(data.mid(1, 2)) || !allDigits(data.right(2)))
            return failure(
                u"slot configuration: \"%1\" is not 9, slot, tag, release time"_s.arg(QLatin1String(data)));
        const int slot = toInt(data.mid(1, 2));
        if (slot >= kSlotsPerRack)
            return failure(
                u"slot configuration: slot %1 out of range 0..%2"_s.arg(slot).arg(kSlotsPerRack - 1));
        // The tag is everything between the two slot digits and the last two release digits:
        // "905ABC12" sets slot 5, tag ABC, release time 12.
        m_slotSettings.insert(slot,
                              {QString::fromLatin1(data.mid(3, data.size() - 5)), toInt(data.right(2))});
        return success();
    }
    // A plain slot command is exactly three slot digits and an action letter, such as "004O" for
    // slot 4.
    if (data.size() != 4 || !allDigits(data.left(3)))
        return failure(u"slot command: \"%1\" is not slot (3 digits) and O/C/S"_s.arg(QLatin1String(data)));
    const int slot = toInt(data.left(3));
    if (slot >= kSlotsPerRack)
        return failure(u"slot command: slot %1 out of range 0..%2"_s.arg(slot).arg(kSlotsPerRack - 1));
    switch (data[3]) {
    case 'O':
        m_slots[slot].open = true;
        // An open raises 0x50 and a close 0x51, as one SystemEvent for that slot.
        return success({{slot, 0x50}});
    case 'C':
        m_slots[slot].open = false;
        return success({{slot, 0x51}});
    case 'S':
        return success(); // a stop leaves the slot as it is and raises nothing
    default:
        return failure(u"slot command: action '%1' is not O, C or S"_s.arg(QChar::fromLatin1(data[3])));
    }
}

RackStore::Applied RackStore::allSlotsCommand(const QByteArray &data)
{
    // Only these exact strings are accepted; the 99 is not read as a slot number.
    if (data != "099O" && data != "099C")
        return failure(u"all-slots command: \"%1\" is not 099O or 099C"_s.arg(QLatin1String(data)));
    const bool open = data[3] == 'O';
    QList<SystemEvent> events;
    // Every slot is set and gets its own event, even one already in that state.
    for (int slot = 0; slot < kSlotsPerRack; ++slot) {
        m_slots[slot].open = open;
        events.append({slot, quint8(open ? 0x50 : 0x51)});
    }
    return success(events);
}

// Shared by the three delete codes. The number is parsed, so "007" and "7" remove the same entry.
template <typename Map> RackStore::Applied RackStore::remove(Map &map, const QByteArray &data)
{
    if (!allDigits(data))
        return failure(u"delete: \"%1\" is not a number"_s.arg(QLatin1String(data)));
    map.remove(toInt(data)); // deleting what the rack does not hold is no error
    return success();
}

// Decision rules, in order:
//  1. no card record for the card                          -> 32 Unknown Card.No
//  2. card record not active                               -> 4A
//  3. bit of the slot not set in the card's slot mask      -> 4A
//  4. card's time zone 0 -> 4A; 1 -> allowed; else the stored time zone, missing -> 4A
//  5. the zone's time set for today (the holiday set when today's MMdd is a holiday,
//     else the weekday's, Sunday first): 0 -> 4A, 1 -> allowed, else the stored time set
//     (missing -> 4A): allowed when the rack's time lies in one of its intervals,
//     from inclusive, to exclusive; "0000"-"0000" is unused; to < from spans midnight.
// "Today" and the time are the rack's clock, which the date-and-time command moves.
CardDecision RackStore::decide(const QString &card, int slot, const QDateTime &rackNow) const
{
    const auto it = m_cards.constFind(card);
    if (it == m_cards.constEnd())
        return {0x32, u"unknown card"_s};
    if (!it->active)
        return {0x4A, u"card inactive"_s};
    // Tests bit slot of the mask, as (slotMask >> slot) & 1, in the same layout setCard builds.
    if (!(it->slotMask >> slot & 1u))
        return {0x4A, u"slot %1 not in the card's slot mask"_s.arg(slot)};

    // Time zones 0 and 1 have fixed meanings and need no stored zone.
    if (it->timeZone == 0)
        return {0x4A, u"time zone 0 (no access)"_s};
    if (it->timeZone == 1)
        return {0x30, u"time zone 1 (always)"_s};
    const auto zone = m_timeZones.constFind(it->timeZone);
    if (zone == m_timeZones.constEnd())
        return {0x4A, u"time zone %1 not on the rack"_s.arg(it->timeZone)};

    // Holidays match on month and day only, against the date of the rack's clock.
    const bool holiday = m_holidays.contains(rackNow.date().toString(u"MMdd"_s));
    // The modulo turns Sunday 7 into 0 and leaves Monday 1 to Saturday 6 as they are, the order of
    // TimeZone::sets; a holiday takes index 7 whatever the weekday.
    const int day = holiday ? 7 : rackNow.date().dayOfWeek() % 7; // Qt: Monday 1 .. Sunday 7
    QString reason;
    if (allowedAt(zone->sets[day], rackNow.time(), &reason))
        return {0x30, reason};
    return {0x4A, reason};
}

// Time sets 0 and 1 are fixed like time zones 0 and 1; other numbers are looked up. Every path
// writes reason, so callers must pass a valid pointer.
bool RackStore::allowedAt(int timeSet, const QTime &time, QString *reason) const
{
    if (timeSet == 0) {
        *reason = u"time set 0 (no access) today"_s;
        return false;
    }
    if (timeSet == 1) {
        *reason = u"time set 1 (always) today"_s;
        return true;
    }
    const auto set = m_timeSets.constFind(timeSet);
    if (set == m_timeSets.constEnd()) {
        *reason = u"time set %1 not on the rack"_s.arg(timeSet);
        return false;
    }
    // Seconds are dropped: 09:59:59 counts as minute 599.
    const int now = time.hour() * 60 + time.minute();
    for (int i = 0; i < 3; ++i) {
        const int from = minutesOf(set->bounds[2 * i]);
        const int to = minutesOf(set->bounds[2 * i + 1]);
        // An interval with an unreadable bound is skipped rather than failing the whole set.
        if (from < 0 || to < 0 || (from == 0 && to == 0))
            continue;
        // When to is before from, the interval wraps midnight: 2200-0600 is 1320 to 360, so 02:30
        // (150) is inside because it is below 360.
        const bool inside = from <= to ? (now >= from && now < to) : (now >= from || now < to);
        if (inside) {
            *reason = u"inside interval %1 of time set %2"_s.arg(i + 1).arg(timeSet);
            return true;
        }
    }
    *reason = u"outside time set %1"_s.arg(timeSet);
    return false;
}

QJsonObject RackStore::dump(const QDateTime &hostNow) const
{
    QJsonObject timeSets;
    for (auto it = m_timeSets.cbegin(); it != m_timeSets.cend(); ++it) {
        QJsonArray bounds;
        for (const QString &b : it->bounds)
            bounds.append(b);
        timeSets.insert(QString::number(it.key()), bounds);
    }
    QJsonObject zones;
    for (auto it = m_timeZones.cbegin(); it != m_timeZones.cend(); ++it) {
        QJsonObject z;
        for (int i = 0; i < 8; ++i)
            z.insert(QLatin1String(kDayNames[i]), it->sets[i]);
        zones.insert(QString::number(it.key()), z);
    }
    QJsonObject levels;
    for (auto it = m_accessLevels.cbegin(); it != m_accessLevels.cend(); ++it) {
        levels.insert(QString::number(it.key()), QJsonObject{{u"validFrom"_s, it->validFrom},
                                                             {u"validUntil"_s, it->validUntil},
                                                             {u"timeZone"_s, it->timeZone}});
    }
    QJsonObject cards;
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        QJsonArray slotList;
        for (int s = 0; s < kSlotsPerRack; ++s) {
            if (it->slotMask >> s & 1u)
                slotList.append(s);
        }
        // The mask appears as six upper-case hex digits, the 24 bits setCard can build, beside the
        // list of slots whose bits are set.
        cards.insert(it.key(),
                     QJsonObject{{u"pin"_s, it->pin},
                                 {u"timeZone"_s, it->timeZone},
                                 {u"active"_s, it->active},
                                 {u"slotMask"_s, u"%1"_s.arg(it->slotMask, 6, 16, QChar(u'0')).toUpper()},
                                 {u"slots"_s, slotList}});
    }
    QJsonObject settings;
    for (auto it = m_slotSettings.cbegin(); it != m_slotSettings.cend(); ++it) {
        settings.insert(QString::number(it.key()),
                        QJsonObject{{u"tag"_s, it->tag}, {u"releaseTime"_s, it->releaseTime}});
    }
    QJsonArray slotStates;
    for (int s = 0; s < kSlotsPerRack; ++s) {
        slotStates.append(QJsonObject{{u"slot"_s, s},
                                      {u"state"_s, m_slots[s].open ? u"open"_s : u"closed"_s},
                                      {u"weapon"_s, m_slots[s].weaponPresent}});
    }
    // Both the raw offset and the resulting rack clock are given, the clock in the same
    // yyyyMMddHHmmss form the clock command takes.
    return QJsonObject{
        {u"clockOffsetMs"_s, double(m_clockOffsetMs)},
        {u"clock"_s, clock(hostNow).toString(u"yyyyMMddHHmmss"_s)},
        {u"timeSets"_s, timeSets},
        {u"timeZones"_s, zones},
        {u"accessLevels"_s, levels},
        {u"holidays"_s, QJsonArray::fromStringList(m_holidays)},
        {u"cards"_s, cards},
        {u"slotSettings"_s, settings},
        {u"slots"_s, slotStates},
    };
}

} // namespace racksim
