/*
 * Shows a live status board: a panel per rack with one coloured cell per slot and a link label,
 * plus a bar chart of today's takings and returns by hour. Grid rows enter through addRow and
 * applyRow, which count moves per hour, set a rack's link and move a slot between in, out and
 * overdue. refreshMarks reads alarm marks from m_markSource, and setPollStates maps poller states
 * onto links. fillFrom reads the day's starting state on a worker thread; applyFill applies it on
 * the window's thread and then replays the rows held meanwhile. Chart redraws are batched by a 150
 * ms timer, and a 30 s timer resets the counts when the day changes.
 */
#include "console/statusboard.h"

#include "core/clock.h"
#include "reporting/boardquery.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QScrollArea>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <atomic>

namespace vask {

namespace {

// Cells wrap into rows of ten; the cell size is also used by reflow to work out a panel's width.
constexpr int kCellsPerRow = 10;
constexpr int kCellWidth = 104;
constexpr int kCellHeight = 72;

// The background, text and border colours of one state, as style-sheet colour strings.
struct Look
{
    const char *background;
    const char *text;
    const char *border;
};

Look lookOf(StatusBoard::Cell c)
{
    switch (c) {
    case StatusBoard::Cell::In:
        return {"#2e7d32", "white", "#1b5e20"};
    case StatusBoard::Cell::Out:
        return {"#1565c0", "white", "#0d47a1"};
    case StatusBoard::Cell::Overdue:
        return {"#ff8f00", "black", "#e65100"};
    case StatusBoard::Cell::Triggered:
        return {"#c62828", "#ffeb3b", "#ffeb3b"};
    }
    // Reached only for a value outside the enum, since every named Cell returns inside the switch.
    return {"#9e9e9e", "black", "#616161"};
}

// Down and NotWatched share one look; NotPolled and Unknown share the fallback look.
Look lookOf(StatusBoard::Link l)
{
    switch (l) {
    case StatusBoard::Link::Up:
        return {"#2e7d32", "white", "#1b5e20"};
    case StatusBoard::Link::Down:
    case StatusBoard::Link::NotWatched:
        return {"#c62828", "white", "#b71c1c"};
    case StatusBoard::Link::NotPolled:
    case StatusBoard::Link::Unknown:
        break;
    }
    return {"#757575", "white", "#616161"};
}

QString styleOf(const Look &look, int borderWidth)
{
    // The two-string arg fills %1 and %2, and the following calls fill the border width and the
    // border colour in turn.
    return QStringLiteral("QLabel { background: %1; color: %2; border: %3px solid %4; border-radius: 6px; }")
        .arg(QLatin1String(look.background), QLatin1String(look.text))
        .arg(borderWidth)
        .arg(QLatin1String(look.border));
}

QFont boardFont(int points)
{
    QFont f;
    f.setPointSize(points);
    f.setBold(true);
    return f;
}

// Case-insensitive, so "s1" matches "S1".
bool isCode(const QString &cell, const char *code) { return cell.compare(QLatin1String(code), Qt::CaseInsensitive) == 0; }

// "05" as the grid shows it; 0 when it is no slot number.
int slotNumberOf(const QString &text)
{
    // " 05" gives 5; an empty or non-numeric text gives 0, which validSlot rejects because slots
    // start at 1.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Atomic because workers increment it; each fill gets a distinct connection name such as
// "vask-board-1", then "vask-board-2".
std::atomic_int g_fillNumber{0};

} // namespace

StatusBoard::StatusBoard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tsBoard"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(8);

