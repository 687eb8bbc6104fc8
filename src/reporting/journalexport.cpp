#include "reporting/journalexport.h"

#include <QIODevice>

#include <algorithm>

namespace vask::reports {

namespace {

// The fields are written as the database holds them (UTF-8), never through a QString:
// a month of journal is half a million rows. The characters looked for are ASCII, and an
// ASCII byte never occurs inside a multi-byte UTF-8 character.
bool isCsvSpecial(char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; }
bool isTabSpecial(char c) { return c == '\t' || c == '\n' || c == '\r'; }

void appendCsv(QByteArray &line, QByteArrayView field)
{
    if (std::none_of(field.begin(), field.end(), isCsvSpecial)) {
        line += field;
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// A tab or line break inside a value would shift the columns of the line.
void appendTab(QByteArray &line, QByteArrayView field)
{
    if (std::none_of(field.begin(), field.end(), isTabSpecial)) {
        line += field;
        return;
    }
    for (const char c : field)
        line += isTabSpecial(c) ? ' ' : c;
}

bool writeRows(QIODevice &out, JournalCursor rows, QString *error, char separator, const char *eol,
               void (*cell)(QByteArray &, QByteArrayView))
{
    constexpr qsizetype kFlushAt = 1 << 16;
    const QList<GridColumn> &columns = gridColumns();
    bool written = true;
    QByteArray buffer;
    buffer.reserve(kFlushAt + 4096);
    auto flush = [&] {
        written = out.write(buffer) == buffer.size();
        buffer.clear();
        return written;
    };
    bool ok = forEachRow(std::move(rows), [&](const JournalRowView &r) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                buffer += separator;
            cell(buffer, r[columns.at(i).field]);
        }
        buffer += eol;
        return buffer.size() < kFlushAt || flush();
    }, error);
    if (ok && written && !buffer.isEmpty())
        flush();
    if (ok && !written && error)
        *error = out.errorString();
    return ok && written;
}

} // namespace

QString csvField(const QString &text)
{
    QByteArray field;
    appendCsv(field, text.toUtf8());
    return QString::fromUtf8(field);
}

bool writeCsv(QIODevice &out, JournalCursor rows, QString *error)
{
    QByteArray header;
    const QList<GridColumn> &columns = gridColumns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0)
            header += ',';
        appendCsv(header, columns.at(i).title.toUtf8());
    }
    header += "\r\n";
    if (out.write(header) != header.size()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return writeRows(out, std::move(rows), error, ',', "\r\n", appendCsv);
}

bool writeTabs(QIODevice &out, JournalCursor rows, QString *error)
{
    return writeRows(out, std::move(rows), error, '\t', "\n", appendTab);
}

} // namespace vask::reports
