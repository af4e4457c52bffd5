// The saved queries of the main dialog: entry i of queries_ belongs to item
// i of the name box, most recently used first. Every Save and Delete is
// applied to what the file "queries" holds at that moment, so that another
// window's saves survive, and the name box then lists the outcome.
#include "desktop/querydialog.h"

#include "desktop/stores/location.h"
#include "desktop/stores/textfile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace sifterly {
namespace {

QString queriesPath() { return storelocation::storePath(QStringLiteral("queries")); }

void reportProblem(QWidget* owner, const std::optional<storefile::Problem>& problem) {
    if (problem)
        storefile::showProblem(owner, *problem, QStringLiteral("Can not open file \"queries\""));
}

} // namespace

// A file that cannot be read is said at once; the store then lives in
// memory only, and the file is left as it is.
std::optional<std::int32_t> TQueryDialog::loadQueries() {
    storefile::Loaded<SavedQuery> loaded = storefile::load(queriesPath(), querystore::kFormat);
    reportProblem(this, loaded.problem);
    queries_ = std::move(loaded.entries);
    listQueryNames();
    deleteButton_->setEnabled(!queries_.empty());
    if (queries_.empty())
        return std::nullopt;
    const SavedQuery first = queries_.front();
    showQueryName(QString::fromUtf8(first.name));
    fillForm(first); // with duplicate names queryChosen found a later entry
    return first.driveMask;
}

void TQueryDialog::changeQueries(const std::function<void(std::vector<SavedQuery>&)>& change) {
    change(queries_);
    pendingQueryChanges_.push_back(change);
    listQueryNames();
    deleteButton_->setEnabled(!queries_.empty());
    queriesWait_.start();
}

// One try: every change not yet in the file, applied to what it holds now.
std::optional<storefile::Problem> TQueryDialog::writePendingQueries() {
    std::vector<SavedQuery> written;
    std::optional<storefile::Problem> problem =
        storefile::change(queriesPath(), querystore::kFormat, written, [this](std::vector<SavedQuery>& stored) {
            for (const auto& change : pendingQueryChanges_)
                change(stored);
        });
    if (!problem)
        queries_ = std::move(written);
    return problem;
}

// Changes that could not be written stay in memory only; one given up
// while the file was locked was the user's choice and is not said again.
void TQueryDialog::queriesWritten(const std::optional<storefile::Problem>& problem) {
    pendingQueryChanges_.clear();
    if (!problem || problem->kind != storefile::Problem::Kind::Locked)
        reportProblem(this, problem);
    listQueryNames();
    deleteButton_->setEnabled(!queries_.empty());
}

// From the last entry to the first, so that of two equal names in a
// hand-edited file the later one wins.
int TQueryDialog::findQuery(const QString& name) const {
    return storefile::findLast(queries_, [&](const SavedQuery& entry) { return QString::fromUtf8(entry.name) == name; });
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
    const SavedQuery entry{textfile::keptBytes(nameCombo_->currentText(), shownQuery_.name),
                           textfile::keptBytes(templatesEdit_->text(), shownQuery_.templates),
                           textfile::keptBytes(queryEdit_->text(), shownQuery_.query), collectDriveMask()};
    changeQueries([entry](std::vector<SavedQuery>& queries) { querystore::save(queries, entry); });
    const QSignalBlocker quiet(nameCombo_); // the name stays as typed
    nameCombo_->setCurrentIndex(0);
}

// The entry that took the deleted one's place (or the new last one) moves
// to the top and is shown.
void TQueryDialog::deleteQuery() {
    if (const int index = findQuery(nameCombo_->currentText()); index >= 0) {
        const QByteArray name = queries_[static_cast<std::size_t>(index)].name;
        changeQueries([name](std::vector<SavedQuery>& queries) { querystore::remove(queries, name); });
        showTopQuery();
    }
}

void TQueryDialog::showTopQuery() {
    if (queries_.empty()) {
        nameCombo_->clearEditText();
        templatesEdit_->clear();
        queryEdit_->clear();
        return;
    }
    const SavedQuery top = queries_.front();
    showQueryName(QString::fromUtf8(top.name));
    fillForm(top);
}

// Removing and adding items can make another item current for a moment,
// and every change of the box's text runs queryChosen; so this works
// silently and puts the text back.
void TQueryDialog::listQueryNames() {
    const QSignalBlocker quiet(nameCombo_);
    const QString text = nameCombo_->currentText();
    nameCombo_->clear();
    for (const SavedQuery& entry : queries_)
        nameCombo_->addItem(QString::fromUtf8(entry.name));
    nameCombo_->setEditText(text);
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
