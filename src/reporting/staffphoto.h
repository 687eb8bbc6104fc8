#pragma once

// A staff photo as it is stored: a new photo is scaled down once, when it is saved, so the
// pop-up that shows it on every access event decodes a small picture. (QtGui, no widgets.)

#include <QByteArray>

class QImage;

namespace vask {

constexpr int kStoredPhotoMaxSide = 640;

// The image scaled to at most kStoredPhotoMaxSide pixels on its longer side (a smaller one
// stays as it is), as PNG.
QByteArray storedPhoto(const QImage &image);

} // namespace vask
