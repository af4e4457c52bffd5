// Copy, Move and Delete through the main dialog on files of a temporary
// tree: what the boxes say, what reaches the disk, and which entries stay
// in the list with which selection. Boxes are answered from a script and
// the target directory is chosen without the directory dialog.
#include "desktop/querydialog.h"

#include "desktop/filecommands/copymovedelete.h"
#include "desktop/resources/ids.h"
#include "desktop/results/pathtext.h"
#include "desktop/support/scriptedboxes.h"
#include "platform/fileops.h"
#include "support/syscall_trace.h"
#include "support/tmpfs_mount.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

using namespace sifterly;
using ui::MessageAnswer;

namespace {

// Handed to selectionSnapshot as its limit, so that selectedRows() compares the whole selection,
// even the 476 rows that aRunTakesAtMost1024Entries expects to stay selected.
constexpr auto kNoLimit = std::numeric_limits<std::size_t>::max();
// The three codes end up as plain numbers in the text that copyFailedBox expects: 28 gives
// "Copying error, code: 28", followed by the question whether to continue.
constexpr int kNoSpace = 28;
constexpr int kSameFile = 22;
constexpr int kTargetAppeared = 17;
const QByteArray kSourceData = "source bytes\n";

// Creates the file or replaces its content. It is opened with 0600 and gets its real mode last, so
// a 0444 file can be filled first and the umask has no say in the result. A failed check returns
// from this helper alone; the calling test runs on, but is reported as failed.
void putFile(const QByteArray& path, const QByteArray& bytes, mode_t mode = 0644) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    ::close(fd);
    QCOMPARE(::chmod(path.constData(), mode), 0);
}

