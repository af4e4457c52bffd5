#include "desktop/textfile.h"

#include "platform/fileops.h"

#include <QFile>
#include <QSaveFile>

namespace sifterly::textfile {

QList<QByteArray> splitLines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    if (lines.last().isEmpty()) // what follows the final LF, or an empty file
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

QByteArray fieldLine(const QString& field) {
    QByteArray text = field.toUtf8();
    text.replace('\r', ' ').replace('\n', ' ');
    return text + '\n';
}

// QSaveFile writes a temporary file in the same directory, syncs it to disk
// and renames it over the old file on commit; one left uncommitted removes
// its temporary file. Unbuffered, because commit() does not notice a write
// that fails while it flushes a buffer: it would rename a cut file over
// the old one. The rename is durable once the directory is synced.
bool writeSafely(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size())
        return false;
    return file.commit() && platform::syncParentDirectory(QFile::encodeName(path).toStdString()) == 0;
}

} // namespace sifterly::textfile
