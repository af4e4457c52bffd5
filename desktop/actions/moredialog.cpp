// The actions live in the name box itself, in the order the file is written:
// an item's text is an action's name and its data the whole record as the
// file's bytes, so a name never parts from its record. Every operation that
// shows an action moves it to the top. Each change is also noted, to be
// applied when the dialog ends to what the file holds then: another
// window's changes meanwhile are kept.
#include "desktop/actions/moredialog.h"

#include "desktop/help.h"
#include "desktop/resources/ids.h"
#include "desktop/stores/location.h"
#include "desktop/stores/textfile.h"
#include "desktop/ui/messagebox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace sifterly {
namespace {

// The item data that holds an action's record.
constexpr int kRecordRole = Qt::UserRole;
// Programs here carry no extension: all files come first.
const QString kProgramTypes = QStringLiteral("All files|*|*.exe|*.exe|*.com|*.com|*.cmd|*.cmd|");

constexpr ui::Response<TMoreDialog> kResponses[] = {
    {ids::kSaveQuery, &TMoreDialog::saveAction},
    {ids::kDeleteQuery, &TMoreDialog::deleteAction},
    {ids::kFindFileButton, &TMoreDialog::findProgram},
    {ids::kHelp, &TMoreDialog::showActionHelp},
};

QString shown(const QByteArray& field) { return QString::fromUtf8(field); }

} // namespace

QString actionsFile() { return storelocation::storePath(QStringLiteral("actions")); }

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
      deleteButton_(control<QPushButton>(ids::kDeleteButton)),
      path_(actionsFile()) {
    // Names match as typed: no completion, and Enter adds no item.
    nameBox_->setCompleter(nullptr);
    nameBox_->setInsertPolicy(QComboBox::NoInsert);
    deleteButton_->setEnabled(false);
    loadActions();
    connect(nameBox_, &QComboBox::editTextChanged, this, &TMoreDialog::nameChanged);
}

bool TMoreDialog::respond(int command) { return ui::respondFrom(kResponses, this, command); }

// Nothing changed here, nothing is written.
void TMoreDialog::done(int result) {
    if (actionsWait_.waiting())
        return;
    if (changes_.empty()) {
        LayoutDialog::done(result);
        return;
    }
    ending_ = result;
    actionsWait_.start();
}

ActionCommand TMoreDialog::shownCommand() const { return {programEdit_->text(), paramsEdit_->text()}; }

// By the names as shown, which is what the user types.
int TMoreDialog::findAction(const QString& name) const {
    const QByteArray typed = name.toUtf8();
    for (int i = nameBox_->count() - 1; i >= 0; --i)
        if (actionstore::sameName(nameBox_->itemText(i).toUtf8(), typed))
            return i;
    return -1;
}

// In file order; the first action is shown. A file that cannot be read is
// said at once and left as it is.
void TMoreDialog::loadActions() {
    const storefile::Loaded<StoredAction> loaded = storefile::load(path_, actionstore::kFormat);
    if (loaded.problem)
        storefile::showProblem(this, *loaded.problem, QString());
    if (loaded.entries.empty())
        return;
    for (const StoredAction& action : loaded.entries)
        nameBox_->addItem(shown(action.name), QVariant::fromValue(action));
    showItem(0);
    deleteButton_->setEnabled(true);
}

// One try: the changes made here, applied to what the file holds now.
std::optional<storefile::Problem> TMoreDialog::storeActions() {
    std::vector<StoredAction> actions;
    return storefile::change(path_, actionstore::kFormat, actions, [this](std::vector<StoredAction>& stored) {
        for (const Change& change : changes_)
            change(stored);
    });
}

// A file unreadable since the dialog opened is said again, as changes made
// here are lost on it; giving up on a locked file was the user's choice.
void TMoreDialog::actionsStored(const std::optional<storefile::Problem>& problem) {
    if (problem && problem->kind != storefile::Problem::Kind::Locked)
        storefile::showProblem(this, *problem, QStringLiteral("Can not open file \"actions\""));
    LayoutDialog::done(ending_);
}

StoredAction TMoreDialog::recordAt(int index) const {
    return nameBox_->itemData(index, kRecordRole).value<StoredAction>();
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
    shown_ = recordAt(index);
    programEdit_->setText(shown(shown_.program));
    paramsEdit_->setText(shown(shown_.params));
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
    if (const int index = findAction(nameBox_->currentText()); index > 0) {
        changes_.push_back([name = recordAt(index).name](std::vector<StoredAction>& actions) {
            actionstore::promote(actions, name);
        });
        promoteAction(index);
    }
}

// An action of the same name, in any letter case, is replaced and takes
// the name as typed; either way the action goes to the top. Fields shown
// unchanged keep the bytes they were read as.
void TMoreDialog::saveAction() {
    const QString name = nameBox_->currentText();
    const StoredAction record{textfile::keptBytes(name, shown_.name),
                              textfile::keptBytes(programEdit_->text(), shown_.program),
                              textfile::keptBytes(paramsEdit_->text(), shown_.params)};
    changes_.push_back([record](std::vector<StoredAction>& actions) { actionstore::save(actions, record); });
    {
        const QSignalBlocker quiet(nameBox_);
        if (const int index = findAction(name); index >= 0)
            nameBox_->removeItem(index);
        nameBox_->insertItem(0, name, QVariant::fromValue(record));
    }
    showItem(0);
    deleteButton_->setEnabled(true);
}

// The action that takes the deleted one's place is shown and goes to the top.
void TMoreDialog::deleteAction() {
    if (const int index = findAction(nameBox_->currentText()); index >= 0) {
        changes_.push_back([name = recordAt(index).name](std::vector<StoredAction>& actions) {
            actionstore::remove(actions, name);
        });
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
