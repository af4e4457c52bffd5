#include "desktop/results/pathmime.h"

#include "desktop/results/pathtext.h"
#include "platform/fileops.h"

#include <QMimeData>

#include <optional>
#include <string>

namespace sifterly {
namespace {
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

// The path of `path` taken from `directory`: its "." parts and doubled
// slashes go, ".." stays, since only the file system knows where it leads.
QByteArray joined(const QByteArray& directory, const QByteArray& path) {
    QByteArray result = directory;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (!result.endsWith('/'))
            result += '/';
        result += part;
    }
    return result;
}

// A relative entry names the file it names in the current directory:
// tavel never changes it, so that is the directory a search from a
// relative drive root walked and the one in which a list file's relative
// lines were loaded, and Open, Copy and Delete act there too. A URL must
// be absolute (file://etc/passwd would name /passwd on the host "etc").
// Nothing when the current directory cannot be read.
std::optional<QByteArray> absolutePath(const QByteArray& path, std::optional<QByteArray>& currentDirectory) {
    if (path.startsWith('/'))
        return path;
    if (!currentDirectory) {
        const std::optional<std::string> here = platform::currentDirectory();
        if (!here)
            return std::nullopt;
        currentDirectory = QByteArray::fromStdString(*here);
    }
    return joined(*currentDirectory, path);
}

} // namespace

QByteArray fileUrl(const QByteArray& path) { return "file://" + path.toPercentEncoding("/"); }

QStringList pathMimeTypes() { return {kUriList, kPlainText}; }

// The URI list ends each line with CR LF, as its format asks. The text
// keeps the paths as the list shows them.
QMimeData* pathsMimeData(const QByteArrayList& paths) {
    QByteArray uris;
    QStringList lines;
    std::optional<QByteArray> currentDirectory; // read once, and only for a relative path
    for (const QByteArray& path : paths) {
        if (const std::optional<QByteArray> absolute = absolutePath(path, currentDirectory))
            uris += fileUrl(*absolute) + "\r\n";
        lines << displayText(path);
    }
    auto* data = new QMimeData;
    data->setData(kUriList, uris);
    data->setText(lines.join(u'\n'));
    return data;
}

} // namespace sifterly
