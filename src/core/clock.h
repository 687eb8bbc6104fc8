#pragma once

#include <QDateTime>

#include <functional>

namespace vask::clock {

// The wall clock the armoury's routine reads (overdue weapons, curfew, the daily jobs):
// one seam, so a test can set the time those rules see. Any thread.
QDateTime now();
// Replaces the clock; an empty function puts the system clock back.
void set(std::function<QDateTime()> source);

} // namespace vask::clock
