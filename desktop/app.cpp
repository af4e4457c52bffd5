#include "desktop/app.h"

#include "desktop/help.h"
#include "desktop/mainframe.h"

#include <QApplication>

namespace sifterly {

int runTavel(int argc, char** argv) {
    QApplication application(argc, argv);
    MainFrame frame;
    frame.installHelp(HelpInstance::create());
    frame.show();
    return application.exec();
}

} // namespace sifterly
