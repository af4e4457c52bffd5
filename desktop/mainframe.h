// The main window: a frame titled "Sifterly 1.0" holding the main dialog
// as its client, sized to fit it, with the menu bar.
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
    // Builds the main dialog (set up, drive boxes included) and the menu.
    explicit MainFrame(QWidget* parent = nullptr);
    ~MainFrame() override;

    // Makes `help` the program's help instance; without one, says so in a
    // box owned by the frame. Run before the frame is shown.
    void installHelp(std::unique_ptr<HelpInstance> help);

    TQueryDialog* dialog() const { return dialog_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    void runCommand(int command);
    void updateEnabled(QMenu* menu);

    TQueryDialog* dialog_;
};

} // namespace sifterly
