#include "desktop/results/pathtext.h"

#include <QStringDecoder>

#include <algorithm>

namespace sifterly {

QString displayText(const QByteArray& path) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(path);
    return utf8.hasError() ? QString::fromLocal8Bit(path) : text;
}

QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The folder of "/a" is "/"; a bare name has none.
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(std::max<qsizetype>(slash, 1));
}

} // namespace sifterly
