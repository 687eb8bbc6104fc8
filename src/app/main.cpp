#include "app/consoleapp.h"
#include "console/frmcamera.h"
#include "app/mainform.h"

#include <QApplication>

int main(int argc, char **argv)
{
    vask::prepareWebEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VASK"));
    QStringList args = QApplication::arguments();
    const vask::DataDir dataDir = vask::DataDir::fromArguments(args);
    dataDir.ensureLayout();
    int rc = 0;
    {
        vask::ConsoleApp console(dataDir);
        QObject::connect(&console.mainForm(), &vask::TMainForm::terminate, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        console.mainForm().show();
        rc = QApplication::exec();
    }
    return rc;
}
