#pragma once

#include "core/dbconnection.h"
#include "core/rack.h"
#include "link/armoury.h"
#include "link/journalsink.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <thread>

class QBarSet;
class QChart;
class QChartView;
class QFrame;
class QGridLayout;
class QLabel;
class QTimer;
class QValueAxis;

namespace vask {

namespace reports {
struct BoardStart;
}

// The "Status Board" page, read from across the room: per rack its link and its slots as
// coloured cells (in, out, overdue, alarm), and the day's takings and returns per hour. It
// follows the rows the window already gets from the journal feed and never asks the racks.
class StatusBoard : public QWidget
{
    Q_OBJECT
public:
    enum class Link
    {
        Unknown,
        Up,
        Down,
        NotPolled,  // the poller does not poll it
        NotWatched  // no poller beats
    };
    enum class Movement
    {
        In,
        Out,
        Overdue
    };
    // What a cell shows: an alarm mark over the weapon's movement.
    enum class Cell
    {
        In,
        Out,
        Overdue,
        Triggered
    };

    explicit StatusBoard(QWidget *parent = nullptr);
    ~StatusBoard() override;

    // The 16 rack descriptors of the communication module; empty entries are not served.
    void setRacks(const QStringList &descriptors);
    // The alarm panel's slot marks of a rack: "0" or "1" per slot, slot 1 first.
    void setMarkSource(std::function<QString(int rack)> source) { m_markSource = std::move(source); }

    // A row of the journal feed, in the order the grid gets it.
    void addRow(const GridRow &row);
    // The slot marks changed (an alarm, an acknowledgement).
    void refreshMarks();
    // On a console that does not poll: each rack's link from the poller's beat.
    void setPollStates(const QList<armoury::RackPollState> &racks, bool beatStale);

    // Reads the weapons out and the day's counts on a thread of its own; rows fed
    // meanwhile are applied after them.
    void fillFrom(const DbConfig &config);
    bool isFilled() const { return m_filled; }
    QString fillError() const { return m_fillError; }

    int rackIndex(const QString &rackName) const;
    int slotCount(int rack) const;
    Link link(int rack) const;
    Movement movement(int rack, int slotNumber) const; // slot numbers from 1
    bool isTriggered(int rack, int slotNumber) const;
    Cell cell(int rack, int slotNumber) const;
    QDate day() const { return m_day; }
    int takenIn(int hour) const { return m_taken.at(static_cast<size_t>(hour)); }
    int returnedIn(int hour) const { return m_returned.at(static_cast<size_t>(hour)); }

    QLabel *cellLabel(int rack, int slotNumber) const;
    QLabel *linkLabel(int rack) const;
    QChart *chart() const { return m_chart; }
    QBarSet *takenSet() const { return m_takenSet; }
    QBarSet *returnedSet() const { return m_returnedSet; }

    static QString linkText(Link link);
    static QString cellText(Cell cell);

signals:
    // The start-up read was applied (or failed: fillError()).
    void filled();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Rack
    {
        QString name;
        int slotCount = 0;
        Link link = Link::Unknown;
        std::array<Movement, 20> movement{};
        std::array<bool, 20> triggered{};
        QFrame *panel = nullptr;
        QLabel *linkLabel = nullptr;
        std::array<QLabel *, 20> cells{};
    };

    void applyRow(const GridRow &row);
    void applyFill(const reports::BoardStart &start, QDate day, const QString &error);
    void setMovement(int rack, int slotNumber, Movement m);
    void setLink(int rack, Link link);
    void showCell(int rack, int slotNumber);
    void showLink(int rack);
    // A new day starts the counts afresh.
    void followClock();
    void countMove(const QString &when, bool taken);
    void scheduleChart();
    void showChart();
    void reflow();
    bool validSlot(int rack, int slotNumber) const;

    std::array<Rack, kMaxRacks> m_racks;
    std::function<QString(int)> m_markSource;
    QDate m_day;
    std::array<int, 24> m_taken{};
    std::array<int, 24> m_returned{};

    bool m_filling = false;
    bool m_filled = false;
    QString m_fillError;
    QList<GridRow> m_heldRows; // rows fed while the start-up read runs
    std::jthread m_fill;

    QWidget *m_rackArea = nullptr;
    QGridLayout *m_rackGrid = nullptr;
    int m_columns = 0;
    QChartView *m_chartView = nullptr;
    QChart *m_chart = nullptr;
    QBarSet *m_takenSet = nullptr;
    QBarSet *m_returnedSet = nullptr;
    QValueAxis *m_countAxis = nullptr;
    QTimer *m_chartTimer = nullptr;
    QTimer *m_dayTimer = nullptr;
};

} // namespace vask
