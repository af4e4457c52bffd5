#include "desktop/typing/typetosearch.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace sifterly {
namespace {
// After a search started by typing, edits wait this long, so that a burst
// of keys makes one more search, not one per key; short enough to go unseen.
constexpr int kTypingPauseMs = 30;
} // namespace

TypeToSearch::TypeToSearch(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    pause_.setSingleShot(true);
    pause_.setInterval(kTypingPauseMs);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (std::exchange(waits_, false))
            searchNow();
    });
}

void TypeToSearch::watch(QLineEdit& templates, QLineEdit& query, const std::vector<QCheckBox*>& driveBoxes) {
    templates_ = &templates;
    query_ = &query;
    for (QLineEdit* field : {templates_, query_}) {
        connect(field, &QLineEdit::textEdited, this, &TypeToSearch::typed);
        field->installEventFilter(this);
    }
    for (QCheckBox* box : driveBoxes)
        connect(box, &QCheckBox::clicked, this, &TypeToSearch::typed);
}

void TypeToSearch::setOn(bool on) {
    on_ = on;
    if (!on) {
        pause_.stop();
        waits_ = false;
    }
}

void TypeToSearch::searchEnded() {
    if (std::exchange(openWhenAnswered_, false))
        hooks_.openAnswer();
}

// A first key searches at once; keys coming fast after it wait for the
// end of the pause and search together.
void TypeToSearch::typed() {
    openWhenAnswered_ = false;
    if (!on_)
        return;
    if (pause_.isActive())
        waits_ = true;
    else
        searchNow();
}

void TypeToSearch::searchNow() {
    pause_.start();
    hooks_.search();
}

bool TypeToSearch::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::KeyPress && field != nullptr && (field == templates_ || field == query_) &&
        fieldKey(*static_cast<QKeyEvent*>(event), *field))
        return true;
    return QObject::eventFilter(watched, event);
}

// While typing searches, Enter opens the answer typed so far (once it is
// in, when it is on its way), without one it reaches DoIt! as ever; Esc
// stops a search, else empties the field (Ctrl+Z brings the text back).
bool TypeToSearch::fieldKey(const QKeyEvent& key, QLineEdit& field) {
    if (!on_ || (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key.key() == Qt::Key_Escape) {
        if (!hooks_.searching() && field.text().isEmpty())
            return false;
        if (hooks_.searching()) {
            hooks_.stop();
        } else {
            field.clear();
            typed();
        }
        return true;
    }
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
        return false;
    if (std::exchange(waits_, false))
        searchNow();
    if (!listAnswers_)
        return false;
    if (hooks_.searching())
        openWhenAnswered_ = true;
    else
        hooks_.openAnswer();
    return true;
}

} // namespace sifterly
