#include "desktop/querystore.h"

#include "desktop/textfile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace sifterly::querystore {
namespace {

constexpr qsizetype kLinesPerEntry = 4;

// A line that is not wholly a signed decimal number within range reads as 0.
std::int32_t maskFrom(const QByteArray& line) {
    bool isNumber = false;
    const int mask = line.toInt(&isNumber);
    return isNumber ? mask : 0;
}

QByteArray encode(const std::vector<SavedQuery>& queries) {
    QByteArray data;
    for (const SavedQuery& entry : queries)
    {
        textfile::appendField(data, entry.name);
        textfile::appendField(data, entry.templates);
        textfile::appendField(data, entry.query);
        data += QByteArray::number(entry.driveMask) + '\n';
    }
    return data;
}

} // namespace

std::optional<std::vector<SavedQuery>> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = textfile::splitLines(file.readAll());
    std::vector<SavedQuery> queries;
    for (qsizetype first = 0; first + kLinesPerEntry <= lines.size(); first += kLinesPerEntry)
        queries.push_back({lines[first], lines[first + 1], lines[first + 2], maskFrom(lines[first + 3])});
    return queries;
}

bool write(const QString& path, const std::vector<SavedQuery>& queries) {
    return textfile::writeSafely(path, encode(queries));
}

} // namespace sifterly::querystore
