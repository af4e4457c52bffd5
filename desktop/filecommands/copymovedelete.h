// Copy, Move and Delete of the entries selected in a results pane. The
// entries dealt with leave the list; boxes asking about each file belong
// to `owner`.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace sifterly {

class ResultsPane;

namespace filecommands {

void copyFiles(QWidget* owner, ResultsPane& pane);
void moveFiles(QWidget* owner, ResultsPane& pane);
void deleteFiles(QWidget* owner, ResultsPane& pane);

// Copy and Move ask this function for the target directory instead of
// the directory dialog (tests); an empty function restores the dialog.
using DirectoryChooser = std::function<std::optional<QByteArray>(QWidget* owner, const QString& title)>;
void setDirectoryChooser(DirectoryChooser chooser);

} // namespace filecommands
} // namespace sifterly
