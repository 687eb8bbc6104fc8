// The scanner layer: the setting, the grey pictures, the simulated scanner, the library
// backend on a stand-in library, and the capture worker with its time-out and Cancel.
#include "core/systemsettings.h"
#include "fakescanner.h"
#include "programrun.h"
#include "scanner/capturejob.h"
#include "scanner/libraryscanner.h"
#include "scanner/scanner.h"
#include "scanner/scannerowner.h"
#include "scanner/simscanner.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vask::scanner;

// Lets QTest::addColumn and QFETCH carry these two enums as columns of the data rows below.
Q_DECLARE_METATYPE(vask::scanner::Setting::Kind)
Q_DECLARE_METATYPE(vask::scanner::EnrolStatus)

namespace {

// Builds a binary grey picture: a "P5 w h 255" header, then w*h bytes where pixel i is (i * 13 +
// seed * 29) & 0xFF. Seed 0 starts at 0 and seed 1 at 29, which is the firstPixel the
// header-comment row expects. A given header replaces the built one, so a row can add comments or
// odd spacing. The pixel count still follows w and h. Different seeds give different pixels, so
// their templates differ.
QByteArray greyPicture(int w, int h, int seed, const QByteArray &header = {})
{
    QByteArray b = header.isEmpty()
                       ? QByteArray("P5\n") + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n"
                       : header;
    for (int i = 0; i < w * h; ++i)
        b += char((i * 13 + seed * 29) & 0xFF);
    return b;
}

// A failing QVERIFY here returns only from this helper, but the test is still marked failed. The
// file is closed when f goes out of scope.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

using FakeLibrary = vask::test::FakeScannerLibrary;

// Calls fake_configure in FAKE_SCANNER_LIB with f's answers and resets its call count. On failure
// it reports dlerror(). configureFakeScanner never calls dlclose, so the library and its settings
// stay loaded for the scanner code opened afterwards.
void configure(const FakeLibrary &f)
{
    QVERIFY2(vask::test::configureFakeScanner(FAKE_SCANNER_LIB, f), dlerror());
}

} // namespace

class TestScanner : public QObject
{
    Q_OBJECT
private slots:
    void parseSetting_data();
    void parseSetting();
    void readGreyPicture_data();
    void readGreyPicture();
    void simulatedScannerTakesTheFolderInTurn();
    void simulatedScannerNeedsPictures_data();
    void simulatedScannerNeedsPictures();
    void captureJobEndsAWaitingCapture_data();
    void captureJobEndsAWaitingCapture();
    void captureJobDeliversTheEnrolment();
    void libraryOpening_data();
    void libraryOpening();
    void libraryEnrolment_data();
    void libraryEnrolment();
    void libraryReleaseReportsItsStatus();
    void ownerKeepsOneLibraryAndOneCaptureAtATime();
    void scannerTimeoutIsBounded_data();
    void scannerTimeoutIsBounded();
    void settingChoosesTheBackend();
    void demoDataDirectoryHasASimulatedScanner();
};

// Text is trimmed and the prefix is matched without regard to case, so " AUTO " gives Auto. The
// path after "sim:" keeps its case, so "SIM: /Data/Fingers " gives "/Data/Fingers". A null text
// means Auto with no error. An empty folder or an unknown word gives Off together with an error.
void TestScanner::parseSetting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Setting::Kind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("error");
    QTest::newRow("missing") << QString() << Setting::Kind::Auto << QString() << false;
    QTest::newRow("auto") << QStringLiteral(" AUTO ") << Setting::Kind::Auto << QString() << false;
    QTest::newRow("off") << QStringLiteral("off") << Setting::Kind::Off << QString() << false;
    QTest::newRow("sim") << QStringLiteral("sim:fingers") << Setting::Kind::Simulated
                         << QStringLiteral("fingers") << false;
    QTest::newRow("sim keeps the path's case")
        << QStringLiteral("SIM: /Data/Fingers ") << Setting::Kind::Simulated
        << QStringLiteral("/Data/Fingers") << false;
    QTest::newRow("lib") << QStringLiteral("lib:/opt/scan/libscan.so") << Setting::Kind::Library
                         << QStringLiteral("/opt/scan/libscan.so") << false;
    QTest::newRow("sim without folder") << QStringLiteral("sim:") << Setting::Kind::Off << QString() << true;
    QTest::newRow("unknown") << QStringLiteral("usb") << Setting::Kind::Off << QString() << true;
}

