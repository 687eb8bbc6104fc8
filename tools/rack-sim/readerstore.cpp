/*
 * Applies fingerprint reader packets to one reader's store, first matching each against the one
 * size and flag the table below allows for its command. It also dumps the templates and bypass
 * users as JSON. A packet that fails a check changes nothing and gets kReaderRejected with a
 * reason.
 */
#include "readerstore.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace racksim {

namespace {

// The console sends exactly these; anything else is a fault worth seeing.
struct Expected
{
    quint8 command;
    quint32 size;
    quint8 flag;
};
// Install carries one template of kTemplateSize bytes and bypass a size of 1; delete and clear
// carry none.
constexpr Expected kExpected[] = {
    {kReaderInstall, kTemplateSize, 0x71},
    {kReaderDelete, 0, 0x00},
    {kReaderBypass, 1, 0x00},
    {kReaderClear, 0, 0x00},
};

} // namespace

quint8 ReaderStore::apply(const ReaderPacket &packet, const QByteArray &data, QString *error)
{
    const auto expected = std::find_if(std::begin(kExpected), std::end(kExpected),
                                       [&](const Expected &e) { return e.command == packet.command; });
    if (expected == std::end(kExpected)) {
        *error = u"unknown command 0x%1"_s.arg(uint(packet.command), 2, 16, QChar(u'0'));
        return kReaderRejected;
    }
    // Size and flag must both match exactly, so an install with flag 0x00 is rejected.
    if (packet.size != expected->size || packet.flag != expected->flag) {
        *error = u"command 0x%1: size %2 flag 0x%3, expected size %4 flag 0x%5"_s
                     .arg(uint(packet.command), 2, 16, QChar(u'0'))
                     .arg(packet.size)
                     .arg(uint(packet.flag), 2, 16, QChar(u'0'))
                     .arg(expected->size)
                     .arg(uint(expected->flag), 2, 16, QChar(u'0'));
        return kReaderRejected;
    }
    // The user id travels in the two low bytes; the two high bytes are always zero.
    if (packet.parameter > 0xFFFF || (packet.command == kReaderClear && packet.parameter != 0)) {
        *error = u"command 0x%1: parameter 0x%2 out of range"_s.arg(uint(packet.command), 2, 16, QChar(u'0'))
                     .arg(packet.parameter, 8, 16, QChar(u'0'));
        return kReaderRejected;
    }
    const int user = int(packet.parameter);
    switch (packet.command) {
    case kReaderInstall: {
        // operator[] creates the user's list on the first install. Trimming to two drops the
        // oldest: a third install leaves the second and third templates.
        QStringList &list = m_templates[user];
        list.append(QString::fromLatin1(data.toHex().toUpper()));
        while (list.size() > 2)
            list.removeFirst();
        break;
    }
    case kReaderDelete:
        // Deleting removes both the user's templates and its bypass; an unknown user is no error.
        m_templates.remove(user);
        m_bypass.remove(user);
        break;
    case kReaderBypass:
        m_bypass.insert(user);
        break;
    case kReaderClear:
        m_templates.clear();
        m_bypass.clear();
        break;
    }
    return kReaderOk;
}

QJsonObject ReaderStore::dump() const
{
    QJsonObject templates;
    for (auto it = m_templates.cbegin(); it != m_templates.cend(); ++it)
        templates.insert(QString::number(it.key()), QJsonArray::fromStringList(*it));
    // QSet has no order, so the ids are sorted to give the same JSON for the same state.
    QList<int> bypass = m_bypass.values();
    std::sort(bypass.begin(), bypass.end());
    QJsonArray bypassJson;
    for (int user : bypass)
        bypassJson.append(user);
    return QJsonObject{{u"templates"_s, templates}, {u"bypass"_s, bypassJson}};
}

} // namespace racksim
