/*
 * Builds 28-byte rack records and delivers them in stop-and-wait batches. enqueue appends records
 * to a FIFO. poll settles the current batch when the console's acknowledge number matches it, then
 * forms the next batch from up to nine queued records. dump reports the whole state as JSON. Until
 * the console acknowledges it, poll resends the current batch unchanged, so poll has to be fed
 * each acknowledge number the console sends.
 */
#include "batchqueue.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace racksim {

QByteArray formatRecord(const QDateTime &when, const QString &card, int slot, quint8 code)
{
    // The record is 14 time digits, 6 card characters, "0000", 2 slot hex digits and 2 code hex
    // digits, 28 bytes in all (kRecordLength). The card is left-padded with '0' and cut to six
    // characters, so "12AB" becomes "0012AB".
    QByteArray r = when.toString(u"yyyyMMddHHmmss"_s).toLatin1();
    r += card.toLatin1().rightJustified(6, '0', true);
    r += "0000";
    // Only the low byte of the slot is written, so slot 10 gives "0A" and slot 0x1FF gives "FF".
    r += QByteArray::number(slot & 0xFF, 16).rightJustified(2, '0').toUpper();
    r += QByteArray::number(code, 16).rightJustified(2, '0').toUpper();
    return r;
}

void BatchQueue::enqueue(const QByteArray &record)
{
    m_queue.push_back(record);
    ++m_queuedTotal;
}

BatchQueue::Reply BatchQueue::poll(int ack, const std::function<QByteArray()> &fill)
{
    // An ack that does not match leaves the batch current, so the same records and number go out
    // again below.
    if (m_current && ack == m_current->number) {
        m_acknowledged += m_current->records;
        m_lastAcknowledged = m_current->number;
        m_current.reset();
    }
    if (!m_current) {
        if (fill) {
            // Records made by fill go through enqueue, so they also count toward queuedTotal.
            while (m_queue.size() < size_t(kMaxBatch))
                enqueue(fill());
        }
        if (!m_queue.empty()) {
            Batch batch;
            batch.number = m_nextNumber;
            while (!m_queue.empty() && batch.records.size() < kMaxBatch) {
                batch.records.append(m_queue.front());
                m_queue.pop_front();
            }
            m_current = batch;
            // The number wraps from 999998 back to 1, so a batch never carries 0 or kNoAck
            // (999999).
            m_nextNumber = m_nextNumber >= kLastBatchNumber ? 1 : m_nextNumber + 1;
        }
    }
    if (m_current)
        return {m_current->records, m_current->number};
    // Nothing to send: echo the batch just acknowledged so the console goes back to 999999.
    return {{}, ack == m_lastAcknowledged ? ack : kNoAck};
}

QJsonObject BatchQueue::dump() const
{
    QJsonArray pending;
    for (const QByteArray &r : m_queue)
        pending.append(QString::fromLatin1(r));
    QJsonObject current;
    if (m_current) {
        QJsonArray records;
        for (const QByteArray &r : m_current->records)
            records.append(QString::fromLatin1(r));
        current = QJsonObject{{u"number"_s, m_current->number}, {u"records"_s, records}};
    }
    return QJsonObject{{u"current"_s, current},
                       {u"pending"_s, pending},
                       {u"nextNumber"_s, m_nextNumber},
                       {u"lastAcknowledged"_s, m_lastAcknowledged}};
}

} // namespace racksim
