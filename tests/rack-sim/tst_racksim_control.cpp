// The control channel (parsing, errors, answers) and the rack-sim executable
// (READY line, explicit endpoints, exit codes, signals).

#include "simfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace simclient;

// QtTest runs init before each test function, so every test gets a new two-rack simulator, a
// freshly started control channel and a new client. Each reassignment in init destroys the
// previous test's simulator and client.
class TestRackSimControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void badCommands_data();
    void badCommands();
    void oversizedLine();
    void recordsThroughTheChannel();
    void settingsThroughTheChannel();
    void cardThroughTheChannel();
    void autoEvents();
    void pipelinedCommands();

    void executableReadyLineAndQuit();
    void executableExplicitRacksAndSignal();
    void executableCannotBind();
    void executableUsageErrors_data();
    void executableUsageErrors();

private:
    std::unique_ptr<SimFixture> f;
    std::unique_ptr<ControlClient> ctl;
};

void TestRackSimControl::init()
{
    // Two racks, so rack numbers 0 and 1 are valid on the channel.
    f = std::make_unique<SimFixture>(2);
    QVERIFY2(f->started, qPrintable(f->started.error));
    QVERIFY(f->sim->startControl());
    // Created only after startControl, because the control port is known only once it is
    // listening.
    ctl = std::make_unique<ControlClient>(f->sim->controlAddress(), f->sim->controlPort());
    QVERIFY(ctl->connected());
}

// Each row pairs a bad control line with the prefix its error reply must start with.
void TestRackSimControl::badCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown") << "explode 0"
                             << "ERR unknown command";
    QTest::newRow("blank") << "   "
                           << "ERR empty command";
    QTest::newRow("control bytes") << "\x01\x02\x7F"
                                   << "ERR unknown command";
    QTest::newRow("too few") << "inject 0 now 000123"
                             << "ERR usage: inject";
    QTest::newRow("too many") << "counters 0 1"
                              << "ERR usage: counters";
    // With two racks, 2 is the first index out of range.
    QTest::newRow("rack out of range") << "counters 2"
                                       << "ERR no rack";
    QTest::newRow("rack negative") << "dump -1"
                                   << "ERR no rack";
    QTest::newRow("rack not a number") << "acked zero"
                                       << "ERR no rack";
    // A number too large for the rack index is reported as no rack rather than as a parse failure.
    QTest::newRow("rack huge") << "burst 99999999999999 on"
                               << "ERR no rack";
    QTest::newRow("bad time") << "inject 0 20241301000000 000123 1 30"
                              << "ERR time";
    QTest::newRow("short time") << "inject 0 2024 000123 1 30"
                                << "ERR time";
    QTest::newRow("short card") << "inject 0 now 12345 1 30"
                                << "ERR card";
    QTest::newRow("bad slot") << "inject 0 now 000123 XYZ 30"
                              << "ERR slot";
    QTest::newRow("one-digit code") << "inject 0 now 000123 1 3"
                                    << "ERR code";
    QTest::newRow("raw record short") << "injectraw 0 2024"
                                      << "ERR a record";
    QTest::newRow("burst maybe") << "burst 0 maybe"
                                 << "ERR burst";
    QTest::newRow("unknown fault") << "fault 0 meltdown"
                                   << "ERR fault";
    QTest::newRow("fault arg not a number") << "fault 0 slow soon"
                                            << "ERR slow";
    QTest::newRow("fault arg negative") << "fault 0 split -5"
                                        << "ERR split";
    QTest::newRow("probability above 1") << "fault 0 badsum 2"
                                         << "ERR probability";
    QTest::newRow("probability not a number") << "fault 0 slow 100 often"
                                              << "ERR probability";
    QTest::newRow("unknown reader fault") << "readerfault 0 smoke"
                                          << "ERR reader fault";
    // Only the fail kind of reader fault takes a flag argument. readerfault 0 fail 6a succeeds in
    // settingsThroughTheChannel.
    QTest::newRow("reader flag on badsum") << "readerfault 0 badsum 62"
                                           << "ERR only fail";
    QTest::newRow("status two characters") << "status 0 ok"
                                           << "ERR status";
    QTest::newRow("status code three characters") << "status 0 9 ZSA"
                                                  << "ERR command code";
    QTest::newRow("card verb") << "card 0 000123 steal 1"
                               << "ERR card takes";
    QTest::newRow("card slot 24") << "card 0 000123 take 24"
                                  << "ERR slot";
    // The card command's slot must be plain decimal digits.
    QTest::newRow("card slot hex") << "card 0 000123 take 0x1"
                                   << "ERR slot";
    QTest::newRow("auto negative") << "auto -5"
                                   << "ERR auto";
    // Both 0 and 999999 are refused as batch numbers.
    QTest::newRow("batch number 0") << "batchno 0 0"
                                    << "ERR batch number";
    QTest::newRow("batch number 999999") << "batchno 0 999999"
                                         << "ERR batch number";
}

