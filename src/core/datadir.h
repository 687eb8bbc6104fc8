#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace vask {

// What the choice of the data folder rests on; DataDir::fromArguments takes them from the process.
struct DataDirInputs
{
    QString option;          // --data-dir
    QString vaskHome;        // VASK_HOME
    QString programDir;      // the running program's folder
    QString installedBinDir; // the install prefix's bin this build was made for
    QString xdgDataHome;     // XDG_DATA_HOME
    QString home;            // the user's home folder
};

// Where System.ini, VASK.mdb and the picture, report and backup folders live.
class DataDir
{
public:
    explicit DataDir(QString root);

    // --data-dir DIR (or --data-dir=DIR) wins over VASK_HOME, which wins over the default:
    // $XDG_DATA_HOME/vask for an installed program, the program's own folder for one run
    // from its build. The option is removed from args.
    static DataDir fromArguments(QStringList &args);
    static QString chooseRoot(const DataDirInputs &in);
    // Installed means run from the install prefix's bin, whatever may be written there.
    static bool isInstalledProgram(const QString &programDir, const QString &installedBinDir);

    // The read-only assets (report project, pictures, sounds, demo files): share/vask
    // beside an installed program, the source tree's assets for one run from its build.
    static QString assetRoot(const QString &programDir, const QString &installedBinDir, const QString &assetsFromBin,
                             const QString &sourceAssets);
    static QString assetRoot();
    // An asset file from there, or the copy built into the program when it is missing.
    static QString asset(const QString &relative);
    // The same as a URL, for players that take one (qrc: for the built-in copy).
    static QUrl assetUrl(const QString &relative);

    QString root() const { return m_root; }
    QString iniPath() const;
    QString databasePath() const;
    QString imgDir() const;
    QString mapDir() const;
    QString repDir() const;
    QString backupDir() const;
    QString file(const QString &relative) const;

    // Creates the folder and its img, map, Rep and backup folders; false when one cannot be made.
    bool ensureLayout() const;

private:
    QString m_root;
};

} // namespace vask
