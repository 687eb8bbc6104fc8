/*
 * Reads and writes the single TPref row behind Preferences. load() maps the first row's integer
 * flags to bools; save() writes exactly what columnValues() lists, inserting when the table is
 * empty and updating otherwise, so the column names and bound values always come from one place
 * and stay in step.
 */
#include "core/preferences.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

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
    // Only the first row is read; with no row p keeps its defaults and load() still succeeds. Any
    // nonzero flag counts as true.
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

QList<QPair<QString, QVariant>> Preferences::columnValues() const
{
    // Bools are stored as 0 or 1 and camera addresses trimmed; save() binds these values in this
    // same order.
    return {{QStringLiteral("OLPhoto"), int(olPhoto)},         {QStringLiteral("OLPX"), olpX},
            {QStringLiteral("OLPY"), olpY},                     {QStringLiteral("OLPHide"), int(olpHide)},
            {QStringLiteral("OLPrint"), int(olPrint)},         {QStringLiteral("AlrmOLFloor"), int(alrmOlFloor)},
            {QStringLiteral("AlrmOLCam"), int(alrmOlCam)},     {QStringLiteral("AlrmAckRea"), int(alrmAckRea)},
            {QStringLiteral("IPCam1"), ipCam1.trimmed()},       {QStringLiteral("IPCam2"), ipCam2.trimmed()}};
}

bool Preferences::save(const QSqlDatabase &db, QString *error) const
{
    const QList<QPair<QString, QVariant>> values = columnValues();
    QStringList columns;
    for (const auto &v : values)
        columns << v.first;
    QSqlQuery count(db);
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM TPref")) || !count.next()) {
        if (error)
            *error = count.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // With no row the INSERT lists every column with one ? each; otherwise the join yields "UPDATE
    // TPref SET OLPhoto = ?, OLPX = ?, ..., IPCam2 = ?" with no WHERE, so every row is set.
    if (count.value(0).toInt() == 0)
        q.prepare(QStringLiteral("INSERT INTO TPref (%1) VALUES (%2)")
                      .arg(columns.join(QStringLiteral(", ")), QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
    else
        q.prepare(QStringLiteral("UPDATE TPref SET %1 = ?").arg(columns.join(QStringLiteral(" = ?, "))));
    for (const auto &v : values)
        q.addBindValue(v.second);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

} // namespace vask
