#pragma once

#include <QHash>
#include <QLabel>
#include <QWidget>

#include <array>

class QFrame;
class QListWidget;
class QTimer;

namespace vask {

class TdmDB;

// A rack's point on a map: a picture that reports a double-click with its rack name.
class MapPoint : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked(const QString &rackName, QPoint globalPos);

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

// The "Map" page: the floor plans with the racks' points, flashing once a second while
// an alarm is on them.
class MapView : public QWidget
{
    Q_OBJECT
public:
    explicit MapView(TdmDB &db, QWidget *parent = nullptr);

    static constexpr int kPoints = 16;

    QListWidget *slbMap() const { return m_slbMap; }
    QLabel *slbMapHeader() const { return m_header; }
    QFrame *pnlMap() const { return m_pnlMap; }
    QLabel *imgMap() const { return m_imgMap; }
    MapPoint *pointPicture(int n) const { return m_pictures.at(static_cast<size_t>(n)); }
    QLabel *pointLabel(int n) const { return m_labels.at(static_cast<size_t>(n)); }
    QTimer *tmrMap() const { return m_tmrMap; }

    // Set once the main window has been activated: hand-offs may switch to the map then.
    void setMapsReady(bool ready) { m_mapsReady = ready; }
    bool mapsReady() const { return m_mapsReady; }

    // The map list from TMap, its first map loaded.
    void rebuild();
    // The picture and points of a map by name; a missing picture keeps the previous one.
    void loadMap(const QString &mapName);
    // The row of the last map in list order that holds a point of this rack, or -1.
    int findRackMap(const QString &rackName) const;
    void selectMap(int row);

    // Flashing follows the rack, not a label's place: the rack's points flash on any map
    // shown until the alarm that started it is answered.
    void flashRack(const QString &rackName, quint64 alarmSequence);
    void steadyUpTo(quint64 alarmSequence);
    bool isFlashing(const QString &rackName) const { return m_flashing.contains(rackName.trimmed()); }
    // One tick of tmrMap.
    void tmrMapTimer();

signals:
    void pointDoubleClicked(const QString &rackName, QPoint globalPos);

private:
    void applyFlash(int n);

    TdmDB &m_db;
    QLabel *m_header;
    QListWidget *m_slbMap;
    QFrame *m_pnlMap;
    QLabel *m_imgMap;
    std::array<MapPoint *, kPoints> m_pictures{};
    std::array<QLabel *, kPoints> m_labels{};
    QTimer *m_tmrMap;
    QHash<QString, quint64> m_flashing; // rack name -> latest alarm that flashes it
    bool m_flashShown = true;
    bool m_mapsReady = false;
};

} // namespace vask
