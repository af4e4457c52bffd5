/*
 * Builds one line of text that tells, drive by drive, whether an answer comes from an index or
 * from a walk. The vector of DriveSource is the shared state: takeWalked and walkForContents
 * overwrite the index part of its elements in place, while allIndexed and sourceLine only read it.
 * The usable flag picks the wording for a drive, so a walk's reason is shown only while that flag
 * is false.
 */
#include "desktop/results/sourceline.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace sifterly {
namespace {

QString indexedPhrase(const IndexState& index) {
    // Tested before unkept, so an index with both flags set reads as current and its build time is
    // left out.
    if (index.kept)
        return QStringLiteral("from its index, kept current by sifterly-indexd");
    const QString when = QDateTime::fromSecsSinceEpoch(index.builtAt).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    if (index.unkept)
        return QStringLiteral("from its index of %1 (sifterly-indexd ended without stopping)").arg(when);
    return QStringLiteral("from its index of %1").arg(when);
}

QString walkedPhrase(const IndexState& index) {
    const QString why = QString::fromStdString(index.why);
    // With no default label, a compiler can warn when a new WalkReason has no case here; such a
    // value would end at the last return, as NoUsableIndex does.
    switch (index.reason) {
    case WalkReason::ServiceBehind:
        return QStringLiteral("walked, sifterly-indexd is bringing its index up to date");
    case WalkReason::ServiceStopped:
        return QStringLiteral("walked, its index lacks changes sifterly-indexd saw before it ended");
    case WalkReason::Unwatched:
        return QStringLiteral("walked, sifterly-indexd cannot watch it (%1)").arg(why);
    case WalkReason::NoUsableIndex:
        break;
    }
    return QStringLiteral("walked, ") + why;
}

} // namespace

bool allIndexed(const std::vector<DriveSource>& sources) {
    // std::all_of is true for an empty range, so an empty list has to be ruled out first.
    return !sources.empty() &&
           std::all_of(sources.begin(), sources.end(), [](const DriveSource& s) { return s.index.usable; });
}

void takeWalked(std::vector<DriveSource>& sources, const std::vector<WalkedDrive>& walked) {
    // A walked drive that is not in sources is ignored, and if one drive is listed twice the later
    // entry wins. The assignment replaces the whole index state, so an earlier build time or kept
    // flag does not linger.
    for (const WalkedDrive& drive : walked)
        for (DriveSource& source : sources)
            if (source.drive == drive.drive)
                source.index = {false, drive.reason, drive.why};
}

QString sourceLine(const std::vector<DriveSource>& sources) {
    QStringList phrases;
    for (const DriveSource& source : sources)
        phrases << QStringLiteral("%1: ").arg(QChar(source.drive)) +
                       (source.index.usable ? indexedPhrase(source.index) : walkedPhrase(source.index));
    return phrases.join(QStringLiteral("; "));
}

void walkForContents(std::vector<DriveSource>& sources) {
    for (DriveSource& source : sources)
        source.index = {false, WalkReason::NoUsableIndex, "a search by contents reads the files themselves"};
}

} // namespace sifterly
