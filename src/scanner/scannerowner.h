#pragma once

#include "scanner/scanner.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vask::scanner {

// The one holder of the scanner in the process. Windows borrow the scanner from it, so the
// library is started once however many editors open; captures run one after another, each
// new one (and the release) only once the one before has been stopped and has ended, so no
// call into the library overlaps another or outlives the library.
class ScannerOwner
{
public:
    static ScannerOwner &instance();
    ScannerOwner() = default;
    ~ScannerOwner();
    ScannerOwner(const ScannerOwner &) = delete;
    ScannerOwner &operator=(const ScannerOwner &) = delete;

    // The scanner a setting names: the one open already, else opened now. Each scanner
    // handed out is given back once with giveBack().
    Opened acquire(const QString &setting, const QString &dataDir);
    // Gives a borrowed scanner back and clears it. The last holder lets the device go: at
    // once, false with the reason when that fails; or, while a capture is still in the
    // library, that capture is stopped and the device let go when it has ended.
    bool giveBack(std::shared_ptr<Scanner> &scanner, QString *error);

    // Runs work in a worker once the capture before it has been asked to stop and has
    // ended. The returned source stops this one.
    std::stop_source startCapture(std::function<void(std::stop_token)> work);
    // True once every capture started (and a release waiting behind one) has ended.
    bool waitIdle(std::chrono::milliseconds bound);

private:
    struct Run
    {
        std::stop_source stop;
        std::shared_future<void> ended;
    };
    std::stop_source chain(std::function<void(std::stop_token)> work); // m_mutex held
    bool idle() const;                                                  // m_mutex held

    std::mutex m_mutex;
    std::shared_ptr<Scanner> m_scanner;
    QString m_key; // the setting and data directory it was opened with
    int m_holders = 0;
    std::optional<Run> m_last; // the last capture or release started
};

} // namespace vask::scanner
