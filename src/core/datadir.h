#pragma once

#include <QString>
#include <QStringList>

namespace vask {

// Where System.ini, VASK.mdb and the picture, report and backup folders live.
class DataDir
{
public:
    explicit DataDir(QString root);

    // --data-dir DIR (or --data-dir=DIR) wins over VASK_HOME, which wins over the
    // program's own folder. The option is removed from args.
    static DataDir fromArguments(QStringList &args);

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
