#pragma once

#include <QSqlDatabase>
#include <QString>

namespace vask {

// A small working set: racks of both kinds on loopback addresses (127.0.0.11 up), their
// slots, staff with cards, departments, time sets, time zones, holidays and profiles,
// two floor plans and preferences that show an alarm on them and on the camera.
namespace demo {
constexpr int kRacks = 4;
constexpr int kCtrlPort = 4001;
constexpr int kReaderPort = 4002;
// The simulator serves each rack's camera page on the rack's address at this port.
constexpr int kCameraPort = 8081;
QString cameraUrl(int rack);
bool fill(const QSqlDatabase &db, QString *error);
} // namespace demo

} // namespace vask
