/*
 * Checks map names and stores floor maps: one TMap row per map, one TMapDet row per point and a
 * PNG picture in the map folder. save() checks the name, refuses look-alike or vanished maps,
 * writes the picture to a temporary file through PictureWrite, writes the rows in one transaction
 * and renames the picture into place just before the commit. names(), exists(), lookAlikeOf() and
 * points() are the read side and report query errors through the optional error text.
 */
#include "core/maps.h"

#include "core/dbconnection.h"
#include "core/tables.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vask::maps {

namespace {
// Sets the message only when the caller asked for one and returns false, so a failure is reported
// in one return statement.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Names that a reader cannot tell apart: the same but for case or blanks.
QString lookAlike(const QString &name)
{
    // Example: " North Wing" and "northwing" both become "northwing", so save() treats them as the
    // same map.
    QString out;
    for (const QChar c : name)
        if (!c.isSpace())
            out += c;
    return out.toCaseFolded();
}

// A picture written beside its final name and renamed over it: a symlink of that name is
// replaced, never followed, so nothing outside the map folder is written.
class PictureWrite
{
public:
    // The temporary file lives in the map folder itself, so the later rename stays on one file
    // system and replaces the final name in one step.
    PictureWrite(const QString &mapDir, const QString &file)
        : m_file(file), m_temp(QDir(mapDir).filePath(QStringLiteral(".picture-XXXXXX")))
    {
    }

    bool write(const QByteArray &png, QString *error)
    {
        // The bytes are flushed and synced before any rename, so the final name never points at a
        // partly written picture; a short write counts as failure.
        if (!m_temp.open() || m_temp.write(png) != png.size() || !m_temp.flush() || ::fsync(m_temp.handle()) != 0)
            return fail(error, QStringLiteral("Cannot write the map picture: %1").arg(m_temp.errorString()));
        return true;
    }

    bool commit(QString *error)
    {
        // Closed before the rename; when the rename fails, auto-removal stays on and the temporary
        // file is deleted with the object, while after success it is turned off because the
        // temporary name is gone.
        m_temp.close();
        if (std::rename(QFile::encodeName(m_temp.fileName()).constData(), QFile::encodeName(m_file).constData()) != 0)
            return fail(error, QStringLiteral("Cannot write the map picture: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_temp.setAutoRemove(false);
        return true;
    }

private:
    QString m_file;
    QTemporaryFile m_temp; // removed unless committed
};
} // namespace

QString nameError(const QString &name)
{
    // Every check applies to the trimmed name, as pictureFile() and save() use it. Example: "
    // ../x" trims to "../x" and is refused for its leading dot, "a/b" for its slash.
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
    // An empty path tells callers the name cannot be a file, instead of building a path from it.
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
    // A failed query also returns false, so a caller that must tell "missing" from "failed" checks
    // error, as save() does.
    if (!q.exec() || !q.next())
        return fail(error, q.lastError().text());
    return q.value(0).toInt() > 0;
}

QString lookAlikeOf(const QSqlDatabase &db, const QString &mapName, QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT MapName FROM TMap"))) {
        fail(error, q.lastError().text());
        // A query error also gives a null string, so callers check error before reading the result
        // as "no match".
        return {};
    }
    const QString wanted = lookAlike(mapName);
    while (q.next())
        if (lookAlike(q.value(0).toString()) == wanted)
            return q.value(0).toString();
    return {};
}

QList<Point> points(const QSqlDatabase &db, const QString &mapName, QString *error)
{
    QList<Point> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Names stored with blanks before they were trimmed where typed are found too.
    q.prepare(QStringLiteral("SELECT PointName, PntX, PntY FROM TMapDet WHERE TRIM(MapName) = ?"));
    q.addBindValue(mapName.trimmed());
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
    // A new map's key is stored trimmed; an existing one keeps its stored key as it is.
    const QString name = adding ? map.name.trimmed() : map.name;
    if (const QString e = nameError(name); !e.isEmpty())
        return fail(error, e);
    if (map.points.size() > kMaxPoints)
        return fail(error, QStringLiteral("Maximum points exceeded!"));
    QString e;
    if (adding) {
        const QString other = lookAlikeOf(db, name, &e);
        if (!e.isEmpty())
            return fail(error, e);
        // The stored name is shown trimmed, so blanks stored before trimming do not appear in the
        // message.
        if (!other.isNull())
            return fail(error, QStringLiteral("Map \"%1\" exists already!").arg(other.trimmed()));
    } else {
        const bool known = exists(db, name, &e);
        if (!e.isEmpty())
            return fail(error, e);
        if (!known)
            return fail(error, QStringLiteral("Map \"%1\" no longer exists!").arg(name.trimmed()));
    }

    // Built even without a picture; when write() is never called the temporary file is never
    // opened, so nothing is created or renamed.
    PictureWrite picture(mapDir, pictureFile(mapDir, name));
    if (!map.png.isEmpty()) {
        if (!QDir().mkpath(mapDir))
            return fail(error, QStringLiteral("Cannot create the map folder %1").arg(mapDir));
        if (!picture.write(map.png, error))
            return false;
    }

    // The picture already sits in a temporary file; a return before commit() leaves the old
    // picture untouched and the temporary file is removed with picture.
    Transaction tx(db);
    if (!tx.isActive())
        return fail(error, db.lastError().text());
    const sql::Values row = {{QStringLiteral("MapDesc"), map.desc},
                             {QStringLiteral("MapFn"), name.trimmed() + QStringLiteral(".png")}};
    const bool rowDone =
        adding ? sql::insertRow(db, QStringLiteral("TMap"), sql::Values{{QStringLiteral("MapName"), name}} + row, &e)
               : sql::updateRows(db, QStringLiteral("TMap"), row, {{QStringLiteral("MapName"), name}}, &e);
    if (!rowDone)
        return fail(error, e);
    int removed = 0;
    // Editing replaces all point rows: the old ones are deleted by key and the current list
    // inserted, so points removed in the editor vanish.
    if (!adding && !sql::deleteRows(db, QStringLiteral("TMapDet"), {{QStringLiteral("MapName"), name}}, &e, &removed))
        return fail(error, e);
    for (const Point &p : map.points) {
        // PntType and PntState are always written as 0.
        const sql::Values det = {{QStringLiteral("MapName"), name},      {QStringLiteral("PointName"), p.name},
                                 {QStringLiteral("PntX"), p.pos.x()},    {QStringLiteral("PntY"), p.pos.y()},
                                 {QStringLiteral("PntType"), 0},         {QStringLiteral("PntState"), 0}};
        if (!sql::insertRow(db, QStringLiteral("TMapDet"), det, &e))
            return fail(error, e);
    }
    // The picture is renamed before the rows commit, so a failed rename returns with the
    // transaction still uncommitted.
    if (!map.png.isEmpty() && !picture.commit(error))
        return false;
    if (!tx.commit()) {
        // The new picture is in place but the rows are not: the picture alone does no harm.
        return fail(error, db.lastError().text());
    }
    return true;
}

} // namespace vask::maps
