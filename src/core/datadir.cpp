/*
 * Decides where the console's writable data folder lives and where its read-only assets are found.
 * fromArguments strips the data-dir option from the arguments, gathers the environment and install
 * paths into DataDirInputs, and lets chooseRoot pick by priority. The resulting DataDir keeps an
 * absolute, cleaned root, and every file and subfolder path is joined onto it. isInstalledProgram
 * serves both choices: it compares the running program's folder with the build's install bin after
 * resolving links. An asset resolves to its disk copy first and to the built-in resource copy
 * otherwise.
 */
#include "core/datadir.h"

#include "core/buildinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vask {

namespace {
// Without a QCoreApplication the program's folder cannot be asked for, so the current working
// folder is used instead.
QString programDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}
// Resolves links where the folder exists, so /bin and /usr/bin of a merged /usr compare equal.
QString comparablePath(const QString &path)
{
    // canonicalFilePath returns an empty string for a path that does not exist, so the cleaned
    // text is compared then.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}
} // namespace

// A relative root is made absolute against the working folder and then cleaned, so "data/../x" run
// from /srv becomes /srv/x.
DataDir::DataDir(QString root) : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath())) {}

DataDir DataDir::fromArguments(QStringList &args)
{
    QString chosen;
    // Only the first occurrence is taken and removed. A trailing --data-dir with no value is left
    // in args and ignored.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--data-dir") && i + 1 < args.size()) {
            chosen = args.at(i + 1);
            args.remove(i, 2);
            break;
        }
        if (a.startsWith(QLatin1String("--data-dir="))) {
            // 11 is the length of "--data-dir=", so "--data-dir=/tmp/v" yields "/tmp/v". An empty
            // value after "=" still removes the option but chooses nothing, so VASK_HOME and the
            // defaults decide.
            chosen = a.mid(11);
            args.remove(i);
            break;
        }
    }
    DataDirInputs in;
    in.option = chosen;
    in.vaskHome = qEnvironmentVariable("VASK_HOME");
    in.programDir = programDir();
    in.installedBinDir = buildinfo::installedBinDir();
    in.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    in.home = QDir::homePath();
    return DataDir(chooseRoot(in));
}

QString DataDir::chooseRoot(const DataDirInputs &in)
{
    if (!in.option.isEmpty())
        return in.option;
    if (!in.vaskHome.isEmpty())
        return in.vaskHome;
    // A program outside the install bin, such as one run from its build tree, keeps its data
    // beside itself.
    if (!isInstalledProgram(in.programDir, in.installedBinDir))
        return in.programDir;
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    const QString dataHome = QDir::isAbsolutePath(in.xdgDataHome) ? in.xdgDataHome
                                                                   : in.home + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/vask");
}

bool DataDir::isInstalledProgram(const QString &programDir, const QString &installedBinDir)
{
    if (programDir.isEmpty() || installedBinDir.isEmpty())
        return false;
    return comparablePath(programDir) == comparablePath(installedBinDir);
}

QString DataDir::assetRoot(const QString &programDir, const QString &installedBinDir, const QString &assetsFromBin,
                           const QString &sourceAssets)
{
    if (isInstalledProgram(programDir, installedBinDir))
        return QDir::cleanPath(comparablePath(programDir) + QLatin1Char('/') + assetsFromBin);
    return QDir::cleanPath(sourceAssets);
}

QString DataDir::assetRoot()
{
    const auto find = [] {
        return assetRoot(programDir(), buildinfo::installedBinDir(), buildinfo::assetsFromBin(),
                         buildinfo::sourceAssets());
    };
    // Before an application exists the result is not cached, because programDir would then report
    // the working folder and fix a wrong root for good.
    if (!QCoreApplication::instance())
        return find();
    // The program does not move while it runs, and pictures ask often.
    static const QString root = find();
    return root;
}

QString DataDir::asset(const QString &relative)
{
    // The disk is checked on every call, so a file added to the assets folder while running is
    // used from then on.
    const QString onDisk = assetRoot() + QLatin1Char('/') + relative;
    if (QFileInfo(onDisk).isFile())
        return onDisk;
    return QStringLiteral(":/assets/") + relative;
}

QUrl DataDir::assetUrl(const QString &relative)
{
    const QString path = asset(relative);
    // A resource path such as ":/assets/x" becomes "qrc:/assets/x"; any other path becomes a file
    // URL.
    return path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path);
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
    // ok stays on the right, so every folder is still attempted after one of them fails.
    for (const QString &sub : {imgDir(), mapDir(), repDir(), backupDir()})
        ok = d.mkpath(sub) && ok;
    return ok;
}

} // namespace vask
