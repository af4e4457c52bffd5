#include "desktop/app.h"

#include "desktop/help.h"
#include "desktop/mainframe.h"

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

int runTavel(int argc, char** argv) {
    TMyApp application(argc, argv);
    return application.run();
}

} // namespace sifterly
