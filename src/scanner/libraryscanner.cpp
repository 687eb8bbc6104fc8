#include "scanner/libraryscanner.h"

#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <array>
#include <cstring>

namespace vask::scanner {

namespace {

QString dlReason()
{
    const char *e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown reason");
}

template <typename F> bool lookUp(void *library, const char *name, F *out, QStringList *missing)
{
    *out = reinterpret_cast<F>(dlsym(library, name));
    if (!*out)
        *missing << QLatin1String(name);
    return *out != nullptr;
}

} // namespace

QStringList LibraryScanner::defaultLibraryNames()
{
    return {QStringLiteral("libUFScanner.so"), QStringLiteral("libufscanner.so")};
}

LibraryScanner::LibraryScanner(void *library, Calls calls, void *handle, QString serial)
    : m_library(library), m_calls(calls), m_handle(handle), m_serial(std::move(serial))
{
}

std::unique_ptr<LibraryScanner> LibraryScanner::open(const QString &libraryFile, QString *why)
{
    void *lib = dlopen(QFile::encodeName(libraryFile).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *why = QStringLiteral("the scanner library %1 did not load: %2").arg(libraryFile, dlReason());
        return nullptr;
    }
    Calls c;
    QStringList missing;
    lookUp(lib, calls::kInit, &c.init, &missing);
    lookUp(lib, calls::kUninit, &c.uninit, &missing);
    lookUp(lib, calls::kGetScannerHandle, &c.getScannerHandle, &missing);
    lookUp(lib, calls::kGetParameterB, &c.getParameterB, &missing);
    lookUp(lib, calls::kClearCaptureImageBuffer, &c.clearCaptureImageBuffer, &missing);
    lookUp(lib, calls::kCaptureSingleImage, &c.captureSingleImage, &missing);
    lookUp(lib, calls::kExtract, &c.extract, &missing);
    // Drawing needs a window system's drawing context, which the console does not hand
    // over; a library without it is still usable.
    c.drawCaptureImageBuffer =
        reinterpret_cast<calls::DrawCaptureImageBuffer>(dlsym(lib, calls::kDrawCaptureImageBuffer));
    if (!missing.isEmpty()) {
        *why = QStringLiteral("the scanner library %1 lacks %2")
                   .arg(libraryFile, missing.join(QStringLiteral(", ")));
        dlclose(lib);
        return nullptr;
    }
    if (const int status = c.init(); status != 0) {
        *why = QStringLiteral("the scanner library did not start (status %1)").arg(status);
        dlclose(lib);
        return nullptr;
    }
    void *handle = nullptr;
    c.getScannerHandle(0, &handle); // its status says nothing the serial number does not
    // The serial number is a short text; the buffer is far larger and always ends in a 0.
    std::array<char, 512> serial{};
    c.getParameterB(handle, calls::kSerialNumber, serial.data());
    serial.back() = '\0';
    const QString text =
        QString::fromLatin1(serial.data(), qsizetype(strnlen(serial.data(), serial.size()))).trimmed();
    if (text.isEmpty()) {
        *why = QStringLiteral("no fingerprint scanner is connected");
        c.uninit();
        dlclose(lib);
        return nullptr;
    }
    return std::unique_ptr<LibraryScanner>(new LibraryScanner(lib, c, handle, text));
}

LibraryScanner::~LibraryScanner()
{
    QString ignored;
    release(&ignored);
}

QString LibraryScanner::description() const
{
    return QStringLiteral("fingerprint scanner %1").arg(m_serial);
}

Capture LibraryScanner::capture(std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    Capture c;
    if (m_released) {
        c.error = QStringLiteral("the scanner was released");
        return c;
    }
    // A capture stopped while it waited for its turn never enters the library's wait.
    if (stop.stop_requested()) {
        c.status = CaptureStatus::Cancelled;
        c.error = QStringLiteral("the capture was stopped");
        return c;
    }
    m_calls.clearCaptureImageBuffer(m_handle);
    const int status = m_calls.captureSingleImage(m_handle);
    if (stop.stop_requested()) {
        c.status = CaptureStatus::Cancelled;
        c.error = QStringLiteral("the capture was stopped");
        return c;
    }
    if (status != 0) {
        c.error = QStringLiteral("the scanner reported status %1").arg(status);
        return c;
    }
    // The picture stays with the library: it draws only into a window system's drawing context.
    c.status = CaptureStatus::Captured;
    return c;
}

Extraction LibraryScanner::extract()
{
    std::lock_guard lock(m_mutex);
    Extraction e;
    if (m_released) {
        e.error = QStringLiteral("the scanner was released");
        return e;
    }
    // Room beyond the 384 bytes, so a library that writes more cannot write past the buffer
    // unnoticed; such a template is refused below.
    std::array<unsigned char, kMaxTemplateBytes * 2> buffer{};
    int size = 0;
    int quality = 0;
    const int status = m_calls.extract(m_handle, buffer.data(), &size, &quality);
    if (status != 0) {
        e.error = QStringLiteral("the scanner reported status %1").arg(status);
        return e;
    }
    if (size <= 0 || size > kMaxTemplateBytes) {
        e.error = QStringLiteral("the scanner gave a template of %1 bytes").arg(size);
        return e;
    }
    e.ok = true;
    e.templateBytes = QByteArray(reinterpret_cast<const char *>(buffer.data()), size);
    e.quality = quality;
    return e;
}

bool LibraryScanner::release(QString *error)
{
    std::lock_guard lock(m_mutex);
    if (m_released)
        return true;
    m_released = true;
    const int status = m_calls.uninit();
    dlclose(m_library);
    if (status != 0) {
        *error = QStringLiteral("the scanner library reported status %1 as it was released").arg(status);
        return false;
    }
    return true;
}

} // namespace vask::scanner
