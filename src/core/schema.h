#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vask {

enum class ColumnType { Text, Integer, Flag, Picture };

struct ColumnDef
{
    const char *name;
    ColumnType type;
};

struct TableDef
{
    const char *name;
    QList<ColumnDef> columns;
    QList<QStringList> indexes; // each index: its columns, in read order
};

// The one definition of the console's tables.
class Schema
{
public:
    static const QList<TableDef> &tables();
    static const TableDef *table(const QString &name);

    // Creates every table and index in one transaction. Refuses (returns false with a
    // message) when the database already holds any table.
    static bool create(QSqlDatabase db, QString *error);
    static QStringList existingTables(const QSqlDatabase &db);
    static QString columnSqlType(ColumnType type, bool postgres);
};

} // namespace vask
