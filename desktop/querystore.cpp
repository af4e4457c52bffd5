#include "desktop/querystore.h"

#include "desktop/textfile.h"

#include <QByteArray>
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

} // namespace

std::string encode(const std::vector<SavedQuery>& queries) {
    std::string data;
    for (const SavedQuery& entry : queries) {
        textfile::appendField(data, entry.name);
        textfile::appendField(data, entry.templates);
        textfile::appendField(data, entry.query);
        data += std::to_string(entry.driveMask) + '\n';
    }
    return data;
}

std::vector<SavedQuery> parse(QByteArray data) {
    const QList<QByteArray> lines = textfile::splitLines(data);
    std::vector<SavedQuery> queries;
    for (qsizetype first = 0; first + kLinesPerEntry <= lines.size(); first += kLinesPerEntry)
        queries.push_back({lines[first], lines[first + 1], lines[first + 2], maskFrom(lines[first + 3])});
    return queries;
}

} // namespace sifterly::querystore
