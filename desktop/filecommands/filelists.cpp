#include "desktop/filecommands/filelists.h"

#include "desktop/results/pane.h"
#include "desktop/stores/textfile.h"
#include "desktop/ui/messagebox.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace sifterly::filecommands {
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
        {owner, mode, QString(), QStringLiteral("File list(*.lst)|*.lst|All files (*)|*|"), kListExtension, QString()});
    if (!chosen)
        return std::nullopt;
    if (mode == ui::FileDialogRequest::Mode::Open && QFileInfo::exists(*chosen))
        return chosen;
    return withListExtension(*chosen);
}

struct ListEntries {
    std::vector<FoundFile> entries;
    int passedOver = 0; // lines that name no file
};

// One entry per line, however long. Any byte but the line end and NUL,
// 0x1A included, may be part of a Linux file name and stays in the entry;
// a line holding a NUL names no file (every command would act on the part
// before it), so it is passed over. Its size and dates are unknown until
// the file is examined.
ListEntries listEntries(const QByteArray& data) {
    ListEntries list;
    for (QByteArray& line : textfile::splitLines(data)) {
        if (line.contains('\0'))
            ++list.passedOver;
        else
            list.entries.push_back({std::move(line), 0, 0, 0, false});
    }
    return list;
}

void tellPassedOver(QWidget* owner, const QString& fileName, int lines) {
    ui::messageBox({owner,
                    QStringLiteral("Passed over %1 line(s) of %2: a line holding a NUL byte names no file.")
                        .arg(QString::number(lines), fileName),
                    QString(), ui::MessageButtons::Ok, ui::MessageIcon::Warning});
}

} // namespace

bool writeList(const ResultsPane& pane, const QString& fileName) {
    QByteArray data;
    for (const int row : pane.selectionAsShown(std::numeric_limits<std::size_t>::max()))
        data += pane.results().path(row) + '\n';
    return textfile::writeSafely(fileName, data);
}

// A failed save is said at once: the user would otherwise trust a list
// that was never written.
void saveListAs(QWidget* owner, const ResultsPane& pane) {
    const std::optional<QString> fileName = chooseListFile(owner, ui::FileDialogRequest::Mode::Save);
    if (fileName && !writeList(pane, *fileName))
        ui::messageBox({owner, QStringLiteral("Can not write file %1").arg(*fileName), QStringLiteral("Error!"),
                        ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

// A file that cannot be read leaves the list as it was, without a word.
// The files are examined in the background once listed; lines that name
// no file are counted in a box after the list shows.
void openList(QWidget* owner, ResultsPane& pane) {
    const std::optional<QString> fileName = chooseListFile(owner, ui::FileDialogRequest::Mode::Open);
    if (!fileName)
        return;
    QFile file(*fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    ListEntries list = listEntries(file.readAll());
    pane.showList(std::move(list.entries));
    if (list.passedOver > 0)
        tellPassedOver(owner, *fileName, list.passedOver);
}

} // namespace sifterly::filecommands