void TestScanner::parseSetting()
{
    QFETCH(QString, text);
    QFETCH(Setting::Kind, kind);
    QFETCH(QString, path);
    QFETCH(bool, error);
    const Setting s = vask::scanner::parseSetting(text);
    QCOMPARE(s.kind, kind);
    QCOMPARE(s.path, path);
    // The error column only says whether any message was set, not what it reads.
    QCOMPARE(!s.error.isEmpty(), error);
}

// The 15-level row expects its one pixel, 15, to come back as 255, so levels are scaled up to
// 0–255. Refused inputs include: a P6 colour picture; 3 pixel bytes where 4x4 needs 16; zero or
// absurd sizes; a maximum of 65535; no blank between the maximum and the pixels; and empty input.
void TestScanner::readGreyPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("firstPixel");
    QTest::newRow("plain") << greyPicture(3, 2, 0) << true << QSize(3, 2) << 0;
    QTest::newRow("comment in the header")
        << greyPicture(2, 2, 1, "P5\n# drawn\n2 2\n255\n") << true << QSize(2, 2) << 29;
    QTest::newRow("fewer grey levels are widened")
        << QByteArray("P5 1 1 15\n\x0f", 11) << true << QSize(1, 1) << 255;
    QTest::newRow("colour picture") << QByteArray("P6 1 1 255\nabc") << false << QSize() << 0;
    QTest::newRow("short of pixels") << QByteArray("P5 4 4 255\nabc") << false << QSize() << 0;
    QTest::newRow("no size") << QByteArray("P5\n") << false << QSize() << 0;
    QTest::newRow("zero width") << QByteArray("P5 0 4 255\n") << false << QSize() << 0;
    QTest::newRow("huge") << QByteArray("P5 99999999999 4 255\n") << false << QSize() << 0;
    QTest::newRow("sixteen-bit levels") << QByteArray("P5 1 1 65535\nab") << false << QSize() << 0;
    QTest::newRow("no blank before the pixels") << QByteArray("P5 1 1 255") << false << QSize() << 0;
    QTest::newRow("empty") << QByteArray() << false << QSize() << 0;
}

void TestScanner::readGreyPicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QSize, size);
    QFETCH(int, firstPixel);
    Image img;
    QString error;
    // An error message is expected exactly when reading fails.
    QCOMPARE(vask::scanner::readGreyPicture(bytes, &img, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (ok) {
        QCOMPARE(QSize(img.width, img.height), size);
        // Read through quint8 so a pixel of 255 compares as 255, not as a negative char.
        QCOMPARE(int(quint8(img.grey.at(0))), firstPixel);
        QVERIFY(!img.isNull());
    }
}

// Entries are taken in name order. The .pgm pictures a and d enrol, b.q40.pgm comes out
// LowQuality, c.fail fails the capture and the P6 file e fails with its name in the error.
// notes.txt is never used, since after e the turn wraps to a.
void TestScanner::simulatedScannerTakesTheFolderInTurn()
{
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("a.pgm")), greyPicture(8, 8, 1));
    write(dir.filePath(QStringLiteral("b.q40.pgm")), greyPicture(8, 8, 2));
    write(dir.filePath(QStringLiteral("c.fail")), {});
    write(dir.filePath(QStringLiteral("d.pgm")), greyPicture(8, 8, 3));
    write(dir.filePath(QStringLiteral("e.pgm")), "P6 1 1 255\nabc");
    write(dir.filePath(QStringLiteral("notes.txt")), "not a finger");
    QString why;
    auto s = SimulatedScanner::open(dir.path(), &why);
    QVERIFY2(s, qPrintable(why));

    const Enrolment a = enrol(*s);
    QCOMPARE(a.status, EnrolStatus::Enrolled);
    QCOMPARE(a.quality, SimulatedScanner::kDefaultQuality);
    QCOMPARE(a.image.width, 8);
    // Each template byte is two hex digits, so 256 to kMaxTemplateBytes bytes means 512 to 2 *
    // kMaxTemplateBytes characters.
    QVERIFY(a.templateHex.size() >= 2 * 256 && a.templateHex.size() <= 2 * kMaxTemplateBytes);
    QCOMPARE(a.templateHex, a.templateHex.toUpper());
    QCOMPARE(enrol(*s).status, EnrolStatus::LowQuality);
    QCOMPARE(enrol(*s).status, EnrolStatus::CaptureFailed);
    const Enrolment d = enrol(*s);
    QCOMPARE(d.status, EnrolStatus::Enrolled);
    QVERIFY(d.templateHex != a.templateHex);
    const Enrolment e = enrol(*s);
    QCOMPARE(e.status, EnrolStatus::CaptureFailed);
    QVERIFY2(e.error.contains(QLatin1String("e.pgm")), qPrintable(e.error));
    // After the last entry the first comes again, with the same template.
    QCOMPARE(enrol(*s).templateHex, a.templateHex);
    // A template only follows a capture that worked.
    QCOMPARE(enrol(*s).status, EnrolStatus::LowQuality);
    // This is c.fail on the second round. With the last capture failed, a direct extract() has
    // nothing to work on.
    QCOMPARE(enrol(*s).status, EnrolStatus::CaptureFailed);
    QVERIFY(!s->extract().ok);
}

