#include "desktop/results/linetext.h"

#include <QStringList>

#include <algorithm>

namespace sifterly {
namespace {

constexpr char16_t kControlPictures = 0x2400; // U+2400..U+241F stand for 0x00..0x1F
constexpr char16_t kDeletePicture = 0x2421;
constexpr qsizetype kToolTipColumns = 100;

bool reordersOrBreaks(char16_t c) {
    return (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

QChar visible(QChar c) {
    const char16_t code = c.unicode();
    if (code < 0x20)
        return QChar(char16_t(kControlPictures + code));
    if (code == 0x7F)
        return QChar(kDeletePicture);
    return reordersOrBreaks(code) ? QChar(QChar::ReplacementCharacter) : c;
}

} // namespace

QString matchingLineText(const QByteArray& line) {
    qsizetype indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t'))
        ++indent;
    QString text = QString::fromUtf8(line.sliced(indent));
    for (QChar& c : text)
        c = visible(c);
    return text;
}

// Long lines are broken every kToolTipColumns characters by hand: left to
// itself a tool tip wraps text into a narrow column.
QString matchingLineToolTip(const QByteArray& line, const QString& path) {
    const QString text = matchingLineText(line);
    QStringList pieces;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(kToolTipColumns, text.size() - at);
        if (at + length < text.size() && text[at + length - 1].isHighSurrogate())
            --length; // never between the halves of a character
        pieces << text.mid(at, length).toHtmlEscaped();
        at += length;
    }
    const QString above = path.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(path.toHtmlEscaped());
    return above + QStringLiteral("<p style='white-space:pre'><tt>%1</tt></p>").arg(pieces.join(QStringLiteral("<br>")));
}

} // namespace sifterly
