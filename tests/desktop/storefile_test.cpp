// The stores "queries" and "actions" as files: where they live, a file
// that exists but cannot be read (never replaced), bytes that are not
// UTF-8 (kept as they are), and two windows or programs changing one
// store (each change applied to what the file holds by then).
#include "desktop/actions/moredialog.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/stores/actionstore.h"
#include "desktop/stores/location.h"
#include "desktop/stores/querystore.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"
#include "platform/safefile.h"
#include "support/forked_child.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace sifterly;
using test::fileBytes;
using test::putFile;

namespace {

const QString kQueries = QStringLiteral("sifterly/queries");
const QString kActions = QStringLiteral("sifterly/actions");

// One store through its window: open it, save an entry under a name, close
// it; what its file holds is what the test checks.
struct StoreWindow {
    virtual ~StoreWindow() = default;
    virtual void save(const QString& name) = 0;
    virtual void close() {}
};

class QueriesWindow : public StoreWindow {
public:
    QueriesWindow() {
        dialog_.setupWindow();
        dialog_.show();
    }
    void save(const QString& name) override {
        dialog_.control<QComboBox>(ids::kNameCombo)->setEditText(name);
        dialog_.control<QLineEdit>(ids::kTemplatesEdit)->setText(QStringLiteral("*.") + name);
        dialog_.control<QPushButton>(ids::kSaveButton)->click();
    }
    TQueryDialog& dialog() { return dialog_; }

private:
    TQueryDialog dialog_;
};

class ActionsWindow : public StoreWindow {
public:
    ActionsWindow() { dialog_.show(); }
    void save(const QString& name) override {
        dialog_.control<QComboBox>(ids::kActionNameCombo)->setEditText(name);
        dialog_.control<QLineEdit>(ids::kProgramEdit)->setText(QStringLiteral("/bin/") + name);
        dialog_.control<QPushButton>(ids::kSaveButton)->click();
    }
    void close() override { dialog_.done(QDialog::Rejected); }
    TMoreDialog& dialog() { return dialog_; }

private:
    TMoreDialog dialog_;
};

using WindowMaker = std::function<std::unique_ptr<StoreWindow>()>;
const WindowMaker kQueriesWindow = [] { return std::make_unique<QueriesWindow>(); };
const WindowMaker kActionsWindow = [] { return std::make_unique<ActionsWindow>(); };

// The names a store file holds, in order.
QByteArrayList queryNames(const QString& path) {
    QByteArrayList names;
    for (const SavedQuery& entry : storefile::load(path, querystore::kFormat).entries)
        names << entry.name;
    return names;
}
QByteArrayList actionNames(const QString& path) {
    QByteArrayList names;
    for (const StoredAction& action : storefile::load(path, actionstore::kFormat).entries)
        names << action.name;
    return names;
}
using NameReader = QByteArrayList (*)(const QString&);

// A directory of the test's own that the ordinary user may use: open to
// all, and owned by that user when the tests run as root.
void handToOrdinaryUser(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chmod(name.constData(), 0755), 0);
    if (::geteuid() == 0)
        QCOMPARE(::chown(name.constData(), kNobody, kNobody), 0);
}

// What a store made of unreadable bytes must do, for either format: say
// so, change only what is in memory, write nothing. 0 or the failed step.
template <typename Entry>
int checkUnreadable(const QString& path, const storefile::Format<Entry>& format, const Entry& added) {
    const storefile::Loaded<Entry> loaded = storefile::load(path, format);
    if (!loaded.problem || loaded.problem->kind != storefile::Problem::Kind::Unreadable ||
        loaded.problem->reason != QStringLiteral("Permission denied") || !loaded.entries.empty())
        return 1;
    std::vector<Entry> entries;
    const std::optional<storefile::Problem> problem =
        storefile::change(path, format, entries, [&](std::vector<Entry>& stored) { stored.push_back(added); });
    if (!problem || problem->kind != storefile::Problem::Kind::Unreadable)
        return 2;
    return entries.size() == 1 ? 0 : 3;
}

const QString kRefusedText = QStringLiteral("File \"%1\" is left as it is: %2.\nChanges made now are not saved to it.");

// How a store in the current directory might have been laid out by
// another user, or by this one.
enum class Layout {
    OtherUsersLink,         // the store is another user's link to this user's file
    OwnLinkInOpenDirectory, // this user's link, in a directory others can write
    OtherUsersFile,         // the store is another user's file
    OwnLinkToOtherUsersFile,
};

