#pragma once

#include "scanner/scanner.h"
#include "scanner/scannercalls.h"

#include <mutex>

namespace vask::scanner {

// The scanner library, loaded at run time. Usable when it loads, every call the console
// needs is there, it starts, and its first scanner reports a serial number.
class LibraryScanner : public Scanner
{
public:
    // The file names tried for "auto", in order.
    static QStringList defaultLibraryNames();
    // Null with the reason when the library or its first scanner is not usable.
    static std::unique_ptr<LibraryScanner> open(const QString &libraryFile, QString *why);
    ~LibraryScanner() override;

    QString description() const override;
    // The library's own wait: a stop request is not seen until the library returns.
    Capture capture(std::stop_token stop) override;
    Extraction extract() override;
    bool release(QString *error) override;

private:
    struct Calls
    {
        calls::Init init = nullptr;
        calls::Uninit uninit = nullptr;
        calls::GetScannerHandle getScannerHandle = nullptr;
        calls::GetParameterB getParameterB = nullptr;
        calls::ClearCaptureImageBuffer clearCaptureImageBuffer = nullptr;
        calls::CaptureSingleImage captureSingleImage = nullptr;
        calls::DrawCaptureImageBuffer drawCaptureImageBuffer = nullptr; // looked up; see capture()
        calls::Extract extract = nullptr;
    };
    LibraryScanner(void *library, Calls calls, void *handle, QString serial);

    void *m_library;
    Calls m_calls;
    void *m_handle;
    QString m_serial;
    std::mutex m_mutex; // the library is called from one thread at a time
    bool m_released = false;
};

} // namespace vask::scanner
