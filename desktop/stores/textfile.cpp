#include "desktop/stores/textfile.h"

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

LineReader::LineReader(QByteArray data) : data_(std::move(data)), bytes_(data_.isEmpty() ? nullptr : data_.data()) {}

// A line shares data_'s block: its start and length are set on a copy of
// data_'s pointer. The zero bytes written over line ends lie outside every
// line handed out, so no line's bytes ever change.
std::optional<QByteArray> LineReader::next() {
    if (at_ >= data_.size())
        return std::nullopt;
    const qsizetype lineFeed = data_.indexOf('\n', at_);
    const qsizetype end = lineFeed < 0 ? data_.size() : lineFeed;
    qsizetype length = end - at_;
    if (lineFeed >= 0)
        bytes_[lineFeed] = '\0';
    if (length > 0 && bytes_[at_ + length - 1] == '\r')
        bytes_[at_ + --length] = '\0';
    QByteArray::DataPointer line = data_.data_ptr();
    line.ptr = bytes_ + at_;
    line.size = length;
    at_ = end + 1;
    return QByteArray(std::move(line));
}

void appendField(std::string& out, const QByteArray& field) {
    const std::size_t start = out.size();
    out.append(field.constData(), static_cast<std::size_t>(field.size()));
    for (std::size_t i = start; i < out.size(); ++i)
        if (out[i] == '\n' || (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            out[i] = ' ';
    out += field.endsWith('\r') ? "\r\n" : "\n";
}

QByteArray keptBytes(const QString& shown, const QByteArray& original) {
    return shown == QString::fromUtf8(original) ? original : shown.toUtf8();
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
