// rack-sim: plays up to 16 rack controllers and their fingerprint readers on
// loopback, driven by a line-based control channel.

#include "racksim.h"
#include "simcamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using racksim::RackConfig;

namespace {

// Self-pipe for signals: onSignal writes to end 1 and a QSocketNotifier watches end 0. Both stay
// -1 until pipe2 succeeds, and the handlers are installed only after that.
int g_signalPipe[2] = {-1, -1};

// Calls only write(), which is async-signal-safe. The pipe is non-blocking, so if it is full the
// byte is dropped instead of stalling the handler, and the bytes already waiting still wake the
// event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

int usageError(const QString &message)
{
    // Command-line mistakes exit with 1; failures while starting the simulator exit with 2.
    std::fprintf(stderr, "rack-sim: %s\n", qPrintable(message));
    return 1;
}

// Accepts 0..65535, where 0 means an ephemeral port to the callers. "70000", "-1" and empty text
// all give nullopt.
std::optional<quint16> port(const QString &text)
{
    bool good = false;
    const uint p = text.toUInt(&good);
    if (!good || p > 65535)
        return std::nullopt;
    return quint16(p);
}

// HOST:CTRLPORT:READERPORT
std::optional<RackConfig> rackEndpoint(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 3)
        return std::nullopt;
    const QHostAddress address(parts[0]);
    const auto ctrl = port(parts[1]);
    const auto reader = port(parts[2]);
    // Only literal addresses are accepted, because QHostAddress is null for a host name.
    if (address.isNull() || !ctrl || !reader)
        return std::nullopt;
    return RackConfig{address, *ctrl, *reader};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"rack-sim"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(VASK_VERSION_TEXT));

    QCommandLineParser cli;
    cli.setApplicationDescription(u"Rack controller and fingerprint reader simulator."_s);
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption racksOpt(u"racks"_s, u"Number of racks, 1..16 (default 1)."_s, u"N"_s);
    const QCommandLineOption baseOpt(u"base-address"_s, u"Address of rack 0; rack i listens on it plus i."_s,
                                     u"ADDRESS"_s, u"127.0.0.11"_s);
    const QCommandLineOption ctrlOpt(u"ctrl-port"_s, u"Controller port of every rack (0 = ephemeral)."_s,
                                     u"P"_s, u"0"_s);
    const QCommandLineOption readerOpt(u"reader-port"_s, u"Reader port of every rack (0 = ephemeral)."_s,
                                       u"P"_s, u"0"_s);
    const QCommandLineOption rackOpt(u"rack"_s, u"One rack's endpoints; repeat instead of --racks."_s,
                                     u"HOST:CTRLPORT:READERPORT"_s);
    const QCommandLineOption controlOpt(u"control"_s, u"Control channel endpoint."_s, u"HOST:PORT"_s,
                                        u"127.0.0.1:0"_s);
    const QCommandLineOption seedOpt(u"seed"_s, u"Seed of every random choice (faults, generated records)."_s,
                                     u"S"_s, u"1"_s);
    const QCommandLineOption autoOpt(u"auto"_s, u"A random record every MS milliseconds (0 = off)."_s,
                                     u"MS"_s, u"0"_s);
    const QCommandLineOption readyOpt(u"ready-file"_s, u"Write the READY endpoints as JSON to PATH."_s,
                                      u"PATH"_s);
    const QCommandLineOption cameraOpt(u"camera-port"_s,
                                       u"Serve a camera page for every rack on its address and this port (0 = none)."_s,
                                       u"PORT"_s, u"0"_s);
    const QCommandLineOption nameOpt(u"name"_s, u"The name a rack's camera page shows; repeat in rack order."_s,
                                     u"NAME"_s);
    cli.addOptions({racksOpt, baseOpt, ctrlOpt, readerOpt, rackOpt, controlOpt, seedOpt, autoOpt, readyOpt, cameraOpt,
                    nameOpt});
    cli.process(app);
    if (!cli.positionalArguments().isEmpty())
        return usageError(u"unexpected argument \"%1\""_s.arg(cli.positionalArguments().first()));

    QList<RackConfig> racks;
    // Either an explicit list of --rack endpoints or racks generated from --base-address, never
    // both.
    if (cli.isSet(rackOpt)) {
        if (cli.isSet(racksOpt))
            return usageError(u"give --racks or --rack, not both"_s);
        for (const QString &text : cli.values(rackOpt)) {
            const auto rack = rackEndpoint(text);
            if (!rack)
                return usageError(u"--rack \"%1\" is not HOST:CTRLPORT:READERPORT"_s.arg(text));
            racks.append(*rack);
        }
    } else {
        bool good = true;
        // With --racks absent the count is 1; text such as "abc" clears good and is rejected.
        const int count = cli.isSet(racksOpt) ? cli.value(racksOpt).toInt(&good) : 1;
        if (!good || count < 1 || count > racksim::kMaxRacks)
            return usageError(u"--racks takes 1..%1"_s.arg(racksim::kMaxRacks));
        const QHostAddress base(cli.value(baseOpt));
        if (base.protocol() != QAbstractSocket::IPv4Protocol)
            return usageError(u"--base-address \"%1\" is not an IPv4 address"_s.arg(cli.value(baseOpt)));
        const auto ctrl = port(cli.value(ctrlOpt));
        const auto reader = port(cli.value(readerOpt));
        if (!ctrl || !reader)
            return usageError(u"--ctrl-port and --reader-port take 0..65535"_s);
        for (int i = 0; i < count; ++i)
            racks.append(RackConfig{QHostAddress(base.toIPv4Address() + quint32(i)), *ctrl, *reader});
    }
    // Only the repeated --rack path can reach this, since --racks is already bounded above.
    if (racks.size() > racksim::kMaxRacks)
        return usageError(u"at most %1 racks"_s.arg(racksim::kMaxRacks));

    const QString control = cli.value(controlOpt);
    const qsizetype colon = control.lastIndexOf(u':');
    const QHostAddress controlAddress(control.left(colon));
    const auto controlPort = port(control.mid(colon + 1));
    if (colon < 0 || controlAddress.isNull() || !controlPort)
        return usageError(u"--control \"%1\" is not HOST:PORT"_s.arg(control));

    bool good = false;
    // The seed takes the full unsigned 32-bit range.
    const quint32 seed = cli.value(seedOpt).toUInt(&good);
    if (!good)
        return usageError(u"--seed takes a whole number 0..4294967295"_s);
    const int autoMs = cli.value(autoOpt).toInt(&good);
    if (!good || autoMs < 0)
        return usageError(u"--auto takes milliseconds (0 = off)"_s);

    racksim::RackSim sim(seed);
    // Racks must all be added before start(), because addRack returns -1 once the simulator has
    // started.
    for (const RackConfig &rack : racks)
        sim.addRack(rack);
    if (const racksim::SimResult r = sim.start(); !r) {
        std::fprintf(stderr, "rack-sim: %s\n", qPrintable(r.error));
        return 2;
    }
    if (const racksim::SimResult r = sim.startControl(controlAddress, *controlPort); !r) {
        std::fprintf(stderr, "rack-sim: %s\n", qPrintable(r.error));
        return 2;
    }
    // Zero leaves automatic records off.
    sim.setAutoEvents(autoMs);

    const auto cameraPort = port(cli.value(cameraOpt));
    if (!cameraPort)
        return usageError(u"--camera-port takes 0..65535"_s);
    racksim::CameraPages cameras;
    if (*cameraPort != 0) {
        const QStringList names = cli.values(nameOpt);
        for (int i = 0; i < racks.size(); ++i) {
            // Names pair with racks by index. Racks without a name get a 1-based "Rack N", so the
            // third becomes "Rack 3".
            const QString name = i < names.size() ? names.at(i) : u"Rack %1"_s.arg(i + 1);
            // Takes the rack's address from the simulator, so each camera shares its rack's host
            // whether it came from --rack or --base-address.
            const QHostAddress at = sim.endpoint(i).address;
            if (cameras.addCamera(name, at, *cameraPort) == 0) {
                std::fprintf(stderr, "rack-sim: cannot serve the camera of rack %d on %s:%u\n", i + 1,
                             qPrintable(at.toString()), unsigned(*cameraPort));
                return 2;
            }
        }
    }
    // The handler runs on the simulator's thread, so quit is queued to run on the application's
    // event loop.
    sim.setQuitHandler(
        [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });

    // Signals only write a byte; the event loop does the quitting.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("rack-sim: pipe");
        return 1;
    }
    // sa_flags stays zero, so SA_RESTART is not set.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a peer that has closed returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    // Any byte on the pipe ends the event loop. The byte itself is never read, because quitting
    // makes that unnecessary.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // Built only after start() and startControl(), so it shows the rack configs and control port
    // those calls left behind.
    const QByteArray ready = QJsonDocument(sim.endpointsJson()).toJson(QJsonDocument::Compact);
    if (cli.isSet(readyOpt)) {
        QSaveFile file(cli.value(readyOpt)); // appears whole or not at all
        if (!file.open(QIODevice::WriteOnly) || file.write(ready + '\n') < 0 || !file.commit()) {
            std::fprintf(stderr, "rack-sim: cannot write %s: %s\n", qPrintable(cli.value(readyOpt)),
                         qPrintable(file.errorString()));
            return 1;
        }
    }
    // Flushed at once because stdout is block-buffered when it is a pipe, and the reader waits for
    // this line.
    std::printf("READY %s\n", ready.constData());
    std::fflush(stdout);

    const int rc = app.exec();
    // Closes every socket on the simulator's thread before RackSim's destructor joins that thread.
    sim.stop();
    return rc;
}
