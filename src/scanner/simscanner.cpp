/*
 * Simulates a fingerprint scanner from a folder of files. Each capture takes the next folder entry
 * under the mutex. By its suffix the entry fails, waits for a stop, or is read as a P5 grey
 * picture with readGreyPicture. A successful read keeps the image and the quality taken from its
 * name for the following extract(), which hashes that image into a template with templateOf. Only
 * open() builds the object, and it refuses a folder with no entries, so capture can always index
 * the entry list.
 */
#include "scanner/simscanner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>

namespace vask::scanner {

namespace {

// Largest accepted width or height. headerNumber also gives up past 16 times this, so its running
// value stays far inside int range.
constexpr int kMaxSide = 4096;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The header's next number, after blanks and "#" comments.
bool headerNumber(const QByteArray &b, qsizetype *pos, int *out)
{
    // Skips blanks and "#" comment lines in any mix; a comment runs up to its newline, which the
    // next pass skips as a blank.
    qsizetype p = *pos;
    for (;;) {
        while (p < b.size() && isSpace(b.at(p)))
            ++p;
        if (p < b.size() && b.at(p) == '#') {
            while (p < b.size() && b.at(p) != '\n')
                ++p;
            continue;
        }
        break;
    }
    qint64 n = 0;
    const qsizetype start = p;
    while (p < b.size() && b.at(p) >= '0' && b.at(p) <= '9') {
        n = n * 10 + (b.at(p) - '0');
        // Stopping once past 65536 keeps n small whatever digits follow; "9999" is read, "99999"
        // fails at its fifth digit.
        if (n > kMaxSide * 16)
            return false;
        ++p;
    }
    // No digit at all, at the end of the bytes or at another character, fails and leaves *pos
    // where it was.
    if (p == start)
        return false;
    *out = int(n);
    *pos = p;
    return true;
}

int qualityOf(const QString &fileName)
{
    // The first dot-separated part that matches wins: "left.q65.pgm" gives 65. "q" is too short,
    // "q1000" too long, and "q101" or "qab" are skipped.
    const QStringList parts = fileName.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        if (part.size() >= 2 && part.size() <= 4 &&
            (part.at(0) == QLatin1Char('q') || part.at(0) == QLatin1Char('Q'))) {
            bool ok = false;
            const int q = part.mid(1).toInt(&ok);
            if (ok && q >= 0 && q <= 100)
                return q;
        }
    }
    return SimulatedScanner::kDefaultQuality;
}

QString kindOf(const QString &fileName)
{
    // Only the text after the last dot counts, lower-cased, so "x.FAIL" is a failing entry.
    return QFileInfo(fileName).suffix().toLower();
}

} // namespace

bool readGreyPicture(const QByteArray &bytes, Image *out, QString *error)
{
    if (bytes.size() < 2 || bytes.at(0) != 'P' || bytes.at(1) != '5') {
        *error = QStringLiteral("not a binary grey picture (P5)");
        return false;
    }
    qsizetype pos = 2;
    int w = 0, h = 0, maxval = 0;
    // Width, height and grey levels, in that order, each checked before the next is read.
    if (!headerNumber(bytes, &pos, &w) || !headerNumber(bytes, &pos, &h) ||
        !headerNumber(bytes, &pos, &maxval)) {
        *error = QStringLiteral("the picture's header is incomplete");
        return false;
    }
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        *error = QStringLiteral("the picture's size %1 x %2 is out of range").arg(w).arg(h);
        return false;
    }
    if (maxval < 1 || maxval > 255) {
        *error = QStringLiteral("the picture has %1 grey levels; at most 255 are read").arg(maxval);
        return false;
    }
    // One blank ends the header; the pixels follow.
    if (pos >= bytes.size() || !isSpace(bytes.at(pos))) {
        *error = QStringLiteral("the picture's header is incomplete");
        return false;
    }
    // Exactly one blank is skipped, so a first pixel whose value is a blank character is not taken
    // for header.
    ++pos;
    // Counted in qsizetype; the largest picture, 4096 x 4096, needs 16777216 pixel bytes.
    const qsizetype need = qsizetype(w) * h;
    // Only too few bytes fail; anything after the pixels is ignored.
    if (bytes.size() - pos < need) {
        *error = QStringLiteral("the picture holds %1 of its %2 pixels").arg(bytes.size() - pos).arg(need);
        return false;
    }
    Image img;
    img.width = w;
    img.height = h;
    img.grey = bytes.mid(pos, need);
    // Scales to 0..255. With maxval 15, a pixel of 15 becomes 255 and 7 becomes 7*255/15 = 119.
    // qMin caps pixels above maxval.
    if (maxval != 255)
        for (char &c : img.grey)
            c = char(qMin(255, int(quint8(c)) * 255 / maxval));
    *out = img;
    return true;
}

