// Type to search: the main dialog searches again as its fields change,
// while every checked drive is answered from its index; a walk waits for
// DoIt!, as a walk per keystroke would bury the disk.
#include "desktop/querydialog.h"

#include "desktop/results/commands.h"
#include "desktop/results/sourceline.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <utility>

namespace sifterly {
namespace {
// After a search started by typing, edits wait this long, so that a burst
// of keys makes one more search, not one per key; short enough to go unseen.
constexpr int kTypingPauseMs = 30;
} // namespace

void TQueryDialog::watchTyping() {
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(kTypingPauseMs);
    connect(&typingPause_, &QTimer::timeout, this, [this] {
        if (std::exchange(typingWaits_, false))
            searchTypedNow();
    });
    for (QLineEdit* field : {templatesEdit_, queryEdit_}) {
        connect(field, &QLineEdit::textEdited, this, &TQueryDialog::typed);
        field->installEventFilter(this);
    }
    for (QCheckBox* box : driveBoxes_)
        connect(box, &QCheckBox::clicked, this, &TQueryDialog::typed);
}

void TQueryDialog::setTypeToSearch(bool on) {
    typeToSearch_ = on;
    if (!on) {
        typingPause_.stop();
        typingWaits_ = false;
    }
}

// A first key searches at once; keys coming fast after it wait for the
// end of the pause and search together.
void TQueryDialog::typed() {
    openWhenAnswered_ = false;
    if (!typeToSearch_)
        return;
    if (typingPause_.isActive())
        typingWaits_ = true;
    else
        searchTypedNow();
}

void TQueryDialog::searchTypedNow() {
    typingPause_.start();
    searchAsTyped();
}

// A search still running (typed or not) is superseded: none of its rows
// or notices reach the list once the next one has started.
void TQueryDialog::searchAsTyped() {
    std::vector<DriveSource> sources = driveSources(driveString().toStdString());
    if (!contentsSearch().text.empty())
        walkForContents(sources);
    if (!allIndexed(sources)) {
        listAsTyped_ = false;
        sourceLine_->setText(sources.empty() ? QString() : sourceLine(sources) + QStringLiteral(" - DoIt! searches"));
        return;
    }
    if (searching()) {
        SearchFeed::instance().end();
        progressTicker_.stop();
        batchTicker_.stop();
    }
    startSearch(SearchStart::Typing);
}

bool TQueryDialog::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::KeyPress && (field == templatesEdit_ || field == queryEdit_) &&
        fieldKey(static_cast<QKeyEvent*>(event), field))
        return true;
    return LayoutDialog::eventFilter(watched, event);
}

// While typing searches, Enter opens the answer typed so far (once it is
// in, when it is on its way), without one it reaches DoIt! as ever; Esc
// stops a search, else empties the field (Ctrl+Z brings the text back).
bool TQueryDialog::fieldKey(QKeyEvent* key, QLineEdit* field) {
    if (!typeToSearch_ || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key->key() == Qt::Key_Escape) {
        if (!searching() && field->text().isEmpty())
            return false;
        if (searching()) {
            scanFinished();
        } else {
            field->clear();
            typed();
        }
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (std::exchange(typingWaits_, false))
        searchTypedNow();
    if (!listAsTyped_)
        return false;
    if (searching())
        openWhenAnswered_ = true;
    else
        openFirstOrSelected();
    return true;
}

void TQueryDialog::openFirstOrSelected() {
    const std::vector<int> selected = pane_.selectionAsShown(1);
    if (!selected.empty())
        resultsCommands_->openEntry(selected.front());
    else if (pane_.results().rowCount() > 0)
        resultsCommands_->openEntry(pane_.entryRow(pane_.view()->model()->index(0, 0)));
}

} // namespace sifterly
