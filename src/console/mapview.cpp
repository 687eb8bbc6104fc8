#include "console/mapview.h"

#include <QTimer>

namespace vask {

MapView::MapView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tsLayout"));
    m_tmrMap = new QTimer(this);
    m_tmrMap->setObjectName(QStringLiteral("tmrMap"));
    m_tmrMap->setInterval(1000);
    m_tmrMap->start();
}

} // namespace vask
