/*
 * Converts the bytes of a saved-searches file to SavedQuery entries and back, and edits such a
 * list in memory. File access and locking stay with storefile, which calls parse and encode
 * through kFormat. An edit first looks up the name, then hands the index, -1 for none, to
 * storefile's helpers, which keep the order.
 */
#include "desktop/stores/querystore.h"

#include "desktop/stores/textfile.h"

namespace sifterly::querystore {
namespace {

// A line that is not wholly a signed decimal number within range reads as 0.
std::int32_t maskFrom(const QByteArray& line, bool& isNumber) {
    const int mask = line.toInt(&isNumber);
    return isNumber ? mask : 0;
}

} // namespace

std::vector<SavedQuery> parse(QByteArray data, QString* mismatch) {
    // Looked for before the reader takes the data, as the reader itself writes zero bytes over
    // line ends.
    QString found = data.contains('\0') ? QStringLiteral("it holds a zero byte") : QString();
    std::vector<SavedQuery> queries;
    // The + 1 makes room for a last group without a final LF: 7 line feeds give 7 / 4 + 1 = 2.
    queries.reserve(static_cast<std::size_t>(data.count('\n') / 4 + 1)); // no copies while it grows
    textfile::LineReader lines(std::move(data));
    while (std::optional<QByteArray> name = lines.next()) {
        std::optional<QByteArray> templates = lines.next();
        std::optional<QByteArray> query = lines.next();
        const std::optional<QByteArray> mask = lines.next();
        const qsizetype maskLine = 4 * static_cast<qsizetype>(queries.size()) + 4;
        // Testing the mask is enough: once next() returns nothing it goes on doing so, so a
        // missing earlier field means a missing mask.
        if (!mask) {
            if (found.isEmpty())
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
    return data;
}

int find(const std::vector<SavedQuery>& queries, const QByteArray& name) {
    return storefile::findLast(queries, [&](const SavedQuery& entry) { return entry.name == name; });
}

void save(std::vector<SavedQuery>& queries, SavedQuery entry) {
    // Looked up before the entry is moved from, while its name is still there.
    const int replaced = find(queries, entry.name);
    storefile::putOnTop(queries, replaced, std::move(entry));
}

void remove(std::vector<SavedQuery>& queries, const QByteArray& name) {
    storefile::removeAndPromoteNext(queries, find(queries, name));
}

} // namespace sifterly::querystore
