#include "core/maps.h"

#include "core/dbconnection.h"
#include "core/tables.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace vask::maps {

namespace {
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

QString nameError(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return QStringLiteral("Map name cannot be empty!");
    if (n.size() > 100)
        return QStringLiteral("Map name is too long (at most 100 characters)!");
    if (n.startsWith(QLatin1Char('.')))
        return QStringLiteral("Map name cannot start with a dot!");
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : n) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c))
            return QStringLiteral("Map name cannot hold the characters / \\ : * ? \" < > | or control characters!");
    }
    return {};
}

QString pictureFile(const QString &mapDir, const QString &name)
{
    if (!nameError(name).isEmpty())
        return {};
    return QDir(mapDir).filePath(name.trimmed() + QStringLiteral(".png"));
}

QStringList names(const QSqlDatabase &db, QString *error)
{
    QStringList out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT MapName FROM TMap ORDER BY MapName"))) {
        fail(error, q.lastError().text());
        return out;
    }
    while (q.next())
        out << q.value(0).toString().trimmed();
    return out;
}

bool exists(const QSqlDatabase &db, const QString &mapName, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM TMap WHERE MapName = ?"));
    q.addBindValue(mapName);
    if (!q.exec() || !q.next())
        return fail(error, q.lastError().text());
    return q.value(0).toInt() > 0;
}

QList<Point> points(const QSqlDatabase &db, const QString &mapName, QString *error)
{
    QList<Point> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT PointName, PntX, PntY FROM TMapDet WHERE MapName = ?"));
    q.addBindValue(mapName);
    if (!q.exec()) {
        fail(error, q.lastError().text());
        return out;
    }
    while (q.next())
        out << Point{q.value(0).toString(), QPoint(q.value(1).toInt(), q.value(2).toInt())};
    return out;
}

bool save(const QSqlDatabase &db, const QString &mapDir, const Saved &map, bool adding, QString *error)
{
    if (const QString e = nameError(map.name); !e.isEmpty())
        return fail(error, e);
    if (map.points.size() > kMaxPoints)
        return fail(error, QStringLiteral("Maximum points exceeded!"));
    QString e;
    const bool known = exists(db, map.name, &e);
    if (!e.isEmpty())
        return fail(error, e);
    if (adding && known)
        return fail(error, QStringLiteral("Map \"%1\" exists already!").arg(map.name.trimmed()));
    if (!adding && !known)
        return fail(error, QStringLiteral("Map \"%1\" no longer exists!").arg(map.name.trimmed()));

    const QString file = pictureFile(mapDir, map.name);
    // QSaveFile writes to a temporary name and renames on commit; cancelled, it leaves nothing.
    QSaveFile picture(file);
    if (!map.png.isEmpty()) {
        if (!QDir().mkpath(mapDir))
            return fail(error, QStringLiteral("Cannot create the map folder %1").arg(mapDir));
        if (!picture.open(QIODevice::WriteOnly) || picture.write(map.png) != map.png.size())
            return fail(error, QStringLiteral("Cannot write the map picture: %1").arg(picture.errorString()));
    }

    Transaction tx(db);
    if (!tx.isActive())
        return fail(error, db.lastError().text());
    const sql::Values row = {{QStringLiteral("MapDesc"), map.desc},
                             {QStringLiteral("MapFn"), map.name.trimmed() + QStringLiteral(".png")}};
    const bool rowDone =
        adding ? sql::insertRow(db, QStringLiteral("TMap"), sql::Values{{QStringLiteral("MapName"), map.name}} + row, &e)
               : sql::updateRows(db, QStringLiteral("TMap"), row, {{QStringLiteral("MapName"), map.name}}, &e);
    if (!rowDone)
        return fail(error, e);
    int removed = 0;
    if (!adding && !sql::deleteRows(db, QStringLiteral("TMapDet"), {{QStringLiteral("MapName"), map.name}}, &e, &removed))
        return fail(error, e);
    for (const Point &p : map.points) {
        const sql::Values det = {{QStringLiteral("MapName"), map.name},  {QStringLiteral("PointName"), p.name},
                                 {QStringLiteral("PntX"), p.pos.x()},    {QStringLiteral("PntY"), p.pos.y()},
                                 {QStringLiteral("PntType"), 0},         {QStringLiteral("PntState"), 0}};
        if (!sql::insertRow(db, QStringLiteral("TMapDet"), det, &e))
            return fail(error, e);
    }
    if (!map.png.isEmpty() && !picture.commit())
        return fail(error, QStringLiteral("Cannot write the map picture: %1").arg(picture.errorString()));
    if (!tx.commit()) {
        // The new picture is in place but the rows are not: the picture alone does no harm.
        return fail(error, db.lastError().text());
    }
    return true;
}

} // namespace vask::maps
