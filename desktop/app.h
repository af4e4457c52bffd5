// The desktop program's application: it builds the main window, the help
// and the menu, and runs the event loop.
#pragma once

#include <QApplication>

#include <memory>

namespace sifterly {

class MainFrame;

class TMyApp : public QApplication {
    Q_OBJECT
public:
    TMyApp(int& argc, char** argv);
    ~TMyApp() override;

    // Shows the main window and runs the event loop; its result.
    int run();

private:
    void initMainWindow();
    void createHelp();

    std::unique_ptr<MainFrame> frame_;
};

// The program: a TMyApp run to its end.
int runTavel(int argc, char** argv);

} // namespace sifterly
