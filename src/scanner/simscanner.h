#pragma once

#include "scanner/scanner.h"

#include <QStringList>

#include <mutex>

namespace vask::scanner {

// Reads a binary grey picture ("P5", at most 255 grey levels). False with the reason
// for anything else; nothing it is given can make it read outside the bytes.
bool readGreyPicture(const QByteArray &bytes, Image *out, QString *error);

// The simulated scanner of the demo and the tests. Each capture takes the next entry of
// its folder, in name order, starting again after the last:
//   NAME.pgm        a finger; quality 80, or NN when a dot-separated part reads "qNN"
//   NAME.fail       no finger: the capture fails
//   NAME.wait       the finger never comes: the capture waits until it is stopped
// The template is derived from the picture alone, so the same picture gives the same template.
class SimulatedScanner : public Scanner
{
public:
    // Null with the reason when the folder holds no entry.
    static std::unique_ptr<SimulatedScanner> open(const QString &folder, QString *why);

    QString description() const override;
    Capture capture(std::stop_token stop) override;
    Extraction extract() override;
    bool release(QString *error) override;

    // The template a picture gives, 256 to 384 bytes.
    static QByteArray templateOf(const Image &image);
    static constexpr int kDefaultQuality = 80;

private:
    SimulatedScanner(QString folder, QStringList entries);

    QString m_folder;
    QStringList m_entries;
    std::mutex m_mutex; // one capture at a time
    int m_next = 0;
    bool m_haveImage = false;
    Image m_image;
    int m_quality = 0;
};

} // namespace vask::scanner
