#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>
#include <memory>

namespace vask {

// A file a command writes its output to, named by the user. A regular file (or a new one)
// is written under a temporary name and renamed into place only once it is whole; a
// device, pipe or FIFO is written directly, never replaced; a symbolic link is not
// followed to replace what it points to. Every write is checked: commit() fails when any
// of them did, and a regular file then stays as it was.
class OutputFile
{
public:
    explicit OutputFile(QString path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool open(QString *error);
    QIODevice &device();
    bool commit(QString *error);
    bool writesDirectly() const { return m_direct != nullptr; }

private:
    QString m_path;
    std::unique_ptr<QSaveFile> m_save;
    std::unique_ptr<QFile> m_direct;
};

} // namespace vask
