#pragma once

// Queue entries the send tests use, and what a rack logs of one.
#include "link/commands.h"

#include <QString>

namespace vask::test {

// A card record for `card` with PIN 9264, time zone 2, active, slots 1, 2 and 20.
inline QString cardEntry(const QString &card)
{
    commands::CardRecordValues v;
    v.cardId = card;
    v.pin = QStringLiteral("9264");
    v.timeZone = 2;
    v.active = true;
    v.slotDet = QStringLiteral("11000000000000000001");
    return commands::cardRecord(v);
}

// The command's code and data, as the simulator's command log shows them.
inline QString entryCode(const QString &entry)
{
    const queue::DecodedEntry d = queue::decode(entry);
    return QString::fromLatin1(d.code + d.data);
}

} // namespace vask::test
