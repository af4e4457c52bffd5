#include "desktop/results/pathmime.h"

#include "desktop/results/pathtext.h"

#include <QMimeData>

namespace sifterly {
namespace {
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");
} // namespace

QByteArray fileUrl(const QByteArray& path) { return "file://" + path.toPercentEncoding("/"); }

QStringList pathMimeTypes() { return {kUriList, kPlainText}; }

// The URI list ends each line with CR LF, as its format asks.
QMimeData* pathsMimeData(const QByteArrayList& paths) {
    QByteArray uris;
    QStringList lines;
    for (const QByteArray& path : paths) {
        uris += fileUrl(path) + "\r\n";
        lines << displayText(path);
    }
    auto* data = new QMimeData;
    data->setData(kUriList, uris);
    data->setText(lines.join(u'\n'));
    return data;
}

} // namespace sifterly
