// The directory dialog of Copy and Move: a drive box, a tree of the chosen
// drive's directories read from disk as branches are opened, and a free
// text field holding the target directory.
#pragma once

#include "desktop/ui/window.h"
#include "platform/dirlist.h"
#include "platform/drives.h"

#include <QByteArray>
#include <QIcon>

#include <optional>
#include <string_view>

class QComboBox;
class QLineEdit;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace sifterly {

// Runs the directory dialog modally; the chosen directory's path bytes (a
// host path: a drive's root keeps its trailing '/', other directories have
// none), or nothing when cancelled.
std::optional<QByteArray> runDirDialog(QWidget* parent, const QString& title);

// The directory accepted last in this process and the drive it was chosen
// under, which the dialog chooses again when it next opens. Empty and C
// until the first OK; nothing stores them on disk.
QByteArray& lastDirectory();
char& lastDirectoryDrive();

class TDirDialog : public ui::LayoutDialog {
    Q_OBJECT
public:
    // Each item of the tree keeps its directory name's exact bytes under
    // this role (the root: its drive's root path); the text shown is a
    // readable form of them.
    static constexpr int kNameBytesRole = Qt::UserRole;

    TDirDialog(QWidget* parent, const QString& title);

    // The directory that OK accepted; nothing before OK.
    const std::optional<QByteArray>& chosenDirectory() const { return chosen_; }

    // Notifications.
    void driveChanged();
    void selectionChanged();
    void expandBranch(const QModelIndex& index);
    void collapseBranch(const QModelIndex& index);

    // OK: hands back the field's directory and remembers it with its drive.
    void acceptDirectory();

    // The full host path of a directory of the tree.
    QByteArray itemPath(const QStandardItem* item) const;
    QTreeView* tree() const { return tree_; }

protected:
    bool respond(int command) override;

private:
    void setUpTree();
    void chooseRememberedDrive();
    const platform::Drive* currentDrive() const;
    QStandardItem* newDirItem(std::string_view name) const;
    void fillBranch(const QByteArray& directory, QStandardItem* parent) const;
    QStandardItem* lookAheadChild(platform::DirReader& reader, int parentFd, const char* name) const;
    static void removeChildren(QStandardItem* item);
    void showPath(const QByteArray& path);
    QByteArray fieldDirectory() const;

    const platform::DriveMap drives_; // item i of the drive box is drive i
    const QIcon closedFolder_;
    const QIcon openFolder_;
    QComboBox* driveBox_;
    QLineEdit* directoryField_;
    QTreeView* tree_;
    QStandardItemModel* model_; // belongs to the tree
    QStandardItem* root_;       // stays for the dialog's life; a drive change replaces its children
    QByteArray shownPath_;      // the path last put into the directory field
    std::optional<QByteArray> chosen_;
};

} // namespace sifterly
