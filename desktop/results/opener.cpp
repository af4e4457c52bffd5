/*
 * Hands a path to a replaceable launcher and shows the error number in a box when the start fails.
 * Folders take the same way as files, so their failures are reported alike.
 */
#include "desktop/results/opener.h"

#include "desktop/results/pathtext.h"
#include "desktop/ui/messagebox.h"
#include "platform/process.h"

#include <cerrno>

namespace sifterly::opener {
namespace {

const std::string kOpenProgram = "xdg-open";

// A missing program is returned as an errno too, so the caller needs no case of its own for it.
int startOpenProgram(const QByteArray& path) {
    const std::optional<std::string> file = platform::findProgram(kOpenProgram);
    if (!file)
        return ENOENT;
    // A relative path starting with '-' must not read as an option.
    const QByteArray argument = path.startsWith('/') ? path : "./" + path;
    // The program's name comes first as its argv[0]; a file "-a.txt" is passed as "./-a.txt".
    return platform::startDetached(*file, {kOpenProgram, argument.toStdString()});
}

Launcher& launcher() {
    static Launcher current = &startOpenProgram;
    return current;
}

} // namespace

void setLauncher(Launcher replacement) { launcher() = replacement ? std::move(replacement) : &startOpenProgram; }

void openPath(QWidget* owner, const QByteArray& path) {
    if (const int error = launcher()(path); error != 0)
        ui::messageBox({owner,
                        QStringLiteral("Can not open %1, error code= %2")
                            .arg(displayText(path), QString::number(error)),
                        QStringLiteral("Error"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

void openContainingFolder(QWidget* owner, const QByteArray& path) {
    const QByteArray folder = folderOf(path);
    // A path without a folder part lies in the current directory, which "." names.
    openPath(owner, folder.isEmpty() ? QByteArray(".") : folder);
}

} // namespace sifterly::opener