// An empty folder, a folder with only non-picture names, and a folder that was never created must
// all refuse to open and give a reason.
void TestScanner::simulatedScannerNeedsPictures_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("subfolder");
    QTest::newRow("empty folder") << QStringList() << QString();
    QTest::newRow("other files only")
        << QStringList{QStringLiteral("a.png"), QStringLiteral("b.txt")} << QString();
    QTest::newRow("no such folder") << QStringList() << QStringLiteral("missing");
}

void TestScanner::simulatedScannerNeedsPictures()
{
    QFETCH(QStringList, files);
    QFETCH(QString, subfolder);
    QTemporaryDir dir;
    for (const QString &f : files)
        write(dir.filePath(f), "x");
    QString why;
    // An empty subfolder means the temporary folder itself. "missing" is never created.
    QVERIFY(!SimulatedScanner::open(subfolder.isEmpty() ? dir.path() : dir.filePath(subfolder), &why));
    QVERIFY(!why.isEmpty());
}

void TestScanner::captureJobEndsAWaitingCapture_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<EnrolStatus>("status");
    QTest::newRow("time-out") << false << EnrolStatus::TimedOut;
    QTest::newRow("cancel") << true << EnrolStatus::Cancelled;
}

// a.wait makes the capture wait as if no finger came. In the cancel row the hour-long limit leaves
// only cancel() to end it. In the other row the 50 ms limit does.
void TestScanner::captureJobEndsAWaitingCapture()
{
    QFETCH(bool, cancel);
    QFETCH(EnrolStatus, status);
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("a.wait")), {});
    write(dir.filePath(QStringLiteral("b.pgm")), greyPicture(4, 4, 1));
    QString why;
    std::shared_ptr<Scanner> s = SimulatedScanner::open(dir.path(), &why);
    QVERIFY(s);
    // The finger never comes: only the time-out or Cancel ends the capture.
    CaptureJob job(s, cancel ? std::chrono::hours(1) : std::chrono::milliseconds(50));
    QSignalSpy spy(&job, &CaptureJob::finished);
    job.start();
    QVERIFY(job.isRunning());
    if (cancel)
        job.cancel();
    // The signal may already have arrived before wait() is called, and wait() only counts new
    // emissions, so the count is checked first.
    QVERIFY(spy.count() == 1 || spy.wait(30000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<Enrolment>().status, status);
    QVERIFY(!job.isRunning());
    // The worker let go of the scanner: the next capture takes the next picture.
    QTRY_COMPARE_WITH_TIMEOUT(s.use_count(), 1, 30000);
    // Enrolling now takes b.pgm, which shows the capture on a.wait is done with.
    QCOMPARE(enrol(*s).status, EnrolStatus::Enrolled);
    // Runs pending events so that a late second finished signal would be seen and counted.
    QTest::qWait(0);
    QCOMPARE(spy.count(), 1); // once only
}

// With an hour-long limit, the signal can only come from a finished capture. The expected template
// is rebuilt from the same bytes (seed 5), so the worker must give what templateOf gives directly.
void TestScanner::captureJobDeliversTheEnrolment()
{
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("a.pgm")), greyPicture(4, 4, 5));
    QString why;
    std::shared_ptr<Scanner> s = SimulatedScanner::open(dir.path(), &why);
    CaptureJob job(s, std::chrono::hours(1));
    QSignalSpy spy(&job, &CaptureJob::finished);
    job.start();
    QVERIFY(spy.wait(30000));
    const Enrolment e = spy.at(0).at(0).value<Enrolment>();
    QCOMPARE(e.status, EnrolStatus::Enrolled);
    Image img;
    QVERIFY(vask::scanner::readGreyPicture(greyPicture(4, 4, 5), &img, &why));
    QCOMPARE(e.templateHex, templateHex(SimulatedScanner::templateOf(img)));
}

