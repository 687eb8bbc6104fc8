// The real-time grid with a million rows: appending, selecting the new row and
// bringing it into view, and the memory a row costs.
#include "console/rtgridmodel.h"
#include "link/journalsink.h"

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

// A row as the journal's decoder makes it: the nine rows of one reply share its record
// text (one QString), the rack names and descriptions come from shared tables.
vask::GridRow sampleRow(int i, const QString &recordPart)
{
    static const QStringList racks{QStringLiteral("RACK-A"), QStringLiteral("RACK-B"), QStringLiteral("RACK-C")};
    static const QStringList descriptions{QStringLiteral("Valid Access"), QStringLiteral("Weapon Taken"),
                                          QStringLiteral("Weapon Placed"), QStringLiteral("Slot Close")};
    vask::GridRow r;
    r[vask::GridRow::DateTime] = QStringLiteral("2026/12/12 %1:%2:%3")
                                     .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                                     .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(i % 60, 2, 10, QLatin1Char('0'));
    r[vask::GridRow::Rack] = racks.at(i % racks.size());
    r[vask::GridRow::SlotNo] = QStringLiteral("%1").arg(i % 20 + 1, 2, 10, QLatin1Char('0'));
    r[vask::GridRow::StaffId] = QStringLiteral("S%1").arg(i % 500, 3, 10, QLatin1Char('0'));
    r[vask::GridRow::Staff] = QStringLiteral("Staff %1").arg(i % 500);
    r[vask::GridRow::CardNo] = QStringLiteral("%1").arg(i % 500, 6, 10, QLatin1Char('0'));
    r[vask::GridRow::Code] = QStringLiteral("53");
    r[vask::GridRow::Description] = descriptions.at(i % descriptions.size());
    r[vask::GridRow::Record] = recordPart;
    return r;
}

QString recordPart(int batch) { return QStringLiteral("%1").arg(batch, 255, 10, QLatin1Char('0')); }

// What TMainForm::addGridRow does with a row from the journal: the cells as a list and the
// record text as its own Latin-1 copy, then the new row selected and brought into view.
int addGridRow(RtGridModel &model, const vask::GridRow &row)
{
    QStringList cells;
    for (int c = 0; c < vask::GridRow::Record; ++c)
        cells << row.cells[static_cast<size_t>(c)];
    return model.appendRow(cells, row.cells[vask::GridRow::Record].toLatin1());
}

int addAndFollow(QTableView &view, RtGridModel &model, const vask::GridRow &row)
{
    const int at = addGridRow(model, row);
    view.selectRow(at);
    view.scrollTo(model.index(at, 0));
    return at;
}

// One row as a poll thread delivers it: fill, select, scroll and repaint, on a grid that
// already holds 1 or 1,000,000 rows.
void BM_AppendRow(benchmark::State &state)
{
    vask::RtGridView view; // the console's grid view
    auto *model = new RtGridModel(&view);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(22);
    view.resize(1200, 800);
    const long before = rssKiB();
    const int prefill = static_cast<int>(state.range(0));
    // The grid is filled as poll threads fill it: nine rows a reply, each row as the console
    // hands it over. The view is given the rows once they are in (laying it out a million
    // times would only make the run long); what it keeps for them is counted.
    QString record;
    for (int i = 0; i < prefill; ++i) {
        if (i % 9 == 0)
            record = recordPart(i / 9);
        addGridRow(*model, sampleRow(i, record));
    }
    view.setModel(model);
    view.show();
    QCoreApplication::processEvents();
    const long after = rssKiB(); // with what the view keeps for the rows
    int i = 0;
    for (auto _ : state) {
        if (i % 9 == 0)
            record = recordPart(1000000 + i / 9);
        addAndFollow(view, *model, sampleRow(i++, record));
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
