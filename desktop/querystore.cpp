#include "desktop/querystore.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSaveFile>

namespace sifterly::querystore {
namespace {

constexpr qsizetype kLinesPerEntry = 4;

// The file's lines without their line ends (LF or CR LF). A last line
// without a line end still counts.
QList<QByteArray> splitLines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    if (lines.last().isEmpty()) // what follows the final LF, or an empty file
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// A line that is not wholly a signed decimal number within range reads as 0.
std::int32_t maskFrom(const QByteArray& line) {
    bool isNumber = false;
    const int mask = line.toInt(&isNumber);
    return isNumber ? mask : 0;
}

// A field is one line of the file. Text pasted into a field may hold line
// breaks; as blanks they keep the file's groups of four lines intact.
QByteArray fieldLine(const QString& field) {
    QByteArray text = field.toUtf8();
    text.replace('\r', ' ').replace('\n', ' ');
    return text + '\n';
}

QByteArray encode(const std::vector<SavedQuery>& queries) {
    QByteArray data;
    for (const SavedQuery& entry : queries)
        data += fieldLine(entry.name) + fieldLine(entry.templates) + fieldLine(entry.query) +
                QByteArray::number(entry.driveMask) + '\n';
    return data;
}

} // namespace

std::optional<std::vector<SavedQuery>> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = splitLines(file.readAll());
    std::vector<SavedQuery> queries;
    for (qsizetype first = 0; first + kLinesPerEntry <= lines.size(); first += kLinesPerEntry)
        queries.push_back({QString::fromUtf8(lines[first]), QString::fromUtf8(lines[first + 1]),
                           QString::fromUtf8(lines[first + 2]), maskFrom(lines[first + 3])});
    return queries;
}

bool write(const QString& path, const std::vector<SavedQuery>& queries) {
    // QSaveFile writes a temporary file in the same directory, syncs it to
    // disk and renames it over the old file on commit; one left uncommitted
    // removes its temporary file, so the old file stays whole. Unbuffered,
    // because commit() does not notice a write that fails while it flushes
    // a buffer: it would rename a cut file over the old one.
    QSaveFile file(path);
    const QByteArray data = encode(queries);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size())
        return false;
    return file.commit();
}

} // namespace sifterly::querystore
