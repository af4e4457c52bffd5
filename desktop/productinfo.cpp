// The two commands of the Help menu that the main dialog handles.
#include "desktop/help.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/ui/messagebox.h"

namespace sifterly {

void TQueryDialog::showHelp() {
    HelpInstance* help = helpInstance();
    if (help && !help->showContents())
        ui::messageBox({this, QStringLiteral("Help Error!"), QString(), ui::MessageButtons::Ok, ui::MessageIcon::None});
}

void TQueryDialog::showProductInfo() {
    ui::LayoutDialog box(ids::kProductInfoDialog, this);
    box.exec();
}

} // namespace sifterly
