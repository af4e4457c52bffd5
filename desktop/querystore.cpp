/*
 * Converts saved queries to the line groups of their file and back, and edits the list in memory.
 * encode and parse must keep the same field order. save and remove change the caller's vector in
 * place, both locating the entry through find.
 */
#include "desktop/querystore.h"

#include "desktop/textfile.h"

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
        // A mask with bit 31 set is written as a negative number, which maskFrom reads back.
        data += std::to_string(entry.driveMask) + '\n';
    }
    return data;
}

std::vector<SavedQuery> parse(QByteArray data) {
    const QList<QByteArray> lines = textfile::splitLines(data);
    std::vector<SavedQuery> queries;
    // With 7 lines, first = 4 fails (8 > 7), so the last three are dropped.
    for (qsizetype first = 0; first + kLinesPerEntry <= lines.size(); first += kLinesPerEntry)
        queries.push_back({lines[first], lines[first + 1], lines[first + 2], maskFrom(lines[first + 3])});
    return queries;
}

int find(const std::vector<SavedQuery>& queries, const QByteArray& name) {
    // Names match byte for byte, so case counts.
    return storefile::findLast(queries, [&](const SavedQuery& entry) { return entry.name == name; });
}

void save(std::vector<SavedQuery>& queries, SavedQuery entry) {
    // Looked up before the move below, which may empty entry.name.
    const int replaced = find(queries, entry.name);
    storefile::putOnTop(queries, replaced, std::move(entry));
}

void remove(std::vector<SavedQuery>& queries, const QByteArray& name) {
    storefile::removeAndPromoteNext(queries, find(queries, name));
}

} // namespace sifterly::querystore
