/*
 * Reads the Scanner setting, opens the scanner it names, and runs one enrolment. parseSetting
 * turns the text into a kind and a path. open resolves a relative path against the data directory;
 * for auto, it tries each default library name in turn. enrol captures an image, extracts its
 * template, checks the template's size and its quality, and gives the template as hex only once
 * every check passes.
 */
#include "scanner/scanner.h"

#include "scanner/libraryscanner.h"
#include "scanner/simscanner.h"

#include <QDir>

namespace vask::scanner {

Setting parseSetting(const QString &text)
{
    Setting s;
    const QString t = text.trimmed();
    // Keywords and prefixes match in any case, but the path is cut from the trimmed text and keeps
    // its case: " SIM: Fingers " gives Simulated with the path "Fingers".
    const QString lower = t.toLower();
    if (t.isEmpty() || lower == QLatin1String("auto"))
        return s;
    if (lower == QLatin1String("off") || lower == QLatin1String("none")) {
        s.kind = Setting::Kind::Off;
        return s;
    }
    const auto withPath = [&](const char *prefix, Setting::Kind kind) {
        if (!lower.startsWith(QLatin1String(prefix)))
            return false;
        s.kind = kind;
        s.path = t.mid(qsizetype(qstrlen(prefix))).trimmed();
        // A prefix with nothing after it, such as "lib:", reads as off, and open then reports this
        // reason.
        if (s.path.isEmpty()) {
            s.kind = Setting::Kind::Off;
            s.error = QStringLiteral("Scanner=%1 names no path").arg(t);
        }
        return true;
    };
    if (withPath("sim:", Setting::Kind::Simulated) || withPath("lib:", Setting::Kind::Library))
        return s;
    s.kind = Setting::Kind::Off;
    s.error = QStringLiteral("Scanner=%1 is none of auto, off, sim:FOLDER, lib:FILE").arg(t);
    return s;
}

Opened open(const QString &setting, const QString &dataDir)
{
    const Setting s = parseSetting(setting);
    Opened o;
    const auto inDataDir = [&](const QString &path) {
        return QDir::isAbsolutePath(path) ? path : QDir(dataDir).filePath(path);
    };
    switch (s.kind) {
    case Setting::Kind::Off:
        // Switched off on purpose and off because of a bad setting give different reasons.
        o.why = s.error.isEmpty() ? QStringLiteral("the scanner is switched off (Scanner=off)") : s.error;
        break;
    case Setting::Kind::Simulated:
        o.scanner = SimulatedScanner::open(inDataDir(s.path), &o.why);
        break;
    case Setting::Kind::Library:
        o.scanner = LibraryScanner::open(inDataDir(s.path), &o.why);
        break;
    case Setting::Kind::Auto: {
        QStringList reasons;
        // The first name that opens wins. The names go to LibraryScanner::open as they stand, not
        // joined to the data directory. When none opens, why lists each failure in the order
        // tried, joined by "; ".
        for (const QString &name : LibraryScanner::defaultLibraryNames()) {
            QString why;
            o.scanner = LibraryScanner::open(name, &why);
            if (o.scanner)
                break;
            reasons << why;
        }
        if (!o.scanner)
            o.why = reasons.join(QStringLiteral("; "));
        break;
    }
    }
    return o;
}

QString templateHex(const QByteArray &bytes)
{
    // For example, the bytes 0x0a 0xff give "0AFF".
    return QString::fromLatin1(bytes.toHex().toUpper());
}

Enrolment enrol(Scanner &scanner, std::stop_token stop)
{
    Enrolment e;
    const Capture c = scanner.capture(stop);
    e.image = c.image;
    if (c.status == CaptureStatus::Cancelled) {
        e.status = EnrolStatus::Cancelled;
        e.error = c.error;
        return e;
    }
    // A stop that arrives after a good capture still skips extraction.
    if (c.status == CaptureStatus::Captured && stop.stop_requested()) {
        e.status = EnrolStatus::Cancelled; // nobody waits for the template any more
        e.error = QStringLiteral("the capture was stopped");
        return e;
    }
    if (c.status != CaptureStatus::Captured) {
        e.status = EnrolStatus::CaptureFailed;
        e.error = c.error;
        return e;
    }
    const Extraction x = scanner.extract();
    e.quality = x.quality;
    // Checked again here for any Scanner, so an empty template or one over 384 bytes never enrols.
    if (!x.ok || x.templateBytes.isEmpty() || x.templateBytes.size() > kMaxTemplateBytes) {
        e.status = EnrolStatus::ExtractFailed;
        e.error = !x.error.isEmpty() ? x.error : QStringLiteral("the scanner gave no usable template");
        return e;
    }
    // The quality is kept in the result even on this failure, so the caller can show it.
    if (x.quality < kMinQuality) {
        e.status = EnrolStatus::LowQuality;
        e.error = QStringLiteral("quality %1 is below %2").arg(x.quality).arg(kMinQuality);
        return e;
    }
    e.status = EnrolStatus::Enrolled;
    e.templateHex = templateHex(x.templateBytes);
    return e;
}

} // namespace vask::scanner
