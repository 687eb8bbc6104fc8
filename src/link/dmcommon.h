#pragma once

#include "core/rack.h"
#include "core/systemsettings.h"
#include "link/failurelist.h"
#include "link/frame.h"
#include "link/journal.h"

#include <QMutex>
#include <QString>

#include <array>
#include <functional>
#include <stop_token>

namespace vask {

class TdmDB;

// The communication module: link settings, the per-rack descriptors and slot state
// texts, the failure list, the frame exchange and the journal operations.
class TdmCommon
{
public:
    explicit TdmCommon(TdmDB &db);
    ~TdmCommon();
    TdmCommon(const TdmCommon &) = delete;
    TdmCommon &operator=(const TdmCommon &) = delete;

    // Reply delay and attempt count, handed over at the main window's first activation.
    void setLinkSettings(const LinkSettings &settings);
    int replyDelay() const;
    qint16 attemptCount() const;
    ExchangeTiming timing() const;
    void setTiming(const ExchangeTiming &timing); // tests shorten the protocol's waits

    // "0%d%s (%s)" per rack index 0 to 15; empty until the main window fills them.
    void setDescriptor(int rack, const QString &descriptor);
    QString descriptor(int rack) const;
    QString rackName(int rack) const;

    // The racks served, read from the register once at start: the poll threads are made
    // then, so later changes to TCtrl take effect at the next start.
    void setRackRegister(const RackRegister &reg);
    RackRegister rackRegister() const;
    QStringList descriptors() const; // 16 entries, empty where no rack
    QStringList endpointList() const;
    QStringList leftOutRacks() const;
    int rackIndexByName(const QString &rackName) const; // -1 when not served
    // Every TCtrl row, in CtrlName order, the 17th and later included (UI thread).
    bool allRacks(QList<RackRow> *out, QString *error = nullptr) const;

    // After a window changed TCtrl, TUser or TMap: the standing data is read again and
    // the listeners (map view, ...) are told. UI thread.
    bool refreshStandingData();
    void addStandingDataListener(std::function<void()> listener);

    // Twenty "0" or "1" per rack; slot numbers count from 1. Numbers outside the text change nothing.
    QString slotStates(int rack) const;
    void markSlot(int rack, int slotNumber);
    void clearSlotStates();

    FailureList &failureList() { return m_failures; }

    // One frame exchange with the rack's controller, with the current link settings;
    // a stop request ends it early, as a failure.
    ExchangeResult exchange(int rack, int rackAddress, const QByteArray &code, const QByteArray &data,
                            const QString &host, quint16 port, std::stop_token stop = {}) const;

    // The journal. The host (whoever plays the main window) is set before any thread polls.
    void setPollHost(IPollHost *host);
    IPollHost *pollHost() const { return m_host; }
    // Shown at once and stored in order by the journal's event writer.
    void writeSystemEvent(int rack, const QString &code);
    BatchOutcome decodePollReply(int rack, const QByteArray &reply, std::stop_token stop = {});
    // The calling thread's database connection goes; a poll thread calls this as it ends.
    void releaseThreadResources();
    Journal &journal() { return m_journal; }
    TdmDB &database() const { return m_db; }

    static QString emptySlotStates() { return QString(20, QLatin1Char('0')); }

private:
    static bool validRack(int rack) { return rack >= 0 && rack < kMaxRacks; }

    TdmDB &m_db;
    mutable QMutex m_mutex;
    RackRegister m_register;
    QList<std::function<void()>> m_standingListeners;
    ExchangeTiming m_timing{0, 0}; // 0 until the first activation hands the settings over
    std::array<QString, kMaxRacks> m_descriptors;
    std::array<QString, kMaxRacks> m_slotStates;
    FailureList m_failures;
    IPollHost *m_host = nullptr;
    Journal m_journal;
};

} // namespace vask
