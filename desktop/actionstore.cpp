/*
 * Turns the stored bytes of the actions into a vector and back, and edits that vector. An action
 * takes three lines, in the order name, program, parameters, which parse and encode must both
 * keep. save, promote and remove locate the entry through find and leave the reordering to the
 * storefile helpers; they touch the vector only.
 */
#include "desktop/actionstore.h"

#include "desktop/textfile.h"

#include <QList>

#include <algorithm>

namespace sifterly::actionstore {
namespace {

constexpr qsizetype kLinesPerAction = 3;

// Past the last line a field reads as empty, so four lines still give two actions, the second with
// just a name.
QByteArray fieldAt(const QList<QByteArray>& lines, qsizetype index) {
    return index < lines.size() ? lines[index] : QByteArray();
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

} // namespace

// Only A to Z are folded: "Zip" equals "ZIP", while other bytes, such as accented letters in
// UTF-8, must match exactly.
bool sameName(const QByteArray& a, const QByteArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::vector<StoredAction> parse(QByteArray data) {
    const QList<QByteArray> lines = textfile::splitLines(data);
    std::vector<StoredAction> actions;
    for (qsizetype first = 0; first < lines.size(); first += kLinesPerAction)
        actions.push_back({fieldAt(lines, first), fieldAt(lines, first + 1), fieldAt(lines, first + 2)});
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
    // Looked up first, while `action` still holds its name; the next line moves it away.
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
