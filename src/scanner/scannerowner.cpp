#include "scanner/scannerowner.h"

#include <QDebug>

#include <thread>

namespace vask::scanner {

ScannerOwner &ScannerOwner::instance()
{
    static ScannerOwner owner;
    return owner;
}

ScannerOwner::~ScannerOwner()
{
    // At exit: the last capture is stopped; a library that never returns is not waited for
    // past the bound.
    {
        std::lock_guard lock(m_mutex);
        if (m_last)
            m_last->stop.request_stop();
    }
    waitIdle(std::chrono::seconds(10));
}

Opened ScannerOwner::acquire(const QString &setting, const QString &dataDir)
{
    std::lock_guard lock(m_mutex);
    const QString key = setting.trimmed() + QLatin1Char('\n') + dataDir;
    // A changed setting takes effect once nobody holds the old scanner and nothing is in it;
    // until then the one open stays the process's scanner.
    if (m_scanner && key != m_key && m_holders == 0 && idle()) {
        QString ignored;
        m_scanner->release(&ignored);
        m_scanner.reset();
    }
    if (!m_scanner) {
        Opened o = open(setting, dataDir);
        if (!o.scanner)
            return o;
        m_scanner = std::move(o.scanner);
        m_key = key;
    }
    ++m_holders;
    return {m_scanner, {}};
}

bool ScannerOwner::giveBack(std::shared_ptr<Scanner> &scanner, QString *error)
{
    std::lock_guard lock(m_mutex);
    const bool ours = scanner && scanner == m_scanner;
    scanner.reset();
    if (!ours || --m_holders > 0)
        return true;
    if (!idle()) {
        // Let go behind the capture, unless the scanner has been taken again by then.
        const std::shared_ptr<Scanner> held = m_scanner;
        chain([this, held](std::stop_token) {
            std::lock_guard later(m_mutex);
            if (m_holders > 0 || m_scanner != held)
                return;
            QString why;
            if (!m_scanner->release(&why))
                qWarning("scanner: %s", qPrintable(why));
            m_scanner.reset();
        });
        return true;
    }
    const bool released = m_scanner->release(error);
    m_scanner.reset();
    return released;
}

std::stop_source ScannerOwner::startCapture(std::function<void(std::stop_token)> work)
{
    std::lock_guard lock(m_mutex);
    return chain(std::move(work));
}

std::stop_source ScannerOwner::chain(std::function<void(std::stop_token)> work)
{
    std::shared_future<void> before;
    if (m_last) {
        m_last->stop.request_stop();
        before = m_last->ended;
    }
    std::promise<void> done;
    Run run{std::stop_source(), done.get_future().share()};
    std::thread([before, work = std::move(work), stop = run.stop.get_token(), done = std::move(done)]() mutable {
        if (before.valid())
            before.wait();
        work(stop);
        work = nullptr; // what it held goes before the next one starts
        done.set_value();
    }).detach();
    m_last = run;
    return run.stop;
}

bool ScannerOwner::idle() const
{
    return !m_last || m_last->ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool ScannerOwner::waitIdle(std::chrono::milliseconds bound)
{
    std::shared_future<void> last;
    {
        std::lock_guard lock(m_mutex);
        if (!m_last)
            return true;
        last = m_last->ended;
    }
    return last.wait_for(bound) == std::future_status::ready;
}

} // namespace vask::scanner
