/*
 * Test helpers that put rows into the TTrans journal and read results back through outside tools.
 * addRows inserts each Row, with TransDTNo from vask::journal::transDtNo and a TransSeq one past
 * the table's highest, all in one transaction. sqliteCli runs a statement through the sqlite3
 * tool, and pdfText turns a PDF into text with pdftotext. Each helper reports a failure through
 * its error string.
 */
#pragma once

// Journal rows written the way the journal writes them, for the query and report tests.

#include "link/journal.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

namespace reportstest {

// A null staffId goes in as SQL NULL; an empty one stays an empty string.
struct Row
{
    QString dt, staffId, staffName, card, rack, slot, code, desc;
};

inline bool addRows(QSqlDatabase db, const QList<Row> &rows, QString *error)
{
    QSqlQuery q(db);
    db.transaction();
    // TransSeq is worked out at each exec, so rows added to an empty table get 1, 2, 3 in the
    // order given.
    q.prepare(QStringLiteral("INSERT INTO TTrans (TransDTNo, TransDT, StaffId, StaffName, CardNo, CtrlId, AssetId, "
                             "TransCode, TransDecs, TransType, TransSeq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, "
                             "(SELECT COALESCE(MAX(TransSeq), 0) + 1 FROM TTrans))"));
    for (const Row &r : rows) {
        // A dt that transDtNo cannot read is stored as 0.
        q.addBindValue(vask::journal::transDtNo(r.dt).value_or(0));
        q.addBindValue(r.dt);
        q.addBindValue(r.staffId.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(r.staffId));
        q.addBindValue(r.staffName);
        q.addBindValue(r.card);
        q.addBindValue(r.rack);
        q.addBindValue(r.slot);
        q.addBindValue(r.code);
        q.addBindValue(r.desc);
        if (!q.exec()) {
            *error = q.lastError().text();
            // One failed row rolls back every row of the call.
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// A statement run by the sqlite3 command-line tool; one tab-separated line per row.
inline QStringList sqliteCli(const QString &file, const QString &sql, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-noheader"),
                                        QStringLiteral("-separator"), QStringLiteral("\t"), file, sql});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return {};
    }
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The output ends with a newline, so the split leaves an empty last item; dropping it turns an
    // empty result into an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text of a PDF, as pdftotext reads it.
inline QString pdfText(const QString &pdf, QString *error)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        *error = QStringLiteral("pdftotext is not installed (scripts/setup.sh installs poppler-utils)");
        return {};
    }
    QProcess p;
    // -layout keeps a table's columns on one line, which the report tests' lineWith depends on;
    // "-" sends the text to standard output.
    p.start(tool, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace reportstest
