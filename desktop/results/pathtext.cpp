#include "desktop/results/pathtext.h"

#include <QStringDecoder>

#include <algorithm>

namespace sifterly {

QString displayText(const QByteArray& path) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(path);
    return utf8.hasError() ? QString::fromLocal8Bit(path) : text;
}

// U+2400 to U+241F picture the control characters 0 to 31, U+2421 DEL.
QString shownText(const QByteArray& path) {
    QString text = displayText(path);
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
    }
    return text;
}

QByteArray nameOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The folder of "/a" is "/"; a bare name has none.
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(std::max<qsizetype>(slash, 1));
}

} // namespace sifterly