// The fake is set up in every row, even where another file is opened. An init status of 3 reads as
// a failed start. A blank serial means no scanner. The partial build is expected to lack
// UFS_Extract. A path that does not exist never loads.
void TestScanner::libraryOpening_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("init");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("why");
    QTest::newRow("ready") << QStringLiteral(FAKE_SCANNER_LIB) << 0 << QByteArray("SN-77") << QString();
    QTest::newRow("does not start") << QStringLiteral(FAKE_SCANNER_LIB) << 3 << QByteArray("SN-77")
                                    << QStringLiteral("did not start");
    QTest::newRow("no scanner plugged in") << QStringLiteral(FAKE_SCANNER_LIB) << 0 << QByteArray("  ")
                                           << QStringLiteral("no fingerprint scanner");
    QTest::newRow("a call is missing") << QStringLiteral(FAKE_SCANNER_LIB_PARTIAL) << 0 << QByteArray("SN-77")
                                       << QStringLiteral("lacks UFS_Extract");
    QTest::newRow("no library") << QStringLiteral("/nonexistent/libnothing.so") << 0 << QByteArray("SN-77")
                                << QStringLiteral("did not load");
}

void TestScanner::libraryOpening()
{
    QFETCH(QString, file);
    QFETCH(int, init);
    QFETCH(QByteArray, serial);
    QFETCH(QString, why);
    FakeLibrary f;
    f.init = init;
    // The fake keeps this pointer, not a copy, so the row's serial array must outlive open(),
    // which reads the serial through UFS_GetParameter_B.
    f.serial = serial.constData();
    configure(f);
    QString reason;
    auto s = LibraryScanner::open(file, &reason);
    QCOMPARE(s != nullptr, why.isEmpty());
    // On success the description carries the serial. On failure the reason contains the row's
    // phrase.
    if (s)
        QVERIFY(s->description().contains(QLatin1String(serial)));
    else
        QVERIFY2(reason.contains(why), qPrintable(reason));
}

// Quality 60 enrols and 59 does not, so 60 is the lowest accepted. A 384-byte template is accepted
// and 385 or 0 bytes fail extraction. The fake writes at most 768 bytes but reports the configured
// size. Non-zero capture or extract statuses (5, 9) map to their failures.
void TestScanner::libraryEnrolment_data()
{
    QTest::addColumn<int>("capture");
    QTest::addColumn<int>("extract");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<EnrolStatus>("status");
    QTest::newRow("good") << 0 << 0 << 300 << 80 << EnrolStatus::Enrolled;
    QTest::newRow("quality 60 is enough") << 0 << 0 << 384 << 60 << EnrolStatus::Enrolled;
    QTest::newRow("quality 59 is not") << 0 << 0 << 300 << 59 << EnrolStatus::LowQuality;
    QTest::newRow("capture fails") << 5 << 0 << 300 << 80 << EnrolStatus::CaptureFailed;
    QTest::newRow("extraction fails") << 0 << 9 << 300 << 80 << EnrolStatus::ExtractFailed;
    QTest::newRow("template too long") << 0 << 0 << 385 << 80 << EnrolStatus::ExtractFailed;
    QTest::newRow("empty template") << 0 << 0 << 0 << 80 << EnrolStatus::ExtractFailed;
}

void TestScanner::libraryEnrolment()
{
    QFETCH(int, capture);
    QFETCH(int, extract);
    QFETCH(int, size);
    QFETCH(int, quality);
    QFETCH(EnrolStatus, status);
    FakeLibrary f;
    f.capture = capture;
    f.extract = extract;
    f.size = size;
    f.quality = quality;
    configure(f);
    QString why;
    auto s = LibraryScanner::open(QStringLiteral(FAKE_SCANNER_LIB), &why);
    QVERIFY2(s, qPrintable(why));
    const Enrolment e = enrol(*s);
    QCOMPARE(e.status, status);
    if (status == EnrolStatus::Enrolled) {
        QByteArray expected;
        // Rebuilds the fake's pattern, byte i = i * 7 + 3 cut to a char. For example, bytes 0, 1
        // and 2 are 03, 0A and 11, so the hex starts "030A11".
        for (int i = 0; i < size; ++i)
            expected += char(i * 7 + 3);
        QCOMPARE(e.templateHex, QString::fromLatin1(expected.toHex().toUpper()));
    } else {
        // Any failure leaves the template empty.
        QVERIFY(e.templateHex.isEmpty());
    }
}

