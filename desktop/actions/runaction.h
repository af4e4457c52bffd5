// The More... command: an outside program started on the selected entries
// of a results pane. "%f" in its parameters stands for a list file of
// them, "%l" for their paths.
#pragma once

#include "desktop/actions/moredialog.h"

#include <functional>
#include <optional>

class QWidget;

namespace sifterly {

class ResultsPane;

namespace actions {

// Runs the More Actions dialog, then the action it hands back.
void moreActions(QWidget* owner, const ResultsPane& pane);
// Starts `program` on the pane's selection; boxes belong to `owner`.
void runAction(QWidget* owner, const ResultsPane& pane, const QString& program, const QString& params);

// moreActions asks this function for the action instead of the More
// Actions dialog (tests); an empty function restores the dialog.
using ActionChooser = std::function<std::optional<ActionCommand>(QWidget* owner)>;
void setActionChooser(ActionChooser chooser);

} // namespace actions
} // namespace sifterly
