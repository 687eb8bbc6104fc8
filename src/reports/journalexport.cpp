#include "reports/journalexport.h"

#include <QIODevice>

namespace vask::reports {

namespace {

bool writeRows(QIODevice &out, JournalCursor rows, QString *error, const QString &separator, const char *eol,
               QString (*cell)(const QString &))
{
    bool written = true;
    auto line = [&](const QStringList &cells) {
        QByteArray bytes = cells.join(separator).toUtf8();
        bytes += eol;
        written = out.write(bytes) == bytes.size();
        return written;
    };
    const bool ok = forEachRecord(std::move(rows), [&](const JournalRecord &r) {
        QStringList cells;
        for (const GridColumn &c : gridColumns())
            cells << cell(r.value(c.field));
        return line(cells);
    }, error);
    if (ok && !written && error)
        *error = out.errorString();
    return ok && written;
}

QString tabCell(const QString &text)
{
    // A tab or line break inside a value would shift the columns of the line.
    QString t = text;
    t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return t;
}

} // namespace

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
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
    if (out.write(header) != header.size()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return writeRows(out, std::move(rows), error, QStringLiteral(","), "\r\n", csvField);
}

bool writeTabs(QIODevice &out, JournalCursor rows, QString *error)
{
    return writeRows(out, std::move(rows), error, QStringLiteral("\t"), "\n", tabCell);
}

} // namespace vask::reports
