// A stand-in for the scanner library, written from the calls the console relies on, so
// the library backend can be loaded and driven in a test. fake_configure sets what the
// next calls answer; fake_calls counts them.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {
struct Config
{
    int initStatus = 0;
    const char *serial = "SIM-0001";
    int captureStatus = 0;
    int extractStatus = 0;
    int templateSize = 300;
    int quality = 80;
    int uninitStatus = 0;
};
Config g_config;
int g_calls = 0;
int g_handle = 42;
// The calls in order, one letter each: I init, U uninit, C capture entered, c capture left, X extract.
std::mutex g_mutex;
std::condition_variable g_letGo;
std::string g_log;
int g_held = 0; // captures still to hold until fake_let_go()
bool g_free = false;

void log(char c)
{
    std::lock_guard lock(g_mutex);
    g_log += c;
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_configure(int initStatus, const char *serial,
                                                           int captureStatus, int extractStatus,
                                                           int templateSize, int quality, int uninitStatus)
{
    g_config = Config{initStatus, serial, captureStatus, extractStatus, templateSize, quality, uninitStatus};
    g_calls = 0;
}

// The next n captures wait in the library, as for a finger, until fake_let_go().
__attribute__((visibility("default"))) void fake_hold_captures(int n)
{
    std::lock_guard lock(g_mutex);
    g_held = n;
    g_free = false;
    g_log.clear();
}

__attribute__((visibility("default"))) void fake_let_go()
{
    std::lock_guard lock(g_mutex);
    g_free = true;
    g_letGo.notify_all();
}

// The calls since fake_hold_captures(), one letter each.
__attribute__((visibility("default"))) const char *fake_log()
{
    static std::string copy;
    std::lock_guard lock(g_mutex);
    copy = g_log;
    return copy.c_str();
}

__attribute__((visibility("default"))) int fake_calls()
{
    return g_calls;
}

__attribute__((visibility("default"))) int UFS_Init()
{
    ++g_calls;
    log('I');
    return g_config.initStatus;
}

__attribute__((visibility("default"))) int UFS_Uninit()
{
    ++g_calls;
    log('U');
    return g_config.uninitStatus;
}

__attribute__((visibility("default"))) int UFS_GetScannerHandle(int, void **handle)
{
    ++g_calls;
    *handle = &g_handle;
    return 0;
}

__attribute__((visibility("default"))) int UFS_GetParameter_B(void *, int parameter, void *value)
{
    ++g_calls;
    if (parameter == 204 && g_config.serial)
        std::strcpy(static_cast<char *>(value), g_config.serial);
    return 0;
}

__attribute__((visibility("default"))) int UFS_ClearCaptureImageBuffer(void *)
{
    ++g_calls;
    return 0;
}

__attribute__((visibility("default"))) int UFS_CaptureSingleImage(void *)
{
    ++g_calls;
    {
        std::unique_lock lock(g_mutex);
        g_log += 'C';
        if (g_held > 0) {
            --g_held;
            g_letGo.wait(lock, [] { return g_free; });
        }
        g_log += 'c';
    }
    return g_config.captureStatus;
}

__attribute__((visibility("default"))) int UFS_DrawCaptureImageBuffer(void *, void *, int, int, int, int, int)
{
    ++g_calls;
    return 0;
}

#ifndef FAKE_LACKS_EXTRACT
__attribute__((visibility("default"))) int UFS_Extract(void *, unsigned char *buffer, int *size, int *quality)
{
    ++g_calls;
    log('X');
    // Writes no more than the console's buffer holds, whatever size it reports.
    const int n = g_config.templateSize < 0 ? 0 : (g_config.templateSize > 768 ? 768 : g_config.templateSize);
    for (int i = 0; i < n; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7 + 3);
    *size = g_config.templateSize;
    *quality = g_config.quality;
    return g_config.extractStatus;
}
#endif
}
