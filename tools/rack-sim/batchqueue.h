#pragma once

// The records of one rack and their stop-and-wait delivery: records wait in a
// queue; the current batch (up to nine) is sent with every poll until the
// console names its number; only then is it acknowledged and the next formed.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace racksim {

inline constexpr int kRecordLength = 28;
inline constexpr int kMaxBatch = 9;
inline constexpr int kNoAck = 999999;
inline constexpr int kLastBatchNumber = 999998;

// yyyyMMddhhmmss, card (6), "0000", slot (2 hex), code (2 hex)
QByteArray formatRecord(const QDateTime &when, const QString &card, int slot, quint8 code);

class BatchQueue
{
public:
    struct Reply
    {
        QList<QByteArray> records;
        int number = kNoAck; // the batch number, or the number echoed when nothing is sent
    };

    void enqueue(const QByteArray &record);

    // One poll carrying the console's acknowledge number (-1 when it sent none that
    // reads as a number). fill, when set, tops the queue up to a full batch (burst).
    Reply poll(int ack, const std::function<QByteArray()> &fill);

    void setNextNumber(int number) { m_nextNumber = number; }
    qint64 queuedTotal() const { return m_queuedTotal; }
    const QList<QByteArray> &acknowledged() const { return m_acknowledged; }
    QJsonObject dump() const;

private:
    struct Batch
    {
        int number = 0;
        QList<QByteArray> records;
    };

    std::deque<QByteArray> m_queue;
    std::optional<Batch> m_current;
    int m_lastAcknowledged = -1;
    int m_nextNumber = 1;
    qint64 m_queuedTotal = 0;
    QList<QByteArray> m_acknowledged;
};

} // namespace racksim
