// Running an action through the main dialog: "%f" and "%l" in the
// parameters, the arguments the program gets byte for byte (a recorder
// program writes them down), and the boxes of a program that cannot be
// found or started. Each test runs in a fresh current directory.
#include "desktop/querydialog.h"

#include "desktop/actions/moredialog.h"
#include "desktop/actions/runaction.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"
#include "support/argsrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <numeric>
#include <optional>

using namespace sifterly;

using sifterly::test::fileBytes;

namespace {

// ARGSRECORDER_PATH is a macro that must be defined as a string literal when this is compiled,
// because QStringLiteral takes nothing else.
const QString kRecorder = QStringLiteral(ARGSRECORDER_PATH);
// Stands in the tables for the full path of the list file of "%f".
const QByteArray kListFile = "siftly.$$$";
// A limit for polling, not a fixed delay: the tests go on as soon as the record file exists, and
// only a program that does not write one costs the full ten seconds.
constexpr int kWaitMs = 10000;

// The expected bytes of a list file: a newline after each path, the last one included, so {"/d/a"}
// gives "/d/a\n" and an empty list gives no bytes at all.
QByteArray asLines(const QByteArrayList& paths) {
    QByteArray bytes;
    for (const QByteArray& path : paths)
        bytes += path + '\n';
    return bytes;
}

// The paths differ only in their number, so a count of 1500 runs from /data/file0.txt to
// /data/file1499.txt and a list cut or ordered wrongly shows up in the comparison.
QByteArrayList numberedPaths(int count) {
    QByteArrayList paths;
    for (int i = 0; i < count; ++i)
        paths << "/data/file" + QByteArray::number(i) + ".txt";
    return paths;
}

// The entries, all of them selected.
void fillAndSelect(TQueryDialog& dialog, const QByteArrayList& paths) {
    std::vector<FoundFile> files;
    for (const QByteArray& path : paths)
        files.push_back({path, 1});
    dialog.pane().results().append(std::move(files));
    // Counted from `paths`, because `files` has been moved from by now. The rows start at 0, so
    // they match the new entries only while the pane was empty before the call.
    std::vector<int> rows(static_cast<std::size_t>(paths.size()));
    std::iota(rows.begin(), rows.end(), 0);
    dialog.pane().selectEntries(rows);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and does so again for each
// row of a _data() table. So every row has its own directory, dialog and list of boxes, and no
// record or list file is left over from the row before.
class RunActionTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        // The environment is set before the dialog is made, so whatever the dialog reads while it
        // is set up already points into the test's directory.
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(dir_->path()));
        // The started program inherits this variable. recordWritten() and recordedArguments() look
        // for the same "record" file, so the two names must stay equal.
        qputenv(argsrecorder::kOutputVariable, QFile::encodeName(path("record")));
        QVERIFY(QDir().mkdir(path("run")));
        // mkdir leaves the mode to the umask. A runtime directory has to be open to its user
        // alone, so the mode is set to 0700 explicitly.
        QVERIFY(QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        boxes_ = std::make_unique<test::ScriptedBoxes>();
    }
    // This also runs after a failed or skipped test, so changes to the process environment are
    // undone here and not at the end of the test that made them.
    void cleanup() {
        if (savedTemporaryDirectory_)
            qputenv("TMPDIR", *savedTemporaryDirectory_);
        else
            qunsetenv("TMPDIR");
        // The chooser set by moreActionsRunsTheChosenAction() holds a reference to a local
        // variable of that test, so it must not outlive it.
        actions::setActionChooser({});
        // The reverse of the order in init(): the directory goes last, so that it still exists
        // while the dialog is being destroyed.
        boxes_.reset();
        dialog_.reset();
        dir_.reset();
    }

