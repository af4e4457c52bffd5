/*
 * Each responder logs the request, then pops the front of its own queue, so message box answers
 * and file dialog paths are used up independently of each other.
 */
#include "desktop/support/scriptedboxes.h"

#include <QTest>

namespace sifterly::test {

namespace {

template <typename Answer>
Answer takeNext(std::deque<Answer>& script, Answer unscripted, const char* what) {
    if (script.empty()) {
        // Called directly because the QFAIL macro also expands to a bare return, which a function
        // returning an Answer cannot contain.
        QTest::qFail(what, __FILE__, __LINE__);
        return unscripted;
    }
    Answer next = std::move(script.front());
    script.pop_front();
    return next;
}

} // namespace

ScriptedBoxes::ScriptedBoxes() {
    // The lambda holds this, so the destructor must clear it before the queues go.
    ui::setMessageResponder([this](const ui::MessageRequest& request) {
        // Recorded before the answer is taken, so an unscripted box is listed too.
        shown.push_back(request);
        return takeNext(answers_, ui::MessageAnswer::Cancel,
                        qPrintable("message box with no scripted answer: " + request.text));
    });
    ui::setFileDialogResponder([this](const ui::FileDialogRequest& request) {
        fileDialogs.push_back(request);
        return takeNext(paths_, std::optional<QString>(),
                        qPrintable("file dialog with no scripted answer: " + request.title));
    });
}

ScriptedBoxes::~ScriptedBoxes() {
    ui::setMessageResponder({});
    ui::setFileDialogResponder({});
}

void ScriptedBoxes::answer(ui::MessageAnswer answer) { answers_.push_back(answer); }

void ScriptedBoxes::choose(std::optional<QString> path) { paths_.push_back(std::move(path)); }

} // namespace sifterly::test
