/*
 * Chooses the path of a store file, first in the current directory and then under the
 * configuration directory, without creating anything.
 */
#include "desktop/storelocation.h"

#include <QDir>
#include <QFileInfo>

namespace sifterly::storelocation {
namespace {

const QString kOwnDirectory = QStringLiteral("sifterly");

// A base directory from the environment; only an absolute path counts.
QString baseFromEnvironment(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    // An unset, empty or relative value gives an empty string, which makes configDirectory fall
    // back to the home directory.
    return QDir::isAbsolutePath(value) ? value : QString();
}

} // namespace

QString configDirectory() {
    QString base = baseFromEnvironment("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + '/' + kOwnDirectory;
}

QString storePath(const QString& name) {
    const QFileInfo here(name);
    // exists() follows a link and is false when its target is missing; isSymLink() still finds
    // such a link.
    if (here.exists() || here.isSymLink())
        return name;
    return configDirectory() + '/' + name;
}

} // namespace sifterly::storelocation