    // The expected arguments leave out the program's own path, which the test puts in front, and
    // "siftly.$$$" is replaced there by the full path of the list file.
    void expandsPlaceholders_data() {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QByteArrayList>("selected");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("writesListFile");
        const QByteArrayList two = {"/d/A.TXT", "/d/B/C.TXT"};
        QTest::newRow("list file") << "/v %f" << two << QByteArrayList{"/v", "siftly.$$$"} << true;
        // Each path is followed by a blank, the last one too. Therefore "-y", which touches "%l"
        // in the parameters, still arrives as an argument of its own.
        QTest::newRow("each path then one blank") << "-x %l-y" << two << QByteArrayList{"-x", two[0], two[1], "-y"}
                                                  << false;
        QTest::newRow("paths at the very end") << "-x %l" << two << QByteArrayList{"-x", two[0], two[1]} << false;
        // The second "%f" is passed on as text. The same holds for a second "%l" in the next row.
        QTest::newRow("only the first %f") << "%f %f" << two << QByteArrayList{"siftly.$$$", "%f"} << true;
        QTest::newRow("only the first %l") << "%l %l" << two << QByteArrayList{two[0], two[1], "%l"} << false;
        QTest::newRow("capitals are plain text") << "%F %L" << two << QByteArrayList{"%F", "%L"} << false;
        QTest::newRow("both") << "-o %f -i %l" << two << QByteArrayList{"-o", "siftly.$$$", "-i", two[0], two[1]}
                              << true;
        // Text in front of "%l" joins the first path only: "--in=" and "/d/a b" become one
        // argument, blank included, and "/d/c" stands alone.
        QTest::newRow("text touching paths") << "--in=%l" << QByteArrayList{"/d/a b", "/d/c"}
                                             << QByteArrayList{"--in=/d/a b", "/d/c"} << false;
        // Each entry must arrive as exactly one unchanged argument. "\xff\xfe" is not valid UTF-8,
        // so a path that went through a lossy text conversion would fail here, and the touch
        // commands would leave files behind if a shell ran them.
        const QByteArrayList awkward = {"/d/two  words", "/d/\"q\" 'r'", ";touch pwned2", "$(touch pwned)",
                                        "`touch pwned3`", "-rf", "/d/new\nline", "/d/\xff\xfe", "a|b>c&*"};
        QTest::newRow("shell characters and odd bytes") << "%l" << awkward << awkward << false;
        const QByteArray longWord(400, 'w');
        QTest::newRow("long text, never cut") << QString::fromLatin1(longWord + " %f") << two
                                              << QByteArrayList{longWord, "siftly.$$$"} << true;
    }
    void expandsPlaceholders() {
        QFETCH(QString, params);
        QFETCH(QByteArrayList, selected);
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, writesListFile);
        fillAndSelect(*dialog_, selected);
        actions::runAction(dialog_.get(), dialog_->pane(), kRecorder, params);
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        // The record starts with the program's own path as argument zero, so that path is expected
        // ahead of the expanded parameters.
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder)} + withListFile(arguments)));
        // Compared in both directions: parameters without a working "%f" must not leave a list
        // file either.
        QCOMPARE(QFile::exists(listFile()), writesListFile);
        if (writesListFile)
            QCOMPARE(fileBytes(listFile()), asLines(selected));
        // The current directory is the test's own, and a touch run by a shell would create its
        // file there. An empty listing shows that the parameters were not handed to a shell.
        QCOMPARE(QDir().entryList(QStringList{"pwned*"}), QStringList());
        QCOMPARE(boxes_->shown.size(), 0u);
    }

    // With 1500 paths selected, "%l" stops after /data/file1023.txt, so the program gets 1026
    // arguments: its own path, the list file and 1024 paths. The list file still has 1500 lines.
    void listsTheFirst1024PathsWhileTheListFileHoldsAll() {
        const QByteArrayList paths = numberedPaths(1500);
        fillAndSelect(*dialog_, paths);
        actions::runAction(dialog_.get(), dialog_->pane(), kRecorder, "%f %l");
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(),
                 (QByteArrayList{QFile::encodeName(kRecorder), QFile::encodeName(listFile())} + paths.mid(0, 1024)));
        QCOMPARE(fileBytes(listFile()), asLines(paths));
    }

    // Sorted by name, "%l" and the "%f" file follow the order shown.
    void placeholdersFollowTheOrderShown() {
        fillAndSelect(*dialog_, {"/d/b", "/d/c", "/d/a"});
        // The entries were added as b, c, a. Cycling the name column once must give a, b, c, so
        // neither the order of adding nor a selection lost in sorting would pass.
        dialog_->pane().sorter().cycle(ResultsModel::NameColumn);
        actions::runAction(dialog_.get(), dialog_->pane(), kRecorder, "%f %l");
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        const QByteArrayList shown{"/d/a", "/d/b", "/d/c"};
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder), QFile::encodeName(listFile())} + shown));
        QCOMPARE(fileBytes(listFile()), asLines(shown));
    }

    // The list goes to a directory of our own that no one else can enter,
    // made when missing; the program gets its full path.
    void listFileInPrivateDirectory_data() {
        QTest::addColumn<bool>("runtimeDirectorySet");
        QTest::addColumn<QString>("directory"); // relative to the test's directory
        QTest::newRow("runtime directory") << true << "run/sifterly";
        // The user's id is part of the name, because the temporary directory is normally shared:
        // for id 1000 the directory is tmp/sifterly-1000.
        QTest::newRow("else the temporary directory")
            << false << QStringLiteral("tmp/sifterly-%1").arg(::geteuid());
    }
    void listFileInPrivateDirectory() {
        QFETCH(bool, runtimeDirectorySet);
        QFETCH(QString, directory);
        if (!runtimeDirectorySet)
            useTemporaryDirectoryOnly();
        fillAndSelect(*dialog_, {"/d/a"});

        actions::runAction(dialog_.get(), dialog_->pane(), kRecorder, "%f");

        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        const QString file = path(directory + "/siftly.$$$");
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder), QFile::encodeName(file)}));
        QCOMPARE(fileBytes(file), QByteArray("/d/a\n"));
        struct stat made {};
        // lstat does not follow links, so a symbolic link put in the directory's place would fail
        // the S_ISDIR check below.
        QCOMPARE(::lstat(QFile::encodeName(path(directory)).constData(), &made), 0);
        QVERIFY(S_ISDIR(made.st_mode));
        // The mask 07777 also takes in the setuid, setgid and sticky bits, so the mode has to be
        // exactly 0700.
        QCOMPARE(made.st_mode & 07777, mode_t{0700});
        QCOMPARE(made.st_uid, ::geteuid());
        QCOMPARE(boxes_->shown.size(), 0u);
    }

    // A directory of that name that others could read or swap is never
    // used: the program is not started, and nothing is written there.
    void listFileDirectoryNotPrivate_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to others") << "mode 0755";
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("another user's") << "owner";
    }
    void listFileDirectoryNotPrivate() {
        QFETCH(QString, kind);
        useTemporaryDirectoryOnly();
        const QString directory = path(QStringLiteral("tmp/sifterly-%1").arg(::geteuid()));
        const QByteArray name = QFile::encodeName(directory);
        // The link leads to an existing directory of the same user, so neither a missing target
        // nor a foreign owner can be the cause of the refusal.
        if (kind == "link") {
            QVERIFY(QDir().mkdir(path("elsewhere")));
            QVERIFY(QFile::link(path("elsewhere"), directory));
        } else {
            QCOMPARE(::mkdir(name.constData(), kind == "owner" ? 0700 : 0755), 0);
            // The umask cuts the mode given to mkdir: with 077, a request for 0755 would give
            // 0700, which is acceptable. chmod sets the exact mode that the row needs.
            QCOMPARE(::chmod(name.constData(), kind == "owner" ? 0700 : 0755), 0);
        }
        // The mode stays 0700 here, so the owner is the only thing wrong. Giving a directory away
        // needs root, and other users skip this row.
        if (kind == "owner") {
            if (::geteuid() != 0)
                QSKIP("only root can make a directory that another user owns");
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        }
        fillAndSelect(*dialog_, {"/d/a"});
        // The answer must be scripted before the action runs, because the box comes up inside
        // runAction().
        boxes_->answer(ui::MessageAnswer::Ok);

        actions::runAction(dialog_.get(), dialog_->pane(), kRecorder, "%f");

        QCOMPARE(boxes_->shown.size(), 1u);
        QCOMPARE(boxes_->shown[0].text, "Can not use the folder \"" + directory +
                                            "\" for the list file: not a folder of this user's own with mode 0700.");
        QCOMPARE(boxes_->shown[0].title, QStringLiteral("Error!"));
        // A program started by mistake would write its record a little later, so a check made at
        // once would prove nothing.
        QTest::qWait(200);
        QVERIFY(!recordWritten());
        QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A long program path with blanks is one file, not a command line.
    void startsAProgramWhosePathHoldsBlanks() {
        // The blanks are in the directory and in the file name, and the first part is 150
        // characters long. QFile::copy takes over the permissions, so the copy can be executed.
        const QString program = path(QString(150, 'p') + " my tools/the recorder");
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(kRecorder, program));
        fillAndSelect(*dialog_, {"/d/a"});
        actions::runAction(dialog_.get(), dialog_->pane(), program, "%l");
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(program), "/d/a"}));
    }

    void missingProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("path") << "/no/such/dir/program";
        QTest::newRow("bare name") << "no-such-program-of-sifterly";
    }
    // A path and a bare name end in the same box. No list file exists afterwards although the
    // parameters hold "%f", so the program is looked up before the placeholders are expanded.
    void missingProgram() {
        QFETCH(QString, program);
        fillAndSelect(*dialog_, {"/d/a"});
        boxes_->answer(ui::MessageAnswer::Ok);
        actions::runAction(dialog_.get(), dialog_->pane(), program, "%f %l");
        QCOMPARE(boxes_->shown.size(), 1u);
        const ui::MessageRequest& box = boxes_->shown[0];
        QCOMPARE(box.text, "Can not find \"" + program + '"');
        QCOMPARE(box.title, QString(""));
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QVERIFY(!QFile::exists(listFile()));
    }

    // The list file is written before the start is refused, and stays.
    void refusedStartShowsTheErrorCode() {
        const QString program = path("not executable");
        // Opening creates an empty file, and the temporary QFile closes it at the end of the
        // statement. The file exists but has no execute permission, so the lookup succeeds and the
        // start fails with EACCES, which is 13.
        QVERIFY(QFile(program).open(QIODevice::WriteOnly));
        fillAndSelect(*dialog_, {"/d/a"});
        boxes_->answer(ui::MessageAnswer::Ok);
        actions::runAction(dialog_.get(), dialog_->pane(), program, "%f");
        QCOMPARE(boxes_->shown.size(), 1u);
        const ui::MessageRequest& box = boxes_->shown[0];
        QCOMPARE(box.text, "Can not start " + program + ", error code= 13");
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.icon, ui::MessageIcon::None);
        QCOMPARE(fileBytes(listFile()), QByteArray("/d/a\n"));
    }

    // A program that cannot start would show a box: none comes, so no
    // start was tried. The list file of "%f" is written all the same.
    void percentLWithNoSelectionStartsNothing() {
        const QString program = path("not executable");
        QVERIFY(QFile(program).open(QIODevice::WriteOnly));
        // The entry is added without being selected, so "%l" has no path to give although the pane
        // is not empty.
        dialog_->pane().results().append({{"/d/unselected", 1}});
        actions::runAction(dialog_.get(), dialog_->pane(), program, "%f %l");
        QCOMPARE(boxes_->shown.size(), 0u);
        QCOMPARE(fileBytes(listFile()), QByteArray());
    }

    void moreActionsRunsTheChosenAction() {
        QWidget* parent = nullptr;
        actions::setActionChooser([&parent](QWidget* owner) {
            parent = owner;
            return std::optional<ActionCommand>(ActionCommand{kRecorder, "-v %l"});
        });
        fillAndSelect(*dialog_, {"/d/a b"});
        dialog_->moreActions();
        QCOMPARE(parent, dialog_.get());
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder), "-v", "/d/a b"}));
    }

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    // Holds only while XDG_RUNTIME_DIR is set as init() leaves it. Tests that call
    // useTemporaryDirectoryOnly() build their own path.
    QString listFile() const { return path("run/sifterly/siftly.$$$"); }
    // Works on a copy and replaces only arguments that equal the bare name as a whole, so text
    // that merely contains it would stay.
    QByteArrayList withListFile(QByteArrayList arguments) const {
        for (QByteArray& argument : arguments)
            if (argument == kListFile)
                argument = QFile::encodeName(listFile());
        return arguments;
    }
    // No runtime directory: the temporary directory, here one of the test's.
    void useTemporaryDirectoryOnly() {
        // Must be called before the action runs. cleanup() puts TMPDIR back, and the next init()
        // sets XDG_RUNTIME_DIR again.
        qunsetenv("XDG_RUNTIME_DIR");
        QVERIFY(QDir().mkdir(path("tmp")));
        qputenv("TMPDIR", QFile::encodeName(path("tmp")));
    }
    bool recordWritten() const { return QFile::exists(path("record")); }
    // A record that cannot be read gives an empty list. That fails the comparisons, since each
    // expected list holds at least the program's path. The arguments stay bytes throughout,
    // without any text decoding.
    QByteArrayList recordedArguments() const {
        QByteArrayList arguments;
        if (const std::optional<argsrecorder::Record> record = argsrecorder::read(path("record").toStdString()))
            for (const std::string& argument : record->arguments)
                arguments << QByteArray::fromStdString(argument);
        return arguments;
    }

    // Read once when the test object is made, before any test changes the variable. The optional
    // keeps "not set" apart from "set but empty", so that cleanup() can restore either.
    const std::optional<QByteArray> savedTemporaryDirectory_ =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
};

QTEST_MAIN(RunActionTest)
#include "runaction_test.moc"
