#include "desktop/help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

namespace sifterly {

namespace {

const QString kHelpFileName = QStringLiteral("siftly.hlp");
const QSize kWindowSize(640, 560);

std::unique_ptr<HelpInstance>& currentInstance() {
    static std::unique_ptr<HelpInstance> instance;
    return instance;
}

} // namespace

std::unique_ptr<HelpInstance> HelpInstance::create() {
    // The data directory is found from the program's own place, so an
    // installed tree works under any prefix and after being moved whole.
    const QDir programDir(QCoreApplication::applicationDirPath());
    return create({QDir::currentPath(), programDir.path(),
                   QDir::cleanPath(programDir.filePath(QStringLiteral(SIFTERLY_DATA_DIR_FROM_PROGRAM)))});
}

std::unique_ptr<HelpInstance> HelpInstance::create(const QStringList& directories) {
    for (const QString& directory : directories) {
        const QFileInfo file(QDir(directory), kHelpFileName);
        if (file.isFile() && file.isReadable())
            return std::make_unique<HelpInstance>(file.absoluteFilePath());
    }
    return nullptr;
}

HelpInstance::HelpInstance(QString path) : path_(std::move(path)) {}

HelpInstance::~HelpInstance() = default;

bool HelpInstance::showContents() { return show({}); }

bool HelpInstance::showPanel(int panel) { return show(QString::number(panel)); }

QTextBrowser* HelpInstance::window() const { return window_.get(); }

bool HelpInstance::show(const QString& anchor) {
    // The browser reports no load failure, so ask the file first.
    if (!QFile(path_).open(QIODevice::ReadOnly))
        return false;
    if (!window_) {
        window_ = std::make_unique<QTextBrowser>();
        window_->setWindowTitle(QStringLiteral("Sifterly"));
        window_->resize(kWindowSize);
        // Closing the main window ends the program, help open or not.
        window_->setAttribute(Qt::WA_QuitOnClose, false);
    }
    QUrl source = QUrl::fromLocalFile(path_);
    if (!anchor.isEmpty())
        source.setFragment(anchor);
    // An empty fragment scrolls the loaded document back to its top.
    window_->setSource(source);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

HelpInstance* helpInstance() { return currentInstance().get(); }

void setHelpInstance(std::unique_ptr<HelpInstance> instance) { currentInstance() = std::move(instance); }

} // namespace sifterly
