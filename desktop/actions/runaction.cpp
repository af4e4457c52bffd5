// The More... command: an outside program started on the selected entries.
// "%f" in its parameters stands for a list file of them, "%l" for their
// paths. The program gets separate arguments, never a shell, so nothing
// in a file name is ever run.
#include "desktop/querydialog.h"

#include "desktop/actions/moredialog.h"
#include "desktop/stores/location.h"
#include "desktop/ui/messagebox.h"
#include "platform/process.h"

#include <QFile>

#include <string_view>
#include <utility>

namespace sifterly {
namespace {

using ActionChooser = std::function<std::optional<ActionCommand>(QWidget*)>;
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
Pieces listedPaths(TQueryDialog& dialog, const std::vector<int>& rows) {
    Pieces pieces;
    for (const int row : rows) {
        pieces.push_back({dialog.results().entry(row).path.toStdString(), true});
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

void startProgram(TQueryDialog& dialog, const QString& program, const std::string& file,
                  std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), bytesOf(program));
    if (const int error = platform::startDetached(file, arguments); error != 0)
        ui::messageBox({&dialog, QStringLiteral("Can not start %1, error code= %2").arg(program, QString::number(error)),
                        QStringLiteral("Error"), ui::MessageButtons::Ok, ui::MessageIcon::None});
}

} // namespace

void TQueryDialog::setActionChooser(ActionChooser chooser) {
    actionChooser() = chooser ? std::move(chooser) : ActionChooser(&runMoreDialog);
}

void TQueryDialog::moreActions() {
    if (const std::optional<ActionCommand> action = actionChooser()(this))
        runAction(action->program, action->params);
}

void TQueryDialog::runAction(const QString& program, const QString& params) {
    const std::optional<std::string> file = platform::findProgram(bytesOf(program));
    if (!file) {
        ui::messageBox({this, QStringLiteral("Can not find \"%1\"").arg(program), QString(), ui::MessageButtons::Ok,
                        ui::MessageIcon::Error});
        return;
    }
    Pieces pieces{{bytesOf(params), false}};
    if (pieces.front().bytes.find("%f") != std::string::npos) {
        const std::optional<QString> listFile = privateListFile(this);
        if (!listFile)
            return;
        replaceFirst(pieces, "%f", {{bytesOf(*listFile), true}});
        writeList(*listFile); // a list file that cannot be written is no reason not to start
    }
    const std::vector<int> rows = selectionSnapshot(kListedLimit);
    if (replaceFirst(pieces, "%l", listedPaths(*this, rows)) && rows.empty())
        return;
    startProgram(*this, program, *file, platform::splitArguments(pieces));
}

} // namespace sifterly
