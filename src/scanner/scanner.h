#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stop_token>

namespace vask::scanner {

// A template never holds more bytes than the readers take in one block.
constexpr int kMaxTemplateBytes = 384;
// Below this quality a capture is not good enough to enrol.
constexpr int kMinQuality = 60;

// The finger as captured: one grey byte a pixel, rows top first.
struct Image
{
    int width = 0;
    int height = 0;
    QByteArray grey;
    bool isNull() const { return width <= 0 || height <= 0 || grey.size() < qsizetype(width) * height; }
};

enum class CaptureStatus
{
    Captured,
    Failed,
    Cancelled
};

struct Capture
{
    CaptureStatus status = CaptureStatus::Failed;
    Image image; // may stay null where the device gives no picture
    QString error;
};

struct Extraction
{
    bool ok = false;
    QByteArray templateBytes;
    int quality = 0;
    QString error;
};

// One fingerprint scanner, opened and ready. Calls come from one thread at a time; a
// capture may run in a worker while the window that started it goes on.
class Scanner
{
public:
    virtual ~Scanner() = default;
    // What the operator is told about the scanner (its serial number, or the folder).
    virtual QString description() const = 0;
    // Waits for a finger and captures one image. A stop request ends the wait with
    // Cancelled where the device lets a wait be ended.
    virtual Capture capture(std::stop_token stop) = 0;
    // The template of the image captured last.
    virtual Extraction extract() = 0;
    // Lets the device go; false with the reason when that fails. Later calls do nothing.
    virtual bool release(QString *error) = 0;
};

// The System.ini key "Scanner": "auto" (the scanner library when it loads, else none),
// "off", "sim:FOLDER" (the simulated scanner; a relative folder is in the data
// directory) or "lib:FILE" (the scanner library at that path).
struct Setting
{
    enum class Kind
    {
        Auto,
        Off,
        Simulated,
        Library
    };
    Kind kind = Kind::Auto;
    QString path;
    QString error; // an unknown value reads as off, with the reason here
};
Setting parseSetting(const QString &text);

struct Opened
{
    std::shared_ptr<Scanner> scanner; // null: no usable scanner
    QString why;                      // why there is none
};
// Opens the scanner a setting names; relative folders and files are in `dataDir`.
Opened open(const QString &setting, const QString &dataDir);

enum class EnrolStatus
{
    Enrolled,
    CaptureFailed,
    ExtractFailed,
    LowQuality,
    Cancelled,
    TimedOut
};

struct Enrolment
{
    EnrolStatus status = EnrolStatus::CaptureFailed;
    Image image;
    QString templateHex; // upper-case, two digits a byte; only when enrolled
    int quality = 0;
    QString error;
};

// One capture and its template: a capture that fails, a template that cannot be
// extracted, is empty or too long, or a quality below kMinQuality enrols nothing.
Enrolment enrol(Scanner &scanner, std::stop_token stop = {});

// Two upper-case hexadecimal digits a byte, in order.
QString templateHex(const QByteArray &bytes);

} // namespace vask::scanner
