#pragma once

// The report project file Rep/RepMgr.rav: the layouts of the printed reports, in a text
// format of ours (docs/reports.md), so a site changes them without a rebuild.

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace vask::reports {

struct ReportColumn
{
    QString title;
    QString field;   // a journal field (journalFields())
    double widthMm = 20;
};

struct ReportLine
{
    enum Kind
    {
        Text,
        Big,  // larger and bold
        Rule, // a horizontal line
        Space // an empty line
    };
    Kind kind = Text;
    QString text;
};

// A section of a sectioned report: which of the report's tables, under which heading.
struct ReportSection
{
    QString key;
    QString heading;
};

struct ReportLayout
{
    QString name;
    QSizeF pageMm{210, 297};
    bool landscape = false;
    double marginMm = 10;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    double fontPt = 8;
    bool centred = false;
    QString title;
    QString header; // "left | right"
    QString footer;
    QList<ReportColumn> columns; // list reports
    QList<ReportLine> lines;     // page reports
    QList<ReportSection> sections; // sectioned reports, in the order printed
};

class ReportProject
{
public:
    // Parses the text; nullopt with a message naming the line when it is malformed.
    static std::optional<ReportProject> parse(const QString &text, QString *error);
    // Reads and parses a file; the error names the file. A file larger than maxBytes is
    // refused before it is read: a runaway file would hold the printing for minutes.
    static std::optional<ReportProject> load(const QString &path, QString *error, qint64 maxBytes = kDefaultMaxBytes);

    static constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;

    const ReportLayout *layout(const QString &name) const;
    QStringList names() const { return m_layouts.keys(); }

private:
    QMap<QString, ReportLayout> m_layouts;
};

// "{name}" in text replaced by values[name]; unknown names stay as they are.
QString fillPlaceholders(const QString &text, const QMap<QString, QString> &values);

// The default project that init-db installs.
QString defaultProjectText();

// The reports of `defaultText` that `siteText` lacks, each as its block of the default text
// (from its [NAME] line to the next), to be added at the end of the site's file. Their names
// go to `added`. Nullopt when the site's text is malformed: then it is left as it is.
std::optional<QString> missingReports(const QString &siteText, const QString &defaultText, QStringList *added,
                                      QString *error);

} // namespace vask::reports
