#pragma once

#include "link/frame.h"

namespace linktest {

// The exchange without the protocol's long waits: no reply delay, no scan pause, and
// short read limits, so a silent or faulty peer fails an attempt quickly.
inline vask::ExchangeTiming quickTiming(int dataWaitMs, int replyLimitMs)
{
    vask::ExchangeTiming t;
    t.replyDelayMs = 0;
    t.dataWaitMs = dataWaitMs;
    t.replyLimitMs = replyLimitMs;
    t.scanPauseMs = 0;
    return t;
}

} // namespace linktest