// Reads the whole file. One that cannot be opened gives "<missing>" rather than an empty array, so
// an absent file is not taken for an empty one and the failed comparison says what happened.
QByteArray fileBytes(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray bytes;
    char buffer[65536];
    // read may hand out less than was asked for, so the loop goes on until end of file or an
    // error. The 2 MiB files of the full-disk tests take at least 32 rounds of 65536 bytes.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// The permission bits without the file type, so the result compares directly with a value such as
// 0444. lstat looks at a link itself, not at its target. A path that cannot be examined gives 0.
mode_t modeOf(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every name in a directory, hidden ones included, sorted by bytes.
QByteArrayList namesIn(const QByteArray& directory) {
    QByteArrayList names;
    DIR* dir = ::opendir(directory.constData());
    // An unreadable directory must differ from an empty one, or a test that expects no names would
    // pass on it.
    if (dir == nullptr)
        return {"<unreadable>"};
    // Apart from the two standard entries nothing is left out, so a temporary file left behind by
    // a copy makes the comparisons of whole directories fail, even if its name starts with a dot.
    while (const dirent* entry = ::readdir(dir))
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names << entry->d_name;
    ::closedir(dir);
    // readdir promises no order; sorting makes the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts every compared property of a box into one line, so that compareBoxes can compare lists of
// strings and a failure prints readable text. The five values go into a single arg call, which
// replaces in one pass: a path that holds "%1" is not expanded again. The owner appears as its
// address in hexadecimal.
QString describe(const ui::MessageRequest& box) {
    return QStringLiteral("title \"%1\", text \"%2\", buttons %3, icon %4, owner %5")
        .arg(box.title, box.text, QString::number(static_cast<int>(box.buttons)),
             QString::number(static_cast<int>(box.icon)), QString::number(reinterpret_cast<quintptr>(box.owner), 16));
}

QString shown(const QByteArray& path) { return displayText(path); }

// Keeps the files of a directory from being unlinked while it lives: a
// read-only bind mount for root, whom permission bits do not stop, and no
// write permission for anyone else.
class UndeletableDirectory {
public:
    // Whether the lock took effect is told by active() rather than by a failed check, since a host
    // may refuse to mount; the test then skips. The files needed in the directory have to be
    // written before this runs.
    explicit UndeletableDirectory(QByteArray directory) : directory_(std::move(directory)) {
        if (::geteuid() != 0) {
            active_ = ::chmod(directory_.constData(), 0555) == 0;
            return;
        }
        const char* path = directory_.constData();
        // The directory is mounted onto itself first and made read-only by a second call, because
        // Linux ignores MS_RDONLY in the call that creates a bind mount.
        bound_ = ::mount(path, path, nullptr, MS_BIND, nullptr) == 0;
        active_ = bound_ && ::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Undoes just what the constructor achieved. A bind mount whose read-only step failed is still
    // unmounted, which is why bound_ is tested before active_. Unless write permission or the
    // mount is undone, cleanup() could not remove the files below the directory.
    ~UndeletableDirectory() {
        if (bound_)
            ::umount2(directory_.constData(), MNT_DETACH);
        else if (active_)
            ::chmod(directory_.constData(), 0755);
    }
    // A copy would undo the same mount or mode a second time, and the first of the two destructors
    // would unlock the directory while the other object still counts as active.
    UndeletableDirectory(const UndeletableDirectory&) = delete;
    UndeletableDirectory& operator=(const UndeletableDirectory&) = delete;
    bool active() const { return active_; }

private:
    QByteArray directory_;
    // True with active_ false when the bind mount was made but could not be turned read-only; for
    // users other than root it stays false.
    bool bound_ = false;
    bool active_ = false;
};

} // namespace

// QTest::addColumn and QFETCH carry their values through QVariant, which has to know these types.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(sifterly::ui::MessageAnswer)

class FileOpsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row of each test, so every row has its own tree and dialog. The test object
    // itself lives on between rows, hence the clearing of chooserTitles_.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir(dir_->path()).mkpath("src"));
        QVERIFY(QDir(dir_->path()).mkpath("dst"));
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->show();
        boxes_ = std::make_unique<test::ScriptedBoxes>();
        chooserTitles_.clear();
    }
    // Runs after a failed or skipped test too. The chooser and the rename hook are set through
    // free functions and capture this object, so they are taken back first; otherwise the next
    // test would start with them still in place.
    void cleanup() {
        filecommands::setDirectoryChooser({});
        platform::setBeforeRenameHook({});
        boxes_.reset();
        dialog_.reset();
        // QDir cannot remove names that are not UTF-8.
        std::error_code ignored;
        // The overload with an error code does not throw; whatever cannot be removed is left
        // without failing the test.
        std::filesystem::remove_all(dir_->path().toStdString(), ignored);
        dir_.reset();
    }

    // Qt Test calls a _data function before init(), while dir_ is still empty. Rows therefore hold
    // names relative to the temporary tree, and the test bodies turn them into full paths with
    // path().
    void declinedCommandsChangeNothing_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<std::optional<QByteArray>>("directory");
        QTest::addColumn<int>("boxCount"); // each answered No

        QTest::newRow("copy: directory dialog cancelled") << ids::kCopy << std::optional<QByteArray>() << 0;
        QTest::newRow("move: confirmation declined") << ids::kMove << std::optional<QByteArray>("dst") << 1;
        QTest::newRow("delete: confirmation declined") << ids::kDelete << std::optional<QByteArray>() << 1;
    }
    void declinedCommandsChangeNothing() {
        QFETCH(int, command);
        QFETCH(std::optional<QByteArray>, directory);
        QFETCH(int, boxCount);
        putFile(path("src/a.txt"), kSourceData);
        listFiles({"src/a.txt"}, {0});
        // An empty optional makes the chooser return nothing, which is how a cancelled directory
        // dialog looks to the command; a name such as "dst" becomes a full path here.
        chooseDirectory(directory ? std::optional(path(*directory)) : std::nullopt);
        for (int i = 0; i < boxCount; ++i)
            boxes_->answer(MessageAnswer::No);

        // The command counts as handled even when the user declines it.
        QVERIFY(dialog_->dispatch(command));

        QCOMPARE(boxes_->shown.size(), static_cast<std::size_t>(boxCount));
        QCOMPARE(namesIn(path("src")), QByteArrayList{"a.txt"});
        QCOMPARE(namesIn(path("dst")), QByteArrayList{});
        QCOMPARE(listed(), QByteArrayList{path("src/a.txt")});
        QCOMPARE(selectedRows(), std::vector<int>{0});
        // listFiles leaves the totals line empty, so any text here would show that the command had
        // refreshed the dialog.
        QCOMPARE(labelText(ids::kTotalsLine), QString()); // no refresh
    }

    // The target exists, so the question comes; the copy then fails without
    // touching the file, and a Move keeps it.
    void copyOrMoveOntoItselfIsRefused_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("dialogTitle");
        QTest::addColumn<QByteArray>("directory");

        const QString copyTitle = QStringLiteral("Copy file(s) to:");
        const QString moveTitle = QStringLiteral("Move file(s) to:");
        const struct {
            const char* directory;
            const char* how;
        } targets[] = {
            {"src", "its own directory"}, {"linked", "a linked directory"}, {"dst", "a hard link's directory"}};
        // Three targets with two commands make six rows. In all of them the target is the source
        // file itself, reached by the same path, through a symbolic link, or under a second name.
        for (const auto& target : targets) {
            QTest::addRow("copy into %s", target.how) << ids::kCopy << copyTitle << QByteArray(target.directory);
            QTest::addRow("move into %s", target.how) << ids::kMove << moveTitle << QByteArray(target.directory);
        }
    }
    void copyOrMoveOntoItselfIsRefused() {
        QFETCH(int, command);
        QFETCH(QString, dialogTitle);
        QFETCH(QByteArray, directory);
        // The read-only mode is checked again at the end, so a refusal that comes only after the
        // file was made writable, or replaced by a fresh one, does not pass unnoticed.
        putFile(path("src/a.txt"), kSourceData, 0444);
        // A relative link target is resolved from the directory of the link, so "linked" leads to
        // src beside it.
        QCOMPARE(::symlink("src", path("linked").constData()), 0);
        QCOMPARE(::link(path("src/a.txt").constData(), path("dst/a.txt").constData()), 0);
        listFiles({"src/a.txt"}, {0});
        chooseDirectory(path(directory));
        // The answers are for the confirmation, the replace question and the question whether to
        // continue after the error. Even three times Yes must not harm the file.
        answer({MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes});

        dialog_->dispatch(command);

        const QByteArray verb = command == ids::kCopy ? "copy" : "move";
        // The box names the target as it was chosen, for example "linked/a.txt" below the tree,
        // not the path behind the link.
        compareBoxes({confirmBox("You will " + verb + " 1 selected file(s) to " + path(directory)),
                      targetExistsBox(path(directory) + "/a.txt"), copyFailedBox(kSameFile)});
        QCOMPARE(chooserTitles_, QStringList{dialogTitle});
        QCOMPARE(fileBytes(path("src/a.txt")), kSourceData);
        QCOMPARE(modeOf(path("src/a.txt")), mode_t{0444});
        QCOMPARE(namesIn(path("src")), QByteArrayList{"a.txt"});
        QCOMPARE(namesIn(path("dst")), QByteArrayList{"a.txt"});
        QCOMPARE(listed(), QByteArrayList{path("src/a.txt")});
        QCOMPARE(selectedRows(), std::vector<int>{0});
    }

    // Copy removes the entry although the file stays where it was.
    void existingTargetIsReplacedAfterTheQuestion_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("read-only target") << QByteArray("a.txt");
        QTest::newRow("hidden target") << QByteArray(".a.txt");
    }
    void existingTargetIsReplacedAfterTheQuestion() {
        QFETCH(QByteArray, name);
        putFile(path("src/" + name), kSourceData);
        // The old target has 34 bytes and the source 13, so writing over it without truncating
        // would leave a tail that the byte comparison finds. Its mode 0444 also keeps an ordinary
        // user from opening it for writing.
        putFile(path("dst/" + name), "old target, longer than the source", 0444);
        listFiles({"src/" + name}, {0});
        chooseDirectory(path("dst"));
        answer({MessageAnswer::Yes, MessageAnswer::Yes});

        dialog_->dispatch(ids::kCopy);

        compareBoxes({confirmBox("You will copy 1 selected file(s) to " + path("dst")),
                      targetExistsBox(path("dst/" + name))});
        QCOMPARE(fileBytes(path("dst/" + name)), kSourceData);
        QCOMPARE(namesIn(path("dst")), QByteArrayList{name});
        QCOMPARE(fileBytes(path("src/" + name)), kSourceData);
        QCOMPARE(listed(), QByteArrayList{});
        // The number is right-aligned in 16 places with three decimals, and a Kbyte is 1000 bytes:
        // no bytes give "0.000" after 11 blanks.
        QCOMPARE(labelText(ids::kTotalsLine), QStringLiteral("           0.000 Kbytes in 0 file(s)"));
        // With the last entry gone there is nothing left to select.
        QVERIFY(!dialog_->control<QPushButton>(ids::kSelectAllButton)->isEnabled());
    }

    // A target that takes the name while the file is copied (made here just
    // before the copy would take the name) is kept, whether none was there
    // when the run asked or another was agreed to be replaced; the copy
    // fails with error 17, and a Move keeps its source.
    void aTargetMadeMeanwhileIsKept_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("existing");

        QTest::newRow("copy, no target before") << ids::kCopy << false;
        QTest::newRow("move, no target before") << ids::kMove << false;
        QTest::newRow("copy, replacement agreed") << ids::kCopy << true;
    }
    void aTargetMadeMeanwhileIsKept() {
        QFETCH(int, command);
        QFETCH(bool, existing);
        putFile(path("src/a.txt"), kSourceData);
        if (existing)
            putFile(path("dst/a.txt"), "old target");
        listFiles({"src/a.txt"}, {0});
        chooseDirectory(path("dst"));
        // With an existing target the answers go to the confirmation, the replace question and the
        // error. Without one no replace question comes, so the error takes the second answer and
        // the third is left over.
        answer({MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes});
        // The new file is written under another name and then renamed, so dst/a.txt becomes a
        // different file. Writing into the old target would only change the content of the file
        // whose replacement was agreed. After the rename "new" is gone, which is why dst is
        // expected to hold a.txt alone.
        platform::setBeforeRenameHook([this] {
            putFile(path("dst/new"), "made meanwhile");
            QCOMPARE(::rename(path("dst/new").constData(), path("dst/a.txt").constData()), 0);
        });

        dialog_->dispatch(command);

        const QByteArray verb = command == ids::kCopy ? "copy" : "move";
        std::vector<ui::MessageRequest> expected{confirmBox("You will " + verb + " 1 selected file(s) to " + path("dst"))};
        // The replace question belongs only to the row whose target was there from the start; a
        // target that appears later shows up as the copy error.
        if (existing)
            expected.push_back(targetExistsBox(path("dst/a.txt")));
        expected.push_back(copyFailedBox(kTargetAppeared));
        compareBoxes(expected);
        QCOMPARE(fileBytes(path("dst/a.txt")), QByteArray("made meanwhile"));
        QCOMPARE(namesIn(path("dst")), QByteArrayList{"a.txt"});
        QCOMPARE(fileBytes(path("src/a.txt")), kSourceData);
        QCOMPARE(listed(), QByteArrayList{path("src/a.txt")});
    }

    // Files go from the highest row down: c, then b, whose target exists.
    void targetExistsAnswers_data() {
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<QByteArrayList>("copied");
        QTest::addColumn<QByteArrayList>("entries");
        QTest::addColumn<std::vector<int>>("selected");
        QTest::addColumn<QString>("totals");

        // Rows a, b and c are selected. c is copied and leaves the list, No at b ends the run, and
        // a is never reached. The entries a, b and d remain, 15 bytes together, with a and b still
        // selected as rows 0 and 1.
        QTest::newRow("No ends the run") << MessageAnswer::No << QByteArrayList{"c"}
                                         << QByteArrayList{"src/a", "src/b", "src/d"} << std::vector<int>{0, 1}
                                         << QStringLiteral("           0.015 Kbytes in 3 file(s)");
        // c is copied, b is passed over and a is copied as well. The entries b and d remain, 10
        // bytes together, and b moves up to row 0 and stays selected.
        QTest::newRow("Cancel passes over one file")
            << MessageAnswer::Cancel << QByteArrayList{"a", "c"} << QByteArrayList{"src/b", "src/d"}
            << std::vector<int>{0} << QStringLiteral("           0.010 Kbytes in 2 file(s)");
    }
    void targetExistsAnswers() {
        QFETCH(MessageAnswer, answer);
        QFETCH(QByteArrayList, copied);
        QFETCH(QByteArrayList, entries);
        QFETCH(std::vector<int>, selected);
        QFETCH(QString, totals);
        // Each file holds its own relative name, five bytes long, so the content of a copy tells
        // which source it came from.
        for (const char* name : {"src/a", "src/b", "src/c", "src/d"})
            putFile(path(name), name);
        putFile(path("dst/b"), "old b");
        listFiles({"src/a", "src/b", "src/c", "src/d"}, {0, 1, 2}); // 5 bytes each
        chooseDirectory(path("dst"));
        // QFETCH has declared a local variable named answer that hides the member function, hence
        // the this->. The first Yes is for the confirmation, the fetched answer for the question
        // about b.
        this->answer({MessageAnswer::Yes, answer});

        dialog_->dispatch(ids::kCopy);

        QCOMPARE(boxes_->shown.size(), std::size_t{2});
        QCOMPARE(fileBytes(path("dst/b")), QByteArray("old b"));
        for (const QByteArray& name : copied)
            QCOMPARE(fileBytes(path("dst/" + name)), "src/" + name);
        // The extra name is the old b, which was in dst before the run.
        QCOMPARE(namesIn(path("dst")).size(), copied.size() + 1);
        QCOMPARE(listed(), paths(entries));
        QCOMPARE(selectedRows(), selected);
        QCOMPARE(labelText(ids::kTotalsLine), totals);
    }

    void copyOntoAFullFileSystemKeepsTheOldTarget() {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        // Mounted before anything is written to dst, because files put there earlier would be
        // hidden beneath the mount.
        const TmpfsMount small(path("dst").toStdString(), "1m");
        if (!small.mounted())
            QSKIP("this host refuses mount(2)");
        const QByteArray data(2 * 1024 * 1024, 'b');
        putFile(path("src/big.bin"), data);
        putFile(path("dst/big.bin"), "old target");
        listFiles({"src/big.bin"}, {0});
        chooseDirectory(path("dst"));
        // The last answer, No, goes to the question whether to continue after the error.
        answer({MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::No});

        dialog_->dispatch(ids::kCopy);

        compareBoxes({confirmBox("You will copy 1 selected file(s) to " + path("dst")),
                      targetExistsBox(path("dst/big.bin")), copyFailedBox(kNoSpace)});
        // The old target may go only when the new content is complete. The copy fails halfway, so
        // the old bytes must still be there and no partial file may remain beside them.
        QCOMPARE(fileBytes(path("dst/big.bin")), QByteArray("old target"));
        QCOMPARE(namesIn(path("dst")), QByteArrayList{"big.bin"});
        QVERIFY(fileBytes(path("src/big.bin")) == data);
        QCOMPARE(listed(), QByteArrayList{path("src/big.bin")});
        // 2 MiB are 2097152 bytes, shown as 2097.152 because a Kbyte counts 1000 bytes here.
        QCOMPARE(labelText(ids::kTotalsLine), QStringLiteral("        2097.152 Kbytes in 1 file(s)"));
    }

    // The source goes only once its copy is complete: the copy that does
    // not fit leaves its source, the one that fits takes it away.
    void moveToAnotherFileSystem() {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        const TmpfsMount small(path("dst").toStdString(), "1m");
        if (!small.mounted())
            QSKIP("this host refuses mount(2)");
        // The file system holds 1 MiB: 102400 bytes fit, 2 MiB do not. A rename cannot cross file
        // systems, so the Move has to copy and then delete.
        const QByteArray smallData(100 * 1024, 's');
        const QByteArray bigData(2 * 1024 * 1024, 'b');
        putFile(path("src/small.txt"), smallData);
        putFile(path("src/big.bin"), bigData);
        listFiles({"src/small.txt", "src/big.bin"}, {0, 1});
        chooseDirectory(path("dst"));
        // The run starts with the highest row, so big.bin fails first and the second Yes lets it
        // go on to small.txt.
        answer({MessageAnswer::Yes, MessageAnswer::Yes});

        dialog_->dispatch(ids::kMove);

        compareBoxes({confirmBox("You will move 2 selected file(s) to " + path("dst")), copyFailedBox(kNoSpace)});
        QCOMPARE(namesIn(path("src")), QByteArrayList{"big.bin"});
        QVERIFY(fileBytes(path("src/big.bin")) == bigData);
        QCOMPARE(namesIn(path("dst")), QByteArrayList{"small.txt"});
        QVERIFY(fileBytes(path("dst/small.txt")) == smallData);
        QCOMPARE(listed(), QByteArrayList{path("src/big.bin")});
        QCOMPARE(selectedRows(), std::vector<int>{0});
    }

    // The source goes only once its copy's name is on the disk: after the
    // target directory is synced. The Move runs in a traced child process.
    void moveDeletesTheSourceAfterSyncingTheTarget() {
        putFile(path("src/a.txt"), kSourceData);
        listFiles({"src/a.txt"}, {0});
        chooseDirectory(path("dst"));
        answer({MessageAnswer::Yes});
        // The traced calls are compared with these strings, so symbolic links in the temporary
        // path are resolved beforehand.
        const std::string targetDirectory = std::filesystem::canonical(path("dst").toStdString()).string();
        const std::string sourceDirectory = std::filesystem::canonical(path("src").toStdString()).string();

        // The list changes in the child alone, and the parent's dialog still shows the entry
        // afterwards. The child therefore reports through its exit status whether its list became
        // empty, and the parent checks the disk instead of calling listed().
        const SyscallTrace trace = traceSyscalls([this] {
            dialog_->dispatch(ids::kMove);
            return dialog_->pane().results().entries().empty() ? 0 : 1;
        });

        QCOMPARE(trace.exitStatus, 0);
        const auto syncsTarget = [&](const SyscallRecord& call) { return syncsDirectory(call, targetDirectory); };
        const auto unlinksSource = [&](const SyscallRecord& call) {
            return call.number == SYS_unlinkat && call.firstFd == sourceDirectory;
        };
        // The order is proved in three steps: a sync of the target directory exists, no unlink in
        // the source directory comes before the first one, and at least one comes after it. The
        // last step matters because the second would also hold for a trace without any unlink.
        const auto sync = std::find_if(trace.calls.begin(), trace.calls.end(), syncsTarget);
        QVERIFY2(sync != trace.calls.end(), "the target directory is never synced");
        QVERIFY(std::none_of(trace.calls.begin(), sync, unlinksSource));
        QVERIFY(std::any_of(sync, trace.calls.end(), unlinksSource));
        QCOMPARE(namesIn(path("src")), QByteArrayList{});
        QCOMPARE(fileBytes(path("dst/a.txt")), kSourceData);
    }

    // Copied, but the source cannot go: the file is in both places and its
    // entry stays, without a word.
    void moveWhoseSourceStaysKeepsItsEntry() {
        putFile(path("src/a.txt"), kSourceData);
        listFiles({"src/a.txt"}, {0});
        chooseDirectory(path("dst"));
        answer({MessageAnswer::Yes});
        // Taken after the source is written, since nothing can be created in the directory from
        // here on. As a local object it is released before cleanup() removes the tree.
        const UndeletableDirectory locked(path("src"));
        if (!locked.active())
            QSKIP("this host refuses a read-only bind mount");

        dialog_->dispatch(ids::kMove);

        compareBoxes({confirmBox("You will move 1 selected file(s) to " + path("dst"))});
        QCOMPARE(fileBytes(path("src/a.txt")), kSourceData);
        QCOMPARE(fileBytes(path("dst/a.txt")), kSourceData);
        QCOMPARE(listed(), QByteArrayList{path("src/a.txt")});
        QCOMPARE(selectedRows(), std::vector<int>{0});
        QCOMPARE(labelText(ids::kTotalsLine), QStringLiteral("           0.013 Kbytes in 1 file(s)"));
    }

    void deleteRemovesAReadOnlyFileWithoutAsking() {
        // Removing a name needs write permission for the directory, not for the file, so the mode
        // 0444 is no obstacle for unlink.
        putFile(path("src/a.txt"), kSourceData, 0444);
        putFile(path("src/b.txt"), kSourceData);
        listFiles({"src/a.txt", "src/b.txt"}, {0});
        answer({MessageAnswer::Yes});

        dialog_->dispatch(ids::kDelete);

        compareBoxes({confirmBox("You will delete 1 selected file(s)")});
        QCOMPARE(namesIn(path("src")), QByteArrayList{"b.txt"});
        QCOMPARE(listed(), QByteArrayList{path("src/b.txt")});
        // b.txt moves up from row 1 to row 0, the row that was selected before, and must not
        // inherit that selection.
        QCOMPARE(selectedRows(), std::vector<int>{});
        QCOMPARE(labelText(ids::kTotalsLine), QStringLiteral("           0.013 Kbytes in 1 file(s)"));
        QCOMPARE(labelText(ids::kSelectedLine), QStringLiteral("           0.000 Kbytes in 0 selected file(s)"));
    }

    // The middle entry names a directory, which unlink refuses whoever runs
    // the test. Files go from the highest row down: c, then the directory.
    void deleteThatFails_data() {
        QTest::addColumn<MessageAnswer>("answer");
        QTest::addColumn<QByteArrayList>("left");
        // c is deleted and sub fails. Yes carries on to a, so only sub is left; No ends the run
        // with a still in place.
        QTest::newRow("Yes goes on") << MessageAnswer::Yes << QByteArrayList{"sub"};
        QTest::newRow("No stops") << MessageAnswer::No << QByteArrayList{"a", "sub"};
    }
    void deleteThatFails() {
        QFETCH(MessageAnswer, answer);
        QFETCH(QByteArrayList, left);
        putFile(path("src/a"), "a");
        QVERIFY(QDir(dir_->path()).mkpath("src/sub"));
        putFile(path("src/c"), "c");
        listFiles({"src/a", "src/sub", "src/c"}, {0, 1, 2});
        this->answer({MessageAnswer::Yes, answer});

        dialog_->dispatch(ids::kDelete);

        compareBoxes({confirmBox("You will delete 3 selected file(s)"), deleteFailedBox(path("src/sub"))});
        QCOMPARE(namesIn(path("src")), left);
        QByteArrayList entries;
        for (const QByteArray& name : left)
            entries << "src/" + name;
        QCOMPARE(listed(), paths(entries));
        // All three entries were selected at the start, so whatever is left must still be selected
        // from row 0 on.
        std::vector<int> allRows(static_cast<std::size_t>(left.size()));
        std::iota(allRows.begin(), allRows.end(), 0);
        QCOMPARE(selectedRows(), allRows);
        // The size of a directory depends on the file system, so only the end of the line with the
        // number of files is compared.
        QVERIFY(labelText(ids::kTotalsLine).endsWith(QStringLiteral(" Kbytes in %1 file(s)").arg(left.size())));
    }

    // Only the first 1024 selected entries in list order take part; the
    // rest stay selected, and an unselected entry stays unselected.
    void aRunTakesAtMost1024Entries() {
        // "keep" takes row 0 and lies outside src, so the counts of names in src concern the
        // numbered files alone. Four digits with leading zeros make the order by bytes equal to
        // the order by number.
        QByteArrayList names{"keep"};
        for (int i = 0; i < 1500; ++i)
            names << "src/f" + QByteArray::number(i).rightJustified(4, '0');
        for (const QByteArray& name : names)
            putFile(path(name), {});
        std::vector<int> rows(1500);
        std::iota(rows.begin(), rows.end(), 1);
        listFiles(names, rows);
        answer({MessageAnswer::Yes});

        dialog_->dispatch(ids::kDelete);

        compareBoxes({confirmBox("You will delete 1024 selected file(s)")});
        // Index 0 is "keep" and the indexes 1 to 1024 are f0000 to f1023, which are deleted. The
        // rest starts at index 1025 with f1024 and has 1500 - 1024 = 476 names, now in rows 1 to
        // 476.
        const QByteArrayList left = QByteArrayList{"keep"} + names.mid(1 + 1024);
        QCOMPARE(listed(), paths(left));
        std::vector<int> stillSelected(476);
        std::iota(stillSelected.begin(), stillSelected.end(), 1);
        QCOMPARE(selectedRows(), stillSelected);
        QCOMPARE(namesIn(path("src")).size(), qsizetype{476});
        QCOMPARE(namesIn(path("src")).front(), QByteArray("f1024"));
    }

    // Names with blanks, a leading dash, a line break or bytes that are no
    // text reach the target byte for byte.
    void oddNamesMoveByteForByte() {
        const QByteArrayList names{" two  blanks ", "-rf", "line\nbreak", "bad\xff\xfe"};
        QByteArrayList sources;
        for (const QByteArray& name : names) {
            // The content is the name itself, so two files that changed places would be noticed.
            putFile(path("src/" + name), name);
            sources << "src/" + name;
        }
        listFiles(sources, {0, 1, 2, 3});
        chooseDirectory(path("dst"));
        answer({MessageAnswer::Yes});

        dialog_->dispatch(ids::kMove);

        QCOMPARE(boxes_->shown.size(), std::size_t{1});
        QByteArrayList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(namesIn(path("dst")), sorted);
        for (const QByteArray& name : names)
            QCOMPARE(fileBytes(path("dst/" + name)), name);
        QCOMPARE(namesIn(path("src")), QByteArrayList{});
        QCOMPARE(listed(), QByteArrayList{});
    }

