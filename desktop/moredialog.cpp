// The actions live in the name box itself, in the order the file is written:
// an item's text is an action's name and its data the program and
// parameters, so a name never parts from its record. Every operation that
// shows an action moves it to the top.
#include "desktop/moredialog.h"

#include "desktop/actionstore.h"
#include "desktop/help.h"
#include "desktop/resources/ids.h"
#include "desktop/ui/messagebox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace sifterly {
namespace {

const QString kActionsFile = QStringLiteral("actions");
// The item data that holds an action's program and parameters.
constexpr int kRecordRole = Qt::UserRole;
// Programs here carry no extension: all files come first.
const QString kProgramTypes = QStringLiteral("All files|*|*.exe|*.exe|*.com|*.com|*.cmd|*.cmd|");

constexpr ui::Response<TMoreDialog> kResponses[] = {
    {ids::kSaveQuery, &TMoreDialog::saveAction},
    {ids::kDeleteQuery, &TMoreDialog::deleteAction},
    {ids::kFindFileButton, &TMoreDialog::findProgram},
    {ids::kHelp, &TMoreDialog::showActionHelp},
};

QChar asciiLower(QChar c) { return c >= 'A' && c <= 'Z' ? QChar(c.unicode() + ('a' - 'A')) : c; }

// Only the letters a to z fold; every other character must match exactly.
bool sameName(const QString& a, const QString& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](QChar x, QChar y) { return asciiLower(x) == asciiLower(y); });
}

QVariant recordOf(const ActionCommand& command) { return QVariant::fromValue(command); }

ActionCommand recordAt(const QComboBox& box, int index) {
    return box.itemData(index, kRecordRole).value<ActionCommand>();
}

} // namespace

QString actionsFile() { return kActionsFile; }

std::optional<ActionCommand> runMoreDialog(QWidget* parent) {
    TMoreDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.shownCommand();
}

TMoreDialog::TMoreDialog(QWidget* parent)
    : LayoutDialog(ids::kMoreDialog, parent),
      nameBox_(control<QComboBox>(ids::kActionNameCombo)),
      programEdit_(control<QLineEdit>(ids::kProgramEdit)),
      paramsEdit_(control<QLineEdit>(ids::kParamsEdit)),
      deleteButton_(control<QPushButton>(ids::kDeleteButton)) {
    // Names match as typed: no completion, and Enter adds no item.
    nameBox_->setCompleter(nullptr);
    nameBox_->setInsertPolicy(QComboBox::NoInsert);
    deleteButton_->setEnabled(false);
    loadActions();
    connect(nameBox_, &QComboBox::editTextChanged, this, &TMoreDialog::nameChanged);
}

bool TMoreDialog::respond(int command) { return ui::respondFrom(kResponses, this, command); }

void TMoreDialog::done(int result) {
    storeActions();
    LayoutDialog::done(result);
}

ActionCommand TMoreDialog::shownCommand() const { return {programEdit_->text(), paramsEdit_->text()}; }

int TMoreDialog::findAction(const QString& name) const {
    for (int i = nameBox_->count() - 1; i >= 0; --i)
        if (sameName(nameBox_->itemText(i), name))
            return i;
    return -1;
}

// In file order; the first action is shown.
void TMoreDialog::loadActions() {
    const std::vector<StoredAction> actions = actionstore::read(kActionsFile);
    if (actions.empty())
        return;
    for (const StoredAction& action : actions)
        nameBox_->addItem(action.name, recordOf({action.program, action.params}));
    showItem(0);
    deleteButton_->setEnabled(true);
}

void TMoreDialog::storeActions() {
    std::vector<StoredAction> actions;
    for (int i = 0; i < nameBox_->count(); ++i) {
        const ActionCommand record = recordAt(*nameBox_, i);
        actions.push_back({nameBox_->itemText(i), record.program, record.params});
    }
    if (!actionstore::write(kActionsFile, actions))
        ui::messageBox({this, QStringLiteral("Can not open file \"actions\""), QStringLiteral("Error!"),
                        ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

// Shows the item (past the end: the last one) and moves it to the top; an
// empty list clears the name and both fields.
void TMoreDialog::promoteAction(int index) {
    if (nameBox_->count() == 0) {
        clearFields();
        return;
    }
    index = std::min(index, nameBox_->count() - 1);
    const QString name = nameBox_->itemText(index);
    const QVariant record = nameBox_->itemData(index, kRecordRole);
    {
        const QSignalBlocker quiet(nameBox_);
        nameBox_->removeItem(index);
        nameBox_->insertItem(0, name, record);
    }
    showItem(0);
}

// The dialog's own changes of the name are not the user's: they run with
// the box's signals blocked.
void TMoreDialog::showItem(int index) {
    {
        const QSignalBlocker quiet(nameBox_);
        nameBox_->setCurrentIndex(index);
    }
    const ActionCommand record = recordAt(*nameBox_, index);
    programEdit_->setText(record.program);
    paramsEdit_->setText(record.params);
}

void TMoreDialog::clearFields() {
    {
        const QSignalBlocker quiet(nameBox_);
        nameBox_->clearEditText();
    }
    programEdit_->clear();
    paramsEdit_->clear();
}

// Another action's name, in any letter case, shows that action; text that
// names no action, or the shown one, leaves the fields as they are.
void TMoreDialog::nameChanged() {
    if (const int index = findAction(nameBox_->currentText()); index > 0)
        promoteAction(index);
}

// An action of the same name, in any letter case, is replaced and takes
// the name as typed; either way the action goes to the top.
void TMoreDialog::saveAction() {
    const QString name = nameBox_->currentText();
    const ActionCommand record = shownCommand();
    {
        const QSignalBlocker quiet(nameBox_);
        if (const int index = findAction(name); index >= 0)
            nameBox_->removeItem(index);
        nameBox_->insertItem(0, name, recordOf(record));
    }
    showItem(0);
    deleteButton_->setEnabled(true);
}

// The action that takes the deleted one's place is shown and goes to the top.
void TMoreDialog::deleteAction() {
    if (const int index = findAction(nameBox_->currentText()); index >= 0) {
        {
            const QSignalBlocker quiet(nameBox_);
            nameBox_->removeItem(index);
        }
        promoteAction(index);
    }
    if (nameBox_->count() == 0)
        deleteButton_->setEnabled(false);
}

void TMoreDialog::findProgram() {
    const std::optional<QString> chosen = ui::fileDialog(
        {this, ui::FileDialogRequest::Mode::Open, QString(), kProgramTypes, QString(), QString()});
    if (chosen)
        programEdit_->setText(*chosen);
}

void TMoreDialog::showActionHelp() {
    HelpInstance* help = helpInstance();
    if (help && !help->showPanel(ids::kActionHelpPanel))
        ui::messageBox({this, QStringLiteral("Help Error!"), QString(), ui::MessageButtons::Ok, ui::MessageIcon::None});
}

} // namespace sifterly
