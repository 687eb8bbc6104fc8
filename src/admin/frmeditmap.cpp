/*
 * Edits a map: a picture plus up to maps::kMaxPoints racks placed on it as draggable markers. The
 * constructor creates a fixed pool of hidden MapMarker labels as children of the picture label. A
 * marker counts as in use while it is visible, and its tool tip holds the rack name. fill loads
 * the stored picture and points. btnAddClick and deleteClick take markers from the pool and give
 * them back, while m_placed tracks the placed names. saveRoutine reads the visible markers'
 * positions back as points. Marker positions are kept inside the picture wherever they are set.
 */
#include "admin/frmeditmap.h"

#include "admin/editors.h"
#include "admin/frmview.h"
#include "shell/consoleservices.h"
#include "core/dmdb.h"
#include "link/dmcommon.h"
#include "ui/messages.h"

#include <QBuffer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlQuery>
#include <QToolButton>
#include <QVBoxLayout>

namespace vask {

namespace {
// Without a picture the markers still have a surface to sit on.
constexpr QSize kEmptyMap(622, 305);
} // namespace

// A left press starts a drag. It keeps the global press point and the marker's position at that
// moment, and grabs the mouse so that moves still arrive when the cursor leaves the marker. Other
// buttons get the label's normal handling.
void MapMarker::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(e);
    m_dragging = true;
    m_pressAt = e->globalPosition().toPoint();
    m_startPos = pos();
    grabMouse();
    e->accept();
}

void MapMarker::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging)
        return QLabel::mouseMoveEvent(e);
    // The new position is the start position plus the mouse travel since the press. For example,
    // start (100, 50), pressed at (400, 300) and now at (420, 290) gives (120, 40).
    QPoint to = m_startPos + (e->globalPosition().toPoint() - m_pressAt);
    // The point stays on the picture.
    if (const QWidget *p = parentWidget()) {
        // qMax(0, …) keeps the upper bound at least zero when the marker is larger than the
        // picture, so the range stays valid and the marker sits at 0.
        to.setX(qBound(0, to.x(), qMax(0, p->width() - width())));
        to.setY(qBound(0, to.y(), qMax(0, p->height() - height())));
    }
    move(to);
    e->accept();
}

void MapMarker::mouseReleaseEvent(QMouseEvent *e)
{
    // The mouse is released only if a drag grabbed it, so each grabMouse has exactly one
    // releaseMouse.
    if (m_dragging) {
        m_dragging = false;
        releaseMouse();
    }
    QLabel::mouseReleaseEvent(e);
}

void MapMarker::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The global position is sent so that the receiver can open its menu at the cursor.
    emit doubleClicked(this, e->globalPosition().toPoint());
    e->accept();
}

