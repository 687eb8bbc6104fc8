#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QVariant>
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
    // The row's columns with their values, as save() writes them.
    QList<QPair<QString, QVariant>> columnValues() const;
    // Writes the row (a new one when TPref is empty). False with the database's message.
    bool save(const QSqlDatabase &db, QString *error = nullptr) const;
};

} // namespace vask
