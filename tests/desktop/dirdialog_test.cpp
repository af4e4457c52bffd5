// The directory dialog of Copy and Move on drives made for each test: the
// drive box, the tree read from disk branch by branch, the directory field,
// OK and Cancel, and the drive remembered for the next opening.
#include "desktop/filecommands/dirdialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/pathtext.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace sifterly;
namespace fs = std::filesystem;

namespace {

// Drive A is empty; C holds the cases of the tree; D is the other drive.
const char* const kDirectories[] = {
    "a",
    "c/alpha/one", "c/alpha/two/deep", "c/alpha/three", "c/alpha/.secret/inside",
    "c/beta",
    "c/gamma",
    "c/hiddenonly/.cache",
    "c/linkonly",
    "c/.hidden/sub",
    "d/photos/2024", "d/music",
};
// Targets are relative to the directory that holds the link: "../beta" in c/alpha leads to c/beta,
// and "../alpha" in c/linkonly to c/alpha. Each link therefore points to a real directory, and
// leaving it out of the tree has to be a decision about links, not about broken ones.
const struct {
    const char* link;
    const char* target;
} kDirectoryLinks[] = {{"c/link", "alpha"}, {"c/alpha/linked", "../beta"}, {"c/linkonly/tolink", "../alpha"}};
// One file beside the top directories of C, and one as the only content of gamma, which must not
// make gamma expandable.
const char* const kFiles[] = {"c/file.txt", "c/gamma/readme.txt"};

// What the tree may show at the top of C, in sorted order: .hidden, the link and file.txt are
// missing on purpose. Compare it with the result of sorted(), as the dialog keeps the order of the
// disk.
const QList<QByteArray> kTopOfC = {"alpha", "beta", "gamma", "hiddenonly", "linkonly"};
const QColor kPaleYellow(255, 255, 210);

// Goes through std::string so that the bytes of the name reach the file system unchanged, even if
// they are not valid UTF-8.
fs::path native(const QByteArray& path) { return fs::path(path.toStdString()); }

void makeDirectory(const QByteArray& path) { fs::create_directories(native(path)); }

// Works on its own copy, for comparisons with fixed lists where the order on disk is unknown.
QList<QByteArray> sorted(QList<QByteArray> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The subdirectories the tree lists, in the order the directory hands
// them out.
QList<QByteArray> inDiskOrder(const QByteArray& directory) {
    QList<QByteArray> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(native(directory))) {
        const std::string name = entry.path().filename().string();
        // is_directory follows links and would accept a link to a directory, so links are excluded
        // separately.
        if (name.front() != '.' && entry.is_directory() && !entry.is_symlink())
            names << QByteArray::fromStdString(name);
    }
    return names;
}

// The tree has one top item, the root directory of the chosen drive.
QModelIndex rootIndex(const TDirDialog& dialog) { return dialog.tree()->model()->index(0, 0); }

// The bytes of the name on disk, not the displayed text, which differs for names that are not
// UTF-8.
QByteArray nameOf(const QModelIndex& index) { return index.data(TDirDialog::kNameBytesRole).toByteArray(); }

// Lists what the model holds at this moment and opens nothing, so an unexpanded directory gives at
// most its look-ahead child. The index must be valid, because its model is asked; the invalid one
// that child() returns for an unknown name will not do.
QList<QByteArray> childNames(const QModelIndex& parent) {
    QList<QByteArray> names;
    for (int row = 0; row < parent.model()->rowCount(parent); ++row)
        names << nameOf(parent.model()->index(row, 0, parent));
    return names;
}

QModelIndex child(const QModelIndex& parent, const QByteArray& name) {
    for (int row = 0; row < parent.model()->rowCount(parent); ++row)
        if (nameOf(parent.model()->index(row, 0, parent)) == name)
            return parent.model()->index(row, 0, parent);
    return {};
}

// The item of a directory below the root ("" for the root), opening the
// branches on the way as a user does.
QModelIndex reveal(const TDirDialog& dialog, const QByteArray& relative) {
    // For "alpha/two" it expands the root and then alpha, and returns two without expanding it.
    // Each child is looked up only after its parent was expanded, since before that the parent may
    // hold just one of its subdirectories.
    QModelIndex index = rootIndex(dialog);
    if (relative.isEmpty())
        return index;
    for (const QByteArray& name : relative.split('/')) {
        dialog.tree()->expand(index);
        index = child(index, name);
    }
    return index;
}

// Scrolls first, because a click outside the visible part would miss the item. Item rectangles are
// in viewport coordinates, so the click goes to the viewport and not to the tree itself. The
// dialog has to be on screen.
void clickItem(const TDirDialog& dialog, const QModelIndex& index) {
    QTreeView* tree = dialog.tree();
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

QComboBox* driveBox(const TDirDialog& dialog) { return dialog.control<QComboBox>(ids::kDriveCombo); }
QLineEdit* directoryField(const TDirDialog& dialog) { return dialog.control<QLineEdit>(ids::kDirectoryEdit); }

// QIcon has no comparison, so icons are compared as images drawn at one fixed size.
QImage picture(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }
QImage pictureOf(const QModelIndex& index) { return picture(index.data(Qt::DecorationRole).value<QIcon>()); }

// Once the dialog is up, `answer` works on it. Should it leave the dialog
// open (a failed check), the dialog is cancelled rather than left waiting.
void answerWhenShown(const std::function<void(TDirDialog&)>& answer) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        auto* dialog = qobject_cast<TDirDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The timer is stopped before the answer runs: mouse and key events may process further
        // events, and a second timeout would start the answer again on the same dialog.
        poll->deleteLater();
        poll->stop();
        answer(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start(10);
}

// Chooses a drive and one of its top directories, then presses OK.
void chooseAndAccept(TDirDialog& dialog, const QString& drive, const QByteArray& directory) {
    QComboBox* box = driveBox(dialog);
    // One key press moves one drive on from the current one, so the wanted drive has to follow it
    // in the box, as D follows C. If the check fails, the function returns with the dialog open
    // and answerWhenShown cancels it.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), drive);
    clickItem(dialog, reveal(dialog, directory));
    QTest::mouseClick(dialog.controlWidget(ids::kOk), Qt::LeftButton);
}

} // namespace

class DirDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstOpeningShowsARootWithItsTopDirectories_data();
    void firstOpeningShowsARootWithItsTopDirectories();
    void expandButtonOnlyWhereThereAreSubdirectories_data();
    void expandButtonOnlyWhereThereAreSubdirectories();
    void expandingReadsTheBranchFromDiskEachTime();
    void foldersOpenAndCloseWithTheirBranch();
    void selectingShowsThePath_data();
    void selectingShowsThePath();
    void driveChangeReplacesTreeAndField();
    void okReturnsThePathAndRemembersTheDrive();
    void typedPathIsReturnedAsTyped();
    void cancelReturnsNothing_data();
    void cancelReturnsNothing();
    void nameThatIsNotUtf8ComesBackAsOnDisk();
    void longNameIsShownWhole();

private:
    QByteArray path(const QByteArray& relative) const { return QFile::encodeName(dir_->path()) + '/' + relative; }
    void showDialog(TDirDialog& dialog);

