// The saved queries of the main dialog: entry i of queries_ belongs to item
// i of the name box, most recently used first, mirrored by the file
// "queries" in the current directory after every Save and Delete.
#include "desktop/querydialog.h"

#include "desktop/textfile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace sifterly {
namespace {

const QString kQueriesFile = QStringLiteral("queries");

void reportProblem(QWidget* owner, const std::optional<storefile::Problem>& problem) {
    if (problem)
        storefile::showProblem(owner, *problem, QStringLiteral("Can not open file \"queries\""));
}

// Removing and inserting items can make another item current for a moment,
// and every change of the box's text runs queryChosen; so these two work
// silently. insertOnTop leaves the new top item current, its name in the box.
void removeEntry(std::vector<SavedQuery>& queries, QComboBox* nameBox, int index) {
    const QSignalBlocker quiet(nameBox);
    queries.erase(queries.begin() + index);
    nameBox->removeItem(index);
}

void insertOnTop(std::vector<SavedQuery>& queries, QComboBox* nameBox, SavedQuery entry) {
    const QSignalBlocker quiet(nameBox);
    nameBox->insertItem(0, QString::fromUtf8(entry.name));
    nameBox->setCurrentIndex(0);
    queries.insert(queries.begin(), std::move(entry));
}

} // namespace

// A file that cannot be read is said at once; the store then lives in
// memory only, and the file is left as it is.
std::optional<std::int32_t> TQueryDialog::loadQueries() {
    storefile::Loaded<SavedQuery> loaded = storefile::load(kQueriesFile, querystore::kFormat);
    reportProblem(this, loaded.problem);
    queries_ = std::move(loaded.entries);
    {
        const QSignalBlocker quiet(nameCombo_); // the first name is shown below, once
        for (const SavedQuery& entry : queries_)
            nameCombo_->addItem(QString::fromUtf8(entry.name));
    }
    deleteButton_->setEnabled(!queries_.empty());
    if (queries_.empty())
        return std::nullopt;
    const SavedQuery& first = queries_.front();
    showQueryName(QString::fromUtf8(first.name));
    fillForm(first); // with duplicate names queryChosen found a later entry
    return first.driveMask;
}

void TQueryDialog::writeQueries() {
    reportProblem(this, storefile::replace(kQueriesFile, querystore::encode(queries_)));
}

// From the last entry to the first, so that of two equal names in a
// hand-edited file the later one wins.
int TQueryDialog::findQuery(const QString& name) const {
    for (int i = static_cast<int>(queries_.size()) - 1; i >= 0; --i)
        if (QString::fromUtf8(queries_[static_cast<std::size_t>(i)].name) == name)
            return i;
    return -1;
}

// Runs on every change of the name box's text: the form follows as soon as
// the text equals a stored name exactly; any other text leaves it alone.
void TQueryDialog::queryChosen() {
    const int index = findQuery(nameCombo_->currentText());
    if (index >= 0)
        fillForm(queries_[static_cast<std::size_t>(index)]);
}

// Fields shown unchanged keep the bytes they were read as.
void TQueryDialog::saveQuery() {
    const QString name = nameCombo_->currentText();
    SavedQuery entry{textfile::keptBytes(name, shownQuery_.name),
                     textfile::keptBytes(templatesEdit_->text(), shownQuery_.templates),
                     textfile::keptBytes(queryEdit_->text(), shownQuery_.query), collectDriveMask()};
    if (const int index = findQuery(name); index >= 0)
        removeEntry(queries_, nameCombo_, index);
    insertOnTop(queries_, nameCombo_, std::move(entry));
    writeQueries();
    deleteButton_->setEnabled(true);
}

void TQueryDialog::deleteQuery() {
    if (const int index = findQuery(nameCombo_->currentText()); index >= 0) {
        removeEntry(queries_, nameCombo_, index);
        showQueryAfterDelete(index);
        writeQueries();
    }
    if (queries_.empty())
        deleteButton_->setEnabled(false);
}

// Shows the entry that took the deleted one's place (or the new last one)
// and moves it to the top.
void TQueryDialog::showQueryAfterDelete(int index) {
    if (queries_.empty()) {
        nameCombo_->clearEditText();
        templatesEdit_->clear();
        queryEdit_->clear();
        return;
    }
    const int shown = std::min(index, static_cast<int>(queries_.size()) - 1);
    SavedQuery entry = queries_[static_cast<std::size_t>(shown)];
    showQueryName(QString::fromUtf8(entry.name));
    fillForm(entry);
    removeEntry(queries_, nameCombo_, shown);
    insertOnTop(queries_, nameCombo_, std::move(entry));
}

// Selects the item of that name, or else puts the name in the box; either
// way queryChosen runs once, also when the text was already there.
void TQueryDialog::showQueryName(const QString& name) {
    const bool textUnchanged = nameCombo_->currentText() == name;
    if (const int item = nameCombo_->findText(name); item >= 0)
        nameCombo_->setCurrentIndex(item);
    else
        nameCombo_->setEditText(name);
    if (textUnchanged)
        queryChosen();
}

void TQueryDialog::fillForm(const SavedQuery& query) {
    shownQuery_ = query;
    templatesEdit_->setText(QString::fromUtf8(query.templates));
    queryEdit_->setText(QString::fromUtf8(query.query));
    applyDriveMask(query.driveMask);
}

} // namespace sifterly
