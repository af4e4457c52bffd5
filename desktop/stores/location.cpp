#include "desktop/stores/location.h"

#include "platform/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace sifterly::storelocation {
namespace {

const QString kOwnDirectory = QStringLiteral("sifterly");

// A base directory from the environment; only an absolute path counts.
QString baseFromEnvironment(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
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
    if (here.exists() || here.isSymLink())
        return name;
    return configDirectory() + '/' + name;
}

PrivateDirectory privateDirectory() {
    const QString runtime = baseFromEnvironment("XDG_RUNTIME_DIR");
    const QString path = runtime.isEmpty()
                             ? QDir::tempPath() + QStringLiteral("/sifterly-%1").arg(::geteuid())
                             : runtime + '/' + kOwnDirectory;
    const int error = platform::makePrivateDirectory(QFile::encodeName(path).toStdString());
    return {path, error == 0 ? QString() : QString::fromStdString(platform::storeErrorText(error))};
}

} // namespace sifterly::storelocation