    std::unique_ptr<QTemporaryDir> dir_;
};

// The process starts with nothing remembered; init puts that back.
void DirDialogTest::initTestCase() {
    // Both functions return references to state that lasts as long as the process, so the initial
    // values can be seen only here, before the first init() sets them.
    QVERIFY(lastDirectory().isEmpty());
    QCOMPARE(lastDirectoryDrive(), 'C');
}

void DirDialogTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Directories come first, because links and files are put into them: linkonly and gamma must
    // exist before their content.
    for (const char* directory : kDirectories)
        makeDirectory(path(directory));
    for (const auto& link : kDirectoryLinks)
        fs::create_directory_symlink(link.target, native(path(link.link)));
    for (const char* file : kFiles)
        std::ofstream(native(path(file))) << "text\n";
    // The drives are read from this variable, as letter and directory in pairs, for example "A="
    // and the full path of a. It is set anew for each row because every row has its own temporary
    // tree.
    qputenv("SIFTERLY_DRIVES", "A=" + path("a") + ";C=" + path("c") + ";D=" + path("d"));
    lastDirectory().clear();
    lastDirectoryDrive() = 'C';
}

// Names that are not UTF-8 are beyond QDir: remove the tree by its bytes.
void DirDialogTest::cleanup() {
    fs::remove_all(native(QFile::encodeName(dir_->path())));
    dir_.reset();
}