TfrmEditMap::TfrmEditMap(TfrmView &view)
    : RegisterEditor(view, "MapName", {QStringLiteral("Map - Add"), QStringLiteral("Map - Edit"), false, 50})
{
    setObjectName(QStringLiteral("frmEditMap"));

    auto *tools = new QHBoxLayout;
    // Each tool button is added to the tools row in the order it is created.
    auto tool = [this, tools](const char *name, const QString &text, const QString &hint) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        tools->addWidget(b);
        return b;
    };
    QToolButton *imgCtrl = tool("imgCtrl", QStringLiteral("Racks"), QStringLiteral("List Rack"));
    QToolButton *imgPicOpen = tool("imgPicOpen", QStringLiteral("Open"), QStringLiteral("Open picture"));
    QToolButton *imgPicClr = tool("imgPicClr", QStringLiteral("Clear"), QStringLiteral("CLR"));
    tools->addStretch(1);
    // The tools row goes into row 2 of the field layout and spans both columns.
    fieldLayout()->addLayout(tools, 2, 0, 1, 2);

    // A fixed 622x305 area holds the scroll area. The point panel covers the area's right 180
    // pixels and, being created later, lies on top of the picture instead of taking room from it.
    auto *area = new QWidget(this);
    area->setFixedSize(622, 305);
    m_scrollMap = new QScrollArea(area);
    m_scrollMap->setObjectName(QStringLiteral("scrollMap"));
    m_scrollMap->setGeometry(0, 0, 622, 305);
    // The picture label is the parent of every marker, so marker positions are in picture pixels
    // and scroll along with the picture.
    m_imgMap = new QLabel;
    m_imgMap->setObjectName(QStringLiteral("imgMap"));
    m_imgMap->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_imgMap->setStyleSheet(QStringLiteral("#imgMap { background: white; }"));
    m_scrollMap->setWidget(m_imgMap);
    m_pnlPoint = new QFrame(area);
    m_pnlPoint->setObjectName(QStringLiteral("pnlPoint"));
    m_pnlPoint->setStyleSheet(QStringLiteral("#pnlPoint { background: maroon; } QLabel { color: white; }"));
    m_pnlPoint->setGeometry(622 - 180, 0, 180, 305);
    auto *pv = new QVBoxLayout(m_pnlPoint);
    pv->addWidget(new QLabel(QStringLiteral("Select Point to Add"), m_pnlPoint));
    m_clbCtrl = new QListWidget(m_pnlPoint);
    m_clbCtrl->setObjectName(QStringLiteral("clbCtrl"));
    pv->addWidget(m_clbCtrl, 1);
    auto *btnAdd = new QPushButton(QStringLiteral("Add"), m_pnlPoint);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    pv->addWidget(btnAdd);
    // The panel stays hidden until the Racks button toggles it.
    m_pnlPoint->hide();
    fieldLayout()->addWidget(area, 3, 0, 1, 2);

    m_pmnu1 = new QMenu(this);
    m_pmnu1->setObjectName(QStringLiteral("pmnu1"));
    QAction *del = m_pmnu1->addAction(QStringLiteral("Delete"));
    connect(del, &QAction::triggered, this, &TfrmEditMap::deleteClick);

    // Markers take the size of the stop picture, or 32x32 if it cannot be loaded. Each marker
    // starts hidden, which marks it as free.
    const QPixmap stop = ui::picture(QStringLiteral("stop_32.png"));
    for (size_t n = 0; n < m_markers.size(); ++n) {
        auto *m = new MapMarker(m_imgMap);
        m->setObjectName(QStringLiteral("marker%1").arg(n + 1));
        m->setFixedSize(stop.isNull() ? QSize(32, 32) : stop.size());
        m->hide();
        // A double-click remembers the marker's rack name for deleteClick and opens the menu 10
        // pixels below and right of the cursor.
        connect(m, &MapMarker::doubleClicked, this, [this](MapMarker *marker, QPoint at) {
            m_deleteName = marker->toolTip();
            m_pmnu1->popup(at + QPoint(10, 10));
        });
        m_markers[n] = m;
    }

    QSqlQuery q(db());
    q.setForwardOnly(true);
    // Every rack is listed unticked; a failed query leaves the list empty.
    if (q.exec(QStringLiteral("SELECT CtrlName FROM TCtrl ORDER BY CtrlName"))) {
        while (q.next()) {
            auto *it = new QListWidgetItem(q.value(0).toString(), m_clbCtrl);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(Qt::Unchecked);
        }
    }

    // The button shows the panel when it is hidden and hides it when it is shown.
    connect(imgCtrl, &QToolButton::clicked, this, [this] { m_pnlPoint->setVisible(m_pnlPoint->isHidden()); });
    connect(imgPicOpen, &QToolButton::clicked, this, [this] {
        QStringList filters;
        // The dialog filter lists a "*.<format>" pattern for each format the image reader
        // supports, joined by spaces.
        for (const QByteArray &f : QImageReader::supportedImageFormats())
            filters << QStringLiteral("*.") + QString::fromLatin1(f);
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open picture"), QString(),
            QStringLiteral("Pictures (%1)").arg(filters.join(QLatin1Char(' '))));
        // A cancelled dialog gives an empty name and does nothing. A failed read keeps the current
        // picture and shows an error.
        if (!file.isEmpty() && !openPicture(file))
            ui::error(this, QStringLiteral("Cannot read the picture %1").arg(file));
    });
    connect(imgPicClr, &QToolButton::clicked, this, &TfrmEditMap::clearPicture);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmEditMap::btnAddClick);
    // Gives the picture label its blank size before any marker is placed.
    showPicture();
}

void TfrmEditMap::showPicture()
{
    // With no picture, the label becomes a blank kEmptyMap-sized surface for the markers.
    if (m_picture.isNull()) {
        m_imgMap->clear();
        m_imgMap->resize(kEmptyMap);
    } else {
        m_imgMap->setPixmap(QPixmap::fromImage(m_picture));
        m_imgMap->resize(m_picture.size());
    }
    // A smaller picture pulls its points onto it.
    for (MapMarker *m : m_markers)
        m->move(qBound(0, m->x(), qMax(0, m_imgMap->width() - m->width())),
                qBound(0, m->y(), qMax(0, m_imgMap->height() - m->height())));
}

bool TfrmEditMap::openPicture(const QString &file)
{
    QImageReader reader(file);
    const QImage img = reader.read();
    // The current picture is replaced only after a successful read.
    if (img.isNull())
        return false;
    m_picture = img;
    showPicture();
    return true;
}

void TfrmEditMap::clearPicture()
{
    // Markers stay placed; showPicture pulls them onto the blank surface.
    m_picture = QImage();
    showPicture();
}

void TfrmEditMap::placeMarker(MapMarker *m, const QString &name, QPoint pos)
{
    // The pixmap is set again on every placement, because deleteClick clears it.
    m->setPixmap(ui::picture(QStringLiteral("stop_32.png")));
    m->setToolTip(name);
    // Positions are kept inside the picture as in a drag. For example, (700, 20) on a 622-wide
    // surface with a 32-wide marker lands at (590, 20).
    m->move(qBound(0, pos.x(), qMax(0, m_imgMap->width() - m->width())),
            qBound(0, pos.y(), qMax(0, m_imgMap->height() - m->height())));
    m->show();
}

