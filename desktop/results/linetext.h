// A file's matching line as the results list shows it. The line is the
// file's own bytes: any encoding, any control character, any markup.
#pragma once

#include <QByteArray>
#include <QString>

namespace sifterly {

// UTF-8 where valid and U+FFFD for bytes that are not; the indentation
// left out; control characters shown as their pictures (a tab as U+2409,
// a NUL as U+2400), and those that would reorder or break the text (C1
// controls, bidirectional controls, line separators) as U+FFFD.
QString matchingLineText(const QByteArray& line);

// A tool tip of the matching line, under the path when one is given. It is
// rich text, so that a line holding "<b>" shows those characters.
QString matchingLineToolTip(const QByteArray& line, const QString& path = {});

} // namespace sifterly
