// File lists: the selected entries of the results list saved as a file of
// paths, one a line, and such a file loaded back as the results list.
#include "desktop/querydialog.h"

#include "desktop/stores/textfile.h"
#include "desktop/ui/messagebox.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace sifterly {
namespace {

const QString kListExtension = QStringLiteral("lst");

// Only the name is looked at: directories such as ~/.config or
// project-1.2 often hold dots, and a name in them still needs its ".lst".
QString withListExtension(const QString& path) {
    return QFileInfo(path).fileName().contains('.') ? path : path + '.' + kListExtension;
}

// A list to open is taken by the name typed when that file exists: a list
// may be named without a dot.
std::optional<QString> chooseListFile(QWidget* owner, ui::FileDialogRequest::Mode mode) {
    const std::optional<QString> chosen = ui::fileDialog(
        {owner, mode, QString(), QStringLiteral("File list(*.lst)|*.lst|"), kListExtension, QString()});
    if (!chosen)
        return std::nullopt;
    if (mode == ui::FileDialogRequest::Mode::Open && QFileInfo::exists(*chosen))
        return chosen;
    return withListExtension(*chosen);
}

// One entry per line, however long. Any byte but the line end, 0x1A
// included, may be part of a Linux file name and stays in the entry. Its
// size and dates are unknown until the file is examined.
std::vector<FoundFile> listEntries(const QByteArray& data) {
    std::vector<FoundFile> entries;
    for (QByteArray& line : textfile::splitLines(data))
        entries.push_back({std::move(line), 0, 0, 0, false});
    return entries;
}

} // namespace

bool TQueryDialog::writeList(const QString& fileName) {
    QByteArray data;
    for (const int row : selectionSnapshot(std::numeric_limits<std::size_t>::max()))
        data += results_.entry(row).path + '\n';
    return textfile::writeSafely(fileName, data);
}

// A failed save is said at once: the user would otherwise trust a list
// that was never written.
void TQueryDialog::saveListAs() {
    const std::optional<QString> fileName = chooseListFile(this, ui::FileDialogRequest::Mode::Save);
    if (fileName && !writeList(*fileName))
        ui::messageBox({this, QStringLiteral("Can not write file %1").arg(*fileName), QStringLiteral("Error!"),
                        ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

// A file that cannot be read leaves the list as it was, without a word.
// The totals are recomputed: those of the replaced list would mislead. The
// files are then examined in the background, and the totals follow.
void TQueryDialog::openList() {
    const std::optional<QString> fileName = chooseListFile(this, ui::FileDialogRequest::Mode::Open);
    if (!fileName)
        return;
    QFile file(*fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    results_.clear();
    results_.append(listEntries(file.readAll()));
    examiner_.start();
    updateSelectAllButton();
    showTotals();
    showSelectedTotals();
}

} // namespace sifterly
