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

// Memory freed at the top of the allocator's pools goes back to the system
// beyond 2 MiB. Left to itself the allocator raises that bound to twice the
// largest block freed so far, up to 64 MiB per pool, and never trims the
// pools of other threads on request: a million entries searched and sorted
// once (their batches, sort keys, collation ranks, made on worker threads)
// would leave tens of megabytes behind for good.
void returnLargeBlocks();

} // namespace sifterly