// Every mistake gets a reason, and the channel keeps serving.
void TestRackSimControl::badCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, error);

    const QString reply = ctl->command(line);
    QVERIFY2(reply.startsWith(error), qPrintable(reply));
    // The connection keeps serving after an error, and the following command gets an ordinary
    // answer.
    QVERIFY(ctl->command(QStringLiteral("counters 0")).startsWith(QStringLiteral("OK {")));
    // None of the bad lines, the inject ones included, queued a record on rack 0.
    QCOMPARE(f->sim->counters(0).recordsQueued, 0);
}

void TestRackSimControl::oversizedLine()
{
    // A line of 100000 bytes is refused as a whole with one error reply.
    const QString reply = ctl->sendRaw(QByteArray(100000, 'x') + '\n');
    QVERIFY2(reply.startsWith(QStringLiteral("ERR line longer")), qPrintable(reply));
    // The next line is parsed normally: "OK " plus 14 clock digits makes 17 characters.
    QCOMPARE(ctl->command(QStringLiteral("clock 0")).size(), 17); // "OK yyyyMMddhhmmss"
}

void TestRackSimControl::recordsThroughTheChannel()
{
    // inject builds the record from time, card, slot and code. injectraw takes a whole record
    // verbatim.
    QCOMPARE(ctl->command(QStringLiteral("inject 1 20240301101500 000123 13 53")), QStringLiteral("OK"));
    QCOMPARE(ctl->command(QStringLiteral("injectraw 1 20240301101501ABCDEF0000FF99")), QStringLiteral("OK"));
    // "now" stamps the record with the rack clock, so only the tail is compared below.
    QCOMPARE(ctl->command(QStringLiteral("inject 1 now FFFFFF 0 37")), QStringLiteral("OK"));

    const PollReply p = f->poll("999999", 1);
    QCOMPARE(p.count, 3);
    QCOMPARE(p.records[0], QByteArray("20240301101500000123000013"
                                      "53"));
    QCOMPARE(p.records[1], QByteArray("20240301101501ABCDEF0000FF99"));
    QVERIFY(p.records[2].endsWith("FFFFFF00000037"));
    // The second poll acknowledges the first batch, which brings the counters to 3 acknowledged
    // over 2 polls.
    f->poll(p.batch, 1);

    const QJsonObject counters = ctl->jsonObject(QStringLiteral("counters 1"));
    QCOMPARE(counters.value(QStringLiteral("queued")).toInt(), 3);
    QCOMPARE(counters.value(QStringLiteral("sent")).toInt(), 3);
    QCOMPARE(counters.value(QStringLiteral("acknowledged")).toInt(), 3);
    QCOMPARE(counters.value(QStringLiteral("polls")).toInt(), 2);

    const QString acked = ctl->command(QStringLiteral("acked 1"));
    QVERIFY(acked.startsWith(QStringLiteral("OK [")));
    const QJsonArray list = QJsonDocument::fromJson(acked.mid(3).toUtf8()).array();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.first().toString(), QStringLiteral("20240301101500000123000013"
                                                     "53"));

    // Sets rack 1's next batch number, which polls report as six digits: "000041".
    QCOMPARE(ctl->command(QStringLiteral("batchno 1 41")), QStringLiteral("OK"));
    QCOMPARE(ctl->command(QStringLiteral("burst 1 on")), QStringLiteral("OK"));
    // With burst on, one poll returns 9 records.
    const PollReply burst = f->poll("999999", 1);
    QCOMPARE(burst.count, 9);
    QCOMPARE(burst.batch, QByteArray("000041"));
}

