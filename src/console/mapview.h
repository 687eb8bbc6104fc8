#pragma once

#include <QWidget>

class QTimer;

namespace vask {

// The "Map" page: the floor plans with the racks' points, flashing once a second while
// an alarm is on them.
class MapView : public QWidget
{
    Q_OBJECT
public:
    explicit MapView(QWidget *parent = nullptr);

    QTimer *tmrMap() const { return m_tmrMap; }
    // Set once the main window has been activated: hand-offs may switch to the map then.
    void setMapsReady(bool ready) { m_mapsReady = ready; }
    bool mapsReady() const { return m_mapsReady; }

private:
    QTimer *m_tmrMap;
    bool m_mapsReady = false;
};

} // namespace vask
