#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vask::maps {

// The most points one map holds: the map page has that many point pictures.
constexpr int kMaxPoints = 16;

struct Point
{
    QString name; // the rack's CtrlName
    QPoint pos;   // top-left corner on the map picture
    bool operator==(const Point &) const = default;
};

// Why a map name cannot be a picture file name in the map folder, or empty when it can.
// The name is used trimmed; it must not leave the folder or name a hidden file.
QString nameError(const QString &name);
// The picture of a map: the map folder, the trimmed name and ".png"; empty for a name
// that nameError() refuses.
QString pictureFile(const QString &mapDir, const QString &name);

// TMap's MapName values, trimmed, in MapName order.
QStringList names(const QSqlDatabase &db, QString *error = nullptr);
bool exists(const QSqlDatabase &db, const QString &mapName, QString *error = nullptr);
// The stored MapName that differs from mapName only in case or blanks (or equals it);
// a null string when there is none.
QString lookAlikeOf(const QSqlDatabase &db, const QString &mapName, QString *error = nullptr);
// The points of a map in the order they were stored; a name stored with blanks is found
// by its trimmed name.
QList<Point> points(const QSqlDatabase &db, const QString &mapName, QString *error = nullptr);

struct Saved
{
    QString name; // adding: stored trimmed; editing: the stored key; the file and MapFn use it trimmed
    QString desc;
    QList<Point> points;
    // PNG bytes of the picture; empty: no file is written.
    QByteArray png;
};

// Saves a map in one transaction: the picture first to a temporary file in the map folder,
// then the TMap row and its TMapDet rows, then the file renamed into place (a symlink of
// that name is replaced, never written through). Adding refuses a name that exists already
// but for case or blanks, before anything is written. False with a message, nothing changed.
bool save(const QSqlDatabase &db, const QString &mapDir, const Saved &map, bool adding, QString *error);

} // namespace vask::maps
