#pragma once

// The text control channel: one command per line, one reply line per command,
// "OK ..." or "ERR <reason>"; structured answers are JSON on that one line.

#include <QHostAddress>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace racksim {

class RackSim;

class ControlChannel : public QObject
{
    Q_OBJECT
public:
    ControlChannel(RackSim *sim, QObject *parent);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    void close();

    // Runs one command line and gives its reply line (without the newline).
    QString execute(const QString &line);

private:
    struct Command
    {
        QStringView name;
        QStringView usage; // arguments, for the error text
        int minArgs;
        int maxArgs;
        QString (ControlChannel::*run)(const QStringList &args);
    };

    void accept();
    void readFrom(QTcpSocket *socket);

    QString inject(const QStringList &args);
    QString injectRaw(const QStringList &args);
    QString burst(const QStringList &args);
    QString fault(const QStringList &args);
    QString readerFault(const QStringList &args);
    QString status(const QStringList &args);
    QString card(const QStringList &args);
    QString counters(const QStringList &args);
    QString acked(const QStringList &args);
    QString dump(const QStringList &args);
    QString clock(const QStringList &args);
    QString batchNumber(const QStringList &args);
    QString racks(const QStringList &args);
    QString autoEvents(const QStringList &args);
    QString help(const QStringList &args);
    QString quit(const QStringList &args);

    static const Command kCommands[];

    RackSim *m_sim;
    QTcpServer *m_server;
};

} // namespace racksim
