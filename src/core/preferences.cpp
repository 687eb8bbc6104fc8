#include "core/preferences.h"

#include <QSqlError>
#include <QSqlQuery>

namespace vask {

bool Preferences::load(const QSqlDatabase &db, Preferences *out, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT OLPhoto, OLPX, OLPY, OLPHide, OLPrint, AlrmOLFloor, AlrmOLCam, AlrmAckRea, "
                               "IPCam1, IPCam2 FROM TPref"))) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    Preferences p;
    if (q.next()) {
        p.olPhoto = q.value(0).toInt() != 0;
        p.olpX = q.value(1).toInt();
        p.olpY = q.value(2).toInt();
        p.olpHide = q.value(3).toInt() != 0;
        p.olPrint = q.value(4).toInt() != 0;
        p.alrmOlFloor = q.value(5).toInt() != 0;
        p.alrmOlCam = q.value(6).toInt() != 0;
        p.alrmAckRea = q.value(7).toInt() != 0;
        p.ipCam1 = q.value(8).toString();
        p.ipCam2 = q.value(9).toString();
    }
    *out = p;
    return true;
}

} // namespace vask
