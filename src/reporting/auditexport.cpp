/*
 * Turns audit rows into text for export: a tab-separated line of seven fields without the second
 * person, and the listing's eight titled cells. writeAuditCsv writes the title row, then streams
 * each row from audit::read as CRLF-ended CSV built from the same cells, and remembers whether the
 * last write was whole.
 */
#include "reporting/auditexport.h"

#include "reporting/journalexport.h"

#include <QIODevice>

namespace vask::reports {

namespace {
QByteArray tabCell(const QString &text)
{
    QByteArray cell = text.toUtf8();
    // Tab, LF and CR never occur inside a multi-byte UTF-8 sequence, so replacing these bytes
    // keeps the text valid.
    for (char &c : cell)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return cell;
}
} // namespace

QByteArray auditTabLine(const audit::Row &r)
{
    QByteArrayList cells;
    for (const QString &c : {r.at, r.userId, r.host, r.action, r.object, r.change, r.outcome})
        cells << tabCell(c);
    return cells.join('\t') + '\n';
}

const QStringList &auditColumns()
{
    static const QStringList titles{QStringLiteral("Time"),   QStringLiteral("User"),   QStringLiteral("Host"),
                                    QStringLiteral("Action"), QStringLiteral("Object"), QStringLiteral("Change"),
                                    QStringLiteral("Outcome"), QStringLiteral("Second person")};
    return titles;
}

QStringList auditCells(const audit::Row &r)
{
    return {r.at, r.userId, r.host, r.action, r.object, r.change, r.outcome, r.secondUser};
}

bool writeAuditCsv(QIODevice &out, const QSqlDatabase &db, const audit::Filter &filter, QString *error)
{
    const auto line = [](const QStringList &cells) {
        QStringList fields;
        for (const QString &c : cells)
            fields << csvField(c);
        return fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
    };
    bool written = true;
    const auto put = [&](const QByteArray &bytes) {
        // A short or failed write sets written to false and makes the callback return false to
        // audit::read.
        written = out.write(bytes) == bytes.size();
        return written;
    };
    // Here error may be null, so every assignment to it is guarded.
    if (!put(line(auditColumns()))) {
        if (error)
            *error = out.errorString();
        return false;
    }
    if (!audit::read(db, filter, [&](const audit::Row &r) { return put(line(auditCells(r))); }, error))
        return false;
    // When audit::read returned true but a write fell short, the device's error is the reason
    // given.
    if (!written && error)
        *error = out.errorString();
    return written;
}

} // namespace vask::reports
