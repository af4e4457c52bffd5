#include "desktop/stores/querystore.h"

#include "desktop/stores/textfile.h"

#include <algorithm>

namespace sifterly::querystore {
namespace {

// A line that is not wholly a signed decimal number within range reads as 0.
std::int32_t maskFrom(const QByteArray& line, bool& isNumber) {
    const int mask = line.toInt(&isNumber);
    return isNumber ? mask : 0;
}

// The contents line: its tag, then one item per search in store order,
// each after a blank: the flags ('c' Match case, 'r' Regular expression),
// a colon and the text, percent-encoded so that it holds no blank, no line
// end and no byte that is not ASCII.
const QByteArray kContentsTag = QByteArrayLiteral("containing:");
const QByteArray kKeptAsIs = QByteArrayLiteral("!\"#$&'()*+,/:;<=>?@[\\]^`{|}");

bool usesContents(const SavedQuery& entry) { return !entry.containing.isEmpty() || entry.matchCase || entry.regex; }

bool readContentsItem(const QByteArray& item, SavedQuery& entry) {
    const qsizetype colon = item.indexOf(':');
    const QByteArray flags = item.left(colon);
    if (colon < 0 || flags.count('c') + flags.count('r') != flags.size())
        return false;
    entry.matchCase = flags.contains('c');
    entry.regex = flags.contains('r');
    entry.containing = QByteArray::fromPercentEncoding(item.mid(colon + 1));
    return true;
}

// False when the line is no contents line. One that is not one
// well-formed item per search changes nothing.
bool readContentsLine(const QByteArray& line, std::vector<SavedQuery>& queries) {
    const QList<QByteArray> items = line.split(' ');
    if (items.front() != kContentsTag)
        return false;
    if (static_cast<std::size_t>(items.size() - 1) != queries.size())
        return true;
    std::vector<SavedQuery> read = queries;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (!readContentsItem(items[static_cast<qsizetype>(i) + 1], read[i]))
            return true;
    queries = std::move(read);
    return true;
}

void appendContentsLine(std::string& data, const std::vector<SavedQuery>& queries) {
    if (std::none_of(queries.begin(), queries.end(), usesContents))
        return; // the file stays as older versions wrote it
    data += kContentsTag.toStdString();
    for (const SavedQuery& entry : queries) {
        data += ' ';
        data += std::string(entry.matchCase ? "c" : "") + (entry.regex ? "r" : "") + ':';
        data += entry.containing.toPercentEncoding(kKeptAsIs).toStdString();
    }
    data += '\n';
}

} // namespace

std::vector<SavedQuery> parse(QByteArray data, QString* mismatch) {
    QString found = data.contains('\0') ? QStringLiteral("it holds a zero byte") : QString();
    std::vector<SavedQuery> queries;
    queries.reserve(static_cast<std::size_t>(data.count('\n') / 4 + 1)); // no copies while it grows
    textfile::LineReader lines(std::move(data));
    while (std::optional<QByteArray> name = lines.next()) {
        std::optional<QByteArray> templates = lines.next();
        std::optional<QByteArray> query = lines.next();
        const std::optional<QByteArray> mask = lines.next();
        const qsizetype maskLine = 4 * static_cast<qsizetype>(queries.size()) + 4;
        if (!mask) {
            const bool contentsLine = !templates && readContentsLine(*name, queries);
            if (!contentsLine && found.isEmpty())
                found = QStringLiteral("it ends inside a saved search, at line %1").arg(maskLine - 3);
            break;
        }
        bool isMask = false;
        const std::int32_t driveMask = maskFrom(*mask, isMask);
        if (!isMask && found.isEmpty())
            found = QStringLiteral("line %1 is not a drive mask").arg(maskLine);
        queries.push_back({std::move(*name), std::move(*templates), std::move(*query), driveMask});
    }
    if (mismatch)
        *mismatch = found;
    return queries;
}

std::string encode(const std::vector<SavedQuery>& queries) {
    std::string data;
    for (const SavedQuery& entry : queries) {
        textfile::appendField(data, entry.name);
        textfile::appendField(data, entry.templates);
        textfile::appendField(data, entry.query);
        data += std::to_string(entry.driveMask) + '\n';
    }
    appendContentsLine(data, queries);
    return data;
}

int find(const std::vector<SavedQuery>& queries, const QByteArray& name) {
    return storefile::findLast(queries, [&](const SavedQuery& entry) { return entry.name == name; });
}

void save(std::vector<SavedQuery>& queries, SavedQuery entry) {
    const int replaced = find(queries, entry.name);
    storefile::putOnTop(queries, replaced, std::move(entry));
}

void remove(std::vector<SavedQuery>& queries, const QByteArray& name) {
    storefile::removeAndPromoteNext(queries, find(queries, name));
}

} // namespace sifterly::querystore