// Waits for the window to appear, since clicks need the final positions of the items. Tests that
// only read the model do without it.
void DirDialogTest::showDialog(TDirDialog& dialog) {
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

void DirDialogTest::firstOpeningShowsARootWithItsTopDirectories_data() {
    QTest::addColumn<QByteArray>("drives");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("C is chosen") << QByteArray("A=a;C=c;D=d") << "C:" << QStringList{"A:", "C:", "D:"};
    // The variable names D before A, but the box is expected to list them by letter, and A becomes
    // the choice because it is first in the box.
    QTest::newRow("without C the first drive") << QByteArray("D=d;A=a") << "A:" << QStringList{"A:", "D:"};
}

void DirDialogTest::firstOpeningShowsARootWithItsTopDirectories() {
    QFETCH(QByteArray, drives);
    QFETCH(QString, chosen);
    QFETCH(QStringList, listed);
    // The rows hold relative names, as no temporary tree exists when the data is built. path("")
    // ends in a slash, so "C=c" becomes "C=", the tree's path, a slash and "c".
    qputenv("SIFTERLY_DRIVES", drives.replace("=", "=" + path("")));
    // "C:" is cut to "C" and lowered to "c", the name of that drive's directory. The root is shown
    // with a slash at its end.
    const QByteArray root = path(chosen.left(1).toLower().toLatin1()) + '/';

    TDirDialog dialog(nullptr, "Copy file(s) to:");

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Copy file(s) to:"));
    QStringList items;
    for (int i = 0; i < driveBox(dialog)->count(); ++i)
        items << driveBox(dialog)->itemText(i);
    QCOMPARE(items, listed);
    QCOMPARE(driveBox(dialog)->currentText(), chosen);
    QCOMPARE(directoryField(dialog)->text(), QString::fromUtf8(root));
    const QModelIndex rootItem = rootIndex(dialog);
    QCOMPARE(rootItem.data().toString(), QString::fromUtf8(root));
    QVERIFY(dialog.tree()->isExpanded(rootItem));
    // The order matters here: the tree lists directories as the disk hands them out, unsorted.
    QCOMPARE(childNames(rootItem), inDiskOrder(root));
    QCOMPARE(dialog.tree()->palette().color(QPalette::Base), kPaleYellow);
}

void DirDialogTest::expandButtonOnlyWhereThereAreSubdirectories_data() {
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<bool>("expandable");
    QTest::newRow("subdirectories") << QByteArray("alpha") << true;
    QTest::newRow("empty") << QByteArray("beta") << false;
    QTest::newRow("files only") << QByteArray("gamma") << false;
    QTest::newRow("hidden subdirectory only") << QByteArray("hiddenonly") << false;
    QTest::newRow("link to a directory only") << QByteArray("linkonly") << false;
}

// An unexpanded directory holds its first subdirectory as its one child.
// Hidden directories and links to directories never appear, at the top or
// as that look-ahead child.
void DirDialogTest::expandButtonOnlyWhereThereAreSubdirectories() {
    QFETCH(QByteArray, directory);
    QFETCH(bool, expandable);
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    QCOMPARE(sorted(childNames(rootIndex(dialog))), kTopOfC);

    const QModelIndex item = child(rootIndex(dialog), directory);

    // mid(0, 1) takes at most one name: for alpha the first of its three visible subdirectories on
    // disk, for beta nothing.
    QCOMPARE(childNames(item), inDiskOrder(path("c/" + directory)).mid(0, 1));
    QCOMPARE(dialog.tree()->model()->hasChildren(item), expandable);
    QVERIFY(!dialog.tree()->isExpanded(item));
}

// Expanding a directory other than the selected one lists its own
// subdirectories; a directory made after the first expansion shows after
// collapsing and expanding again.
void DirDialogTest::expandingReadsTheBranchFromDiskEachTime() {
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    showDialog(dialog);
    // Selects another directory than the one expanded next, so a dialog that read the branch of
    // the selected item instead would list the wrong names.
    clickItem(dialog, child(rootIndex(dialog), "beta"));
    const QModelIndex alpha = child(rootIndex(dialog), "alpha");

    dialog.tree()->expand(alpha);

    QCOMPARE(sorted(childNames(alpha)), (QList<QByteArray>{"one", "three", "two"}));
    QCOMPARE(childNames(alpha), inDiskOrder(path("c/alpha")));
    // The new children have their own look-ahead already: two shows deep, one is empty.
    QCOMPARE(childNames(child(alpha, "two")), QList<QByteArray>{"deep"});
    QCOMPARE(childNames(child(alpha, "one")), QList<QByteArray>{});
    QCOMPARE(directoryField(dialog)->text(), QString::fromUtf8(path("c/beta")));

    makeDirectory(path("c/alpha/four"));
    dialog.tree()->collapse(alpha);
    // Collapsing alone reads nothing: still three children, although "four" is on disk by now. The
    // next expansion brings it in.
    QCOMPARE(childNames(alpha).size(), 3);
    dialog.tree()->expand(alpha);

    QCOMPARE(sorted(childNames(alpha)), (QList<QByteArray>{"four", "one", "three", "two"}));
}

void DirDialogTest::foldersOpenAndCloseWithTheirBranch() {
    const QImage closed = picture(QIcon(":/folder-closed.svg"));
    const QImage open = picture(QIcon(":/folder-open.svg"));
    // If a picture were missing or both were the same, the comparisons below would prove nothing.
    QVERIFY(!closed.isNull() && closed != open);
    TDirDialog dialog(nullptr, "Move file(s) to:");
    showDialog(dialog);
    const QModelIndex alpha = child(rootIndex(dialog), "alpha");
    QCOMPARE(pictureOf(rootIndex(dialog)), open);
    QCOMPARE(pictureOf(alpha), closed);

    // With the current item set, the Right key expands it and the Left key collapses it, so the
    // icon has to follow keyboard use as well.
    dialog.tree()->setCurrentIndex(alpha);
    QTest::keyClick(dialog.tree(), Qt::Key_Right);
    QVERIFY(dialog.tree()->isExpanded(alpha));
    QCOMPARE(pictureOf(alpha), open);
    QCOMPARE(pictureOf(child(alpha, "one")), closed);

    QTest::keyClick(dialog.tree(), Qt::Key_Left);
    QVERIFY(!dialog.tree()->isExpanded(alpha));
    QCOMPARE(pictureOf(alpha), closed);
}

void DirDialogTest::selectingShowsThePath_data() {
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("shown");
    // Only the root of a drive ends in a slash; the directories below it do not.
    QTest::newRow("root") << QByteArray() << QByteArray("c/");
    QTest::newRow("top directory") << QByteArray("alpha") << QByteArray("c/alpha");
    QTest::newRow("deeper directory") << QByteArray("alpha/two/deep") << QByteArray("c/alpha/two/deep");
}

void DirDialogTest::selectingShowsThePath() {
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, shown);
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    showDialog(dialog);
    // The field shows the root when the dialog opens, so without other text the root row would
    // pass even if the click did nothing.
    directoryField(dialog)->setText("typed before");

    clickItem(dialog, reveal(dialog, directory));

    QCOMPARE(directoryField(dialog)->text(), QString::fromUtf8(path(shown)));
}