private:
    // The relative part is appended as raw bytes and passes through no text conversion, so names
    // that are not valid UTF-8 stay as they are. It needs dir_, which exists only between init()
    // and cleanup().
    QByteArray path(const QByteArray& relative) const { return QFile::encodeName(dir_->path()) + '/' + relative; }

    QByteArrayList paths(const QByteArrayList& relatives) const {
        QByteArrayList full;
        for (const QByteArray& relative : relatives)
            full << path(relative);
        return full;
    }

    // Lists the files with their sizes and selects the given rows.
    void listFiles(const QByteArrayList& relatives, const std::vector<int>& selected) {
        std::vector<FoundFile> files;
        for (const QByteArray& full : paths(relatives)) {
            struct stat info {};
            QCOMPARE(::stat(full.constData(), &info), 0);
            files.push_back({full, info.st_size});
        }
        dialog_->pane().results().append(std::move(files));
        dialog_->pane().selectEntries(selected);
    }

    // The chooser outlives this call, so it keeps its own copy of the directory. A title is
    // recorded only if the command passed the main dialog as parent; with another parent the
    // comparison of chooserTitles_ fails.
    void chooseDirectory(std::optional<QByteArray> directory) {
        filecommands::setDirectoryChooser([this, directory](QWidget* parent, const QString& title) {
            if (parent == dialog_.get())
                chooserTitles_ << title;
            return directory;
        });
    }

    void answer(std::initializer_list<MessageAnswer> answers) {
        for (const MessageAnswer next : answers)
            boxes_->answer(next);
    }

    QByteArrayList listed() const {
        QByteArrayList entries;
        for (const FoundFile& file : dialog_->pane().results().entries())
            entries << file.path;
        return entries;
    }

    std::vector<int> selectedRows() const { return dialog_->pane().selectionSnapshot(kNoLimit); }
    QString labelText(int id) const { return dialog_->control<QLabel>(id)->text(); }

    // Every expected box has the main dialog as its owner, so a box opened with another owner or
    // none fails the comparison.
    ui::MessageRequest box(const QString& text, const QString& title, ui::MessageButtons buttons,
                           ui::MessageIcon icon) const {
        return {dialog_.get(), text, title, buttons, icon};
    }
    ui::MessageRequest confirmBox(const QByteArray& question) const {
        return box(shown(question) + "\n   Are you sure?", {}, ui::MessageButtons::YesNo, ui::MessageIcon::Question);
    }
    // Here the title names the file and the text holds the question, the other way round than in
    // deleteFailedBox.
    ui::MessageRequest targetExistsBox(const QByteArray& target) const {
        return box("Replace it?", "File " + shown(target) + " exists", ui::MessageButtons::YesNoCancel,
                   ui::MessageIcon::Question);
    }
    ui::MessageRequest copyFailedBox(int error) const {
        return box(QStringLiteral("Copying error, code: %1\nContinue?").arg(error), QStringLiteral("Error"),
                   ui::MessageButtons::YesNo, ui::MessageIcon::Error);
    }
    // The parameter hides the member function path(), so callers pass the full path.
    ui::MessageRequest deleteFailedBox(const QByteArray& path) const {
        return box("Can not delete file " + shown(path) + "\nContinue?", {}, ui::MessageButtons::YesNo,
                   ui::MessageIcon::Error);
    }

    // Compares number, order and content of the boxes in one step, so an unexpected or missing box
    // fails as well as a wrong text.
    void compareBoxes(const std::vector<ui::MessageRequest>& expected) const {
        QStringList shownBoxes, expectedBoxes;
        for (const ui::MessageRequest& request : boxes_->shown)
            shownBoxes << describe(request);
        for (const ui::MessageRequest& request : expected)
            expectedBoxes << describe(request);
        QCOMPARE(shownBoxes, expectedBoxes);
    }

    // Members are destroyed in reverse order: the boxes, then the dialog, then the directory, the
    // same order as in cleanup().
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
    QStringList chooserTitles_;
};

QTEST_MAIN(FileOpsTest)
#include "copymovedelete_test.moc"
