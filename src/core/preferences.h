#pragma once

#include <QSqlDatabase>
#include <QString>

namespace vask {

// The console's preferences: the one row of TPref.
struct Preferences
{
    bool olPhoto = false;
    int olpX = 0;
    int olpY = 0;
    bool olpHide = false;
    bool olPrint = false;
    bool alrmOlFloor = false;
    bool alrmOlCam = false;
    bool alrmAckRea = false;
    QString ipCam1;
    QString ipCam2;

    // The first row of TPref; the defaults above when there is none. False with a
    // message on a database error.
    static bool load(const QSqlDatabase &db, Preferences *out, QString *error = nullptr);
};

} // namespace vask
