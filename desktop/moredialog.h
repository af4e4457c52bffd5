// The More Actions dialog: named programs with their parameter lines, kept
// in the file "actions" in the current directory, most recently used first.
// The user picks, edits, saves or deletes an action, or types a program
// that is not stored at all; OK hands the shown program and parameters on.
#pragma once

#include "desktop/ui/window.h"

#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace sifterly {

// What OK hands back (the name is not).
struct ActionCommand {
    QString program;
    QString params;
};

// Runs the More Actions dialog modally (its "actions" file in the current
// directory is read when it opens and rewritten whenever it ends); the
// shown program path and parameters on OK.
std::optional<ActionCommand> runMoreDialog(QWidget* parent);
// The file the actions are kept in.
QString actionsFile();

class TMoreDialog : public ui::LayoutDialog {
    Q_OBJECT
public:
    // Reads "actions" and shows the first of them.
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

    // Every ending, OK, Cancel, Esc or closing, rewrites "actions" first.
    void done(int result) override;

protected:
    bool respond(int command) override;

private:
    void loadActions();
    void storeActions();
    void promoteAction(int index);
    void showItem(int index);
    void clearFields();

    QComboBox* nameBox_;
    QLineEdit* programEdit_;
    QLineEdit* paramsEdit_;
    QPushButton* deleteButton_;
};

} // namespace sifterly
