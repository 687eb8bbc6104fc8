// Poll replies and their records: the header, every record, the batch key and the
// acknowledge number that follows.
#include "link/contthread.h"
#include "link/journal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vask;
    // A single staff entry, so decoding has a card number it can match.
    static const StaffList staff{{QStringLiteral("000123"), {QStringLiteral("S1"), QStringLiteral("Staff")}}};
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    const journal::PollHeader head = journal::readPollHeader(reply);
    // Whatever the bytes, the header's count must stay in 0 to 9 and a numeric batch in 0 to
    // 999999.
    if (head.count < 0 || head.count > 9 ||
        (head.batchIsNumber && (head.batchNumber < 0 || head.batchNumber > 999999)))
        std::abort();
    const journal::DecodedBatch batch = journal::decodeReply(0, QStringLiteral("R1"), reply, staff);
    // Every record the header counts is either decoded or counted as dropped, and the record part
    // never exceeds its fixed length.
    if (batch.records.size() + batch.dropped != head.count ||
        batch.recordPart.size() > journal::kRecordPartLength)
        std::abort();
    for (const journal::DecodedRecord &d : batch.records) {
        // A journalled record carries the batch key and a date that converts to a number.
        if (d.journalled && (d.row.batchKey != batch.key || !journal::transDtNo(d.row.transDt)))
            std::abort();
        (void)journal::transDtNo(d.grid[GridRow::DateTime]);
    }
    for (const BatchOutcome o :
         {BatchOutcome::Stored, BatchOutcome::AlreadyStored, BatchOutcome::NotStored}) {
        // For every outcome, the next acknowledge number stays within 0 to 999999 when that is the
        // given maximum.
        const int ack = PollLinkState::nextAck(head, 999999, o);
        if (ack < 0 || ack > 999999)
            std::abort();
    }
    return 0;
}
