// Finger pictures of the simulated scanner: whatever bytes lie in its folder.
#include "scanner/simscanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vask::scanner;
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    Image img;
    QString error;
    const bool ok = readGreyPicture(raw, &img, &error);
    if (ok != error.isEmpty()) // exactly one of a picture and a reason
        std::abort();
    if (!ok)
        return 0;
    // A picture read is whole: every pixel there, none made up beyond the input.
    if (img.isNull() || img.grey.size() != qsizetype(img.width) * img.height || img.grey.size() > raw.size())
        std::abort();
    // The same picture always gives the same template, within the readers' block.
    const QByteArray t = SimulatedScanner::templateOf(img);
    if (t.size() < 256 || t.size() > kMaxTemplateBytes || t != SimulatedScanner::templateOf(img))
        std::abort();
    return 0;
}
