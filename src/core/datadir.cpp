#include "core/datadir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vask {

DataDir::DataDir(QString root) : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath())) {}

DataDir DataDir::fromArguments(QStringList &args)
{
    QString chosen;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--data-dir") && i + 1 < args.size()) {
            chosen = args.at(i + 1);
            args.remove(i, 2);
            break;
        }
        if (a.startsWith(QLatin1String("--data-dir="))) {
            chosen = a.mid(11);
            args.remove(i);
            break;
        }
    }
    if (chosen.isEmpty())
        chosen = qEnvironmentVariable("VASK_HOME");
    if (chosen.isEmpty())
        chosen = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return DataDir(chosen);
}

QString DataDir::file(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
QString DataDir::iniPath() const { return file(QStringLiteral("System.ini")); }
QString DataDir::databasePath() const { return file(QStringLiteral("VASK.mdb")); }
QString DataDir::imgDir() const { return file(QStringLiteral("img")); }
QString DataDir::mapDir() const { return file(QStringLiteral("map")); }
QString DataDir::repDir() const { return file(QStringLiteral("Rep")); }
QString DataDir::backupDir() const { return file(QStringLiteral("backup")); }

bool DataDir::ensureLayout() const
{
    QDir d;
    bool ok = d.mkpath(m_root);
    for (const QString &sub : {imgDir(), mapDir(), repDir(), backupDir()})
        ok = d.mkpath(sub) && ok;
    return ok;
}

} // namespace vask
