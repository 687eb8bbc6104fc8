/*
 * Renders the report project's layouts onto paged devices: a paged log of journal rows, a one-page
 * receipt of placeholder lines, and sectioned reports of tables the program fills, either on a
 * device the caller prepared or straight into a PDF. TdmReport::open loads the project and keeps
 * it until the file's modification time changes, and preparePages sets the exact page size before
 * any painting. The log and the sectioned reports share PagedPainter, which opens pages on demand,
 * draws the header band at the top of each and the footer before each page break and at finish().
 * Each render begins its own QPainter and reports a failed begin or end as an error.
 */
#include "reporting/dmreport.h"

#include "core/outputfile.h"
#include "core/systemsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <memory>

namespace vask::reports {

namespace {

// Millimetres to device pixels.
struct Scale
{
    // Device pixels per millimetre, taken as logical DPI / 25.4; at the PDF's 300 dpi that is
    // about 11.81, so a 10 mm margin becomes about 118 pixels.
    double perMm;
    double operator()(double mm) const { return mm * perMm; }
};

QFont layoutFont(const ReportLayout &l, double factor = 1.0, bool bold = false)
{
    QFont f(l.fontFamily);
    f.setPointSizeF(l.fontPt * factor);
    f.setBold(bold);
    return f;
}

// "left | right": the left part at the left margin, the right part at the right one.
void drawBand(QPainter &p, const QRectF &band, const QString &text)
{
    // Only the first bar splits the text, so a later bar stays inside the right part; with no bar
    // the whole text goes left and nothing is drawn at the right.
    const int bar = text.indexOf(QLatin1Char('|'));
    const QString left = (bar < 0 ? text : text.left(bar)).trimmed();
    const QString right = bar < 0 ? QString() : text.mid(bar + 1).trimmed();
    p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, left);
    if (!right.isEmpty())
        p.drawText(band, Qt::AlignRight | Qt::AlignVCenter, right);
}

// Where the rows of a log page go: below the header band and the column titles, above the footer.
struct LogGeometry
{
    LogGeometry(QPagedPaintDevice &device, const ReportLayout &layout)
    {
        const Scale mm{device.logicalDpiY() / 25.4};
        const double margin = mm(layout.marginMm);
        area = QRectF(margin, margin, device.width() - 2 * margin, device.height() - 2 * margin);
        // A row is 1.25 times the font's line height measured on this device, so the spacing
        // follows the device's resolution.
        rowHeight = QFontMetricsF(layoutFont(layout), &device).height() * 1.25;
    }
    // Three row heights leave room for the 1.4-row header band and the column titles;
    // LogPainter::pageTop moves m_y here, so rows start at the same height on every page.
    double firstRowY() const { return area.top() + rowHeight * 3.0; }
    // A row fits only when it ends at least one row height above the bottom, keeping the last row
    // of the area free for the footer band.
    bool fits(double y) const { return y + rowHeight <= area.bottom() - rowHeight; }
    // Counts the same steps that LogPainter::row takes from firstRowY, so the count matches what a
    // page really holds; it is at least 1 even when the margins leave no room.
    int rowsPerPage() const
    {
        int n = 0;
        for (double y = firstRowY(); fits(y); y += rowHeight)
            ++n;
        return qMax(1, n);
    }

    QRectF area;
    double rowHeight = 10;
};

// What every paged report shares: the header band at the top of each page, the footer
// band with the page number, and an empty result still printing its page.
class PagedPainter
{
public:
    // Call once after the last row: an empty report still opens one page so its header and footer
    // print, and the last page gets its footer here because nextPage only draws the footer of the
    // page it leaves.
    void finish()
    {
        if (!m_pageOpen)
            nextPage();
        footer();
    }

protected:
    // The geometry is measured from the device here, so preparePages must already have set the
    // page size; m_l is a reference and the layout must outlive the painter.
    PagedPainter(QPagedPaintDevice &device, QPainter &painter, const ReportLayout &layout, ReportParams values)
        : m_device(device), m_p(painter), m_l(layout), m_g(device, layout), m_values(std::move(values))
    {
    }
    virtual ~PagedPainter() = default;

    // What a page holds under its header band.
    virtual void pageTop() = 0;

