// Peak memory of the query window's print preview, which keeps every page it shows.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_preview --pages N
//
// Lays out N full pages of the printed log (the default project's RptLog, rows made in
// memory) in the preview widget the window uses, then prints the process's peak resident
// size. One size per run, since the peak only grows. A log longer than PreviewMaxPages
// (default 50) is offered as a PDF file instead; bench_reports gives that file's figure.

#include "reporting/dmreport.h"
#include "reporting/reportproject.h"

#include <array>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int pages = 50;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(u"--pages"_s);
    if (at >= 0 && at + 1 < args.size())
        pages = args.at(at + 1).toInt();
    QTemporaryDir dir;
    QFile project(dir.filePath(u"RepMgr.rav"_s));
    if (!project.open(QIODevice::WriteOnly) || project.write(vask::reports::defaultProjectText().toUtf8()) < 0)
        return 1;
    project.close();
    vask::reports::TdmReport report(project.fileName());
    QString error;
    const vask::reports::ReportLayout *layout = report.open(vask::reports::kLogReport, &error);
    if (!layout) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    vask::reports::TdmReport::preparePages(printer, *layout);
    const int perPage = vask::reports::TdmReport::rowsPerPage(printer, *layout);
    QList<vask::reports::JournalRecord> rows;
    for (int i = 0; i < pages * perPage; ++i) {
        const QStringList cells{QString::number(i), u"2026/03/05 12:%1:00"_s.arg(i % 60, 2, 10, QLatin1Char('0')),
                                u"S%1"_s.arg(i % 500), u"Staff %1"_s.arg(i % 500), u"000123"_s,
                                u"NORTH-WING RACK 01"_s, u"05"_s, u"53"_s, u"Weapon Taken"_s, u"0"_s};
        std::array<QByteArray, vask::reports::JournalFieldCount> text;
        vask::reports::JournalRowView fields;
        for (int f = 0; f < vask::reports::JournalFieldCount; ++f) {
            text[f] = cells.value(f).toUtf8();
            fields[f] = text[f];
        }
        rows << vask::reports::JournalRecord(fields);
    }
    const long before = peakKiB();
    QPrintPreviewWidget preview(&printer);
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, &preview, [&](QPrinter *p) {
        QString e;
        report.renderRecords(*p, *layout, rows, &e);
    });
    QElapsedTimer t;
    t.start();
    preview.updatePreview();
    std::printf("preview of %d pages (%d rows): %d pages laid out in %.2f s, peak %.1f MiB (%.1f MiB before the preview)\n",
                pages, pages * perPage, preview.pageCount(), t.nsecsElapsed() / 1e9, peakKiB() / 1024.0, before / 1024.0);
    return 0;
}
