#pragma once

#include "core/stopsignals.h"

namespace vaskctl {
using vask::StopSignals;
} // namespace vaskctl