void DirDialogTest::driveChangeReplacesTreeAndField() {
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    showDialog(dialog);
    // Starts from an opened branch and a selected subdirectory of C, so nothing of them may
    // survive the change of drive.
    clickItem(dialog, reveal(dialog, "alpha/two"));

    QTest::keyClick(driveBox(dialog), Qt::Key_Down);

    QCOMPARE(driveBox(dialog)->currentText(), QStringLiteral("D:"));
    QCOMPARE(directoryField(dialog)->text(), QString::fromUtf8(path("d/")));
    QCOMPARE(rootIndex(dialog).data().toString(), QString::fromUtf8(path("d/")));
    QCOMPARE(sorted(childNames(rootIndex(dialog))), (QList<QByteArray>{"music", "photos"}));
    QCOMPARE(childNames(child(rootIndex(dialog), "photos")), QList<QByteArray>{"2024"});
}

void DirDialogTest::okReturnsThePathAndRemembersTheDrive() {
    answerWhenShown([](TDirDialog& dialog) { chooseAndAccept(dialog, "D:", "photos"); });

    const std::optional<QByteArray> chosen = runDirDialog(nullptr, "Copy file(s) to:");

    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, path("d/photos"));
    QCOMPARE(lastDirectory(), path("d/photos"));
    // The next dialog opens on the remembered drive D, but its field starts at the root of that
    // drive and not at the photos directory chosen before.
    TDirDialog next(nullptr, "Copy file(s) to:");
    QCOMPARE(driveBox(next)->currentText(), QStringLiteral("D:"));
    QCOMPARE(directoryField(next)->text(), QString::fromUtf8(path("d/")));
}