void TestScanner::libraryReleaseReportsItsStatus()
{
    FakeLibrary f;
    // A non-zero uninit status makes the first release report failure with a message.
    f.uninit = 1;
    configure(f);
    QString why;
    auto s = LibraryScanner::open(QStringLiteral(FAKE_SCANNER_LIB), &why);
    QVERIFY2(s, qPrintable(why));
    QString error;
    QVERIFY(!s->release(&error));
    QVERIFY(!error.isEmpty());
    // Released once: the calls after it do not reach the library.
    QVERIFY(s->release(&error));
    // After release, enrolment fails at capture without reaching the library.
    QCOMPARE(enrol(*s).status, EnrolStatus::CaptureFailed);
}

// Two staff editors one after the other: the first closes while its capture waits in the
// library. The second must find the library started (no second init), its capture must
// wait until the first has ended, and the library is let go once, after both.
void TestScanner::ownerKeepsOneLibraryAndOneCaptureAtATime()
{
    // Default answers, and the fake's call count starts again from zero.
    configure(FakeLibrary{});
    // Opening the same path again gives the already loaded library, so these calls control the
    // same globals the scanner uses.
    void *lib = dlopen(FAKE_SCANNER_LIB, RTLD_NOW | RTLD_LOCAL);
    QVERIFY(lib);
    const auto hold = reinterpret_cast<void (*)(int)>(dlsym(lib, "fake_hold_captures"));
    const auto letGo = reinterpret_cast<void (*)()>(dlsym(lib, "fake_let_go"));
    const auto calls = reinterpret_cast<const char *(*)()>(dlsym(lib, "fake_log"));
    QVERIFY(hold && letGo && calls);
    // The next capture blocks inside the library until letGo(). This also clears the call log.
    hold(1);
    // A failing check must not leave a capture waiting in the library at exit.
    const auto release = qScopeGuard([letGo] { letGo(); });
    ScannerOwner &owner = ScannerOwner::instance();
    const QString setting = QStringLiteral("lib:") + QStringLiteral(FAKE_SCANNER_LIB);

    // Starting the library logs 'I'. The capture the job starts then logs 'C' and blocks.
    Opened first = owner.acquire(setting, QString());
    QVERIFY2(first.scanner, qPrintable(first.why));
    auto firstJob = std::make_unique<CaptureJob>(first.scanner, std::chrono::hours(1));
    firstJob->start();
    QTRY_COMPARE_WITH_TIMEOUT(QByteArray(calls()), QByteArray("IC"), 30000);
    // The job is destroyed while its capture still waits in the library, so no 'c' is logged yet.
    firstJob.reset(); // the first editor closes
    QString error;
    // Giving the scanner back succeeds while that capture is still blocked, and does not yet log
    // 'U'.
    QVERIFY(owner.giveBack(first.scanner, &error));

    // The owner hands out the started library again, so no second 'I' appears.
    Opened second = owner.acquire(setting, QString());
    QVERIFY2(second.scanner, qPrintable(second.why));
    CaptureJob secondJob(second.scanner, std::chrono::hours(1));
    QSignalSpy spy(&secondJob, &CaptureJob::finished);
    secondJob.start();
    QTest::qWait(200); // lets a capture that did not wait for the first one show itself
    // Still "IC": the second capture has not entered the library while the first is inside.
    QCOMPARE(QByteArray(calls()), QByteArray("IC"));
    // The first capture leaves ('c'). The second then enters and, with no holds left, returns at
    // once, followed by its extraction ('X').
    letGo(); // the finger comes for the first capture, which was stopped
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.at(0).at(0).value<Enrolment>().status, EnrolStatus::Enrolled);
    QVERIFY2(owner.giveBack(second.scanner, &error), qPrintable(error));
    // Waits for the owner's pending work to end, after which the library is released ('U').
    QVERIFY(owner.waitIdle(std::chrono::seconds(30)));
    // The stopped capture extracts nothing; the library is let go once, after both captures.
    QCOMPARE(QByteArray(calls()), QByteArray("ICcCcXU"));
    // Drops this test's own reference to the library.
    dlclose(lib);
}