    // The key to the colours, in the cells' own look.
    auto *key = new QHBoxLayout;
    key->setSpacing(8);
    for (const Cell c : {Cell::In, Cell::Out, Cell::Overdue, Cell::Triggered}) {
        auto *l = new QLabel(cellText(c), this);
        l->setAlignment(Qt::AlignCenter);
        l->setFont(boardFont(12));
        // The key's alarm border is 3 px, while a real alarm cell uses 4.
        l->setStyleSheet(styleOf(lookOf(c), c == Cell::Triggered ? 3 : 1));
        l->setMinimumWidth(kCellWidth);
        l->setFixedHeight(30);
        key->addWidget(l);
    }
    key->addStretch(1);
    v->addLayout(key);

    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("scrBoardRacks"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    // Has no parent until setWidget, which hands it to the scroll area.
    m_rackArea = new QWidget;
    m_rackGrid = new QGridLayout(m_rackArea);
    m_rackGrid->setContentsMargins(0, 0, 0, 0);
    m_rackGrid->setSpacing(12);
    scroller->setWidget(m_rackArea);
    v->addWidget(scroller, 2);

    m_takenSet = new QBarSet(QStringLiteral("Taken"));
    m_takenSet->setColor(QColor(0x15, 0x65, 0xc0));
    m_returnedSet = new QBarSet(QStringLiteral("Returned"));
    m_returnedSet->setColor(QColor(0x2e, 0x7d, 0x32));
    QStringList hours;
    // Labels "00" to "23", with every bar starting at zero so showChart can replace the value at
    // each of the 24 indexes.
    for (int h = 0; h < 24; ++h) {
        hours << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
        *m_takenSet << 0;
        *m_returnedSet << 0;
    }
    auto *series = new QBarSeries;
    series->append(m_takenSet);
    series->append(m_returnedSet);
    m_chart = new QChart;
    m_chart->addSeries(series);
    m_chart->setTitleFont(boardFont(14));
    m_chart->legend()->setFont(boardFont(12));
    m_chart->legend()->setAlignment(Qt::AlignRight);
    auto *hourAxis = new QBarCategoryAxis;
    hourAxis->append(hours);
    hourAxis->setLabelsFont(boardFont(11));
    m_chart->addAxis(hourAxis, Qt::AlignBottom);
    series->attachAxis(hourAxis);
    m_countAxis = new QValueAxis;
    m_countAxis->setLabelFormat(QStringLiteral("%d"));
    m_countAxis->setLabelsFont(boardFont(11));
    m_chart->addAxis(m_countAxis, Qt::AlignLeft);
    series->attachAxis(m_countAxis);
    m_chartView = new QChartView(m_chart, this);
    m_chartView->setObjectName(QStringLiteral("chtBoardHours"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumHeight(160);
    v->addWidget(m_chartView, 1);

    // Rows come in bursts: the chart is drawn once per burst.
    m_chartTimer = new QTimer(this);
    m_chartTimer->setSingleShot(true);
    m_chartTimer->setInterval(150);
    connect(m_chartTimer, &QTimer::timeout, this, &StatusBoard::showChart);
    // Midnight passes whether or not a row comes.
    m_dayTimer = new QTimer(this);
    m_dayTimer->setInterval(30000);
    connect(m_dayTimer, &QTimer::timeout, this, &StatusBoard::followClock);
    m_dayTimer->start();

    // m_day is the day whose counts the chart shows; the empty chart is drawn at once.
    m_day = clock::now().date();
    showChart();
}

StatusBoard::~StatusBoard()
{
    // The read ends before the board it reports to; its result is then dropped.
    if (m_fill.joinable())
        m_fill.join();
}

// Rebuilds every rack from nothing. The old panel is deleted along with its child labels, and the
// Rack is reset, clearing movements, link and marks. Descriptor r is rack r; a missing or empty
// descriptor leaves that rack without a panel.
void StatusBoard::setRacks(const QStringList &descriptors)
{
    for (int r = 0; r < kMaxRacks; ++r) {
        Rack &rack = m_racks[static_cast<size_t>(r)];
        delete rack.panel;
        rack = Rack{};
        const QString d = descriptors.value(r);
        if (d.isEmpty())
            continue;
        rack.name = descriptor::rackName(d);
        rack.slotCount = descriptor::slotCount(d);

        auto *panel = new QFrame(m_rackArea);
        panel->setObjectName(QStringLiteral("pnlBoardRack%1").arg(r));
        panel->setFrameShape(QFrame::StyledPanel);
        auto *pv = new QVBoxLayout(panel);
        pv->setContentsMargins(8, 6, 8, 8);
        auto *head = new QHBoxLayout;
        auto *title = new QLabel(descriptor::listCaption(d), panel);
        title->setFont(boardFont(18));
        head->addWidget(title, 1);
        rack.linkLabel = new QLabel(panel);
        rack.linkLabel->setObjectName(QStringLiteral("lblBoardLink%1").arg(r));
        rack.linkLabel->setFont(boardFont(16));
        rack.linkLabel->setAlignment(Qt::AlignCenter);
        rack.linkLabel->setMinimumWidth(170);
        head->addWidget(rack.linkLabel);
        pv->addLayout(head);
        auto *cells = new QGridLayout;
        cells->setSpacing(6);
        for (int n = 1; n <= rack.slotCount; ++n) {
            auto *cell = new QLabel(panel);
            cell->setObjectName(QStringLiteral("lblBoardSlot%1_%2").arg(r).arg(n));
            cell->setFont(boardFont(14));
            cell->setAlignment(Qt::AlignCenter);
            // Cells widen with the page: the wider the screen, the farther they read.
            cell->setMinimumSize(kCellWidth, kCellHeight);
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            cell->setFixedHeight(kCellHeight);
            // Slot n sits at row (n-1)/10, column (n-1)%10: slot 23 is row 2, column 2.
            cells->addWidget(cell, (n - 1) / kCellsPerRow, (n - 1) % kCellsPerRow);
            rack.cells[static_cast<size_t>(n - 1)] = cell;
        }
        pv->addLayout(cells);
        rack.panel = panel;
        showLink(r);
        for (int n = 1; n <= rack.slotCount; ++n)
            showCell(r, n);
    }
    // Forces reflow to place the new panels even if the column count has not changed.
    m_columns = 0;
    reflow();
    // The reset cleared every alarm mark, so they are read again from the source.
    refreshMarks();
}

int StatusBoard::rackIndex(const QString &rackName) const
{
    // Unused racks have an empty name, so without this check an empty name would match the first
    // unused rack.
    if (rackName.isEmpty())
        return -1;
    for (int r = 0; r < kMaxRacks; ++r)
        if (m_racks[static_cast<size_t>(r)].name == rackName)
            return r;
    return -1;
}

int StatusBoard::slotCount(int rack) const
{
    // 0 for an index out of range or an unused rack, so validSlot rejects every slot there.
    return rack >= 0 && rack < kMaxRacks ? m_racks[static_cast<size_t>(rack)].slotCount : 0;
}

bool StatusBoard::validSlot(int rack, int slotNumber) const { return slotNumber >= 1 && slotNumber <= slotCount(rack); }

StatusBoard::Link StatusBoard::link(int rack) const
{
    return rack >= 0 && rack < kMaxRacks ? m_racks[static_cast<size_t>(rack)].link : Link::Unknown;
}

StatusBoard::Movement StatusBoard::movement(int rack, int slotNumber) const
{
    // A slot that does not exist reads as In.
    return validSlot(rack, slotNumber) ? m_racks[static_cast<size_t>(rack)].movement[static_cast<size_t>(slotNumber - 1)]
                                       : Movement::In;
}

bool StatusBoard::isTriggered(int rack, int slotNumber) const
{
    return validSlot(rack, slotNumber) && m_racks[static_cast<size_t>(rack)].triggered[static_cast<size_t>(slotNumber - 1)];
}

StatusBoard::Cell StatusBoard::cell(int rack, int slotNumber) const
{
    // An alarm outranks movement: an overdue slot with an alarm shows ALARM.
    if (isTriggered(rack, slotNumber))
        return Cell::Triggered;
    switch (movement(rack, slotNumber)) {
    case Movement::Out:
        return Cell::Out;
    case Movement::Overdue:
        return Cell::Overdue;
    case Movement::In:
        break;
    }
    return Cell::In;
}

QLabel *StatusBoard::cellLabel(int rack, int slotNumber) const
{
    return validSlot(rack, slotNumber) ? m_racks[static_cast<size_t>(rack)].cells[static_cast<size_t>(slotNumber - 1)]
                                       : nullptr;
}

QLabel *StatusBoard::linkLabel(int rack) const
{
    return rack >= 0 && rack < kMaxRacks ? m_racks[static_cast<size_t>(rack)].linkLabel : nullptr;
}

QString StatusBoard::linkText(Link link)
{
    switch (link) {
    case Link::Up:
        return QStringLiteral("UP");
    case Link::Down:
        return QStringLiteral("DOWN");
    case Link::NotPolled:
        return QStringLiteral("NOT POLLED");
    case Link::NotWatched:
        return QStringLiteral("NOT WATCHED");
    case Link::Unknown:
        break;
    }
    return QStringLiteral("NO NEWS");
}

QString StatusBoard::cellText(Cell cell)
{
    switch (cell) {
    case Cell::In:
        return QStringLiteral("IN");
    case Cell::Out:
        return QStringLiteral("OUT");
    case Cell::Overdue:
        return QStringLiteral("OVERDUE");
    case Cell::Triggered:
        return QStringLiteral("ALARM");
    }
    return {};
}

void StatusBoard::addRow(const GridRow &row)
{
    // Rows that come while the start-up read runs wait for it: they are newer than what it reads.
    if (m_filling) {
        m_heldRows << row;
        return;
    }
    applyRow(row);
}

void StatusBoard::applyRow(const GridRow &row)
{
    // Checks the day first, so a row after midnight is counted in the new day.
    followClock();
    const QString &code = row[GridRow::Code];
    const bool taken = isCode(code, "53");
    const bool returned = isCode(code, "54");
    // Counted even when the rack is unknown, since the chart covers every rack.
    if (taken || returned)
        countMove(row[GridRow::DateTime], taken);
    const int rack = rackIndex(row[GridRow::Rack]);
    if (rack < 0)
        return;
    if (isCode(code, "S1")) {
        setLink(rack, Link::Down);
        return;
    }
    if (isCode(code, "S2")) {
        setLink(rack, Link::Up);
        return;
    }
    const int slotNumber = slotNumberOf(row[GridRow::SlotNo]);
    if (!validSlot(rack, slotNumber))
        return;
    // 53 marks the slot out, 54 marks it in, and S6 turns only an out slot into overdue.
    if (taken)
        setMovement(rack, slotNumber, Movement::Out);
    else if (returned)
        setMovement(rack, slotNumber, Movement::In);
    else if (isCode(code, "S6") && movement(rack, slotNumber) == Movement::Out)
        setMovement(rack, slotNumber, Movement::Overdue); // a late event after the return changes nothing
}

void StatusBoard::countMove(const QString &when, bool taken)
{
    // The record's own time, "yyyy/MM/dd HH:mm:ss"; another day's record is not today's.
    if (when.size() < 13 || QDate::fromString(when.left(10), QStringLiteral("yyyy/MM/dd")) != m_day)
        return;
    bool ok = false;
    const int hour = when.mid(11, 2).toInt(&ok);
    if (!ok || hour < 0 || hour > 23)
        return;
    ++(taken ? m_taken : m_returned)[static_cast<size_t>(hour)];
    scheduleChart();
}

void StatusBoard::followClock()
{
    // Runs every 30 s and on each row; the counts start over at zero when the date differs from
    // m_day.
    const QDate today = clock::now().date();
    if (today == m_day)
        return;
    m_day = today;
    m_taken.fill(0);
    m_returned.fill(0);
    scheduleChart();
}

void StatusBoard::refreshMarks()
{
    for (int r = 0; r < kMaxRacks; ++r) {
        Rack &rack = m_racks[static_cast<size_t>(r)];
        if (rack.slotCount == 0)
            continue;
        // Character n-1 equal to '1' marks slot n. A shorter string, or no source at all, leaves
        // the remaining slots unmarked, and only cells whose mark changed are redrawn.
        const QString marks = m_markSource ? m_markSource(r) : QString();
        for (int n = 1; n <= rack.slotCount; ++n) {
            const bool on = n <= marks.size() && marks.at(n - 1) == QLatin1Char('1');
            bool &was = rack.triggered[static_cast<size_t>(n - 1)];
            if (was == on)
                continue;
            was = on;
            showCell(r, n);
        }
    }
}

void StatusBoard::setPollStates(const QList<armoury::RackPollState> &racks, bool beatStale)
{
    for (const armoury::RackPollState &s : racks) {
        const int r = rackIndex(s.rackName);
        if (r < 0)
            continue;
        // Racks not named in the list, or not found on the board, keep their current link.
        switch (armoury::rackWatch(s, !beatStale)) {
        case armoury::RackWatch::NotWatched:
            setLink(r, Link::NotWatched);
            break;
        case armoury::RackWatch::NotPolled:
            setLink(r, Link::NotPolled);
            break;
        case armoury::RackWatch::Down:
            setLink(r, Link::Down);
            break;
        case armoury::RackWatch::Polling:
            setLink(r, Link::Up);
            break;
        }
    }
}

// No range check here: callers pass a slot that validSlot accepts. A repeat of the current state
// draws nothing.
void StatusBoard::setMovement(int rack, int slotNumber, Movement m)
{
    Movement &now = m_racks[static_cast<size_t>(rack)].movement[static_cast<size_t>(slotNumber - 1)];
    if (now == m)
        return;
    now = m;
    showCell(rack, slotNumber);
}

// The rack index must be valid; callers take it from rackIndex. A repeat of the current link draws
// nothing.
void StatusBoard::setLink(int rack, Link link)
{
    Link &now = m_racks[static_cast<size_t>(rack)].link;
    if (now == link)
        return;
    now = link;
    showLink(rack);
}

void StatusBoard::showCell(int rack, int slotNumber)
{
    QLabel *l = cellLabel(rack, slotNumber);
    if (!l)
        return;
    const Cell c = cell(rack, slotNumber);
    // Slot 7 shows "07\nOUT"; with an alarm it shows "! 07 !\nALARM".
    const QString number = QStringLiteral("%1").arg(slotNumber, 2, 10, QLatin1Char('0'));
    // The alarm mark: the number between exclamation marks, beside the colour and the thick border.
    const QString head = c == Cell::Triggered ? QStringLiteral("! %1 !").arg(number) : number;
    l->setText(head + QLatin1Char('\n') + cellText(c));
    l->setStyleSheet(styleOf(lookOf(c), c == Cell::Triggered ? 4 : 1));
    l->setToolTip(QStringLiteral("%1 slot %2: %3").arg(m_racks[static_cast<size_t>(rack)].name, number, cellText(c).toLower()));
}

void StatusBoard::showLink(int rack)
{
    QLabel *l = linkLabel(rack);
    if (!l)
        return;
    const Link link = m_racks[static_cast<size_t>(rack)].link;
    l->setText(linkText(link));
    l->setStyleSheet(styleOf(lookOf(link), 1) + QStringLiteral(" QLabel { padding: 2px 10px; }"));
}

void StatusBoard::scheduleChart()
{
    // The timer is not restarted while it runs, so a burst redraws the chart once, 150 ms after
    // its first change.
    if (!m_chartTimer->isActive())
        m_chartTimer->start();
}

void StatusBoard::showChart()
{
    int most = 0;
    for (int h = 0; h < 24; ++h) {
        const auto i = static_cast<size_t>(h);
        // Only bars whose value changed are replaced.
        if (m_takenSet->at(h) != m_taken[i])
            m_takenSet->replace(h, m_taken[i]);
        if (m_returnedSet->at(h) != m_returned[i])
            m_returnedSet->replace(h, m_returned[i]);
        most = qMax(most, qMax(m_taken[i], m_returned[i]));
    }
    // Whole numbers on the scale, with room above the highest bar.
    const int top = qMax(4, (most + 4) / 4 * 4);
    m_countAxis->setRange(0, top);
    m_countAxis->setTickCount(5);
    m_chart->setTitle(QStringLiteral("Takings and returns per hour, %1").arg(m_day.toString(QStringLiteral("yyyy/MM/dd"))));
}

void StatusBoard::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    reflow();
}

void StatusBoard::reflow()
{
    // As many racks side by side as fit, so a wide screen shows every rack at once.
    const int panelWidth = kCellsPerRow * (kCellWidth + 6) + 40;
    const int columns = qMax(1, (width() - 20) / panelWidth);
    if (columns == m_columns)
        return;
    m_columns = columns;
    int at = 0;
    // Panels are placed again in rack order, filling each row of the grid before the next.
    for (const Rack &rack : m_racks) {
        if (!rack.panel)
            continue;
        m_rackGrid->removeWidget(rack.panel);
        m_rackGrid->addWidget(rack.panel, at / columns, at % columns, Qt::AlignTop);
        ++at;
    }
    // A stretching row below the panels keeps them at the top.
    m_rackGrid->setRowStretch(m_rackGrid->rowCount(), 1);
}

void StatusBoard::fillFrom(const DbConfig &config)
{
    // A call while a read runs is ignored; the day is taken now so applyFill can tell whether
    // midnight passed during the read.
    if (m_filling)
        return;
    m_filling = true;
    m_filled = false;
    const QDate day = clock::now().date();
    // The journal can be large: the read runs on a connection of its own, off the window's thread.
    m_fill = std::jthread([this, config, day](std::stop_token) {
        const QString name = QStringLiteral("vask-board-%1").arg(++g_fillNumber);
        reports::BoardStart start;
        QString error;
        {
            // The handle goes out of scope before the close below, so no copy of the named
            // connection is still open when it is closed.
            QSqlDatabase db = DbConnection::open(config, name, false, &error);
            if (db.isValid() && db.isOpen())
                reports::boardStart(db, day, &start, &error);
            else if (error.isEmpty())
                error = QStringLiteral("the database cannot be opened");
        }
        DbConnection::close(name);
        // Queued with this as context, so the result is applied on the board's own thread.
        QMetaObject::invokeMethod(this, [this, start, day, error] { applyFill(start, day, error); },
                                  Qt::QueuedConnection);
    });
}

void StatusBoard::applyFill(const reports::BoardStart &start, QDate day, const QString &error)
{
    // The worker has finished its last step, so the join returns and m_fill is free for the next
    // fill.
    if (m_fill.joinable())
        m_fill.join();
    m_fillError = error;
    if (error.isEmpty()) {
        for (const reports::WeaponOut &w : start.out) {
            const int r = rackIndex(w.rack);
            const int n = slotNumberOf(w.slot);
            if (validSlot(r, n))
                setMovement(r, n, w.reported ? Movement::Overdue : Movement::Out);
        }
        followClock();
        // If the day changed during the read, the counts keep the reset zeros rather than
        // yesterday's totals.
        if (day == m_day) {
            m_taken = start.taken;
            m_returned = start.returned;
            scheduleChart();
        }
    } else {
        // On failure the board keeps whatever state the live rows have given it.
        qWarning("vask: the status board could not read the journal: %s", qPrintable(error));
    }
    m_filling = false;
    m_filled = true;
    // m_filling is already false, so rows that arrive from now on go straight to applyRow. The
    // held rows replay in arrival order, on top of the state the read applied.
    const QList<GridRow> held = std::exchange(m_heldRows, {});
    for (const GridRow &row : held)
        applyRow(row);
    emit filled();
}

} // namespace vask
