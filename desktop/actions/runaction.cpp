// The program gets separate arguments, never a shell, so nothing in a
// file name is ever run.
#include "desktop/actions/runaction.h"

#include "desktop/filecommands/filelists.h"
#include "desktop/results/pane.h"
#include "desktop/stores/location.h"
#include "desktop/ui/messagebox.h"
#include "platform/process.h"

#include <QFile>

#include <string_view>
#include <utility>

namespace sifterly::actions {
namespace {

using Pieces = std::vector<platform::ParamPiece>;

// The list file of "%f", in a private directory: no one else may read the
// selection, or swap the file before the program reads it.
const QString kListFileName = QStringLiteral("siftly.$$$");
// The most paths that "%l" lists.
constexpr std::size_t kListedLimit = 1024;

ActionChooser& actionChooser() {
    static ActionChooser chooser = &runMoreDialog;
    return chooser;
}

std::string bytesOf(const QString& text) { return QFile::encodeName(text).toStdString(); }

// Replaces the first `placeholder` in the typed text by `insertion`; false
// when there is none. Inserted paths are never searched.
bool replaceFirst(Pieces& pieces, std::string_view placeholder, Pieces insertion) {
    for (auto piece = pieces.begin(); piece != pieces.end(); ++piece) {
        const std::size_t at = piece->inserted ? std::string::npos : piece->bytes.find(placeholder);
        if (at == std::string::npos)
            continue;
        insertion.push_back({piece->bytes.substr(at + placeholder.size()), false});
        piece->bytes.resize(at);
        pieces.insert(piece + 1, std::make_move_iterator(insertion.begin()), std::make_move_iterator(insertion.end()));
        return true;
    }
    return false;
}

// Each path followed by one blank.
Pieces listedPaths(const ResultsPane& pane, const std::vector<int>& rows) {
    Pieces pieces;
    for (const int row : rows) {
        pieces.push_back({pane.results().path(row).toStdString(), true});
        pieces.push_back({" ", false});
    }
    return pieces;
}

// Where "%f" puts the list; nothing, after saying why, when there is no
// private directory for it. A list in a directory that others can write
// might be swapped for one of theirs.
std::optional<QString> privateListFile(QWidget* owner) {
    const storelocation::PrivateDirectory directory = storelocation::privateDirectory();
    if (directory.problem.isEmpty())
        return directory.path + '/' + kListFileName;
    ui::messageBox({owner, QStringLiteral("Can not use the folder \"%1\" for the list file: %2.")
                               .arg(directory.path, directory.problem),
                    QStringLiteral("Error!"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
    return std::nullopt;
}

void startProgram(QWidget* owner, const QString& program, const std::string& file,
                  std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), bytesOf(program));
    if (const int error = platform::startDetached(file, arguments); error != 0)
        ui::messageBox({owner, QStringLiteral("Can not start %1, error code= %2").arg(program, QString::number(error)),
                        QStringLiteral("Error"), ui::MessageButtons::Ok, ui::MessageIcon::None});
}

} // namespace

void setActionChooser(ActionChooser chooser) {
    actionChooser() = chooser ? std::move(chooser) : ActionChooser(&runMoreDialog);
}

void moreActions(QWidget* owner, const ResultsPane& pane) {
    if (const std::optional<ActionCommand> action = actionChooser()(owner))
        runAction(owner, pane, action->program, action->params);
}

void runAction(QWidget* owner, const ResultsPane& pane, const QString& program, const QString& params) {
    const std::optional<std::string> file = platform::findProgram(bytesOf(program));
    if (!file) {
        ui::messageBox({owner, QStringLiteral("Can not find \"%1\"").arg(program), QString(), ui::MessageButtons::Ok,
                        ui::MessageIcon::Error});
        return;
    }
    Pieces pieces{{bytesOf(params), false}};
    if (pieces.front().bytes.find("%f") != std::string::npos) {
        const std::optional<QString> listFile = privateListFile(owner);
        if (!listFile)
            return;
        replaceFirst(pieces, "%f", {{bytesOf(*listFile), true}});
        filecommands::writeList(pane, *listFile); // a list file that cannot be written is no reason not to start
    }
    const std::vector<int> rows = pane.selectionAsShown(kListedLimit);
    if (replaceFirst(pieces, "%l", listedPaths(pane, rows)) && rows.empty())
        return;
    startProgram(owner, program, *file, platform::splitArguments(pieces));
}

} // namespace sifterly::actions
