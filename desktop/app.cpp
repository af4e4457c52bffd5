#include "desktop/app.h"

#include "desktop/help.h"
#include "desktop/mainframe.h"

#include <malloc.h>

namespace sifterly {

TMyApp::TMyApp(int& argc, char** argv) : QApplication(argc, argv) {
    // Lets the desktop match the window to the installed entry and icon.
    setDesktopFileName(QStringLiteral(SIFTERLY_APP_ID));
    initMainWindow();
}

// The main window goes before the application object it belongs to.
TMyApp::~TMyApp() { frame_.reset(); }

void TMyApp::initMainWindow() {
    frame_ = std::make_unique<MainFrame>();
    createHelp();
}

// Without the help library the program says so and runs on without help.
void TMyApp::createHelp() { frame_->installHelp(HelpInstance::create()); }

int TMyApp::run() {
    frame_->show();
    return exec();
}

// Blocks up to 32 MiB stay in the pools, as the allocator would have them
// once warmed up: mapping each afresh costs more than filling it.
void returnLargeBlocks() {
    constexpr int kMiB = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    mallopt(M_TRIM_THRESHOLD, 2 * kMiB);
}

int runTavel(int argc, char** argv) {
    returnLargeBlocks();
    TMyApp application(argc, argv);
    return application.run();
}

} // namespace sifterly
