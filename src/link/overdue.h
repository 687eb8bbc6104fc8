#pragma once

// Weapons out longer than their slot allows, or still out at the curfew: when a taking is
// due back, which weapons are out now, and the checker of the program that polls, which
// raises S6 "Weapon Overdue" once per taking.

#include "core/dbconnection.h"
#include "link/journal.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace vask {

namespace overdue {

// A slot's last take (53) or return (54) in the journal.
struct Taking
{
    QString rack; // CtrlId
    QString slot; // AssetId, "01" to "20"
    QString staffId, staffName, card;
    QString takenAt; // TransDT
    qint64 takenDtNo = 0;
    qint64 seq = 0;        // TransSeq of the take
    bool out = true;       // false: the last move was a return
    bool reported = false; // an S6 of this slot follows the take
};

// The weapons out now (the slot's last take or return is a take), oldest first; with
// `upTo`, those out at that time (TransDTNo) by the rows recorded until then.
bool weaponsOut(QSqlDatabase db, QList<Taking> *out, QString *error, std::optional<qint64> upTo = std::nullopt);

// Each slot's longest time out in minutes by slotKey(); slots without a limit are left out.
using MaxOut = QHash<QString, int>;
QString slotKey(const QString &rack, int slotNo); // slot number from 1, as AssetId
bool readMaxOut(QSqlDatabase db, MaxOut *out, QString *error);

// Seconds in the racks' wall-clock form (TransDTNo): now as vask::clock gives it.
qint64 nowDtNo();
QString dtText(qint64 dtNo); // "yyyy/MM/dd HH:mm:ss"

// When a weapon taken at `takenDtNo` is due back: the earlier of the slot's longest time out
// and the first curfew after the take; nullopt when neither holds.
std::optional<qint64> dueDtNo(qint64 takenDtNo, int maxOutMinutes, std::optional<QTime> curfew);

struct Due
{
    std::optional<qint64> at;
    bool overdue = false; // due and `now` has reached it
};
Due dueOf(const Taking &t, const MaxOut &maxOut, std::optional<QTime> curfew, qint64 now);

} // namespace overdue

// Raises S6 for every weapon out past its due time, once per taking, in the program that
// polls. It follows the stored journal (TransSeq order) and keeps each slot's last move;
// whether a taking was reported is read from the journal, so a new poller does not raise
// it again. Time is vask::clock's.
class OverdueChecker : public QThread
{
    Q_OBJECT
public:
    static constexpr auto kCheckEvery = std::chrono::seconds(5);
    using RackIndex = std::function<int(const QString &rackName)>; // -1: not served here
    using ErrorListener = std::function<void(const QString &error)>; // empty: works again

    OverdueChecker(DbConfig config, Journal &journal, RackIndex rackIndex, std::optional<QTime> curfew,
                   std::chrono::milliseconds every = kCheckEvery, QObject *parent = nullptr);
    ~OverdueChecker() override; // stop()

    // Set before start(); called on the checker's thread.
    void setErrorListener(ErrorListener listener) { m_onError = std::move(listener); }
    void stop();

    // One check through `db`: reads the rows stored since the last one and raises S6 for each
    // taking newly overdue. The thread runs it; a test may call it while the thread does not run.
    bool checkOnce(QSqlDatabase db, QString *error);
    int raised() const { return m_raised.load(); }

protected:
    void run() override;

private:
    bool load(QSqlDatabase db, QString *error);
    bool readNew(QSqlDatabase db, QString *error);
    void report(const QString &error);

    DbConfig m_config;
    Journal &m_journal;
    RackIndex m_rackIndex;
    std::optional<QTime> m_curfew;
    std::chrono::milliseconds m_every;
    ErrorListener m_onError;
    QString m_lastError;
    std::atomic_int m_raised{0};
    // The check's own: each slot's last move by slotKey(), and the last TransSeq read (-1: none).
    QHash<QString, overdue::Taking> m_slots;
    qint64 m_lastSeq = -1;
};

} // namespace vask