    // The page number is set again just before filling, then drawn in the bottom row of the area,
    // the row fits() keeps free.
    void footer()
    {
        m_values[QStringLiteral("page")] = QString::number(m_page);
        drawBand(m_p, QRectF(m_g.area.left(), m_g.area.bottom() - m_g.rowHeight, m_g.area.width(), m_g.rowHeight),
                 fillPlaceholders(m_l.footer, m_values));
    }

    // The first page needs no newPage because the device starts on one; later calls close the
    // current page with its footer first, then draw the header band and let the subclass add its
    // part under it.
    void nextPage()
    {
        if (m_pageOpen) {
            footer();
            m_device.newPage();
        }
        m_pageOpen = true;
        ++m_page;
        m_values[QStringLiteral("page")] = QString::number(m_page);
        m_y = m_g.area.top();
        // The body font is saved and restored so the larger bold header font does not leak into
        // the rows.
        const QFont body = m_p.font();
        m_p.setFont(layoutFont(m_l, 1.2, true));
        drawBand(m_p, QRectF(m_g.area.left(), m_y, m_g.area.width(), m_g.rowHeight * 1.4),
                 fillPlaceholders(m_l.header, m_values));
        m_p.setFont(body);
        pageTop();
    }

    QPagedPaintDevice &m_device;
    QPainter &m_p;
    const ReportLayout &m_l;
    const LogGeometry m_g;
    // Placeholder values for the header and footer bands; "page" is rewritten for each page.
    ReportParams m_values;
    double m_y = 0;
    int m_page = 0;
    bool m_pageOpen = false;
};

class LogPainter final : public PagedPainter
{
public:
    // The log takes no caller values: only title, date and page fill its bands. Column left edges
    // add up the layout's widths from the left margin, and a field name missing from journalFields
    // gets index -1, which JournalRecord::value reads as empty text.
    LogPainter(QPagedPaintDevice &device, QPainter &painter, const ReportLayout &layout, const QDateTime &printed)
        : PagedPainter(device, painter, layout, {})
    {
        const Scale mm{device.logicalDpiY() / 25.4};
        m_p.setFont(layoutFont(layout));
        m_values[QStringLiteral("title")] = layout.title;
        m_values[QStringLiteral("date")] = printed.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
        double x = m_g.area.left();
        for (const ReportColumn &c : layout.columns) {
            m_columns.push_back({x, mm(c.widthMm), static_cast<int>(journalFields().indexOf(c.field))});
            x += mm(c.widthMm);
        }
    }

