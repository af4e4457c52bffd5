// Answers the program's message boxes and file dialogs from a script and
// records what was asked, so that dialog tests never block on a real box.
//
//   sifterly::test::ScriptedBoxes boxes;      // from here on no box is shown
//   boxes.answer(MessageAnswer::Yes);         // answer of the next message box
//   boxes.choose(dir.filePath("a.lst"));      // answer of the next file dialog
//   ... run the code under test ...
//   QCOMPARE(boxes.shown.size(), 1u);
//   QCOMPARE(boxes.shown[0].text, "...");
//
// Answers are used in the order given. A box or dialog with no answer left
// fails the running test; it is then answered Cancel (message box) or
// cancelled (file dialog). The destructor restores the real boxes; one
// ScriptedBoxes may live at a time.
#pragma once

#include "desktop/ui/messagebox.h"

#include <deque>
#include <optional>
#include <vector>

namespace sifterly::test {

class ScriptedBoxes {
public:
    ScriptedBoxes();
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    // Queues the answer of the next message box.
    void answer(ui::MessageAnswer answer);
    // Queues the path chosen in the next file dialog; nothing = cancelled.
    void choose(std::optional<QString> path);

    std::vector<ui::MessageRequest> shown;           // every message box, in order
    std::vector<ui::FileDialogRequest> fileDialogs;  // every file dialog, in order

private:
    std::deque<ui::MessageAnswer> answers_;
    std::deque<std::optional<QString>> paths_;
};

} // namespace sifterly::test
