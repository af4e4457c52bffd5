/*
 * Reads and replaces store files whole, and describes a failure as a Problem, with an empty
 * optional meaning success. read and replace open the path that resolved gives, and replace does
 * so before it writes, so that an existing file it cannot open is not overwritten. showProblem
 * turns a Problem into a message box for the user.
 */
#include "desktop/storefile.h"

#include "desktop/textfile.h"
#include "desktop/ui/messagebox.h"
#include "platform/storefile.h"

#include <QFile>

#include <fcntl.h>

#include <cstdlib>
#include <memory>

namespace sifterly::storefile {
namespace {

Problem problemOf(Problem::Kind kind, const std::string& path, int error) {
    return {kind, QFile::decodeName(path.c_str()), QString::fromStdString(platform::storeErrorText(error))};
}

// A store reached through a symbolic link is replaced where the link
// points, so the link stays.
std::string resolved(const QString& path) {
    const std::string name = QFile::encodeName(path).toStdString();
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free and not delete.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
    // realpath fails for a file that does not exist yet; the name as given then serves, so a first
    // save still has a path.
    return real ? std::string(real.get()) : name;
}

} // namespace

std::optional<Problem> read(const QString& path, QByteArray& data) {
    const std::string name = resolved(path);
    // AT_FDCWD makes a relative name count from the current directory.
    platform::StoreReader file(AT_FDCWD, name);
    if (const int error = file.readAll(data); error != 0)
        return problemOf(Problem::Kind::Unreadable, name, error);
    return std::nullopt;
}

std::optional<Problem> replace(const QString& path, const std::string& data) {
    const std::string name = resolved(path);
    // The reader is a temporary that is destroyed at the end of this declaration, before the write
    // starts.
    if (const int error = platform::StoreReader(AT_FDCWD, name).error(); error != 0)
        return problemOf(Problem::Kind::Unreadable, name, error);
    // Only success or failure is known here, so the problem carries error 0; showProblem does not
    // show the reason of an Unwritable problem.
    if (!textfile::writeSafely(path, QByteArray::fromStdString(data)))
        return problemOf(Problem::Kind::Unwritable, name, 0);
    return std::nullopt;
}

void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText) {
    // Passing both values to one arg call fills the markers in a single pass, so a "%2" inside the
    // path is not mistaken for the place of the reason.
    const QString text = problem.kind == Problem::Kind::Unreadable
                             ? QStringLiteral("Can not read file \"%1\": %2.\nIt is left as it is, and changes "
                                              "made now are not saved to it.")
                                   .arg(problem.path, problem.reason)
                             : unwritableText;
    ui::messageBox({owner, text, QStringLiteral("Error!"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

} // namespace sifterly::storefile
