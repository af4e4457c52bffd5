// The main window: a frame titled "Sifterly 1.0" holding the main dialog
// as its client, with the menu bar. It opens at the size that fits the
// dialog's layout, never gets smaller, and grows as the user likes; its
// size and place, and whether it searches as the user types, are kept for
// the next run in tavel.conf in the user's configuration directory
// ($XDG_CONFIG_HOME/sifterly/).
#pragma once

#include <QMainWindow>

#include <memory>

class QMenu;

namespace sifterly {

class HelpInstance;
class TQueryDialog;

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds the main dialog (set up, drive boxes included) and the menu;
    // says when the configuration directory is not private.
    explicit MainFrame(QWidget* parent = nullptr);
    ~MainFrame() override;

    // Makes `help` the program's help instance; without one, says so in a
    // box owned by the frame. Run before the frame is shown.
    void installHelp(std::unique_ptr<HelpInstance> help);

    TQueryDialog* dialog() const { return dialog_; }
    // Where the window's size and place and its settings are kept.
    static QString settingsFile();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void runCommand(int command);
    void updateEnabled(QMenu* menu);
    // The window's size and place, and the settings of the menu.
    void restoreSettings();
    void setTypeToSearch(bool on);

    TQueryDialog* dialog_;
};

} // namespace sifterly
