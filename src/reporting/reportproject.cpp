/*
 * Reads report projects, a line-based text in which each [NAME] header starts one ReportLayout and
 * the KEY = VALUE lines after it fill that layout in. parse checks every line through applyKey and
 * stops at the first error. load adds a size limit on the file. layout looks up a section by name.
 * fillPlaceholders substitutes {NAME} values into layout text. missingReports copies, from the
 * bundled default project, the sections that a site's project lacks.
 */
#include "reporting/reportproject.h"

#include "core/datadir.h"
#include "reporting/journalquery.h"

#include <QFile>
#include <QRegularExpression>

namespace vask::reports {

namespace {

// Accepts only text that parses as a number within min..max, inclusive. On failure *out is left
// unchanged.
bool parseNumber(const QString &text, double min, double max, double *out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Returns an empty string when the key and value were taken, else what is wrong.
QString applyKey(ReportLayout &l, const QString &key, const QString &value)
{
    // Keys arrive lowercased from parse, but values arrive untrimmed, so each branch trims its own
    // value.
    if (key == QLatin1String("page")) {
        const QString v = value.trimmed().toLower();
        if (v == QLatin1String("a4"))
            l.pageMm = {210, 297};
        else if (v == QLatin1String("letter"))
            l.pageMm = {215.9, 279.4};
        else {
            // The value is already lowercased, so "210X297" splits the same way as "210x297". The
            // width must be 20–2000 mm and the height 20–5000 mm.
            const QStringList wh = v.split(QLatin1Char('x'));
            double w = 0, h = 0;
            if (wh.size() != 2 || !parseNumber(wh.at(0), 20, 2000, &w) || !parseNumber(wh.at(1), 20, 5000, &h))
                return QStringLiteral("page must be A4, Letter or WIDTHxHEIGHT in millimetres");
            l.pageMm = {w, h};
        }
    } else if (key == QLatin1String("orientation")) {
        const QString v = value.trimmed().toLower();
        if (v != QLatin1String("portrait") && v != QLatin1String("landscape"))
            return QStringLiteral("orientation must be portrait or landscape");
        l.landscape = v == QLatin1String("landscape");
    } else if (key == QLatin1String("margin")) {
        if (!parseNumber(value, 0, 100, &l.marginMm))
            return QStringLiteral("margin must be millimetres from 0 to 100");
    } else if (key == QLatin1String("font")) {
        // "Family Name 9": the last word is the size in points.
        const QString v = value.trimmed();
        // The split is at the last space, so "Courier New 9" gives the family "Courier New" at 9
        // pt. A value with no space gives -1 and is rejected.
        const int space = v.lastIndexOf(QLatin1Char(' '));
        if (space <= 0 || !parseNumber(v.mid(space + 1), 4, 72, &l.fontPt))
            return QStringLiteral("font must be a family and a size in points");
        l.fontFamily = v.left(space).trimmed();
    } else if (key == QLatin1String("align")) {
        const QString v = value.trimmed().toLower();
        if (v != QLatin1String("left") && v != QLatin1String("centre"))
            return QStringLiteral("align must be left or centre");
        l.centred = v == QLatin1String("centre");
    } else if (key == QLatin1String("title")) {
        l.title = value.trimmed();
    } else if (key == QLatin1String("header")) {
        l.header = value.trimmed();
    } else if (key == QLatin1String("footer")) {
        l.footer = value.trimmed();
    } else if (key == QLatin1String("column")) {
        // A column needs exactly three ';' parts, so its title cannot contain ';'.
        const QStringList parts = value.split(QLatin1Char(';'));
        ReportColumn c;
        if (parts.size() != 3 || !parseNumber(parts.at(2), 1, 1000, &c.widthMm))
            return QStringLiteral("column must be TITLE; FIELD; WIDTH in millimetres");
        c.title = parts.at(0).trimmed();
        c.field = parts.at(1).trimmed();
        bool known = false;
        // The field is matched against journalFields without regard to case and is stored in the
        // spelling journalFields uses; an unmatched field rejects the line.
        for (const QString &f : journalFields())
            if (f.compare(c.field, Qt::CaseInsensitive) == 0) {
                c.field = f;
                known = true;
            }
        if (!known)
            return QStringLiteral("unknown field \"%1\"").arg(c.field);
        l.columns << c;
    } else if (key == QLatin1String("section")) {
        // Only the first ';' splits the value, so the heading may itself contain ';'. "KEY;" is
        // accepted with an empty heading.
        const int semi = value.indexOf(QLatin1Char(';'));
        const QString k = (semi < 0 ? value : value.left(semi)).trimmed();
        if (k.isEmpty() || semi < 0)
            return QStringLiteral("section must be KEY; HEADING");
        l.sections << ReportSection{k, value.mid(semi + 1).trimmed()};
    } else if (key == QLatin1String("line")) {
        // Text, big, rule and space entries are appended in the order they appear in the file.
        l.lines << ReportLine{ReportLine::Text, value.trimmed()};
    } else if (key == QLatin1String("big")) {
        l.lines << ReportLine{ReportLine::Big, value.trimmed()};
    } else if (key == QLatin1String("rule")) {
        l.lines << ReportLine{ReportLine::Rule, {}};
    } else if (key == QLatin1String("space")) {
        l.lines << ReportLine{ReportLine::Space, {}};
    } else {
        return QStringLiteral("unknown key \"%1\"").arg(key);
    }
    return {};
}

} // namespace

std::optional<ReportProject> ReportProject::parse(const QString &text, QString *error)
{
    ReportProject p;
    ReportLayout *current = nullptr;
    // Lines are split on '\n' only; the trimming below also removes the '\r' left by CRLF files.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // Lines are numbered from 1. The first error ends the parse and no project is returned.
        auto fail = [&](const QString &why) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return std::nullopt;
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // "[]" is rejected by the length check. A header made only of spaces passes that check
            // and yields an empty name.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return fail(QStringLiteral("a report starts with [NAME]"));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (p.m_layouts.contains(name))
                return fail(QStringLiteral("report \"%1\" is defined twice").arg(name));
            // The keys that follow apply to this layout until the next header.
            current = &p.m_layouts[name];
            current->name = name;
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Keys are lowercased, so "Page" and "PAGE" are the same key. Everything after the first
        // '=' is the value, so a value may itself contain '='.
        const QString key = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        if (!current)
            return fail(QStringLiteral("\"%1\" comes before the first [NAME]").arg(key));
        // rule and space are the only keys allowed without '='. When one of them has a value, it
        // is ignored.
        if (eq < 0 && key != QLatin1String("rule") && key != QLatin1String("space"))
            return fail(QStringLiteral("expected KEY = VALUE"));
        const QString why = applyKey(*current, key, value);
        if (!why.isEmpty())
            return fail(why);
    }
    return p;
}

std::optional<ReportProject> ReportProject::load(const QString &path, QString *error, qint64 maxBytes)
{
    QFile f(path);
    if (!f.exists()) {
        if (error)
            *error = QStringLiteral("The report project %1 does not exist").arg(path);
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("The report project %1 cannot be read: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // The size of the open file, so a file that grows after the check is still cut at the limit.
    if (f.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("The report project %1 is too large: %2 bytes, more than the %3 allowed (ReportProjectMaxKB)")
                         .arg(path)
                         .arg(f.size())
                         .arg(maxBytes);
        return std::nullopt;
    }
    QString why;
    // Reading at most maxBytes cuts off a file that grew after the size check. The bytes are
    // decoded as UTF-8.
    auto p = parse(QString::fromUtf8(f.read(maxBytes)), &why);
    if (!p && error)
        *error = QStringLiteral("The report project %1 is not valid: %2").arg(path, why);
    return p;
}

const ReportLayout *ReportProject::layout(const QString &name) const
{
    const auto it = m_layouts.constFind(name);
    // Returns nullptr for a name that no header defined. The lookup is exact and case-sensitive
    // against the trimmed header text.
    return it == m_layouts.constEnd() ? nullptr : &*it;
}

// Only a name made of letters, digits and underscores counts as a placeholder. A name missing from
// values keeps its braces: with A mapped to "x", "{A} at {B}" becomes "x at {B}". Braces around
// other text, such as "{a b}", are left alone.
QString fillPlaceholders(const QString &text, const QMap<QString, QString> &values)
{
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const auto v = values.constFind(m.captured(1));
        out += v == values.constEnd() ? m.captured(0) : *v;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString defaultProjectText()
{
    // Returns an empty string when the bundled project cannot be opened.
    QFile f(DataDir::asset(QStringLiteral("Rep/RepMgr.rav")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

std::optional<QString> missingReports(const QString &siteText, const QString &defaultText, QStringList *added,
                                      QString *error)
{
    // An invalid site project returns nullopt together with the parse error.
    const auto site = ReportProject::parse(siteText, error);
    if (!site)
        return std::nullopt;
    QString out;
    bool taking = false;
    // The default text is copied line by line, unparsed and including its comments. Each header
    // decides whether the lines up to the next header are taken, and lines before the first header
    // are never taken. Each taken section is preceded by a blank line, and the result is empty
    // when the site already has every report.
    for (const QString &line : defaultText.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            taking = !site->layout(name);
            if (taking) {
                out += QLatin1Char('\n');
                if (added)
                    *added << name;
            }
        }
        if (taking)
            out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace vask::reports
