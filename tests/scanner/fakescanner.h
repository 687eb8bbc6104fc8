#pragma once

// Drives the stand-in scanner library (fakescannerlib.cpp) from a test: what its calls
// answer next. The test keeps the library open, so the settings outlive the backend's
// own dlclose.
#include <dlfcn.h>

namespace vask::test {

struct FakeScannerLibrary
{
    int init = 0;
    const char *serial = "SIM-0001";
    int capture = 0;
    int extract = 0;
    int size = 300; // template bytes: byte i is i * 7 + 3
    int quality = 80;
    int uninit = 0;
};

inline bool configureFakeScanner(const char *libraryPath, const FakeScannerLibrary &f)
{
    void *lib = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Configure = void (*)(int, const char *, int, int, int, int, int);
    auto fn = reinterpret_cast<Configure>(dlsym(lib, "fake_configure"));
    if (!fn)
        return false;
    fn(f.init, f.serial, f.capture, f.extract, f.size, f.quality, f.uninit);
    return true;
}

} // namespace vask::test
