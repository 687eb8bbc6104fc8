#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace racksim {

// A camera beside each rack: a small page over HTTP showing the rack's name, a clock
// that moves and a frame counter, so a viewer can see it is live.
class CameraPages : public QObject
{
    Q_OBJECT
public:
    explicit CameraPages(QObject *parent = nullptr);
    ~CameraPages() override;

    // One camera on `address`:`port` (0 = ephemeral). Returns its port, 0 when it could not be bound.
    quint16 addCamera(const QString &rackName, const QHostAddress &address, quint16 port = 0);
    int count() const { return static_cast<int>(m_cameras.size()); }
    QString url(int camera) const;
    // The page's title: what a viewer shows as the camera's name.
    static QString pageTitle(const QString &rackName);
    static QByteArray page(const QString &rackName);

private:
    void serve(QTcpSocket *socket, const QString &rackName);

    struct Camera
    {
        QString rackName;
        QTcpServer *server;
    };
    std::vector<Camera> m_cameras;
};

} // namespace racksim
