#pragma once

#include <QString>

namespace vask::buildinfo {

// The version of the project, as the package and the About box show it.
QString version();
// The folder this build installs its programs to (the install prefix's bin).
QString installedBinDir();
// The read-only assets relative to an installed program's folder (../share/vask).
QString assetsFromBin();
// The assets folder of the source tree this build was made from.
QString sourceAssets();

} // namespace vask::buildinfo
