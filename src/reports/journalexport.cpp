/*
 * Writes journal rows from a cursor to a device in one of two formats: CSV, with a header of
 * quoted column titles and CRLF line ends, or tab-separated lines ending in LF with no header.
 * Both go through writeRows, which walks the cursor with forEachRecord and builds each line from
 * gridColumns in order, passing every value through the format's cell function. The first short
 * write stops the walk and reports the device's error.
 */
#include "reports/journalexport.h"

#include <QIODevice>

namespace vask::reports {

namespace {

bool writeRows(QIODevice &out, JournalCursor rows, QString *error, char separator, const char *eol,
               QString (*cell)(const QString &))
{
    bool written = true;
    QByteArray line;
    const bool ok = forEachRecord(std::move(rows), [&](const JournalRecord &r) {
        line.clear();
        const QList<GridColumn> &columns = gridColumns();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                line += separator;
            line += cell(r.at(columns.at(i).field)).toUtf8();
        }
        line += eol;
        // A short write makes the callback return false, which ends the walk at that record.
        written = out.write(line) == line.size();
        return written;
    }, error);
    // The device's reason is given only when forEachRecord itself reported success.
    if (ok && !written && error)
        *error = out.errorString();
    return ok && written;
}

QString tabCell(const QString &text)
{
    // A tab or line break inside a value would shift the columns of the line.
    for (const QChar ch : text)
        if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r')) {
            QString t = text;
            t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            return t;
        }
    return text;
}

} // namespace

QString csvField(const QString &text)
{
    // A value is quoted only if it holds a comma, a quote or a line break; for example he said
    // "hi" becomes "he said ""hi""".
    bool plain = true;
    for (const QChar ch : text)
        plain = plain && ch != QLatin1Char(',') && ch != QLatin1Char('"') && ch != QLatin1Char('\n') && ch != QLatin1Char('\r');
    if (plain)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool writeCsv(QIODevice &out, JournalCursor rows, QString *error)
{
    QStringList titles;
    for (const GridColumn &c : gridColumns())
        titles << csvField(c.title);
    const QByteArray header = titles.join(QLatin1Char(',')).toUtf8() + "\r\n";
    // The header goes out first; if it fails, no row is read from the cursor.
    if (out.write(header) != header.size()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return writeRows(out, std::move(rows), error, ',', "\r\n", csvField);
}

bool writeTabs(QIODevice &out, JournalCursor rows, QString *error)
{
    return writeRows(out, std::move(rows), error, '\t', "\n", tabCell);
}

} // namespace vask::reports
