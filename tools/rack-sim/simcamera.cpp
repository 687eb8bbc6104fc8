/*
 * Serves one fixed HTML page per camera, each camera on its own listening TCP socket owned by the
 * CameraPages object. addCamera binds a server and hands each new connection to serve, which waits
 * for a complete request header, answers with that rack's page and then closes the connection.
 */
#include "simcamera.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace racksim {

CameraPages::CameraPages(QObject *parent) : QObject(parent) {}
CameraPages::~CameraPages() = default;

QString CameraPages::pageTitle(const QString &rackName) { return QStringLiteral("Camera %1").arg(rackName); }

QByteArray CameraPages::page(const QString &rackName)
{
    // The name is escaped once, and the escaped text goes into both the title and the heading.
    QString name = rackName.toHtmlEscaped();
    // A clock hand turning once a minute and a counter, redrawn by the page itself.
    return QStringLiteral(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%1</title>
<style>body{background:#111;color:#eee;font-family:sans-serif;margin:8px}
h1{font-size:18px;margin:0 0 6px}#t{font-size:14px}</style></head>
<body><h1>%2</h1>
<svg width="160" height="160" viewBox="-80 -80 160 160">
<circle r="74" fill="#222" stroke="#8c8" stroke-width="3"/>
<line id="hand" x1="0" y1="0" x2="0" y2="-64" stroke="#f44" stroke-width="4"/>
</svg>
<div id="t"></div><div id="n"></div>
<script>
var n = 0;
function tick() {
  var d = new Date();
  document.getElementById('hand').setAttribute('transform', 'rotate(' + (d.getSeconds() * 6) + ')');
  document.getElementById('t').textContent = d.toLocaleTimeString();
  document.getElementById('n').textContent = 'frame ' + (++n);
}
tick(); setInterval(tick, 1000);
</script></body></html>
)")
        .arg(pageTitle(name), name)
        .toUtf8();
}

quint16 CameraPages::addCamera(const QString &rackName, const QHostAddress &address, quint16 port)
{
    auto *server = new QTcpServer(this);
    // On a failed bind the server is deleted and nothing is recorded, so count() and camera
    // indices cover only cameras that are bound.
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server, rackName] {
        // Drains every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket *s = server->nextPendingConnection())
            serve(s, rackName);
    });
    m_cameras.push_back({rackName, server});
    return server->serverPort();
}

QString CameraPages::url(int camera) const
{
    // An index out of range gives an empty string.
    if (camera < 0 || camera >= count())
        return {};
    const QTcpServer *s = m_cameras[static_cast<size_t>(camera)].server;
    return QStringLiteral("http://%1:%2/").arg(s->serverAddress().toString()).arg(s->serverPort());
}

void CameraPages::serve(QTcpSocket *socket, const QString &rackName)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Waits until the blank line ending the header has arrived within the first 8192 bytes; a
    // client that sends more than that without one is aborted.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, rackName] {
        // The request line and headers; what is asked for does not matter, one page is served.
        if (!socket->canReadLine() || !socket->peek(8192).contains("\r\n\r\n")) {
            if (socket->bytesAvailable() > 8192)
                socket->abort();
            return;
        }
        // The request is read and thrown away. The same page goes out with a Content-Length and
        // Connection: close, the socket closes after the write, and it is deleted on disconnect.
        socket->readAll();
        const QByteArray body = page(rackName);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                      "Connection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
}

} // namespace racksim