void TfrmEditMap::fill(const QSqlRecord &row)
{
    const QString name = row.value(QStringLiteral("MapName")).toString();
    txtName()->setText(name);
    secondField()->setText(row.value(QStringLiteral("MapDesc")).toString());
    // The picture is read only when pictureFile returns a name; otherwise m_picture keeps its
    // current value.
    const QString file = maps::pictureFile(services().db.dataDir().mapDir(), name);
    if (!file.isEmpty())
        m_picture = QImage(file);
    showPicture();
    const QList<maps::Point> pts = maps::points(db(), name);
    // Stored points are placed one per marker, in order. Points beyond kMaxPoints are dropped and
    // are not listed in m_placed.
    for (int n = 0; n < pts.size() && n < maps::kMaxPoints; ++n) {
        placeMarker(m_markers[static_cast<size_t>(n)], pts.at(n).name, pts.at(n).pos);
        m_placed << pts.at(n).name;
    }
}

void TfrmEditMap::btnAddClick()
{
    // Each ticked rack takes the first hidden marker. Names already placed are skipped, so adding
    // twice places a rack only once.
    for (int i = 0; i < m_clbCtrl->count(); ++i) {
        const QListWidgetItem *it = m_clbCtrl->item(i);
        if (it->checkState() != Qt::Checked)
            continue;
        const QString name = it->text().trimmed();
        if (m_placed.contains(name))
            continue;
        MapMarker *free = nullptr;
        for (MapMarker *m : m_markers)
            if (!m->inUse()) {
                free = m;
                break;
            }
        // Racks handled before the pool ran out stay placed; the remaining ticked racks are left
        // unplaced.
        if (!free) {
            ui::error(this, QStringLiteral("Maximum points exceeded!"));
            return;
        }
        m_placed << name;
        // A new marker's position comes from its list row: row i goes to (30 + 30*i, 20). For
        // example, the third row (i = 2) goes to (90, 20), then is kept inside the picture.
        placeMarker(free, name, QPoint(30 + 30 * i, 20));
    }
}

void TfrmEditMap::deleteClick()
{
    // A name not in m_placed, such as one already deleted, does nothing.
    if (!m_placed.removeOne(m_deleteName))
        return;
    for (MapMarker *m : m_markers)
        if (m->inUse() && m->toolTip() == m_deleteName) {
            m->hide();
            m->clear();
            m->setToolTip(QString());
            break;
        }
}

QList<maps::Point> TfrmEditMap::points() const
{
    QList<maps::Point> out;
    for (const MapMarker *m : m_markers)
        if (m->inUse())
            out << maps::Point{m->toolTip(), m->pos()};
    return out;
}

bool TfrmEditMap::saveRoutine(ui::EditMode mode, QString *error)
{
    maps::Saved map;
    // A stored key is kept as it is, blanks and all, so its rows are still found.
    map.name = mode == ui::EditMode::Edit ? storedKey().toString() : key();
    map.desc = secondField()->text();
    map.points = points();
    if (!m_picture.isNull()) {
        // Always PNG, whatever was opened: the map page reads PNG files.
        QBuffer buf(&map.png);
        buf.open(QIODevice::WriteOnly);
        if (!m_picture.save(&buf, "PNG")) {
            *error = QStringLiteral("Cannot write the map picture as PNG");
            return false;
        }
    }
    // The audit text lists each point as "name (x, y)" separated by commas, for example "A (30,
    // 20), B (60, 20)".
    const auto pointsText = [](const QList<maps::Point> &points) {
        QStringList text;
        for (const maps::Point &p : points)
            text << QStringLiteral("%1 (%2, %3)").arg(p.name.trimmed()).arg(p.pos.x()).arg(p.pos.y());
        return text.join(QStringLiteral(", "));
    };
    audit::Fields after{{QStringLiteral("MapName"), map.name},
                        {QStringLiteral("MapDesc"), map.desc},
                        {QStringLiteral("Points"), pointsText(map.points)}};
    // The after state carries the picture only when one is set.
    if (!map.png.isEmpty())
        after.append({QStringLiteral("Picture"), map.png});
    // The stored points are read for the before state while the database still holds them, that
    // is, before maps::save runs.
    noteStore(QStringLiteral("TMap"), after,
              {{QStringLiteral("Points"), pointsText(maps::points(db(), map.name))}});
    if (!maps::save(db(), services().db.dataDir().mapDir(), map, mode == ui::EditMode::Add, error))
        return false;
    // The standing data is refreshed only after a successful save.
    services().common.refreshStandingData();
    return true;
}

void editors::map(TfrmView &view, ui::EditMode mode)
{
    // The editor lives only for the run call.
    TfrmEditMap editor(view);
    editor.run(mode);
}

} // namespace vask
