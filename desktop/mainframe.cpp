#include "desktop/mainframe.h"

#include "desktop/help.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/results/searchfeed.h"
#include "desktop/stores/location.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/messagebox.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QSettings>

namespace sifterly {

MainFrame::MainFrame(QWidget* parent) : QMainWindow(parent), dialog_(new TQueryDialog) {
    setWindowTitle(QStringLiteral("Sifterly 1.0"));
    setCentralWidget(dialog_);
    dialog_->setupWindow();
    restoreSettings();
    buildMenu();
    storelocation::reportOpenConfigDirectory(this);
}

namespace {
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kTypeToSearchKey = QStringLiteral("search/typeToSearch");
} // namespace

QString MainFrame::settingsFile() {
    return storelocation::configDirectory() + QStringLiteral("/tavel.conf");
}

// Without kept geometry the frame opens at its smallest size.
void MainFrame::restoreSettings() {
    const QSettings settings(settingsFile(), QSettings::IniFormat);
    dialog_->setTypeToSearch(settings.value(kTypeToSearchKey, true).toBool());
    if (!restoreGeometry(settings.value(kGeometryKey).toByteArray()))
        resize(minimumSizeHint());
}

// Kept at once, so that a window that never closes cleanly keeps it too.
void MainFrame::setTypeToSearch(bool on) {
    dialog_->setTypeToSearch(on);
    storelocation::makeConfigDirectory();
    QSettings(settingsFile(), QSettings::IniFormat).setValue(kTypeToSearchKey, on);
}

// The help window must not outlive the application object.
MainFrame::~MainFrame() { setHelpInstance(nullptr); }

void MainFrame::installHelp(std::unique_ptr<HelpInstance> help) {
    if (!help)
        ui::messageBox({this, QStringLiteral("Error"), QStringLiteral("Help create"), ui::MessageButtons::Ok,
                        ui::MessageIcon::Error});
    setHelpInstance(std::move(help));
}

// A search still running would call back into the dialog while it is
// being destroyed; end it before the window goes. Saved queries waiting
// for their file's lock keep the window open until they are written or
// given up (the box about the lock comes within seconds).
void MainFrame::closeEvent(QCloseEvent* event) {
    if (dialog_->queriesWaiting()) {
        event->ignore();
        return;
    }
    SearchFeed::instance().end();
    storelocation::makeConfigDirectory();
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

void MainFrame::buildMenu() {
    for (const ui::MenuItem& submenu : ui::menuLayout(ids::kMainMenu)) {
        QMenu* menu = menuBar()->addMenu(ui::mnemonicText(submenu.text));
        for (const ui::MenuItem& item : submenu.items) {
            if (item.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(ui::mnemonicText(item.text));
            action->setData(item.id);
            action->setCheckable(item.checkable);
            action->setChecked(item.id == ids::kTypeToSearch && dialog_->typeToSearch());
            connect(action, &QAction::triggered, this, [this, id = item.id] { runCommand(id); });
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateEnabled(menu); });
    }
}

void MainFrame::runCommand(int command) {
    if (command == ids::kExit)
        close();
    else if (command == ids::kTypeToSearch)
        setTypeToSearch(!dialog_->typeToSearch());
    else
        dialog_->dispatch(command);
}

void MainFrame::updateEnabled(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            action->setEnabled(dialog_->commandEnabled(action->data().toInt()).value_or(true));
}

} // namespace sifterly
