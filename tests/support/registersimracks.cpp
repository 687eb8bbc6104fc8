// register-sim-racks: the racks of a running rack-sim into the register of a data
// directory, the same rows the tests write. For the scripts of the figures.
//   register-sim-racks --data-dir DIR --ready-file FILE

#include "core/datadir.h"
#include "core/dbconnection.h"
#include "simracks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(u"Registers the racks of a running rack-sim in TCtrl."_s);
    const QCommandLineOption dataDirOpt(u"data-dir"_s, u"The data directory (System.ini, VASK.mdb)."_s, u"DIR"_s);
    const QCommandLineOption readyOpt(u"ready-file"_s, u"The endpoints rack-sim wrote with --ready-file."_s,
                                      u"FILE"_s);
    cli.addOptions({dataDirOpt, readyOpt});
    cli.addHelpOption();
    cli.process(app);
    // Both options are required, and a missing one exits with 2; read, parse and registration
    // failures exit with 1.
    if (!cli.isSet(dataDirOpt) || !cli.isSet(readyOpt)) {
        std::fprintf(stderr, "register-sim-racks: --data-dir and --ready-file are needed\n");
        return 2;
    }

    QFile ready(cli.value(readyOpt));
    if (!ready.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "register-sim-racks: cannot read %s: %s\n", qPrintable(ready.fileName()),
                     qPrintable(ready.errorString()));
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(ready.readAll(), &parseError);
    // Anything that does not parse as a JSON object stops here; an object without racks is
    // rejected later by registerSimRacks.
    if (!doc.isObject()) {
        std::fprintf(stderr, "register-sim-racks: %s is no endpoint report: %s\n", qPrintable(ready.fileName()),
                     qPrintable(parseError.errorString()));
        return 1;
    }

    const vask::DataDir dir(cli.value(dataDirOpt));
    QString error;
    bool ok = false;
    {
        // The handle lives in its own block, so no copy of the 'register' connection remains when
        // close runs below.
        QSqlDatabase db = vask::DbConnection::open(vask::DbConfig::forDataDir(dir.iniPath(), dir.databasePath()),
                                                   u"register"_s, false, &error);
        // Default SimRackNames are used, so racks become R1, R2 and so on with type 1 and the
        // description 'sim'.
        ok = db.isOpen() && vask::test::registerSimRacks(db, doc.object(), {}, &error);
    }
    vask::DbConnection::close(u"register"_s);
    if (!ok) {
        std::fprintf(stderr, "register-sim-racks: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
