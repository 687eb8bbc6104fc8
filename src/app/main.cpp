#include "app/consoleapp.h"
#include "console/frmcamera.h"
#include "app/mainform.h"
#include "core/buildinfo.h"
#include "core/stopsignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string_view>

namespace {
const char kHelp[] =
    "Usage: vask [--data-dir DIR]\n"
    "The VASK armoury console: polls the weapon racks, journals every taking and return,\n"
    "raises alarms and keeps the registers of staff, racks and slots.\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR  the data directory: System.ini, VASK.mdb, img/, map/, Rep/, backup/\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "The data directory is DIR of --data-dir, else the folder in VASK_HOME, else\n"
    "$XDG_DATA_HOME/vask (~/.local/share/vask) for an installed program, or the program's\n"
    "own folder when it runs from its build. On a data directory without a database the\n"
    "console offers to create an empty one or the demo database (as vaskctl init-db).\n"
    "SIGTERM and SIGINT end the console without asking: the poll threads stop and the\n"
    "database is closed.\n";
} // namespace

int main(int argc, char **argv)
{
    // Answered before a window system is needed, so that scripts and help2man run anywhere.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("vask %s\n", qPrintable(vask::buildinfo::version()));
            return 0;
        }
    }
    vask::prepareWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VASK"));
    QApplication::setApplicationVersion(vask::buildinfo::version());
    QStringList args = QApplication::arguments();
    const vask::DataDir dataDir = vask::DataDir::fromArguments(args);
    dataDir.ensureLayout();
    // Taken before anything is asked, so that a stop is never the signal's default death.
    vask::StopSignals stopSignals;
    int rc = 0;
    {
        vask::ConsoleApp console(dataDir);
        QObject::connect(&console.mainForm(), &vask::TMainForm::terminate, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        // A stop from the system (logout, systemd, kill) ends the console at once without
        // asking; the main window's end stops the poll threads and the database closes.
        QSocketNotifier onStop(stopSignals.fd(), QSocketNotifier::Read);
        onStop.setEnabled(stopSignals.ok());
        QObject::connect(&onStop, &QSocketNotifier::activated, &app, [&stopSignals, &console] {
            stopSignals.drain();
            console.mainForm().requestTerminate();
            QCoreApplication::exit(0);
        });
        console.mainForm().show();
        rc = QApplication::exec();
    }
    return rc;
}
