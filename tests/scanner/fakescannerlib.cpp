// A stand-in for the scanner library, written from the calls the console relies on, so
// the library backend can be loaded and driven in a test. fake_configure sets what the
// next calls answer; fake_calls counts them.
#include <cstring>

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
} // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_configure(int initStatus, const char *serial,
                                                           int captureStatus, int extractStatus,
                                                           int templateSize, int quality, int uninitStatus)
{
    g_config = Config{initStatus, serial, captureStatus, extractStatus, templateSize, quality, uninitStatus};
    g_calls = 0;
}

__attribute__((visibility("default"))) int fake_calls()
{
    return g_calls;
}

__attribute__((visibility("default"))) int UFS_Init()
{
    ++g_calls;
    return g_config.initStatus;
}

__attribute__((visibility("default"))) int UFS_Uninit()
{
    ++g_calls;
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
