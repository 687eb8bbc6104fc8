#pragma once

// What one fingerprint reader keeps: up to two templates and a bypass flag per user.

#include "simcodec.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>

namespace racksim {

inline constexpr quint8 kReaderOk = 0x61;
inline constexpr quint8 kReaderFailed = 0x62;   // default flag of the "fail" fault
inline constexpr quint8 kReaderRejected = 0x63; // malformed or unknown packet
inline constexpr quint32 kTemplateSize = 384;

class ReaderStore
{
public:
    // Applies one packet and gives the flag of the reply; error says why it was rejected.
    quint8 apply(const ReaderPacket &packet, const QByteArray &data, QString *error);
    QJsonObject dump() const;
    int templateCount(int user) const { return int(m_templates.value(user).size()); }

private:
    QMap<int, QStringList> m_templates; // user id -> upper-case hex, oldest first
    QSet<int> m_bypass;
};

} // namespace racksim
