// The real-time grid with a million rows: appending, selecting the new row and
// bringing it into view, and the memory a row costs.
#include "console/rtgridmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <benchmark/benchmark.h>

using vask::RtGridModel;

namespace {

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLong() * 4 : 0;
}

QStringList sampleRow(int i)
{
    return {QStringLiteral("2026/12/12 10:%1:%2").arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
            QStringLiteral("RACK-B"),
            QStringLiteral("%1").arg(i % 20 + 1, 2, 10, QLatin1Char('0')),
            QStringLiteral("S002"),
            QStringLiteral("Beth Carter"),
            QStringLiteral("000102"),
            QStringLiteral("53"),
            QStringLiteral("Weapon Taken")};
}

// One row as a poll thread delivers it: fill, select, scroll and repaint, on a grid that
// already holds 1 or 1,000,000 rows.
void BM_AppendRow(benchmark::State &state)
{
    QTableView view;
    auto *model = new RtGridModel(&view);
    view.setModel(model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(22);
    view.resize(1200, 800);
    view.show();
    const QByteArray raw(255, '0');
    const long before = rssKiB();
    const int prefill = static_cast<int>(state.range(0));
    for (int i = 0; i < prefill; ++i)
        model->appendRow(sampleRow(i), raw);
    QCoreApplication::processEvents();
    const long after = rssKiB();
    int i = 0;
    for (auto _ : state) {
        const int row = model->appendRow(sampleRow(i++), raw);
        view.selectRow(row);
        view.scrollTo(model->index(row, 0));
        QCoreApplication::processEvents();
    }
    if (prefill >= 100000)
        state.counters["bytes_per_row"] = double(after - before) * 1024.0 / prefill;
    state.counters["rows"] = model->filledRows();
}
BENCHMARK(BM_AppendRow)->Arg(1)->Arg(1000000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
