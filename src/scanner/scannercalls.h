#pragma once

// Our own declarations of the scanner library's calls that the console uses, looked up
// by name at run time. Every call returns a status; 0 means success.
namespace vask::scanner::calls {

extern "C" {
using Init = int (*)();
using Uninit = int (*)();
// Scanner index, place for the handle.
using GetScannerHandle = int (*)(int index, void **handle);
// Handle, parameter number, place for the value (a text for the serial number).
using GetParameterB = int (*)(void *handle, int parameter, void *value);
using ClearCaptureImageBuffer = int (*)(void *handle);
// Waits for a finger and captures one image.
using CaptureSingleImage = int (*)(void *handle);
// Handle, drawing context, left, top, right, bottom, core mark.
using DrawCaptureImageBuffer = int (*)(void *handle, void *drawingContext, int left, int top, int right,
                                       int bottom, int coreMark);
// Handle, template buffer (384 bytes), place for the template size, place for the quality.
using Extract = int (*)(void *handle, unsigned char *templateBuffer, int *templateSize, int *quality);
}

constexpr const char *kInit = "UFS_Init";
constexpr const char *kUninit = "UFS_Uninit";
constexpr const char *kGetScannerHandle = "UFS_GetScannerHandle";
constexpr const char *kGetParameterB = "UFS_GetParameter_B";
constexpr const char *kClearCaptureImageBuffer = "UFS_ClearCaptureImageBuffer";
constexpr const char *kCaptureSingleImage = "UFS_CaptureSingleImage";
constexpr const char *kDrawCaptureImageBuffer = "UFS_DrawCaptureImageBuffer";
constexpr const char *kExtract = "UFS_Extract";

// The parameter that reads the scanner's serial number.
constexpr int kSerialNumber = 204;

} // namespace vask::scanner::calls
