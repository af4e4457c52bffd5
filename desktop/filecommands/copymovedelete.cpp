#include "desktop/filecommands/copymovedelete.h"

#include "desktop/filecommands/dirdialog.h"
#include "desktop/results/pane.h"
#include "desktop/results/pathtext.h"
#include "desktop/ui/messagebox.h"
#include "platform/fileops.h"

#include <utility>

namespace sifterly::filecommands {
namespace {

enum class CopyOutcome { Copied, Skipped, Stopped };

// A run handles at most this many selected entries, the first in list order.
constexpr std::size_t kRunLimit = 1024;

// What sets Move apart from Copy.
struct Transfer {
    const char* dialogTitle;
    const char* verb;
    bool deletesSource;
};
constexpr Transfer kCopyTransfer{"Copy file(s) to:", "copy", false};
constexpr Transfer kMoveTransfer{"Move file(s) to:", "move", true};

DirectoryChooser& directoryChooser() {
    static DirectoryChooser chooser = &runDirDialog;
    return chooser;
}

QString shown(const QByteArray& path) { return displayText(path); }

bool confirmed(QWidget* owner, const QString& question) {
    return ui::messageBox({owner, question + QStringLiteral("\n   Are you sure?"), {}, ui::MessageButtons::YesNo,
                           ui::MessageIcon::Question}) == ui::MessageAnswer::Yes;
}

bool continueAfterError(QWidget* owner, const QString& text, const QString& title) {
    return ui::messageBox({owner, text, title, ui::MessageButtons::YesNo, ui::MessageIcon::Error}) ==
           ui::MessageAnswer::Yes;
}

// The question before an existing target is replaced; nothing when the
// copy may go ahead. No ends the whole run, Cancel passes over this file.
std::optional<CopyOutcome> declinedReplace(QWidget* owner, const QByteArray& target) {
    switch (ui::messageBox({owner, QStringLiteral("Replace it?"), QStringLiteral("File %1 exists").arg(shown(target)),
                            ui::MessageButtons::YesNoCancel, ui::MessageIcon::Question})) {
    case ui::MessageAnswer::Yes: return std::nullopt;
    case ui::MessageAnswer::No: return CopyOutcome::Stopped;
    default: return CopyOutcome::Skipped;
    }
}

// The target is never made writable first: the copy replaces it by a
// rename, which its permission bits do not stop, and a copy that fails
// (or one onto the source itself) must leave it exactly as it was.
CopyOutcome copyOneFile(QWidget* owner, const QByteArray& source, const QByteArray& targetDirectory) {
    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    const QByteArray target =
        QByteArray::fromStdString(platform::targetPath(targetDirectory.toStdString(), name.toStdString()));
    // Yes agrees to replace the entry asked about, not whatever holds the
    // name by the time the copy is complete.
    const std::optional<platform::Entry> existing = platform::findEntry(target.toStdString());
    if (existing)
        if (const std::optional<CopyOutcome> declined = declinedReplace(owner, target))
            return *declined;
    const int error = platform::copyFile(source.toStdString(), target.toStdString(), existing);
    if (error == 0)
        return CopyOutcome::Copied;
    return continueAfterError(owner, QStringLiteral("Copying error, code: %1\nContinue?").arg(error),
                              QStringLiteral("Error"))
               ? CopyOutcome::Skipped
               : CopyOutcome::Stopped;
}

bool deleteOneFile(const QByteArray& path) { return platform::deleteFile(path.toStdString()) == 0; }

// A path is copied out of its entry: a search appending entries while a
// box is open may move the entries in memory.
QByteArray entryPath(const ResultsPane& pane, int row) { return pane.results().path(row); }

// The entries dealt with leave the list in one update (the pane then says
// that its entries changed); the rows of those still to come never shift
// during a run, and neither do those of entries that a running search
// appends meanwhile.
void transferFiles(QWidget* owner, ResultsPane& pane, const Transfer& transfer) {
    const std::optional<QByteArray> directory = directoryChooser()(owner, QString::fromLatin1(transfer.dialogTitle));
    if (!directory)
        return;
    const std::vector<int> rows = pane.selectionSnapshot(kRunLimit);
    if (rows.empty() || !confirmed(owner, QStringLiteral("You will %1 %2 selected file(s) to %3")
                                              .arg(QLatin1String(transfer.verb), QString::number(rows.size()),
                                                   shown(*directory))))
        return;
    std::vector<int> handled;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const QByteArray source = entryPath(pane, *row);
        const CopyOutcome outcome = copyOneFile(owner, source, *directory);
        if (outcome == CopyOutcome::Stopped)
            break;
        // A moved file whose source stays is in both places: its entry stays, silently.
        if (outcome == CopyOutcome::Copied && (!transfer.deletesSource || deleteOneFile(source)))
            handled.push_back(*row);
    }
    pane.removeEntries(std::move(handled));
}

} // namespace

void setDirectoryChooser(DirectoryChooser chooser) {
    directoryChooser() = chooser ? std::move(chooser) : DirectoryChooser(&runDirDialog);
}

void copyFiles(QWidget* owner, ResultsPane& pane) { transferFiles(owner, pane, kCopyTransfer); }

void moveFiles(QWidget* owner, ResultsPane& pane) { transferFiles(owner, pane, kMoveTransfer); }

void deleteFiles(QWidget* owner, ResultsPane& pane) {
    const std::vector<int> rows = pane.selectionSnapshot(kRunLimit);
    if (rows.empty() || !confirmed(owner, QStringLiteral("You will delete %1 selected file(s)").arg(rows.size())))
        return;
    std::vector<int> handled;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const QByteArray path = entryPath(pane, *row);
        if (deleteOneFile(path))
            handled.push_back(*row);
        else if (!continueAfterError(owner, QStringLiteral("Can not delete file %1\nContinue?").arg(shown(path)), {}))
            break;
    }
    pane.removeEntries(std::move(handled));
}

} // namespace sifterly::filecommands