void TestRackSimControl::settingsThroughTheChannel()
{
    // Kind slow, argument 250, probability 0.5. The dump reports all three.
    QCOMPARE(ctl->command(QStringLiteral("fault 0 slow 250 0.5")), QStringLiteral("OK"));
    QCOMPARE(ctl->command(QStringLiteral("readerfault 0 fail 6a")), QStringLiteral("OK"));
    QCOMPARE(ctl->command(QStringLiteral("status 0 9 A0")), QStringLiteral("OK"));
    const QJsonObject dump = ctl->jsonObject(QStringLiteral("dump 0"));
    QCOMPARE(dump.value(QStringLiteral("fault")).toObject(),
             QJsonObject({{QStringLiteral("kind"), QStringLiteral("slow")},
                          {QStringLiteral("arg"), 250},
                          {QStringLiteral("probability"), 0.5}}));
    // The reader-fault flag is kept as the text given, "6a".
    QCOMPARE(dump.value(QStringLiteral("readerFault")).toObject().value(QStringLiteral("flag")).toString(),
             QStringLiteral("6a"));
    QCOMPARE(dump.value(QStringLiteral("statusOverrides")).toObject(),
             QJsonObject({{QStringLiteral("A0"), QStringLiteral("9")}}));
    // The keys every rack dump is expected to carry.
    for (const char *key : {"clockOffsetMs", "timeSets", "timeZones", "accessLevels", "holidays", "cards",
                            "slotSettings", "slots", "templates", "bypass", "batches", "counters"})
        QVERIFY2(dump.contains(QLatin1String(key)), key);

    // A fault without its argument takes the probability directly.
    QCOMPARE(ctl->command(QStringLiteral("fault 0 badsum 0.25")), QStringLiteral("OK"));
    QCOMPARE(ctl->jsonObject(QStringLiteral("dump 0"))
                 .value(QStringLiteral("fault"))
                 .toObject()
                 .value(QStringLiteral("probability"))
                 .toDouble(),
             0.25);

    // Under the refused fault a new connection to the rack's controller port fails. Setting none
    // restores service.
    QCOMPARE(ctl->command(QStringLiteral("fault 0 refused")), QStringLiteral("OK"));
    QVERIFY(!f->connect().connected());
    QCOMPARE(ctl->command(QStringLiteral("fault 0 none")), QStringLiteral("OK"));
    QVERIFY(f->poll("999999").reply.valid);
    // "auto" in place of a status removes the A0 override.
    QCOMPARE(ctl->command(QStringLiteral("status 0 auto A0")), QStringLiteral("OK"));

    const QJsonObject racks = ctl->jsonObject(QStringLiteral("racks"));
    // The channel's racks answer matches endpointsJson from the library.
    QCOMPARE(racks, f->sim->endpointsJson());
    QCOMPARE(racks.value(QStringLiteral("racks")).toArray().size(), 2);
    QCOMPARE(racks.value(QStringLiteral("control")).toObject().value(QStringLiteral("port")).toInt(),
             int(f->sim->controlPort()));
}

void TestRackSimControl::cardThroughTheChannel()
{
    // The card is not on the rack yet, so the outcome is 32.
    QCOMPARE(ctl->command(QStringLiteral("card 0 000123 take 1")), QStringLiteral("OK 32 unknown card"));
    // Stores the card with mask "000002", which is slot 1 only.
    QVERIFY(f->exchange("A0", "000123"
                              "9264"
                              "001"
                              "000"
                              "01000"
                              "000002")
                .valid);
    QVERIFY(ctl->command(QStringLiteral("card 0 000123 take 1")).startsWith(QStringLiteral("OK 30 ")));
    // Slot 0 is not in the card's mask, so the return is refused.
    QVERIFY(ctl->command(QStringLiteral("card 0 000123 return 0")).startsWith(QStringLiteral("OK 4A ")));
    const PollReply p = f->poll("999999");
    // Four records: 32 from the first attempt, then 30 and 53 from the take, then 4A from the
    // return.
    QCOMPARE(p.count, 4);
    QVERIFY(p.records[2].endsWith("0000"
                                  "01"
                                  "53"));
    QVERIFY(p.records[3].endsWith("0000"
                                  "00"
                                  "4A"));
}

