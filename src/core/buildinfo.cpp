#include "core/buildinfo.h"

// Only this file sees the generated header, so a new prefix or version rebuilds one file.
#include "core/buildinfo_config.h"

namespace vask::buildinfo {

QString version() { return QStringLiteral(VASK_VERSION_TEXT); }
QString installedBinDir() { return QStringLiteral(VASK_INSTALL_BINDIR); }
QString assetsFromBin() { return QStringLiteral(VASK_ASSETS_FROM_BIN); }
QString sourceAssets() { return QStringLiteral(VASK_SOURCE_ASSETS); }

} // namespace vask::buildinfo
