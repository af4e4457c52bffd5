// The More Actions dialog: named programs with their parameter lines, kept
// in the store "actions", most recently used first.
// The user picks, edits, saves or deletes an action, or types a program
// that is not stored at all; OK hands the shown program and parameters on.
#pragma once

#include "desktop/ui/window.h"

#include "desktop/stores/actionstore.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace sifterly {

// What OK hands back (the name is not).
struct ActionCommand {
    QString program;
    QString params;
};

// Runs the More Actions dialog modally (its "actions" file is read when it
// opens and its changes are stored whenever it ends); the shown program
// path and parameters on OK.
std::optional<ActionCommand> runMoreDialog(QWidget* parent);
// The file the actions are kept in.
QString actionsFile();

class TMoreDialog : public ui::LayoutDialog {
    Q_OBJECT
public:
    // Reads "actions" and shows the first of them; a file that cannot be
    // read is said in a message box.
    explicit TMoreDialog(QWidget* parent = nullptr);

    // What the Path and Params fields show.
    ActionCommand shownCommand() const;
    // The highest index whose name equals `name`, letters a to z compared
    // without regard to case; -1 when there is none.
    int findAction(const QString& name) const;

    // Notification: every change of the name box's text, typed or chosen.
    void nameChanged();

    // Command handlers.
    void saveAction();
    void deleteAction();
    void findProgram();
    void showActionHelp();

    // Every ending, OK, Cancel, Esc or closing, first applies the changes
    // made here (if any) to what "actions" holds by then; while another
    // program holds the file's lock, the dialog stays open, working, until
    // the changes are stored or the user gives up.
    void done(int result) override;

protected:
    bool respond(int command) override;

private:
    void loadActions();
    std::optional<storefile::Problem> storeActions();
    void actionsStored(const std::optional<storefile::Problem>& problem);
    void promoteAction(int index);
    void showItem(int index);
    void clearFields();
    StoredAction recordAt(int index) const;

    QComboBox* nameBox_;
    QLineEdit* programEdit_;
    QLineEdit* paramsEdit_;
    QPushButton* deleteButton_;
    using Change = std::function<void(std::vector<StoredAction>&)>;
    QString path_;                // the store's file, chosen when the dialog opens
    std::vector<Change> changes_; // Save, Delete and choices, in order
    StoredAction shown_;          // the action the fields were last filled from
    int ending_ = Rejected;       // the result the dialog ends with once stored
    storefile::LockWait actionsWait_{this, [this] { return storeActions(); },
                                     [this](const std::optional<storefile::Problem>& problem) {
                                         actionsStored(problem);
                                     }};
};

} // namespace sifterly
