#pragma once

// What one rack controller keeps of the commands it is sent, and the access
// decision it makes from them. Not thread-safe: the simulator locks around it.

#include "racksim.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

namespace racksim {

inline constexpr char kFailedStatus = '2';

struct TimeSet
{
    std::array<QString, 6> bounds; // from/to of three intervals, HHMM each
};

struct TimeZone
{
    std::array<int, 8> sets{}; // Sunday .. Saturday, then holidays
};

struct AccessLevel
{
    QString validFrom; // ddMMyyyy
    QString validUntil;
    int timeZone = 0;
};

struct CardRecord
{
    QString pin;
    int timeZone = 0;
    bool active = false;
    quint32 slotMask = 0; // bit k = slot k
};

struct SlotSetting
{
    QString tag;
    int releaseTime = 0;
};

struct SlotState
{
    bool open = false;
    bool weaponPresent = true;
};

// A record the rack raises itself (slot open/close); card FFFFFF.
struct SystemEvent
{
    int slot = 0;
    quint8 code = 0;
};

struct CardDecision
{
    quint8 code = 0; // 0x30 allowed, 0x32 unknown card, 0x4A refused
    QString reason;
};

class RackStore
{
public:
    struct Applied
    {
        bool ok = false;
        QString error;
        QList<SystemEvent> events;
    };

    // Applies one command (any code but the poll). On error nothing is changed.
    Applied apply(const QByteArray &code, const QByteArray &data, const QDateTime &hostNow);
    // The status character a rack answers a successful command with.
    static char successStatus(const QByteArray &code);
    static bool isSuccessStatus(const QByteArray &code, char status);

    QDateTime clock(const QDateTime &hostNow) const { return hostNow.addMSecs(m_clockOffsetMs); }

    CardDecision decide(const QString &card, int slot, const QDateTime &rackNow) const;
    void takeOrReturn(int slot, bool take) { m_slots[slot].weaponPresent = !take; }

    QStringList knownCards() const { return m_cards.keys(); }
    QJsonObject dump(const QDateTime &hostNow) const;

private:
    Applied setClock(const QByteArray &data, const QDateTime &hostNow);
    Applied setTimeSet(const QByteArray &data);
    Applied setTimeZone(const QByteArray &data);
    Applied setAccessLevel(const QByteArray &data);
    Applied setHolidays(const QByteArray &data);
    Applied setCard(const QByteArray &data);
    Applied slotCommand(const QByteArray &data);
    Applied allSlotsCommand(const QByteArray &data);
    template <typename Map> Applied remove(Map &map, const QByteArray &data);

    bool allowedAt(int timeSet, const QTime &time, QString *reason) const;

    qint64 m_clockOffsetMs = 0;
    QMap<int, TimeSet> m_timeSets;
    QMap<int, TimeZone> m_timeZones;
    QMap<int, AccessLevel> m_accessLevels;
    QStringList m_holidays; // MMdd
    QMap<QString, CardRecord> m_cards;
    QMap<int, SlotSetting> m_slotSettings;
    std::array<SlotState, kSlotsPerRack> m_slots{};
};

} // namespace racksim