void TestRackSimControl::autoEvents()
{
    QCOMPARE(ctl->command(QStringLiteral("auto 20")), QStringLiteral("OK"));
    // QTRY_VERIFY polls until both racks have queued at least one record, or fails after its
    // default timeout.
    QTRY_VERIFY(f->sim->counters(0).recordsQueued > 0 && f->sim->counters(1).recordsQueued > 0);
    // Stops the automatic events before polling rack 0.
    QCOMPARE(ctl->command(QStringLiteral("auto 0")), QStringLiteral("OK"));
    const PollReply p = f->poll("999999");
    QVERIFY(p.count > 0);
    for (const QByteArray &r : p.records) {
        QVERIFY(QDateTime::fromString(QString::fromLatin1(r.left(14)), QStringLiteral("yyyyMMddHHmmss"))
                    .isValid());
        // Every generated record ends in one of the codes that the commands and card decisions
        // produce.
        QVERIFY(QByteArrayList({"30", "32", "4A", "50", "51", "53", "54"}).contains(r.right(2)));
    }
}

void TestRackSimControl::pipelinedCommands()
{
    // Three lines in one write, the first ending in CRLF. The call returns only the first answer:
    // the clock.
    QCOMPARE(ctl->sendRaw("clock 0\r\nbogus\nburst 0 on\n"),
             QStringLiteral("OK ") + f->sim->rackClock(0).toString(QStringLiteral("yyyyMMddHHmmss")));
    // An empty send writes nothing and returns the next pending answer, here for "bogus". The one
    // after it is the burst's "OK".
    QVERIFY(ctl->sendRaw({}).startsWith(QStringLiteral("ERR unknown command")));
    QCOMPARE(ctl->sendRaw({}), QStringLiteral("OK"));
}

