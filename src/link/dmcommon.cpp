#include "link/dmcommon.h"

#include "core/dmdb.h"

namespace vask {

TdmCommon::TdmCommon(TdmDB &db) : m_journal(db.pool(), [&db] { return db.staffList(); })
{
    m_slotStates.fill(emptySlotStates());
}

TdmCommon::~TdmCommon()
{
    // The creating thread's journal connection, if it wrote system events.
    m_journal.releaseThread();
}

void TdmCommon::setLinkSettings(const LinkSettings &settings)
{
    QMutexLocker lock(&m_mutex);
    m_timing.replyDelayMs = qMax(0, settings.replyDelayMs);
    m_timing.attempts = settings.attempts;
}

int TdmCommon::replyDelay() const
{
    QMutexLocker lock(&m_mutex);
    return m_timing.replyDelayMs;
}

qint16 TdmCommon::attemptCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_timing.attempts;
}

ExchangeTiming TdmCommon::timing() const
{
    QMutexLocker lock(&m_mutex);
    return m_timing;
}

void TdmCommon::setTiming(const ExchangeTiming &timing)
{
    QMutexLocker lock(&m_mutex);
    m_timing = timing;
    m_timing.replyDelayMs = qMax(0, m_timing.replyDelayMs);
}

void TdmCommon::setDescriptor(int rack, const QString &descriptor)
{
    if (!validRack(rack))
        return;
    QMutexLocker lock(&m_mutex);
    m_descriptors[rack] = descriptor;
}

QString TdmCommon::descriptor(int rack) const
{
    if (!validRack(rack))
        return {};
    QMutexLocker lock(&m_mutex);
    return m_descriptors[rack];
}

QString TdmCommon::rackName(int rack) const
{
    return descriptor::rackName(descriptor(rack));
}

QString TdmCommon::slotStates(int rack) const
{
    if (!validRack(rack))
        return {};
    QMutexLocker lock(&m_mutex);
    return m_slotStates[rack];
}

void TdmCommon::markSlot(int rack, int slotNumber)
{
    if (!validRack(rack))
        return;
    QMutexLocker lock(&m_mutex);
    QString &states = m_slotStates[rack];
    if (slotNumber >= 1 && slotNumber <= states.size())
        states[slotNumber - 1] = QLatin1Char('1');
}

void TdmCommon::clearSlotStates()
{
    QMutexLocker lock(&m_mutex);
    m_slotStates.fill(emptySlotStates());
}

ExchangeResult TdmCommon::exchange(int rack, int rackAddress, const QByteArray &code, const QByteArray &data,
                                   const QString &host, quint16 port, std::stop_token stop) const
{
    // Every exchange has its own connection, so the rack index selects nothing more here.
    Q_UNUSED(rack);
    return exchangeFrame(timing(), code, data, host, port, rackAddress, std::move(stop));
}

void TdmCommon::setPollHost(IPollHost *host)
{
    m_host = host;
    m_journal.setHost(host);
}

bool TdmCommon::writeSystemEvent(int rack, const QString &code, std::stop_token stop)
{
    return m_journal.writeSystemEvent(rack, rackName(rack), code, std::move(stop));
}

BatchOutcome TdmCommon::decodePollReply(int rack, const QByteArray &reply, std::stop_token stop)
{
    return m_journal.decodePollReply(rack, rackName(rack), reply, std::move(stop));
}

void TdmCommon::releaseThreadResources()
{
    m_journal.releaseThread();
}

} // namespace vask