struct FileInfo {
    QByteArray bytes;
    uid_t owner = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const FileInfo&) const = default;
};

FileInfo infoOf(const QString& path) {
    struct stat seen {};
    if (::lstat(QFile::encodeName(path).constData(), &seen) != 0)
        return {};
    return {fileBytes(path), seen.st_uid, static_cast<mode_t>(seen.st_mode & 07777), seen.st_ino};
}

char* toString(const FileInfo& info) {
    return QTest::toString(QStringLiteral("owner %1 mode %2 inode %3 bytes [%4]")
                               .arg(info.owner)
                               .arg(info.mode, 4, 8)
                               .arg(info.inode)
                               .arg(QString::fromUtf8(info.bytes)));
}

// Lays out the store `name` in the current directory, leading to the file
// "target"; the other user is nobody, who owns what root gives them.
void layOut(Layout layout, const QString& name, const QByteArray& content) {
    const bool otherTarget = layout == Layout::OtherUsersFile || layout == Layout::OwnLinkToOtherUsersFile;
    const QString target = layout == Layout::OtherUsersFile ? name : QStringLiteral("target");
    putFile(target, content);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    if (otherTarget)
        QCOMPARE(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
    if (layout == Layout::OtherUsersFile)
        return;
    QVERIFY(QFile::link(target, name));
    if (layout == Layout::OtherUsersLink)
        QCOMPARE(::lchown(QFile::encodeName(name).constData(), kNobody, kNobody), 0);
    if (layout == Layout::OwnLinkInOpenDirectory)
        QCOMPARE(::chmod(".", 0777), 0);
}

const QString kUnreadableText = QStringLiteral("Can not read file \"%1\": %2.\nIt is left as it is, and changes "
                                               "made now are not saved to it.");

} // namespace

Q_DECLARE_METATYPE(WindowMaker)
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(ui::MessageAnswer)
Q_DECLARE_METATYPE(NameReader)

