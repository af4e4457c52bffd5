#include "desktop/filecommands/dirdialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/pathtext.h"
#include "platform/dirlist.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>

namespace sifterly {
namespace {

const QColor kTreeBackground(255, 255, 210);

constexpr ui::Response<TDirDialog> kResponses[] = {
    {ids::kOk, &TDirDialog::acceptDirectory},
};

template <typename T>
T* required(const ui::LayoutDialog& dialog, int id) {
    T* widget = dialog.control<T>(id);
    Q_ASSERT_X(widget != nullptr, "TDirDialog", "the directory dialog's layout lacks a control");
    return widget;
}

// Closes a directory handle when it goes out of scope.
class OpenDirectory {
public:
    explicit OpenDirectory(int fd) : fd_(fd) {}
    ~OpenDirectory() { platform::closeDir(fd_); }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_;
};

// The tree offers places to copy to, so it goes into other mounted file
// systems as any directory, but never through a symbolic link.
int openInside(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// Hidden directories ("." and ".." among them) and symbolic links to
// directories are left out.
bool isListedDirectory(int dirFd, const platform::DirEntry& entry) {
    if (entry.name.front() == '.')
        return false;
    if (entry.type != platform::EntryType::Unknown)
        return entry.type == platform::EntryType::Directory;
    struct stat info {};
    return ::fstatat(dirFd, entry.name.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// The next subdirectory the tree lists, in the directory's own order.
bool nextSubdirectory(platform::DirReader& reader, int dirFd, std::string_view& name) {
    platform::DirEntry entry;
    while (reader.next(entry))
        if (isListedDirectory(dirFd, entry)) {
            name = entry.name;
            return true;
        }
    return false;
}

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

QString driveText(char letter) { return QString(QChar(letter)) + ':'; }

} // namespace

QByteArray& lastDirectory() {
    static QByteArray directory;
    return directory;
}

char& lastDirectoryDrive() {
    static char letter = 'C';
    return letter;
}

std::optional<QByteArray> runDirDialog(QWidget* parent, const QString& title) {
    TDirDialog dialog(parent, title);
    dialog.exec();
    return dialog.chosenDirectory(); // only OK sets it
}

TDirDialog::TDirDialog(QWidget* parent, const QString& title)
    : LayoutDialog(ids::kDirDialog, parent),
      drives_(platform::DriveMap::fromEnvironment()),
      closedFolder_(QStringLiteral(":/folder-closed.svg")),
      openFolder_(QStringLiteral(":/folder-open.svg")),
      driveBox_(required<QComboBox>(*this, ids::kDriveCombo)),
      directoryField_(required<QLineEdit>(*this, ids::kDirectoryEdit)),
      tree_(required<QTreeView>(*this, ids::kDirectoryTree)),
      model_(new QStandardItemModel(tree_)),
      root_(new QStandardItem) {
    setWindowTitle(title);
    setUpTree();
    chooseRememberedDrive();
    tree_->expand(root_->index());
}

void TDirDialog::setUpTree() {
    root_->setEditable(false);
    root_->setIcon(closedFolder_);
    model_->appendRow(root_);
    tree_->setModel(model_);
    tree_->setUniformRowHeights(true);
    // Names of any length are shown whole: the column grows and scrolls.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::Base, kTreeBackground);
    // Dark text on the pale background, whatever the desktop's colours.
    palette.setColor(QPalette::Text, Qt::black);
    tree_->setPalette(palette);
    connect(tree_, &QTreeView::expanded, this, &TDirDialog::expandBranch);
    connect(tree_, &QTreeView::collapsed, this, &TDirDialog::collapseBranch);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TDirDialog::selectionChanged);
}

bool TDirDialog::respond(int command) { return ui::respondFrom(kResponses, this, command); }

// The drive of the last OK, else the first drive; chosen before the box
// is watched, so that no other drive's tree is read on the way.
void TDirDialog::chooseRememberedDrive() {
    for (const platform::Drive& drive : drives_.drives())
        driveBox_->addItem(driveText(drive.letter));
    const int remembered = driveBox_->findText(driveText(lastDirectoryDrive()));
    driveBox_->setCurrentIndex(remembered >= 0 ? remembered : 0);
    connect(driveBox_, &QComboBox::currentIndexChanged, this, &TDirDialog::driveChanged);
    driveChanged();
}

const platform::Drive* TDirDialog::currentDrive() const {
    const int index = driveBox_->currentIndex();
    return index >= 0 ? &drives_.drives()[static_cast<std::size_t>(index)] : nullptr;
}

void TDirDialog::driveChanged() {
    const platform::Drive* drive = currentDrive();
    if (!drive)
        return;
    const QByteArray rootPath = QByteArray::fromStdString(drive->root);
    root_->setData(rootPath, kNameBytesRole);
    root_->setText(displayText(rootPath));
    showPath(rootPath);
    removeChildren(root_);
    fillBranch(rootPath, root_);
}

void TDirDialog::selectionChanged() {
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        showPath(itemPath(model_->itemFromIndex(selected.first())));
}

// Every expansion reads the branch again, so it shows the disk as it is now.
void TDirDialog::expandBranch(const QModelIndex& index) {
    QStandardItem* item = model_->itemFromIndex(index);
    removeChildren(item);
    fillBranch(itemPath(item), item);
    item->setIcon(openFolder_);
}

void TDirDialog::collapseBranch(const QModelIndex& index) { model_->itemFromIndex(index)->setIcon(closedFolder_); }

void TDirDialog::acceptDirectory() {
    chosen_ = fieldDirectory();
    lastDirectory() = *chosen_;
    if (const platform::Drive* drive = currentDrive())
        lastDirectoryDrive() = drive->letter;
    accept();
}

QByteArray TDirDialog::itemPath(const QStandardItem* item) const {
    const QByteArray name = item->data(kNameBytesRole).toByteArray();
    if (!item->parent())
        return name;
    QByteArray path = itemPath(item->parent());
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

QStandardItem* TDirDialog::newDirItem(std::string_view name) const {
    const QByteArray bytes = bytesOf(name);
    auto* item = new QStandardItem(closedFolder_, displayText(bytes));
    item->setData(bytes, kNameBytesRole);
    item->setEditable(false);
    return item;
}

// All subdirectories become children of `parent`, each with its own first
// subdirectory as a look-ahead child, so that the tree shows an expand
// button exactly where there is something to expand. The children go in
// at once: one update of the tree per branch.
void TDirDialog::fillBranch(const QByteArray& directory, QStandardItem* parent) const {
    const OpenDirectory dir(platform::openRoot(directory.constData()));
    if (!dir.isOpen())
        return;
    platform::DirReader reader;
    platform::DirReader probe; // one buffer for all look-aheads of the branch
    reader.start(dir.fd());
    QList<QStandardItem*> children;
    std::string_view name;
    while (nextSubdirectory(reader, dir.fd(), name)) {
        QStandardItem* child = newDirItem(name);
        if (QStandardItem* lookAhead = lookAheadChild(probe, dir.fd(), name.data()))
            child->appendRow(lookAhead);
        children << child;
    }
    parent->appendRows(children);
}

QStandardItem* TDirDialog::lookAheadChild(platform::DirReader& reader, int parentFd, const char* name) const {
    const OpenDirectory dir(openInside(parentFd, name));
    if (!dir.isOpen())
        return nullptr;
    reader.start(dir.fd());
    std::string_view first;
    return nextSubdirectory(reader, dir.fd(), first) ? newDirItem(first) : nullptr;
}

void TDirDialog::removeChildren(QStandardItem* item) { item->removeRows(0, item->rowCount()); }

void TDirDialog::showPath(const QByteArray& path) {
    shownPath_ = path;
    directoryField_->setText(displayText(path));
}

// The shown path's own bytes while the field still shows it, so that a
// name that is not valid UTF-8 comes back as it is on disk; typed text
// otherwise.
QByteArray TDirDialog::fieldDirectory() const {
    const QString text = directoryField_->text();
    return text == displayText(shownPath_) ? shownPath_ : QFile::encodeName(text);
}

} // namespace sifterly
