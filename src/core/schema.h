#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vask {

// BigInteger: 64 bits on every engine (SQLite integers always are).
enum class ColumnType { Text, Integer, BigInteger, Flag, Picture };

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
    const char *primaryKey = nullptr; // a column whose values are unique and not null
};

// One thing a database lacks against the current definition.
struct SchemaGap
{
    enum Kind { Table, Column, Index, NarrowColumn };
    Kind kind;
    const TableDef *table;
    QString column;   // Column, NarrowColumn
    int index = 0;    // Index: position in TableDef::indexes
    QString describe() const;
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
    static QString indexName(const TableDef &table, int position);

    // What the database lacks; empty when it is current. False on a database error.
    // A database without any of the tables is for init-db, not for an upgrade.
    static bool gaps(const QSqlDatabase &db, QList<SchemaGap> *out, QString *error);
    // Adds what is missing and hashes the operator passwords still stored as plain text, in
    // one transaction, leaving every other row as it was; `done` gets one line per change
    // (none when the database was current).
    static bool upgrade(QSqlDatabase db, QStringList *done, QString *error);
};

} // namespace vask
