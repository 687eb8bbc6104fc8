/*
 * Shows plan maps: a dark list of map names from the database, and a scrolling panel holding the
 * unscaled plan picture plus a fixed pool of kPoints markers and name labels, reused for every
 * map. rebuild fills the list and loads the first map; choosing another row loads that map once
 * m_mapsReady is set. flashRack records a rack name with an alarm sequence number, and steadyUpTo
 * drops names up to a given number. A one-second timer blinks the labels of recorded names;
 * markers stay shown.
 */
#include "console/mapview.h"

#include "core/dmdb.h"
#include "core/maps.h"
#include "ui/popupwindow.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vask {

void MapPoint::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The marker's tooltip holds its point name, which is sent with the global click position; the
    // event is accepted so it goes no further.
    emit doubleClicked(toolTip(), e->globalPosition().toPoint());
    e->accept();
}

MapView::MapView(TdmDB &db, QWidget *parent) : QWidget(parent), m_db(db)
{
    setObjectName(QStringLiteral("tsLayout"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(3, 3, 3, 3);
    auto *left = new QFrame(this);
    left->setObjectName(QStringLiteral("slbMapFrame"));
    left->setFixedWidth(200);
    left->setStyleSheet(QStringLiteral("#slbMapFrame { background: #404040; }"));
    auto *v = new QVBoxLayout(left);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_header = new QLabel(QStringLiteral("Maps"), left);
    m_header->setObjectName(QStringLiteral("slbMapHeader"));
    m_header->setStyleSheet(QStringLiteral("color: white; font-weight: bold; padding: 4px;"));
    v->addWidget(m_header);
    m_slbMap = new QListWidget(left);
    m_slbMap->setObjectName(QStringLiteral("slbMap"));
    v->addWidget(m_slbMap, 1);
    h->addWidget(left);

    // The plan is drawn unscaled; where the window is smaller, it scrolls.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrMap"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_pnlMap = new QFrame;
    m_pnlMap->setObjectName(QStringLiteral("pnlMap"));
    scroll->setWidget(m_pnlMap);
    h->addWidget(scroll, 1);
    m_imgMap = new QLabel(m_pnlMap);
    m_imgMap->setObjectName(QStringLiteral("imgMap"));
    m_imgMap->setAlignment(Qt::AlignLeft | Qt::AlignTop); // unscaled, from the top left
    m_imgMap->move(3, 3);

    QFont labelFont(QStringLiteral("Tahoma"), 8);
    labelFont.setBold(true);
    // The pool is created hidden; loadMap shows only as many markers as the map has points.
    for (int n = 0; n < kPoints; ++n) {
        auto *pic = new MapPoint(m_pnlMap);
        pic->setObjectName(QStringLiteral("imgPoint%1").arg(n + 1));
        pic->hide();
        connect(pic, &MapPoint::doubleClicked, this, &MapView::pointDoubleClicked);
        m_pictures[static_cast<size_t>(n)] = pic;
        auto *lbl = new QLabel(m_pnlMap);
        lbl->setObjectName(QStringLiteral("lblPoint%1").arg(n + 1));
        lbl->setFont(labelFont);
        lbl->hide();
        m_labels[static_cast<size_t>(n)] = lbl;
    }

    m_tmrMap = new QTimer(this);
    m_tmrMap->setObjectName(QStringLiteral("tmrMap"));
    m_tmrMap->setInterval(1000);
    connect(m_tmrMap, &QTimer::timeout, this, &MapView::tmrMapTimer);
    m_tmrMap->start();

    connect(m_slbMap, &QListWidget::currentRowChanged, this, [this](int row) {
        // During rebuild, clearing and refilling the list emit row changes; the flag keeps those
        // from loading maps, and a cleared list reports row -1.
        if (m_mapsReady && row >= 0)
            loadMap(m_slbMap->item(row)->text());
    });
}

void MapView::rebuild()
{
    m_mapsReady = false;
    m_slbMap->clear();
    m_header->setText(QStringLiteral("Maps"));
    const QStringList names = maps::names(m_db.adoDB());
    m_slbMap->addItems(names);
    if (!names.isEmpty()) {
        m_slbMap->setCurrentRow(0);
        loadMap(names.first());
    }
    m_mapsReady = true;
}

void MapView::loadMap(const QString &mapName)
{
    const QString file = maps::pictureFile(m_db.dataDir().mapDir(), mapName);
    QPixmap pic;
    // If the file is missing or not a PNG, the previous picture stays.
    if (!file.isEmpty() && pic.load(file, "PNG")) {
        m_imgMap->setPixmap(pic);
        m_imgMap->resize(pic.size());
        // The minimum size reaches the picture's bottom-right plus 4: an 800 by 600 picture at (3,
        // 3) gives 806 by 606, so the panel scrolls over the whole plan.
        m_pnlMap->setMinimumSize(m_imgMap->geometry().bottomRight().x() + 4, m_imgMap->geometry().bottomRight().y() + 4);
    }
    for (int n = 0; n < kPoints; ++n) {
        m_pictures[static_cast<size_t>(n)]->clear();
        m_pictures[static_cast<size_t>(n)]->hide();
        m_labels[static_cast<size_t>(n)]->clear();
        m_labels[static_cast<size_t>(n)]->hide();
    }
    const QList<maps::Point> points = maps::points(m_db.adoDB(), mapName);
    const QPixmap stop = ui::picture(QStringLiteral("stop_32.png"));
    // Points beyond kPoints are ignored.
    for (int n = 0; n < points.size() && n < kPoints; ++n) {
        const maps::Point &p = points.at(n);
        // The map picture sits 3 pixels into the panel; points are placed on the picture.
        const QPoint at = p.pos + m_imgMap->pos();
        MapPoint *pic = m_pictures[static_cast<size_t>(n)];
        pic->setPixmap(stop);
        pic->resize(stop.size());
        pic->move(at);
        pic->setToolTip(p.name);
        pic->show();
        pic->raise();
        QLabel *lbl = m_labels[static_cast<size_t>(n)];
        lbl->setText(p.name);
        lbl->adjustSize();
        // Each label sits 30 pixels below its marker; applyFlash decides whether it shows.
        lbl->move(at + QPoint(0, 30));
        lbl->raise();
        applyFlash(n);
    }
}

int MapView::findRackMap(const QString &rackName) const
{
    const QString name = rackName.trimmed();
    int found = -1;
    // Every map's points are read from the database; the last row whose map has a point with that
    // trimmed name is returned, or -1.
    for (int row = 0; row < m_slbMap->count(); ++row) {
        for (const maps::Point &p : maps::points(m_db.adoDB(), m_slbMap->item(row)->text()))
            if (p.name.trimmed() == name)
                found = row;
    }
    return found;
}

void MapView::selectMap(int row)
{
    if (row < 0 || row >= m_slbMap->count())
        return;
    // Selecting the current row emits no change, so the map is reloaded directly.
    if (m_slbMap->currentRow() == row)
        loadMap(m_slbMap->item(row)->text());
    else
        m_slbMap->setCurrentRow(row);
}

void MapView::flashRack(const QString &rackName, quint64 alarmSequence)
{
    // A second alarm for the same name replaces its sequence number.
    m_flashing.insert(rackName.trimmed(), alarmSequence);
    for (int n = 0; n < kPoints; ++n)
        applyFlash(n);
}

void MapView::steadyUpTo(quint64 alarmSequence)
{
    for (auto it = m_flashing.begin(); it != m_flashing.end();) {
        // For example, with A at 5 and B at 7, steadyUpTo(6) stops A flashing and B keeps
        // flashing.
        if (it.value() <= alarmSequence)
            it = m_flashing.erase(it);
        else
            ++it;
    }
    for (int n = 0; n < kPoints; ++n)
        applyFlash(n);
}

void MapView::tmrMapTimer()
{
    m_flashShown = !m_flashShown;
    for (int n = 0; n < kPoints; ++n)
        applyFlash(n);
}

void MapView::applyFlash(int n)
{
    QLabel *lbl = m_labels[static_cast<size_t>(n)];
    // An unused label has empty text and stays hidden.
    if (lbl->text().isEmpty())
        return; // not in use on this map
    // A label shows when its name is not flashing, or in the timer's shown phase.
    lbl->setVisible(!m_flashing.contains(lbl->text().trimmed()) || m_flashShown);
}

} // namespace vask