// Enter in the field presses OK; the text goes back as typed (and pasted),
// also when it names no directory and a directory of the tree was
// selected before.
void DirDialogTest::typedPathIsReturnedAsTyped() {
    const QString typed = QStringLiteral("/srv/Ziel");
    const QString pasted = QStringLiteral("ordner für Ü/");
    answerWhenShown([&](TDirDialog& dialog) {
        clickItem(dialog, reveal(dialog, "alpha"));
        QLineEdit* field = directoryField(dialog);
        // The click has put the path of alpha into the field; selecting it lets the typed text
        // replace it.
        field->selectAll();
        QTest::keyClicks(field, typed);
        // The text with letters beyond ASCII is inserted directly rather than sent as key presses.
        // The result "/srv/Zielordner für Ü/" keeps its blanks and its last slash.
        field->insert(pasted);
        QTest::keyClick(field, Qt::Key_Return);
    });

    const std::optional<QByteArray> chosen = runDirDialog(nullptr, "Move file(s) to:");

    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, QFile::encodeName(typed + pasted));
    QCOMPARE(lastDirectory(), QFile::encodeName(typed + pasted));
}

void DirDialogTest::cancelReturnsNothing_data() {
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("key");
    // The space key presses the button it is sent to.
    QTest::newRow("Cancel button") << ids::kCancel << int(Qt::Key_Space);
    QTest::newRow("Esc in the field") << ids::kDirectoryEdit << int(Qt::Key_Escape);
    QTest::newRow("Esc in the tree") << ids::kDirectoryTree << int(Qt::Key_Escape);
}

void DirDialogTest::cancelReturnsNothing() {
    QFETCH(int, control);
    QFETCH(int, key);
    // The remembered values are set to something other than what the answer then picks, drive C
    // and alpha, so a Cancel that stored the choice would be noticed.
    lastDirectory() = path("d/music");
    lastDirectoryDrive() = 'D';
    answerWhenShown([control, key](TDirDialog& dialog) {
        QTest::keyClick(driveBox(dialog), Qt::Key_Up);
        clickItem(dialog, reveal(dialog, "alpha"));
        QTest::keyClick(dialog.controlWidget(control), Qt::Key(key));
        // Checked inside the answer, because answerWhenShown cancels a dialog that is still open,
        // and the missing reaction to the key would then go unseen.
        QVERIFY(!dialog.isVisible());
    });

    QVERIFY(!runDirDialog(nullptr, "Copy file(s) to:").has_value());

    QCOMPARE(lastDirectory(), path("d/music"));
    QCOMPARE(lastDirectoryDrive(), 'D');
}

// The field shows a readable form; OK hands back the directory's bytes.
void DirDialogTest::nameThatIsNotUtf8ComesBackAsOnDisk() {
    // The bytes e9, ff and fe are not valid UTF-8 in these places. One such name is opened on the
    // way and the other selected, so both steps have to work on bytes.
    const QByteArray directory = path("c/caf\xe9/d\xff\xfe");
    makeDirectory(directory);
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    showDialog(dialog);

    clickItem(dialog, reveal(dialog, "caf\xe9/d\xff\xfe"));
    QCOMPARE(directoryField(dialog)->text(), displayText(directory));
    QTest::mouseClick(dialog.controlWidget(ids::kOk), Qt::LeftButton);

    QVERIFY(dialog.chosenDirectory().has_value());
    QCOMPARE(*dialog.chosenDirectory(), directory);
    // Proves that the returned bytes name a directory that exists, which the readable form in the
    // field would not.
    struct stat info {};
    QVERIFY(::stat(dialog.chosenDirectory()->constData(), &info) == 0 && S_ISDIR(info.st_mode));
}

void DirDialogTest::longNameIsShownWhole() {
    // 4 + 240 + 3 = 247 bytes, just below the 255 that common Linux file systems allow for one
    // name.
    const QByteArray name = "long" + QByteArray(240, 'n') + "end";
    makeDirectory(path("c/" + name));
    TDirDialog dialog(nullptr, "Copy file(s) to:");
    showDialog(dialog);

    const QModelIndex item = child(rootIndex(dialog), name);

    QCOMPARE(item.data().toString(), QString::fromLatin1(name));
    const int textWidth = dialog.tree()->fontMetrics().horizontalAdvance(QString::fromLatin1(name));
    // Retried for a while, because the column may get its final width only when pending events are
    // processed.
    QTRY_VERIFY(dialog.tree()->visualRect(item).width() >= textWidth);
}

QTEST_MAIN(DirDialogTest)
#include "dirdialog_test.moc"
