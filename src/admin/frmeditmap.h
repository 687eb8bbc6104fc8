#pragma once

#include "shell/registereditor.h"
#include "core/maps.h"

#include <QImage>
#include <QLabel>

#include <array>

class QListWidget;
class QMenu;
class QScrollArea;

namespace vask {

class TfrmView;

// A rack's point on the map being edited: a child of the picture, dragged within it.
class MapMarker : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    bool inUse() const { return !isHidden(); }

signals:
    void doubleClicked(MapMarker *marker, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    QPoint m_pressAt;
    QPoint m_startPos;
    bool m_dragging = false;
};

// A map: its picture, and the racks placed on it as points.
class TfrmEditMap : public RegisterEditor
{
    Q_OBJECT
public:
    explicit TfrmEditMap(TfrmView &view);

    void fill(const QSqlRecord &row) override;

    QListWidget *clbCtrl() const { return m_clbCtrl; }
    QLabel *imgMap() const { return m_imgMap; }
    QScrollArea *scrollMap() const { return m_scrollMap; }
    QWidget *pnlPoint() const { return m_pnlPoint; }
    QMenu *pmnu1() const { return m_pmnu1; }
    MapMarker *marker(int n) const { return m_markers.at(static_cast<size_t>(n)); }
    QStringList placed() const { return m_placed; }
    // The markers in use, in marker order.
    QList<maps::Point> points() const;

    // "Add": the ticked racks not yet placed.
    void btnAddClick();
    // pmnu1's "Delete" for the marker double-clicked last.
    void deleteClick();
    // A picture file of any format the platform reads; false when it cannot be read.
    bool openPicture(const QString &file);
    void clearPicture();
    bool hasPicture() const { return !m_picture.isNull(); }

protected:
    bool saveRoutine(ui::EditMode mode, QString *error) override;

private:
    void showPicture();
    void placeMarker(MapMarker *m, const QString &name, QPoint pos);

    QScrollArea *m_scrollMap;
    QLabel *m_imgMap;
    QWidget *m_pnlPoint;
    QListWidget *m_clbCtrl;
    QMenu *m_pmnu1;
    std::array<MapMarker *, maps::kMaxPoints> m_markers{};
    QStringList m_placed;
    QString m_deleteName;
    QImage m_picture;
};

} // namespace vask
