#include "desktop/stores/storefile.h"

#include "desktop/ui/messagebox.h"
#include "platform/safefile.h"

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
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : name;
}

} // namespace

std::optional<Problem> read(const QString& path, QByteArray& data) {
    const std::string name = resolved(path);
    platform::StoreReader file(AT_FDCWD, name);
    if (const int error = file.readAll(data); error != 0)
        return problemOf(Problem::Kind::Unreadable, name, error);
    return std::nullopt;
}

std::optional<Problem> update(const QString& path, const std::function<std::string(QByteArray)>& change) {
    const std::string file = resolved(path);
    const std::size_t slash = file.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (const int error = platform::makeDirectories(directory); error != 0)
        return problemOf(Problem::Kind::Unwritable, file, error);
    const platform::LockedDirectory locked(directory);
    if (locked.error() != 0)
        return problemOf(Problem::Kind::Unwritable, file, locked.error());
    std::string data;
    {
        QByteArray current;
        platform::StoreReader reader(locked.fd(), name);
        if (const int error = reader.readAll(current); error != 0)
            return problemOf(Problem::Kind::Unreadable, file, error);
        data = change(std::move(current));
    }
    if (const int error = locked.replace(name, data); error != 0)
        return problemOf(Problem::Kind::Unwritable, file, error);
    return std::nullopt;
}

void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText) {
    const QString text = problem.kind == Problem::Kind::Unreadable
                             ? QStringLiteral("Can not read file \"%1\": %2.\nIt is left as it is, and changes "
                                              "made now are not saved to it.")
                                   .arg(problem.path, problem.reason)
                             : unwritableText;
    ui::messageBox({owner, text, QStringLiteral("Error!"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

} // namespace sifterly::storefile