class StoreFileTest : public QObject {
    Q_OBJECT

private slots:
    // Each test has its own current and configuration directories; no
    // message box shows unless the test scripts it.
    void init() {
        dir_ = std::make_unique<test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(dir_->path()));
        boxes_ = std::make_unique<test::ScriptedBoxes>();
    }
    void cleanup() {
        boxes_.reset();
        dir_.reset();
    }

    // ------------------------------------------------------------ location

    void storePathRules_data() {
        QTest::addColumn<QByteArray>("configHome"); // "-": unset
        QTest::addColumn<bool>("inCurrentDirectory");
        QTest::addColumn<QString>("expected"); // relative to the test's directory
        QTest::newRow("a file in the current directory is kept") << QByteArray("cfg") << true << "queries";
        QTest::newRow("else XDG_CONFIG_HOME/sifterly") << QByteArray("cfg") << false << "cfg/sifterly/queries";
        QTest::newRow("unset: ~/.config/sifterly") << QByteArray("-") << false << "home/.config/sifterly/queries";
        QTest::newRow("a relative XDG_CONFIG_HOME counts as unset")
            << QByteArray("relative") << false << "home/.config/sifterly/queries";
    }
    void storePathRules() {
        QFETCH(QByteArray, configHome);
        QFETCH(bool, inCurrentDirectory);
        QFETCH(QString, expected);
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(dir_->filePath("home")));
        if (configHome == "-")
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome == "relative" ? configHome : QFile::encodeName(dir_->filePath(configHome)));
        if (inCurrentDirectory)
            putFile(QStringLiteral("queries"), QByteArray());

        const QString path = storelocation::storePath(QStringLiteral("queries"));

        qputenv("HOME", savedHome);
        QCOMPARE(QDir(dir_->path()).absoluteFilePath(path), dir_->filePath(expected));
    }

    // The configuration directory is made, mode 0700, by the first save;
    // opening and reading make nothing.
    void firstSaveMakesConfigurationDirectory_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<NameReader>("names");
        QTest::addColumn<QString>("file");
        QTest::newRow("queries") << kQueriesWindow << NameReader(&queryNames) << "cfg/sifterly/queries";
        QTest::newRow("actions") << kActionsWindow << NameReader(&actionNames) << "cfg/sifterly/actions";
    }
    void firstSaveMakesConfigurationDirectory() {
        QFETCH(WindowMaker, window);
        QFETCH(NameReader, names);
        QFETCH(QString, file);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath("cfg")));
        const std::unique_ptr<StoreWindow> store = window();
        QVERIFY(!QFile::exists(dir_->filePath("cfg")));

        store->save(QStringLiteral("first"));
        store->close();

        QCOMPARE(names(dir_->filePath(file)), QByteArrayList{"first"});
        QCOMPARE(QFileInfo(dir_->filePath("cfg/sifterly")).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                     QFile::ExeUser);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"cfg"}); // nothing in the current directory
    }

    // ------------------------------------------------- files that cannot be read

    // As a user without root rights: a store file without read permission
    // is reported, never emptied, and changes stay in memory.
    void unreadableFileKeptAsOrdinaryUser_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("queries") << "queries";
        QTest::newRow("actions") << "actions";
    }
    void unreadableFileKeptAsOrdinaryUser() {
        QFETCH(QString, name);
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString path = own.filePath(name);
        const QByteArray content = "two\n*.b\nSIZE > 0\n1\nentries\n*.a\nSIZE > 1\n2\n";
        putFile(path, content);
        handToOrdinaryUser(own.path());
        handToOrdinaryUser(path);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0200), 0);

        // As nobody when the tests run as root, else as the user running them.
        ForkedChild child(kNobody, [&] {
            return name == "queries" ? checkUnreadable(path, querystore::kFormat, SavedQuery{"new", "", "", 0})
                                     : checkUnreadable(path, actionstore::kFormat, StoredAction{"new", "", ""});
        });

        QVERIFY(child.started());
        QCOMPARE(child.wait(), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(fileBytes(path), content);
        QCOMPARE(QDir(own.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
    }

    // A store name that is not a regular file: said in a box with its
    // path, never opened or replaced; the window goes on in memory.
    void storeNotRegularFileSaidAndKept_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("fifo");
        QTest::newRow("queries, a directory") << kQueriesWindow << kQueries << false;
        QTest::newRow("queries, a FIFO") << kQueriesWindow << kQueries << true;
        QTest::newRow("actions, a directory") << kActionsWindow << kActions << false;
        QTest::newRow("actions, a FIFO") << kActionsWindow << kActions << true;
    }
    void storeNotRegularFileSaidAndKept() {
        QFETCH(WindowMaker, window);
        QFETCH(QString, file);
        QFETCH(bool, fifo);
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(file));
        boxes_->answer(ui::MessageAnswer::Ok); // on opening
        boxes_->answer(ui::MessageAnswer::Ok); // on the change that is not saved

        const std::unique_ptr<StoreWindow> store = window();
        store->save(QStringLiteral("kept"));
        store->close();

        QCOMPARE(boxes_->shown.size(), std::size_t{2});
        const QString text = kUnreadableText.arg(QFileInfo(file).absoluteFilePath(), "not a regular file");
        for (const ui::MessageRequest& box : boxes_->shown) {
            QCOMPARE(box.text, text);
            QCOMPARE(box.title, QStringLiteral("Error!"));
            QCOMPARE(box.icon, ui::MessageIcon::Error);
        }
        QCOMPARE(QFileInfo(file).isDir(), !fifo);
        QCOMPARE(QDir(QStringLiteral("sifterly"))
                     .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(file).fileName()});
    }

    // ------------------------------------------ files the user could be tricked into

    // A store that another user laid out, or could have changed on the way,
    // is read but never replaced: its target keeps owner, mode, inode and
    // bytes, a link stays, a box names it when it is read and when a change
    // is not saved, and the window goes on in memory.
    void storeThatCouldBeATrickIsNeverReplaced_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QString>("reason");
        const QString otherLink = QStringLiteral("it is reached through a symbolic link of another user");
        const QString openWay = QStringLiteral(
            "it is reached through a symbolic link, and a folder on the way can be written by other users");
        const QString otherFile = QStringLiteral("it belongs to another user");
        for (const auto& [window, name] : {std::pair{kQueriesWindow, QStringLiteral("queries")},
                                           std::pair{kActionsWindow, QStringLiteral("actions")}}) {
            const QByteArray row = name.toUtf8();
            QTest::newRow(row + ", another user's link") << window << name << Layout::OtherUsersLink << otherLink;
            QTest::newRow(row + ", own link in an open folder")
                << window << name << Layout::OwnLinkInOpenDirectory << openWay;
            QTest::newRow(row + ", another user's file") << window << name << Layout::OtherUsersFile << otherFile;
            QTest::newRow(row + ", own link to another user's file")
                << window << name << Layout::OwnLinkToOtherUsersFile << otherFile;
        }
    }
    void storeThatCouldBeATrickIsNeverReplaced() {
        QFETCH(WindowMaker, window);
        QFETCH(QString, name);
        QFETCH(Layout, layout);
        QFETCH(QString, reason);
        if (::geteuid() != 0 && layout != Layout::OwnLinkInOpenDirectory)
            QSKIP("only root can give a file to another user");
        const QByteArray content = name == "queries" ? "kept\n*.k\n\n1\n" : "kept\n/bin/k\n%f\n";
        layOut(layout, name, content);
        const QString target = layout == Layout::OtherUsersFile ? name : QStringLiteral("target");
        const FileInfo before = infoOf(target);
        const bool isLink = QFileInfo(name).isSymLink();
        boxes_->answer(ui::MessageAnswer::Ok); // on opening
        boxes_->answer(ui::MessageAnswer::Ok); // on the change that is not saved

        const std::unique_ptr<StoreWindow> store = window();
        store->save(QStringLiteral("new"));
        store->close();

        QCOMPARE(infoOf(target), before);
        QCOMPARE(QFileInfo(name).isSymLink(), isLink);
        QCOMPARE(boxes_->shown.size(), std::size_t{2});
        for (const ui::MessageRequest& box : boxes_->shown)
            QCOMPARE(box.text, kRefusedText.arg(dir_->filePath(name), reason));
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 isLink ? 2 : 1); // no temporary file left
    }

    // A link kept in one's own dotfiles still works: the file it leads to
    // is replaced, keeping its mode, and the link stays.
    void ownLinkInOwnFoldersIsFollowed_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<NameReader>("names");
        QTest::addColumn<QString>("name");
        QTest::newRow("queries") << kQueriesWindow << NameReader(&queryNames) << "queries";
        QTest::newRow("actions") << kActionsWindow << NameReader(&actionNames) << "actions";
    }
    void ownLinkInOwnFoldersIsFollowed() {
        QFETCH(WindowMaker, window);
        QFETCH(NameReader, names);
        QFETCH(QString, name);
        QVERIFY(QDir().mkdir(QStringLiteral("dotfiles")));
        const QString target = QStringLiteral("dotfiles/") + name;
        putFile(target, QByteArray());
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        QVERIFY(QFile::link(QStringLiteral("./dotfiles/../") + target, name));

        const std::unique_ptr<StoreWindow> store = window();
        store->save(QStringLiteral("new"));
        store->close();

        QVERIFY(QFileInfo(name).isSymLink());
        QCOMPARE(names(target), QByteArrayList{"new"});
        QCOMPARE(infoOf(target).mode, mode_t{0640});
    }

    // A file that was never a store is not rewritten: a box names it and
    // says why, and the window goes on in memory.
    void fileThatIsNoStoreIsNeverRewritten_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        const QByteArray text = "first line\nsecond\nthird\nfourth\nfifth\n";
        QTest::newRow("queries, a fourth line that is no mask")
            << kQueriesWindow << kQueries << text << "it is not a store file (line 4 is not a drive mask)";
        QTest::newRow("queries, ending inside a search")
            << kQueriesWindow << kQueries << QByteArray("a\n*\n\n1\nb\n*\n")
            << "it is not a store file (it ends inside a saved search, at line 5)";
        QTest::newRow("queries, a zero byte")
            << kQueriesWindow << kQueries << QByteArrayLiteral("a\n*\0x\n\n1\n")
            << "it is not a store file (it holds a zero byte)";
        QTest::newRow("actions, a zero byte") << kActionsWindow << kActions << QByteArrayLiteral("a\n/bin/\0x\n\n")
                                              << "it is not a store file (it holds a zero byte)";
    }
    void fileThatIsNoStoreIsNeverRewritten() {
        QFETCH(WindowMaker, window);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        putFile(file, content);
        const FileInfo before = infoOf(file);
        boxes_->answer(ui::MessageAnswer::Ok);
        boxes_->answer(ui::MessageAnswer::Ok);

        const std::unique_ptr<StoreWindow> store = window();
        store->save(QStringLiteral("new"));
        store->close();

        QCOMPARE(infoOf(file), before);
        QCOMPARE(boxes_->shown.size(), std::size_t{2});
        for (const ui::MessageRequest& box : boxes_->shown)
            QCOMPARE(box.text, kRefusedText.arg(dir_->filePath(file), reason));
    }

    void unreadableQueriesWorkOnInMemory() {
        QVERIFY(QDir().mkpath(kQueries));
        boxes_->answer(ui::MessageAnswer::Ok);
        boxes_->answer(ui::MessageAnswer::Ok);
        QueriesWindow window;
        window.save(QStringLiteral("kept"));

        QComboBox* names = window.dialog().control<QComboBox>(ids::kNameCombo);
        QCOMPARE(names->count(), 1);
        QCOMPARE(names->itemText(0), QStringLiteral("kept"));
        QVERIFY(window.dialog().control<QPushButton>(ids::kDeleteButton)->isEnabled());
    }

    // ------------------------------------------------------ bytes kept

    // Opening, choosing, saving unchanged and closing leave every byte of
    // a field that is not UTF-8 as it was.
    void queriesKeepBytesThatAreNotUtf8() {
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        const QByteArray odd = "caf\xe9\n*.\xff\n\xfe\xfeSIZE > 0\n1\n";
        const QByteArray plain = "plain\n*.c\nSIZE > 1\n2\n";
        putFile(kQueries, odd + plain);
        QueriesWindow window; // shows the first entry

        window.dialog().control<QPushButton>(ids::kSaveButton)->click(); // unchanged
        QCOMPARE(fileBytes(kQueries), odd + plain);
        window.save(QStringLiteral("new"));
        const QByteArray added = "new\n*.new\n\xfe\xfeSIZE > 0\n1\n"; // the query shown, kept
        QCOMPARE(fileBytes(kQueries), added + odd + plain);
        window.dialog().control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("plain"));
        window.dialog().control<QPushButton>(ids::kDeleteButton)->click();
        QCOMPARE(fileBytes(kQueries), odd + added);
    }

    void actionsKeepBytesThatAreNotUtf8() {
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        const QByteArray odd = "K\xf6ln\n/opt/\xff/run\n-x \xfe %f\n";
        const QByteArray plain = "plain\n/bin/cat\n%l\n";
        putFile(kActions, odd + plain);

        ActionsWindow().close();
        QCOMPARE(fileBytes(kActions), odd + plain);

        ActionsWindow saving; // shows the first action
        saving.dialog().control<QPushButton>(ids::kSaveButton)->click(); // unchanged
        saving.dialog().control<QComboBox>(ids::kActionNameCombo)->setEditText(QStringLiteral("plain"));
        saving.close();
        QCOMPARE(fileBytes(kActions), plain + odd);
    }

    // ------------------------------------------------ two windows, one store

    // Window A and window B of one store save in turns: every save
    // survives. Saved queries are written at once; a More Actions dialog's
    // changes when it ends, so the last to end comes first.
    void twoWindowsSaveInTurns_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<NameReader>("names");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("queries") << kQueriesWindow << NameReader(&queryNames) << kQueries
                                 << QByteArrayList{"againA", "fromB", "fromA"};
        QTest::newRow("actions") << kActionsWindow << NameReader(&actionNames) << kActions
                                 << QByteArrayList{"fromB", "againA", "fromA"};
    }
    void twoWindowsSaveInTurns() {
        QFETCH(WindowMaker, window);
        QFETCH(NameReader, names);
        QFETCH(QString, file);
        QFETCH(QByteArrayList, expected);
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        const std::unique_ptr<StoreWindow> a = window();
        const std::unique_ptr<StoreWindow> b = window();

        a->save(QStringLiteral("fromA"));
        b->save(QStringLiteral("fromB"));
        a->save(QStringLiteral("againA"));
        a->close();
        b->close();

        QCOMPARE(names(file), expected);
    }

    // A Delete in one window removes only that entry, also when another
    // window saved meanwhile; the name box then lists what the file holds.
    void deleteKeepsAnotherWindowsSave() {
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        QueriesWindow a;
        QueriesWindow b;
        a.save(QStringLiteral("fromA"));
        b.save(QStringLiteral("fromB"));

        a.dialog().control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("fromA"));
        a.dialog().control<QPushButton>(ids::kDeleteButton)->click();

        QCOMPARE(queryNames(kQueries), QByteArrayList{"fromB"});
        QCOMPARE(a.dialog().control<QComboBox>(ids::kNameCombo)->itemText(0), QStringLiteral("fromB"));
    }

    // While another holds the directory's lock, a change does not wait for
    // it: it is not made, the file is left alone, and it says so.
    void changeDoesNotWaitForTheLock() {
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        const platform::LockedDirectory held(QFile::encodeName(dir_->filePath("sifterly")).toStdString());
        QCOMPARE(held.error(), 0);

        const std::optional<storefile::Problem> problem =
            storefile::update(kQueries, [](QByteArray, QString&) { return std::string("x\n\n\n0\n"); });

        QVERIFY(problem);
        QCOMPARE(problem->kind, storefile::Problem::Kind::Locked);
        QVERIFY(!QFile::exists(kQueries));
    }

    // Another program holding the store's lock never freezes the window:
    // Save (queries) and closing the dialog (actions) return at once, the
    // window works on, and after about two seconds a box says the file is
    // locked. Retry waits on and writes once the lock is free; Cancel
    // leaves the file as it is. Should the window wait for the lock, the
    // holder lets go after ten seconds and the test fails rather than hangs.
    void lockHeldByAnotherProgramNeverFreezesTheWindow_data() {
        QTest::addColumn<WindowMaker>("window");
        QTest::addColumn<NameReader>("names");
        QTest::addColumn<QString>("file");
        QTest::addColumn<ui::MessageAnswer>("answer");
        QTest::newRow("queries, Retry") << kQueriesWindow << NameReader(&queryNames) << kQueries
                                        << ui::MessageAnswer::Retry;
        QTest::newRow("queries, Cancel") << kQueriesWindow << NameReader(&queryNames) << kQueries
                                         << ui::MessageAnswer::Cancel;
        QTest::newRow("actions, Retry") << kActionsWindow << NameReader(&actionNames) << kActions
                                        << ui::MessageAnswer::Retry;
        QTest::newRow("actions, Cancel") << kActionsWindow << NameReader(&actionNames) << kActions
                                         << ui::MessageAnswer::Cancel;
    }
    void lockHeldByAnotherProgramNeverFreezesTheWindow() {
        QFETCH(WindowMaker, window);
        QFETCH(NameReader, names);
        QFETCH(QString, file);
        QFETCH(ui::MessageAnswer, answer);
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::atomic<bool> letGoUnasked{false};
        std::thread holder([&, directory = QFile::encodeName(dir_->filePath("sifterly")).toStdString()] {
            const platform::LockedDirectory lock(directory);
            held = lock.error() == 0;
            for (int waited = 0; !release; waited += 20) {
                if (waited >= 10000) {
                    letGoUnasked = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        QTRY_VERIFY(held);
        boxes_->answer(answer);

        const std::unique_ptr<StoreWindow> store = window();
        store->save(QStringLiteral("new"));
        store->close();
        const bool returnedAtOnce = boxes_->shown.empty() && !letGoUnasked;

        QTRY_COMPARE_WITH_TIMEOUT(boxes_->shown.size(), std::size_t{1}, 15000);
        release = true;
        holder.join();
        QVERIFY(returnedAtOnce);
        const ui::MessageRequest& box = boxes_->shown.front();
        QCOMPARE(box.text, QStringLiteral("File \"%1\" is locked by another program.\nRetry waits for it; Cancel "
                                          "leaves the file as it is, and changes made now are not saved to it.")
                               .arg(dir_->filePath(file)));
        QCOMPARE(box.buttons, ui::MessageButtons::RetryCancel);
        if (answer == ui::MessageAnswer::Retry) {
            QTRY_COMPARE(names(file), QByteArrayList{"new"});
        } else {
            QTest::qWait(200); // no try left to write it
            QVERIFY(!QFile::exists(file));
        }
    }

    // Two programs saving into one store at the same time lose nothing.
    void twoProgramsSavingAtOnceLoseNothing() {
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        constexpr int kSaves = 30;
        const QString path = dir_->filePath(kQueries);
        const auto savesOf = [&](char program) {
            return [&path, program] {
                for (int i = 0; i < kSaves; ++i) {
                    std::vector<SavedQuery> entries;
                    const SavedQuery entry{program + QByteArray::number(i), "*", "", 0};
                    std::optional<storefile::Problem> problem;
                    do // as a window would, on a timer
                        problem = storefile::change(path, querystore::kFormat, entries, [&](std::vector<SavedQuery>& stored) {
                            querystore::save(stored, entry);
                        });
                    while (problem && problem->kind == storefile::Problem::Kind::Locked && ::usleep(1000) == 0);
                    if (problem)
                        return 1;
                }
                return 0;
            };
        };
        ForkedChild a(::geteuid(), savesOf('a'));
        ForkedChild b(::geteuid(), savesOf('b'));

        QCOMPARE(a.wait(), 0);
        QCOMPARE(b.wait(), 0);

        QCOMPARE(queryNames(path).size(), 2 * kSaves);
    }

private:
    std::unique_ptr<test::TemporaryCurrentDir> dir_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
};

QTEST_MAIN(StoreFileTest)
#include "storefile_test.moc"