    // A page opens for the first row or when the next row would reach the footer row; each cell is
    // elided at the right, 0.2 row heights short of its width, so neighbouring cells keep a gap.
    void row(const JournalRecord &r)
    {
        if (!m_pageOpen || !m_g.fits(m_y))
            nextPage();
        const QFontMetricsF fm(m_p.font(), &m_device);
        for (const Col &c : m_columns) {
            const QString text = fm.elidedText(r.value(c.field), Qt::ElideRight, c.width - m_g.rowHeight * 0.2);
            m_p.drawText(QRectF(c.x, m_y, c.width, m_g.rowHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        m_y += m_g.rowHeight;
    }

private:
    // Left edge and width in device pixels, and the field's index in journalFields.
    struct Col
    {
        double x, width;
        int field;
    };

    // The column titles under the header band.
    void pageTop() override
    {
        // The titles sit 1.8 rows below the page top, under the 1.4-row header band, and the rule
        // one row lower at 2.8; m_y then jumps to firstRowY at 3.0, so the first row clears the
        // rule. Titles are taken by index from layout.columns, the same order as m_columns.
        const double rh = m_g.rowHeight;
        const QFont body = m_p.font();
        m_y += rh * 1.8;
        m_p.setFont(layoutFont(m_l, 1.0, true));
        for (int i = 0; i < m_columns.size(); ++i)
            m_p.drawText(QRectF(m_columns[i].x, m_y, m_columns[i].width, rh), Qt::AlignLeft | Qt::AlignVCenter,
                         m_l.columns.at(i).title);
        m_y += rh;
        m_p.drawLine(QPointF(m_g.area.left(), m_y), QPointF(m_g.area.right(), m_y));
        m_y = m_g.firstRowY();
        m_p.setFont(body);
    }

    QList<Col> m_columns;
};

// A sectioned report: the header band on each page, then each section's heading, notes,
// column titles and rows; a table that runs over a page goes on with its titles again.
class SectionPainter final : public PagedPainter
{
public:
    // The values are the caller's params with title and date added by renderSections.
    SectionPainter(QPagedPaintDevice &device, QPainter &painter, const ReportLayout &layout, ReportParams values)
        : PagedPainter(device, painter, layout, std::move(values))
    {
    }

    // A heading needs room for itself and 3.5 more rows, else it starts a new page; without notes
    // this puts the heading (1.3 rows), the titles and the first row on one page. Between sections
    // a 0.6-row gap is left. The titles themselves are not checked for room; only rows are, and a
    // row that does not fit opens a page that repeats the titles first.
    void section(const QString &heading, const ReportTable &t)
    {
        const double rh = m_g.rowHeight;
        if (!m_pageOpen || !m_g.fits(m_y + rh * 3.5)) // a heading never ends a page
            nextPage();
        else
            m_y += rh * 0.6;
        m_p.setFont(layoutFont(m_l, 1.15, true));
        m_p.drawText(QRectF(m_g.area.left(), m_y, m_g.area.width(), rh * 1.3), Qt::AlignLeft | Qt::AlignVCenter,
                     fillPlaceholders(heading, m_values));
        m_y += rh * 1.3;
        m_p.setFont(layoutFont(m_l));
        for (const QString &note : t.notes)
            textLine(note);
        columnWidths(t);
        if (t.rows.isEmpty()) {
            textLine(t.empty);
            return;
        }
        titles(t);
        for (const QStringList &r : t.rows) {
            if (!m_g.fits(m_y)) {
                nextPage();
                titles(t);
            }
            cells(r, false);
        }
    }

private:
    // One line across the whole area; when it does not fit it opens a new page but repeats no
    // column titles.
    void textLine(const QString &text)
    {
        if (!m_g.fits(m_y))
            nextPage();
        m_p.drawText(QRectF(m_g.area.left(), m_y, m_g.area.width(), m_g.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     text);
        m_y += m_g.rowHeight;
    }

    // A column without a weight counts as 1.0, and weights past the last title are ignored: titles
    // A, B, C with weights {2, 1} give a total of 4 and widths of 1/2, 1/4 and 1/4 of the area. A
    // total under 1 is divided as 1, so weights {0.2, 0.3} fill only half the line, and a zero
    // total causes no division by zero.
    void columnWidths(const ReportTable &t)
    {
        double total = 0;
        for (int i = 0; i < t.titles.size(); ++i)
            total += i < t.weights.size() ? t.weights.at(i) : 1.0;
        m_x.clear();
        double x = m_g.area.left();
        for (int i = 0; i < t.titles.size(); ++i) {
            const double w = m_g.area.width() * (i < t.weights.size() ? t.weights.at(i) : 1.0) / qMax(total, 1.0);
            m_x.push_back({x, w});
            x += w;
        }
    }

    void titles(const ReportTable &t)
    {
        cells(t.titles, true);
        m_p.drawLine(QPointF(m_g.area.left(), m_y), QPointF(m_g.area.right(), m_y));
    }

    // Draws up to the smaller of the column count and the value count, so a short row leaves its
    // last cells blank and extra values are dropped; the font goes back to plain afterwards.
    void cells(const QStringList &values, bool bold)
    {
        m_p.setFont(layoutFont(m_l, 1.0, bold));
        const QFontMetricsF fm(m_p.font(), &m_device);
        for (int i = 0; i < m_x.size() && i < values.size(); ++i) {
            const QString text = fm.elidedText(values.at(i), Qt::ElideRight, m_x[i].second - m_g.rowHeight * 0.2);
            m_p.drawText(QRectF(m_x[i].first, m_y, m_x[i].second, m_g.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
        }
        m_p.setFont(layoutFont(m_l));
        m_y += m_g.rowHeight;
    }

    // A rule under the header band.
    void pageTop() override
    {
        // The rule sits 1.6 rows below the page top, just under the 1.4-row header band, and
        // content starts 0.4 rows lower, two rows below the top.
        const double rh = m_g.rowHeight;
        m_y += rh * 1.6;
        m_p.drawLine(QPointF(m_g.area.left(), m_y), QPointF(m_g.area.right(), m_y));
        m_y += rh * 0.4;
        m_p.setFont(layoutFont(m_l));
    }

    // Rebuilt by columnWidths for every section, as each table has its own titles and weights.
    QList<QPair<double, double>> m_x; // each column's left edge and width
};

// The painter's end writes the PDF's tail; a failure there is a failed report.
bool endPainter(QPainter &p, QString *error)
{
    // For a QPdfWriter, end() is where the file is finished, so its result decides whether the
    // report succeeded.
    if (p.end())
        return true;
    if (error)
        *error = QStringLiteral("The report could not be finished");
    return false;
}

} // namespace

ReportParams receiptParams(const QDateTime &now, const QString &rack, int slot, bool taken)
{
    return {{QStringLiteral("dtDT"), now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))},
            {QStringLiteral("dtRack"), rack},
            {QStringLiteral("dtSlot"), QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("dtAction"), taken ? QStringLiteral("Taken by") : QStringLiteral("Return by")}};
}

TdmReport::TdmReport(QString projectPath, qint64 maxProjectBytes)
    : m_path(std::move(projectPath)), m_maxBytes(maxProjectBytes)
{
}

TdmReport TdmReport::forDataDir(const DataDir &dir)
{
    // The project path lies in the data folder, and its size limit is read from the folder's
    // settings file.
    return TdmReport(dir.file(QStringLiteral("Rep/RepMgr.rav")), SystemSettings(dir.iniPath()).reportProjectMaxBytes());
}

// The project is loaded when none is held or when the file's modification time differs; a missing
// file gives a null stamp, so a file removed after loading is loaded again and its error reported.
// A failed load leaves no project, so the next call tries again. The returned pointer lives inside
// m_project and is only valid until a later call reloads it.
const ReportLayout *TdmReport::open(const QString &report, QString *error)
{
    const QFileInfo info(m_path);
    // A site edits the layouts while the console runs: read the file again when it changed.
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    if (!m_project || stamp != m_loadedStamp) {
        m_project = ReportProject::load(m_path, error, m_maxBytes);
        m_loadedStamp = stamp;
        if (!m_project)
            return nullptr;
    }
    const ReportLayout *l = m_project->layout(report);
    if (!l && error)
        *error = QStringLiteral("The report project %1 has no report \"%2\"").arg(m_path, report);
    return l;
}

void TdmReport::preparePages(QPagedPaintDevice &device, const ReportLayout &layout)
{
    // An exact page size in millimetres with zero device margins; the layout's marginMm is applied
    // when painting instead.
    const QPageSize size(layout.pageMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    device.setPageLayout(QPageLayout(size, layout.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

// The same geometry the log painter uses, so a caller can size its pages to what renderLog will
// put on each.
int TdmReport::rowsPerPage(QPagedPaintDevice &device, const ReportLayout &layout)
{
    return LogGeometry(device, layout).rowsPerPage();
}

// The row callback always returns true, so only the feed's own failure stops it early. finish()
// and the painter's end run even after a failed feed, so the device is never left on an unfinished
// page.
bool TdmReport::renderRows(QPagedPaintDevice &device, const ReportLayout &layout, const QDateTime &printed,
                           QString *error, const RowFeed &feed)
{
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("The printer cannot be started");
        return false;
    }
    LogPainter log(device, painter, layout, printed);
    const bool ok = feed([&](const JournalRecord &r) {
        log.row(r);
        return true;
    });
    log.finish();
    const bool ended = endPainter(painter, ok ? error : nullptr); // the first failure is the one told
    return ok && ended;
}

// The cursor is moved into forEachRecord, which fetches it in pages of 5000 records.
bool TdmReport::renderLog(QPagedPaintDevice &device, const ReportLayout &layout, JournalCursor rows, QString *error,
                          const QDateTime &printed)
{
    return renderRows(device, layout, printed, error, [&](const std::function<bool(const JournalRecord &)> &row) {
        return forEachRecord(std::move(rows), row, error);
    });
}

// Every row is already in memory; the callback never refuses one, so this feed always returns
// true.
bool TdmReport::renderRecords(QPagedPaintDevice &device, const ReportLayout &layout, const QList<JournalRecord> &rows,
                              QString *error, const QDateTime &printed)
{
    return renderRows(device, layout, printed, error, [&](const std::function<bool(const JournalRecord &)> &row) {
        for (const JournalRecord &r : rows)
            if (!row(r))
                return false;
        return true;
    });
}

// A single page with no paging: each line is 1.2 times its font's line height, a Rule is drawn
// through the middle of that height and a Space only moves down, and lines below the bottom margin
// are not carried to another page.
bool TdmReport::renderPage(QPagedPaintDevice &device, const ReportLayout &layout, const ReportParams &params,
                           QString *error)
{
    QPainter p;
    if (!p.begin(&device)) {
        if (error)
            *error = QStringLiteral("The printer cannot be started");
        return false;
    }
    const Scale mm{device.logicalDpiY() / 25.4};
    const double margin = mm(layout.marginMm);
    const QRectF area(margin, margin, device.width() - 2 * margin, device.height() - 2 * margin);
    const Qt::Alignment align = (layout.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    double y = area.top();
    for (const ReportLine &line : layout.lines) {
        const QFont font = line.kind == ReportLine::Big ? layoutFont(layout, 1.5, true) : layoutFont(layout);
        p.setFont(font);
        const double h = QFontMetricsF(font, &device).height() * 1.2;
        if (line.kind == ReportLine::Rule)
            p.drawLine(QPointF(area.left(), y + h / 2), QPointF(area.right(), y + h / 2));
        else if (line.kind != ReportLine::Space)
            p.drawText(QRectF(area.left(), y, area.width(), h), align, fillPlaceholders(line.text, params));
        y += h;
    }
    return endPainter(p, error);
}

// Every section's table is checked before the painter begins, so a missing one fails without
// touching the device; the error lists the keys of the tables given. Title and date are added to a
// copy of params, replacing any of the caller's values under those names.
bool TdmReport::renderSections(QPagedPaintDevice &device, const ReportLayout &layout, const ReportParams &params,
                               const ReportTables &tables, QString *error, const QDateTime &printed)
{
    for (const ReportSection &sec : layout.sections)
        if (!tables.contains(sec.key)) {
            if (error)
                *error = QStringLiteral("The report \"%1\" has a section \"%2\" the program does not fill; it fills: %3")
                             .arg(layout.name, sec.key, QStringList(tables.keys()).join(QStringLiteral(", ")));
            return false;
        }
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("The printer cannot be started");
        return false;
    }
    ReportParams values = params;
    values[QStringLiteral("title")] = layout.title;
    values[QStringLiteral("date")] = printed.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    SectionPainter out(device, painter, layout, values);
    for (const ReportSection &sec : layout.sections)
        out.section(sec.heading, tables.value(sec.key));
    out.finish();
    return endPainter(painter, error);
}

// The layout is opened before the output file, so an unknown report creates no file. The writer
// lives in the inner block, so it is destroyed before commit; a failed render returns without
// committing.
bool TdmReport::toPdf(const QString &pdfPath, const QString &report, QString *error,
                      const std::function<bool(QPagedPaintDevice &, const ReportLayout &)> &render)
{
    const ReportLayout *layout = open(report, error);
    if (!layout)
        return false;
    OutputFile file(pdfPath);
    if (!file.open(error))
        return false;
    {
        QPdfWriter pdf(&file.device());
        pdf.setResolution(300);
        pdf.setTitle(layout->title);
        preparePages(pdf, *layout);
        if (!render(pdf, *layout))
            return false;
    }
    return file.commit(error);
}

// The cursor is moved into the render callback, which runs once inside toPdf.
bool TdmReport::logToPdf(const QString &pdfPath, JournalCursor rows, QString *error)
{
    return toPdf(pdfPath, kLogReport, error, [&](QPagedPaintDevice &pdf, const ReportLayout &layout) {
        return renderLog(pdf, layout, std::move(rows), error);
    });
}

bool TdmReport::receiptToPdf(const QString &pdfPath, const ReportParams &params, QString *error)
{
    return toPdf(pdfPath, kReceiptReport, error, [&](QPagedPaintDevice &pdf, const ReportLayout &layout) {
        return renderPage(pdf, layout, params, error);
    });
}

bool TdmReport::sectionsToPdf(const QString &pdfPath, const QString &report, const ReportParams &params,
                              const ReportTables &tables, QString *error)
{
    return toPdf(pdfPath, report, error, [&](QPagedPaintDevice &pdf, const ReportLayout &layout) {
        return renderSections(pdf, layout, params, tables, error);
    });
}

} // namespace vask::reports
