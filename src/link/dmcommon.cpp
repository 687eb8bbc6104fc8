/*
 * Keeps the communication module's shared state behind one mutex: the link timing, the per-rack
 * descriptor texts copied from the rack register, and the twenty-character slot state texts. Each
 * of these is read and written under m_mutex, so poll threads and the UI see whole values. A frame
 * exchange takes a copy of the timing and runs without the lock. Journal calls pass the rack's
 * name, taken from its descriptor, on to the journal, which the constructor wires to the
 * database's pool and staff list.
 */
#include "link/dmcommon.h"

#include "core/dmdb.h"

namespace vask {

// The staff-list source captures db by reference, so the TdmDB must outlive this object and its
// journal.
TdmCommon::TdmCommon(TdmDB &db) : m_db(db), m_journal(db.pool(), [&db] { return db.staffList(); })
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
    // A negative reply delay is stored as 0; the attempt count is taken as given.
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
    // The delay is clamped here as in setLinkSettings, so readers of the timing never get a
    // negative wait.
    m_timing.replyDelayMs = qMax(0, m_timing.replyDelayMs);
}

void TdmCommon::setDescriptor(int rack, const QString &descriptor)
{
    // Indexes outside 0 to kMaxRacks-1 are ignored; descriptor() gives an empty text for them, and
    // rackName then works on that empty text.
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

void TdmCommon::setRackRegister(const RackRegister &reg)
{
    QMutexLocker lock(&m_mutex);
    m_register = reg;
    // Descriptors are rebuilt from the register's rows in order. For example, a register with 3
    // racks fills indexes 0 to 2 and empties the rest, and rows beyond kMaxRacks get no
    // descriptor.
    for (int i = 0; i < kMaxRacks; ++i)
        m_descriptors[i] = i < reg.racks.size() ? reg.racks.at(i).descriptor() : QString();
}

RackRegister TdmCommon::rackRegister() const
{
    QMutexLocker lock(&m_mutex);
    return m_register;
}

QStringList TdmCommon::descriptors() const
{
    QMutexLocker lock(&m_mutex);
    return QStringList(m_descriptors.begin(), m_descriptors.end());
}

QStringList TdmCommon::endpointList() const
{
    QMutexLocker lock(&m_mutex);
    QStringList lines;
    for (const RackRow &r : m_register.racks)
        lines << r.endpointLine();
    return lines;
}

QStringList TdmCommon::leftOutRacks() const
{
    QMutexLocker lock(&m_mutex);
    return m_register.leftOut;
}

int TdmCommon::rackIndexByName(const QString &rackName) const
{
    QMutexLocker lock(&m_mutex);
    // The first index whose descriptor yields the name wins; empty entries are skipped.
    for (int i = 0; i < kMaxRacks; ++i)
        if (!m_descriptors[i].isEmpty() && descriptor::rackName(m_descriptors[i]) == rackName)
            return i;
    return -1;
}

bool TdmCommon::allRacks(QList<RackRow> *out, QString *error) const
{
    // Reads the database on each call rather than m_register, and takes no lock.
    return standing::loadAllRacks(m_db.adoDB(), out, error);
}

bool TdmCommon::refreshStandingData()
{
    // Listeners are told even when the reload fails; the failure shows only in the returned value.
    const bool ok = m_db.reloadStandingData();
    // The listener list is not under m_mutex; adding and refreshing must stay on one thread.
    for (const auto &listener : std::as_const(m_standingListeners))
        listener();
    return ok;
}

void TdmCommon::addStandingDataListener(std::function<void()> listener)
{
    m_standingListeners << std::move(listener);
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
    // Slot 1 is character 0, so with twenty characters a slot number of 0 or 21 changes nothing.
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
    // timing() copies the settings under the lock, so the exchange runs without m_mutex held, and
    // a concurrent setTiming affects only later exchanges.
    return exchangeFrame(timing(), code, data, host, port, rackAddress, std::move(stop));
}

void TdmCommon::setPollHost(IPollHost *host)
{
    m_host = host;
    // The journal is given the same host, so both report to whoever plays the main window.
    m_journal.setHost(host);
}

void TdmCommon::writeSystemEvent(int rack, const QString &code)
{
    m_journal.writeSystemEvent(rack, rackName(rack), code);
}

BatchOutcome TdmCommon::decodePollReply(int rack, const QByteArray &reply, std::stop_token stop)
{
    return m_journal.decodePollReply(rack, rackName(rack), reply, std::move(stop));
}

void TdmCommon::releaseThreadResources()
{
    // Releases only the calling thread's journal connection; each thread that used the journal
    // calls this for itself.
    m_journal.releaseThread();
}

} // namespace vask