// A missing value gives 30 seconds. Zero and negative values rise to 1, and values above 3600 come
// down to 3600. 2147484 seconds is 2,147,484,000 ms, past 2147483647, and still gives 3600.
void TestScanner::scannerTimeoutIsBounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("missing") << QString() << 30;
    QTest::newRow("zero") << QStringLiteral("0") << 1;
    QTest::newRow("negative") << QStringLiteral("-5") << 1;
    QTest::newRow("an hour") << QStringLiteral("3600") << 3600;
    QTest::newRow("past an hour") << QStringLiteral("3601") << 3600;
    QTest::newRow("past the timer's range") << QStringLiteral("2147484") << 3600;
}

void TestScanner::scannerTimeoutIsBounded()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("System.ini"));
    // A null text writes no file at all, so the default applies.
    if (!text.isNull())
        write(ini, "[System]\nScannerTimeout=" + text.toLatin1() + "\n");
    QCOMPARE(vask::SystemSettings(ini).scannerTimeoutSeconds(), seconds);
}

// A relative sim folder is looked up under the data directory. The lib: backend reports the fake's
// default serial SIM-0001. "off", a missing folder and an unknown word all give no scanner, each
// with a reason.
void TestScanner::settingChoosesTheBackend()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("fingers"));
    write(dir.filePath(QStringLiteral("fingers/a.pgm")), greyPicture(4, 4, 1));
    configure(FakeLibrary{});
    // A relative folder is in the data directory.
    Opened o = open(QStringLiteral("sim:fingers"), dir.path());
    QVERIFY2(o.scanner, qPrintable(o.why));
    QVERIFY(o.scanner->description().contains(QLatin1String("simulated")));
    o = open(QStringLiteral("lib:") + QStringLiteral(FAKE_SCANNER_LIB), dir.path());
    QVERIFY2(o.scanner, qPrintable(o.why));
    QVERIFY(o.scanner->description().contains(QLatin1String("SIM-0001")));
    for (const char *none : {"off", "sim:missing", "bogus"}) {
        o = open(QLatin1String(none), dir.path());
        QVERIFY(!o.scanner);
        QVERIFY2(!o.why.isEmpty(), none);
    }
}

// Runs the console program's demo initialisation into a fresh data directory. It must write
// Scanner=sim:fingers, and that scanner must give four distinct enrolments and then one
// LowQuality.
void TestScanner::demoDataDirectoryHasASimulatedScanner()
{
    QTemporaryDir dir;
    const vask::test::ProgramRun r = vask::test::runProgram(
        QStringLiteral(VASKCTL_PATH),
        {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("init-db"), QStringLiteral("--demo")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const vask::SystemSettings ini(dir.filePath(QStringLiteral("System.ini")));
    QCOMPARE(ini.scanner(), QStringLiteral("sim:fingers"));
    const Opened o = open(ini.scanner(), dir.path());
    QVERIFY2(o.scanner, qPrintable(o.why));
    // Every picture is a finger; the last one is too poor to enrol, to show the refusal.
    QList<EnrolStatus> statuses;
    QStringList templates;
    for (int i = 0; i < 5; ++i) {
        const Enrolment e = enrol(*o.scanner);
        statuses << e.status;
        templates << e.templateHex;
    }
    QCOMPARE(statuses,
             (QList<EnrolStatus>{EnrolStatus::Enrolled, EnrolStatus::Enrolled, EnrolStatus::Enrolled,
                                 EnrolStatus::Enrolled, EnrolStatus::LowQuality}));
    // A set of the first four templates has size 4 only if all four differ.
    QCOMPARE(QSet<QString>(templates.begin(), templates.begin() + 4).size(), 4);
    // A site's own setting is left alone.
    QTemporaryDir own;
    QFile f(own.filePath(QStringLiteral("System.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[System]\nScanner=off\n");
    // Closed before the program runs so the setting is on disk when it reads the file.
    f.close();
    QCOMPARE(vask::test::runProgram(QStringLiteral(VASKCTL_PATH),
                                    {QStringLiteral("--data-dir"), own.path(), QStringLiteral("init-db"),
                                     QStringLiteral("--demo")})
                 .exitCode,
             0);
    // The demo run must keep the site's "off" setting.
    QCOMPARE(vask::SystemSettings(own.filePath(QStringLiteral("System.ini"))).scanner(),
             QStringLiteral("off"));
}

// A main with a non-GUI application, whose event loop serves QSignalSpy::wait, QTRY_COMPARE and
// qWait above.
QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
