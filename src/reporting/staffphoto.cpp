/*
 * Encodes a staff photo as PNG bytes, scaling it down first only when its longer side exceeds
 * kStoredPhotoMaxSide.
 */
#include "reporting/staffphoto.h"

#include <QBuffer>
#include <QImage>

namespace vask {

QByteArray storedPhoto(const QImage &image)
{
    // For example, 1280x960 fits into 640x640 as 640x480, and an image of exactly 640 pixels keeps
    // its size.
    const QImage small = qMax(image.width(), image.height()) > kStoredPhotoMaxSide
                             ? image.scaled(kStoredPhotoMaxSide, kStoredPhotoMaxSide, Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation)
                             : image;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    return bytes;
}

} // namespace vask
