/*
 * Holds one replaceable time source; now() falls back to the system clock when none is set or the
 * stored function is empty.
 */
#include "core/clock.h"

#include <memory>
#include <mutex>

namespace vask::clock {

namespace {

std::mutex &sourceMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<std::function<QDateTime()>> &source()
{
    static std::shared_ptr<std::function<QDateTime()>> s;
    return s;
}

} // namespace

QDateTime now()
{
    // Copying the shared pointer under the lock keeps the function alive while it runs, even if
    // set() replaces it at the same time.
    std::shared_ptr<std::function<QDateTime()>> s;
    {
        std::lock_guard guard(sourceMutex());
        s = source();
    }
    return s && *s ? (*s)() : QDateTime::currentDateTime();
}

void set(std::function<QDateTime()> f)
{
    std::lock_guard guard(sourceMutex());
    source() = f ? std::make_shared<std::function<QDateTime()>>(std::move(f)) : nullptr;
}

} // namespace vask::clock