SimulatedScanner::SimulatedScanner(QString folder, QStringList entries)
    : m_folder(std::move(folder)), m_entries(std::move(entries))
{
}

std::unique_ptr<SimulatedScanner> SimulatedScanner::open(const QString &folder, QString *why)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        *why = QStringLiteral("the simulated scanner's folder %1 does not exist").arg(folder);
        return nullptr;
    }
    // Only readable files with these three suffixes, sorted by name ignoring case; this order is
    // the capture order.
    const QStringList entries =
        dir.entryList({QStringLiteral("*.pgm"), QStringLiteral("*.fail"), QStringLiteral("*.wait")},
                      QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    if (entries.isEmpty()) {
        *why = QStringLiteral("the simulated scanner's folder %1 holds no finger pictures").arg(folder);
        return nullptr;
    }
    // The absolute path is kept, so later reads do not depend on the working directory.
    return std::unique_ptr<SimulatedScanner>(new SimulatedScanner(dir.absolutePath(), entries));
}

QString SimulatedScanner::description() const
{
    return QStringLiteral("simulated scanner (%1)").arg(m_folder);
}

Capture SimulatedScanner::capture(std::stop_token stop)
{
    // Held for the whole capture, except while a wait entry blocks, when the condition wait
    // releases it.
    std::unique_lock lock(m_mutex);
    // Cleared first, so a failed or stopped capture makes extract() report no image instead of an
    // earlier one.
    m_haveImage = false;
    const QString name = m_entries.at(m_next);
    // The index advances before the entry is used, so a failing entry is passed over next time;
    // with three entries the order is 0, 1, 2, 0.
    m_next = (m_next + 1) % int(m_entries.size());
    const QString kind = kindOf(name);
    Capture c;
    if (kind == QLatin1String("fail")) {
        c.error = QStringLiteral("no finger on the scanner (%1)").arg(name);
        return c;
    }
    if (kind == QLatin1String("wait")) {
        // Nothing but a stop ends this wait.
        std::condition_variable_any never;
        // The predicate is never true, so only a stop request on the token wakes it; a stop
        // already requested returns at once.
        never.wait(lock, stop, [] { return false; });
        c.status = CaptureStatus::Cancelled;
        c.error = QStringLiteral("the capture was stopped");
        return c;
    }
    QFile f(m_folder + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly)) {
        c.error = QStringLiteral("%1: %2").arg(name, f.errorString());
        return c;
    }
    QString error;
    if (!readGreyPicture(f.read(16 * 1024 * 1024), &c.image, &error)) {
        c.error = QStringLiteral("%1: %2").arg(name, error);
        return c;
    }
    // Kept for extract() only once the picture has been read whole.
    m_image = c.image;
    m_quality = qualityOf(name);
    m_haveImage = true;
    c.status = CaptureStatus::Captured;
    return c;
}

Extraction SimulatedScanner::extract()
{
    std::lock_guard lock(m_mutex);
    Extraction e;
    if (!m_haveImage) {
        e.error = QStringLiteral("no image was captured");
        return e;
    }
    e.ok = true;
    e.templateBytes = templateOf(m_image);
    e.quality = m_quality;
    return e;
}

bool SimulatedScanner::release(QString *)
{
    // Nothing is held, so release always succeeds and leaves the error untouched.
    return true;
}

QByteArray SimulatedScanner::templateOf(const Image &image)
{
    QCryptographicHash seed(QCryptographicHash::Sha256);
    // Both size and pixels feed the hash, so the same pixels at another shape give another
    // template.
    seed.addData(QByteArray::number(image.width) + 'x' + QByteArray::number(image.height));
    seed.addData(image.grey);
    const QByteArray root = seed.result();
    // Length is 256 plus the first hash byte modulo (kMaxTemplateBytes - 255), so it lies between
    // 256 and kMaxTemplateBytes inclusive.
    const int size = 256 + quint8(root.at(0)) % (kMaxTemplateBytes - 256 + 1);
    QByteArray out;
    // Appends 32-byte digests of root plus a block counter until long enough, then cuts; 327 bytes
    // take 11 blocks (352 bytes), cut to 327.
    for (quint32 block = 0; out.size() < size; ++block) {
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(root);
        h.addData(QByteArray::number(block));
        out += h.result();
    }
    out.truncate(size);
    return out;
}

} // namespace vask::scanner
