// File lists: the selected entries of a results pane saved as a file of
// paths, one a line, and such a file loaded back as the pane's entries.
#pragma once

#include <QString>

class QWidget;

namespace sifterly {

class ResultsPane;

namespace filecommands {

// Asks for a list file and shows its entries in the pane.
void openList(QWidget* owner, ResultsPane& pane);
// Asks for a file name and writes the selected entries to it.
void saveListAs(QWidget* owner, const ResultsPane& pane);
// Writes the selected entries in the order shown, one path per line;
// false when the file could not be written (an existing file then stays
// as it was).
bool writeList(const ResultsPane& pane, const QString& fileName);

} // namespace filecommands
} // namespace sifterly
