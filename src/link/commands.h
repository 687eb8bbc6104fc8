#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace vask {

// A queue entry: the four hexadecimal digits of the two command characters, then the data.
namespace queue {

constexpr int kMaxData = 255;

struct DecodedEntry
{
    bool ok = false;
    QByteArray code; // two characters
    QByteArray data; // one byte per character
    QString error;
};

QString encode(const QByteArray &code, const QString &data);
// The data is cut to 255 characters, then blanks and control characters are trimmed
// from both ends. Bad hex digits, a short entry or a character above 255 give an error.
DecodedEntry decode(const QString &entry);

// The status character (character 6 of the reply) that counts as success.
bool statusMeansSuccess(const QByteArray &code, char status);

// The data as the command log may show it: the PIN of a card record masked.
QByteArray dataForLog(const QByteArray &code, const QByteArray &data);

} // namespace queue

// One builder per controller command: database values in, queue entry out.
// A builder that returns an empty entry has nothing to send; it says why in *error.
namespace commands {

// "%.Nd": at least `width` digits, zeros in front, a minus sign before them.
// Exactly `length` characters 0 to 9 (no other script's digits: they travel as one byte each).
bool isDigits(const QString &s, int length);
QString decimal(qint64 value, int width);

// "00": the controller's clock.
QString dateTime(const QDateTime &now = QDateTime::currentDateTime());

struct TimeSetValues
{
    int tsId = 0;
    QString i1From, i1To, i2From, i2To, i3From, i3To;
};
QString timeSet(const TimeSetValues &v); // "20"
QString deleteTimeSet(int tsId);         // "21"

// Day values: 0 no access, 1 full access, otherwise a time set number.
struct TimeZoneValues
{
    int tzId = 0;
    int mon = 0, tue = 0, wed = 0, thu = 0, fri = 0, sat = 0, sun = 0;
    int hol = 0;
};
QString timeZone(const TimeZoneValues &v); // "30", Sunday first
QString deleteTimeZone(int tzId);          // "31"

// "40": valid from `today` for 1825 days.
// An access level holds for kAccessValidDays from `today`.
inline constexpr int kAccessValidDays = 1825;
QString accessLevel(int tzId, const QDate &today = QDate::currentDate());
QString deleteAccessLevel(int tzId); // "41"

// "80" from the Hol1 values ("yyyyMMdd"); each must be eight digits.
QString holidayList(const QStringList &hol1Dates, QString *error = nullptr);

// Six characters "0".."?" carrying bit k = character k + 1 of SlotDet being "1".
QString slotMask(const QString &slotDet);

struct CardRecordValues
{
    QString cardId;   // six decimal digits
    QString pin;      // four decimal digits: the default card PIN setting
    int timeZone = 0; // Tz of the profile on this rack, 0 when none
    bool active = false;
    QString slotDet; // SlotDet of the slot profile on this rack; empty when none
};
QString cardRecord(const CardRecordValues &v, QString *error = nullptr); // "A0"
// The record that takes a card away on a rack: inactive, time zone 000, no slot.
QString revokedCardRecord(const QString &cardId, const QString &pin, QString *error = nullptr);

enum class SlotAction
{
    Open,
    Close,
    Stop
};
QString slotCommand(int slot, SlotAction action); // "ZS"
// "ZS" with "9": empty (nothing to send) when the trimmed tag is empty.
QString slotConfiguration(int slotNo, const QString &tag, int releaseTime);

enum class AllSlotsAction
{
    Open,
    Close
};
QString allSlots(AllSlotsAction action); // "ZA"
// The slot (from 1) an entry opens, 0 when it opens all slots of its rack, nothing when it
// opens none.
std::optional<int> openedSlot(const QString &entry);

} // namespace commands

} // namespace vask
