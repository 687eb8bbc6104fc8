// Queue entries: whatever text a caller or the command line hands the send run.
#include "link/commands.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vask;
    const QString entry = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const queue::DecodedEntry d = queue::decode(entry);
    if (d.ok == !d.error.isEmpty())
        std::abort();
    if (!d.ok)
        return 0;
    if (d.code.size() != 2 || d.data.size() > queue::kMaxData)
        std::abort();
    if (!d.data.isEmpty() && (uchar(d.data.front()) <= 0x20 || uchar(d.data.back()) <= 0x20))
        std::abort();
    // The code is the four digits the entry starts with, in either case.
    if (entry.left(4).compare(QString::fromLatin1(d.code.toHex()), Qt::CaseInsensitive) != 0)
        std::abort();
    const QString text = QString::fromLatin1(d.data);
    if (!entry.mid(4, queue::kMaxData).contains(text))
        std::abort();
    // What the builders encode decodes to the same command.
    const queue::DecodedEntry again = queue::decode(queue::encode(d.code, text));
    if (!again.ok || again.code != d.code || again.data != d.data)
        std::abort();
    // The command log keeps the length and never shows a card record's PIN.
    const QByteArray logged = queue::dataForLog(d.code, d.data);
    if (logged.size() != d.data.size())
        std::abort();
    if (d.code == "A0" && d.data.size() > 6) {
        const qsizetype pin = qMin<qsizetype>(4, d.data.size() - 6);
        if (logged.mid(6, pin) != QByteArray(pin, '*') || logged.left(6) != d.data.left(6) ||
            logged.mid(6 + pin) != d.data.mid(6 + pin))
            std::abort();
    }
    return 0;
}