namespace {

// Runs the rack-sim executable at RACK_SIM_PATH with the given arguments.
struct SimProcess
{
    explicit SimProcess(const QStringList &args)
    {
        process.setProgram(QStringLiteral(RACK_SIM_PATH));
        process.setArguments(args);
        process.start();
    }
    ~SimProcess()
    {
        // Kills a process still running when the test ends, so no simulator outlives its test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // The JSON of the READY line, or an empty object.
    QJsonObject ready()
    {
        // Waits while no whole line is buffered. The loop also ends if 10 s pass without new
        // output.
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        const QByteArray line = process.readLine().trimmed();
        // Anything other than a READY line, including no line at all, gives an empty object.
        if (!line.startsWith("READY "))
            return {};
        return QJsonDocument::fromJson(line.mid(6)).object();
    }
    QProcess process;
};

} // namespace

void TestRackSimControl::executableReadyLineAndQuit()
{
    QTemporaryDir dir;
    const QString readyFile = dir.filePath(QStringLiteral("ready.json"));
    SimProcess sim({QStringLiteral("--racks"), QStringLiteral("2"), QStringLiteral("--base-address"),
                    QStringLiteral("127.0.0.41"), QStringLiteral("--ready-file"), readyFile});
    const QJsonObject ready = sim.ready();
    QVERIFY(!ready.isEmpty());
    QFile file(readyFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The ready file holds the same JSON as the READY line.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(), ready);

    const QJsonArray racks = ready.value(QStringLiteral("racks")).toArray();
    QCOMPARE(racks.size(), 2);
    const QJsonObject rack1 = racks[1].toObject();
    QCOMPARE(rack1.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.42"));
    const PollReply p = simclient::poll(QHostAddress(rack1.value(QStringLiteral("host")).toString()),
                                        quint16(rack1.value(QStringLiteral("ctrlPort")).toInt()), "999999");
    QVERIFY(p.reply.valid);

    const QJsonObject control = ready.value(QStringLiteral("control")).toObject();
    ControlClient c(QHostAddress(control.value(QStringLiteral("host")).toString()),
                    quint16(control.value(QStringLiteral("port")).toInt()));
    QCOMPARE(c.command(QStringLiteral("counters 1")).left(4), QStringLiteral("OK {"));
    // quit is answered with "OK" before the process exits, normally and with code 0.
    QCOMPARE(c.command(QStringLiteral("quit")), QStringLiteral("OK"));
    QVERIFY(sim.process.waitForFinished(10000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
}

void TestRackSimControl::executableExplicitRacksAndSignal()
{
    // Listening on port 0 gets an unused port number. The probe closes it so the simulator can ask
    // for it by number.
    QTcpServer probe; // a free port to ask for by number
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.51"))));
    const quint16 port = probe.serverPort();
    probe.close();

    // The first field after the address is the controller port: rack 0 asks for the probed port,
    // and rack 1 gives 0 in both port fields.
    SimProcess sim({QStringLiteral("--rack"), QStringLiteral("127.0.0.51:%1:0").arg(port),
                    QStringLiteral("--rack"), QStringLiteral("127.0.0.51:0:0"), QStringLiteral("--seed"),
                    QStringLiteral("5")});
    const QJsonArray racks = sim.ready().value(QStringLiteral("racks")).toArray();
    QCOMPARE(racks.size(), 2);
    QCOMPARE(racks[0].toObject().value(QStringLiteral("ctrlPort")).toInt(), int(port));
    QVERIFY(simclient::poll(QHostAddress(QStringLiteral("127.0.0.51")), port, "999999").reply.valid);

    ::kill(pid_t(sim.process.processId()), SIGTERM);
    QVERIFY(sim.process.waitForFinished(10000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
}

void TestRackSimControl::executableCannotBind()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.61"))));
    const QString endpoint = QStringLiteral("127.0.0.61:%1").arg(taken.serverPort());

    // The second rack asks for an endpoint that is already in use, so binding fails.
    SimProcess sim({QStringLiteral("--rack"), QStringLiteral("127.0.0.62:0:0"), QStringLiteral("--rack"),
                    endpoint + QStringLiteral(":0")});
    QVERIFY(sim.process.waitForFinished(10000));
    // A bind failure gives exit code 2. Usage errors give 1.
    QCOMPARE(sim.process.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(sim.process.readAllStandardError());
    // The error names the endpoint and the rack, counting from 0, so the second --rack is "rack
    // 1".
    QVERIFY2(err.contains(endpoint) && err.contains(QStringLiteral("rack 1")), qPrintable(err));
    QVERIFY(sim.process.readAllStandardOutput().isEmpty()); // no READY
}

void TestRackSimControl::executableUsageErrors_data()
{
    // Each row is an argument list the executable must refuse before starting.
    QTest::addColumn<QStringList>("args");
    // A --racks value of 17 is refused, while 2 is accepted in the other tests.
    QTest::newRow("17 racks") << QStringList{QStringLiteral("--racks"), QStringLiteral("17")};
    QTest::newRow("racks not a number") << QStringList{QStringLiteral("--racks"), QStringLiteral("two")};
    QTest::newRow("rack without ports") << QStringList{QStringLiteral("--rack"), QStringLiteral("127.0.0.1")};
    QTest::newRow("rack port too big")
        << QStringList{QStringLiteral("--rack"), QStringLiteral("127.0.0.1:70000:0")};
    // --racks and --rack cannot be used together.
    QTest::newRow("racks and rack") << QStringList{QStringLiteral("--racks"), QStringLiteral("2"),
                                                   QStringLiteral("--rack"), QStringLiteral("127.0.0.1:0:0")};
    QTest::newRow("control without port")
        << QStringList{QStringLiteral("--control"), QStringLiteral("127.0.0.1")};
    QTest::newRow("base address not IPv4")
        << QStringList{QStringLiteral("--base-address"), QStringLiteral("::1")};
    QTest::newRow("seed negative") << QStringList{QStringLiteral("--seed"), QStringLiteral("-3")};
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
}

void TestRackSimControl::executableUsageErrors()
{
    QFETCH(QStringList, args);
    SimProcess sim(args);
    QVERIFY(sim.process.waitForFinished(10000));
    // Usage errors exit with 1, and the message goes to standard error with the "rack-sim: "
    // prefix.
    QCOMPARE(sim.process.exitCode(), 1);
    QVERIFY(sim.process.readAllStandardError().startsWith("rack-sim: "));
}

QTEST_GUILESS_MAIN(TestRackSimControl)
#include "tst_racksim_control.moc"
