/*
 * Turns the bytes of an actions file into StoredAction entries and back, and changes a list of
 * them by name. save, promote and remove look the name up with find and hand its result straight
 * to a storefile helper, which also has to cope with no match. The order of the list carries
 * meaning, so a parse followed by an encode keeps it.
 */
#include "desktop/stores/actionstore.h"

#include "desktop/stores/textfile.h"

#include <algorithm>

namespace sifterly::actionstore {
namespace {

// Works on plain byte values, whatever the locale: 'A' is 65 and becomes 97, while the bytes of a
// multibyte UTF-8 letter pass unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

} // namespace

bool sameName(const QByteArray& a, const QByteArray& b) {
    // With both end iterators given, names of different lengths compare as unequal and neither is
    // read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::vector<StoredAction> parse(QByteArray data, QString* mismatch) {
    // The message is reset for good data, so an old one does not remain. A zero byte does not stop
    // the parsing: the caller gets the entries too and has to look at mismatch.
    if (mismatch)
        *mismatch = data.contains('\0') ? QStringLiteral("it holds a zero byte") : QString();
    std::vector<StoredAction> actions;
    // The 1 leaves room for a last group without its final line break: eight lines with seven
    // breaks give 7 / 3 + 1 = 3 groups. The count has to come before data is moved into the
    // reader.
    actions.reserve(static_cast<std::size_t>(data.count('\n') / 3 + 1)); // no copies while it grows
    textfile::LineReader lines(std::move(data));
    while (std::optional<QByteArray> name = lines.next()) {
        QByteArray program = lines.nextField();
        actions.push_back({std::move(*name), std::move(program), lines.nextField()});
    }
    return actions;
}

std::string encode(const std::vector<StoredAction>& actions) {
    std::string data;
    for (const StoredAction& action : actions) {
        textfile::appendField(data, action.name);
        textfile::appendField(data, action.program);
        textfile::appendField(data, action.params);
    }
    return data;
}

int find(const std::vector<StoredAction>& actions, const QByteArray& name) {
    return storefile::findLast(actions, [&](const StoredAction& action) { return sameName(action.name, name); });
}

void save(std::vector<StoredAction>& actions, StoredAction action) {
    // Looked up in a step of its own, because the next call moves from action and the order in
    // which arguments are evaluated is not fixed.
    const int replaced = find(actions, action.name);
    storefile::putOnTop(actions, replaced, std::move(action));
}

void promote(std::vector<StoredAction>& actions, const QByteArray& name) {
    storefile::moveToTop(actions, find(actions, name));
}

void remove(std::vector<StoredAction>& actions, const QByteArray& name) {
    storefile::removeAndPromoteNext(actions, find(actions, name));
}

} // namespace sifterly::actionstore
