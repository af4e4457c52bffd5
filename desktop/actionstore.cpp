#include "desktop/actionstore.h"

#include "desktop/textfile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace sifterly::actionstore {
namespace {

constexpr qsizetype kLinesPerAction = 3;

QString fieldAt(const QList<QByteArray>& lines, qsizetype index) {
    return index < lines.size() ? QString::fromUtf8(lines[index]) : QString();
}

} // namespace

std::vector<StoredAction> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = textfile::splitLines(file.readAll());
    std::vector<StoredAction> actions;
    for (qsizetype first = 0; first < lines.size(); first += kLinesPerAction)
        actions.push_back({fieldAt(lines, first), fieldAt(lines, first + 1), fieldAt(lines, first + 2)});
    return actions;
}

bool write(const QString& path, const std::vector<StoredAction>& actions) {
    QByteArray data;
    for (const StoredAction& action : actions)
        data += textfile::fieldLine(action.name) + textfile::fieldLine(action.program) + textfile::fieldLine(action.params);
    return textfile::writeSafely(path, data);
}

} // namespace sifterly::actionstore
