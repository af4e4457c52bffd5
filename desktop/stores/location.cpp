/*
 * Works out where stores and list files live, and makes the directories for them. configDirectory
 * and storePath create nothing, so makeConfigDirectory is a separate step before a write, whereas
 * privateDirectory picks and makes its directory in one call. Both directories come from an
 * environment variable read by baseFromEnvironment, with a fallback when that gives nothing.
 * reportOpenConfigDirectory remembers for the life of the process which paths it has warned about.
 */
#include "desktop/stores/location.h"

#include "desktop/ui/messagebox.h"
#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

namespace sifterly::storelocation {
namespace {

const QString kOwnDirectory = QStringLiteral("sifterly");

// A base directory from the environment; only an absolute path counts.
QString baseFromEnvironment(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    // A relative value would mean a different folder for each working directory, so it is treated
    // like an unset one.
    return QDir::isAbsolutePath(value) ? value : QString();
}

} // namespace

QString configDirectory() {
    QString base = baseFromEnvironment("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + '/' + kOwnDirectory;
}

int makeConfigDirectory() { return platform::makeDirectories(QFile::encodeName(configDirectory()).toStdString()); }

void reportOpenConfigDirectory(QWidget* owner) {
    static QSet<QString> reported;
    const QString path = configDirectory();
    // A path already warned about skips the check on disk. One found private is not recorded, so
    // it is checked again at the next call and can still be reported later.
    if (reported.contains(path) || !platform::isOpenToOthers(QFile::encodeName(path).toStdString()))
        return;
    // Recorded before the box opens, so a call made while it is showing does not open a second
    // one.
    reported.insert(path);
    const QString text = QStringLiteral("The folder \"%1\" is another user's or open to other users, so the saved "
                                        "searches and actions kept in it are not private.\n"
                                        "chmod 700 \"%1\" makes it private.")
                             .arg(path);
    ui::messageBox({owner, text, QStringLiteral("Warning"), ui::MessageButtons::Ok, ui::MessageIcon::Warning});
}

QString storePath(const QString& name) {
    const QFileInfo here(name);
    // A link whose target is missing counts as present too, although exists() is false for it.
    if (here.exists() || here.isSymLink())
        return name;
    return configDirectory() + '/' + name;
}

PrivateDirectory privateDirectory() {
    const QString runtime = baseFromEnvironment("XDG_RUNTIME_DIR");
    // The temporary directory is shared between users, so the effective user id keeps their
    // folders apart: user 1000 gets a name ending in sifterly-1000.
    const QString path = runtime.isEmpty()
                             ? QDir::tempPath() + QStringLiteral("/sifterly-%1").arg(::geteuid())
                             : runtime + '/' + kOwnDirectory;
    const int error = platform::makePrivateDirectory(QFile::encodeName(path).toStdString());
    // The path is filled in even when making the directory failed, so problem has to be checked
    // before path is used.
    return {path, error == 0 ? QString() : QString::fromStdString(platform::storeErrorText(error))};
}

} // namespace sifterly::storelocation
