#include "core/outputfile.h"

#include <sys/stat.h>

namespace vask {

OutputFile::OutputFile(QString path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() = default;

bool OutputFile::open(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_path, why);
        return false;
    };
    const QByteArray native = QFile::encodeName(m_path);
    bool direct = false;
    struct stat entry = {};
    if (::lstat(native.constData(), &entry) == 0) {
        if (S_ISDIR(entry.st_mode))
            return fail(QStringLiteral("is a folder"));
        if (S_ISLNK(entry.st_mode)) {
            // Through a link only to what is written in place (a device, a pipe): renaming
            // onto the link's target would replace a file elsewhere.
            struct stat target = {};
            if (::stat(native.constData(), &target) != 0 || S_ISREG(target.st_mode) || S_ISDIR(target.st_mode))
                return fail(QStringLiteral("is a symbolic link, which is not followed; give the path of the file itself"));
        }
        direct = !S_ISREG(entry.st_mode);
    }
    if (direct) {
        m_direct = std::make_unique<QFile>(m_path);
        if (!m_direct->open(QIODevice::WriteOnly))
            return fail(m_direct->errorString());
        return true;
    }
    m_save = std::make_unique<QSaveFile>(m_path);
    m_save->setDirectWriteFallback(false);
    if (!m_save->open(QIODevice::WriteOnly))
        return fail(m_save->errorString());
    return true;
}

QIODevice &OutputFile::device()
{
    if (m_direct)
        return *m_direct;
    return *m_save;
}

bool OutputFile::commit(QString *error)
{
    bool ok = false;
    QString why;
    if (m_direct) {
        // A failed write stays in error(); the last buffered bytes fail only at the flush.
        ok = m_direct->flush() && m_direct->error() == QFileDevice::NoError;
        why = m_direct->errorString();
        m_direct->close();
        ok = ok && m_direct->error() == QFileDevice::NoError;
    } else if (m_save) {
        ok = m_save->commit();
        why = m_save->errorString();
    }
    if (!ok && error)
        *error = QStringLiteral("%1 could not be written: %2").arg(m_path, why);
    return ok;
}

} // namespace vask
