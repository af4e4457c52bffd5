// Running an action through the main dialog: "%f" and "%l" in the
// parameters, the arguments the program gets byte for byte (a recorder
// program writes them down), and the boxes of a program that cannot be
// found or started. Each test runs in a fresh current directory.
#include "desktop/querydialog.h"

#include "desktop/moredialog.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"
#include "support/argsrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <numeric>
#include <optional>

using namespace sifterly;

using sifterly::test::fileBytes;

namespace {

const QString kRecorder = QStringLiteral(ARGSRECORDER_PATH);
const QString kListFile = QStringLiteral("siftly.$$$");
constexpr int kWaitMs = 10000;

QByteArray asLines(const QByteArrayList& paths) {
    QByteArray bytes;
    for (const QByteArray& path : paths)
        bytes += path + '\n';
    return bytes;
}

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
    dialog.results().append(std::move(files));
    std::vector<int> rows(static_cast<std::size_t>(paths.size()));
    std::iota(rows.begin(), rows.end(), 0);
    dialog.selectEntries(rows);
}

} // namespace

class RunActionTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(dir_->path()));
        qputenv(argsrecorder::kOutputVariable, QFile::encodeName(path("record")));
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        boxes_ = std::make_unique<test::ScriptedBoxes>();
    }
    void cleanup() {
        TQueryDialog::setActionChooser({});
        boxes_.reset();
        dialog_.reset();
        dir_.reset();
    }

    void expandsPlaceholders_data() {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QByteArrayList>("selected");
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("writesListFile");
        const QByteArrayList two = {"/d/A.TXT", "/d/B/C.TXT"};
        QTest::newRow("list file") << "/v %f" << two << QByteArrayList{"/v", "siftly.$$$"} << true;
        QTest::newRow("each path then one blank") << "-x %l-y" << two << QByteArrayList{"-x", two[0], two[1], "-y"}
                                                  << false;
        QTest::newRow("paths at the very end") << "-x %l" << two << QByteArrayList{"-x", two[0], two[1]} << false;
        QTest::newRow("only the first %f") << "%f %f" << two << QByteArrayList{"siftly.$$$", "%f"} << true;
        QTest::newRow("only the first %l") << "%l %l" << two << QByteArrayList{two[0], two[1], "%l"} << false;
        QTest::newRow("capitals are plain text") << "%F %L" << two << QByteArrayList{"%F", "%L"} << false;
        QTest::newRow("both") << "-o %f -i %l" << two << QByteArrayList{"-o", "siftly.$$$", "-i", two[0], two[1]}
                              << true;
        QTest::newRow("text touching paths") << "--in=%l" << QByteArrayList{"/d/a b", "/d/c"}
                                             << QByteArrayList{"--in=/d/a b", "/d/c"} << false;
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
        dialog_->runAction(kRecorder, params);
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder)} + arguments));
        QCOMPARE(QFile::exists(kListFile), writesListFile);
        if (writesListFile)
            QCOMPARE(fileBytes(kListFile), asLines(selected));
        QCOMPARE(QDir().entryList(QStringList{"pwned*"}), QStringList());
        QCOMPARE(boxes_->shown.size(), 0u);
    }

    void listsTheFirst1024PathsWhileTheListFileHoldsAll() {
        const QByteArrayList paths = numberedPaths(1500);
        fillAndSelect(*dialog_, paths);
        dialog_->runAction(kRecorder, "%f %l");
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(kRecorder), "siftly.$$$"} + paths.mid(0, 1024)));
        QCOMPARE(fileBytes(kListFile), asLines(paths));
    }

    // A long program path with blanks is one file, not a command line.
    void startsAProgramWhosePathHoldsBlanks() {
        const QString program = path(QString(150, 'p') + " my tools/the recorder");
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(kRecorder, program));
        fillAndSelect(*dialog_, {"/d/a"});
        dialog_->runAction(program, "%l");
        QTRY_VERIFY_WITH_TIMEOUT(recordWritten(), kWaitMs);
        QCOMPARE(recordedArguments(), (QByteArrayList{QFile::encodeName(program), "/d/a"}));
    }

    void missingProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("path") << "/no/such/dir/program";
        QTest::newRow("bare name") << "no-such-program-of-sifterly";
    }
    void missingProgram() {
        QFETCH(QString, program);
        fillAndSelect(*dialog_, {"/d/a"});
        boxes_->answer(ui::MessageAnswer::Ok);
        dialog_->runAction(program, "%f %l");
        QCOMPARE(boxes_->shown.size(), 1u);
        const ui::MessageRequest& box = boxes_->shown[0];
        QCOMPARE(box.text, "Can not find \"" + program + '"');
        QCOMPARE(box.title, QString(""));
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QVERIFY(!QFile::exists(kListFile));
    }

    // The list file is written before the start is refused, and stays.
    void refusedStartShowsTheErrorCode() {
        const QString program = path("not executable");
        QVERIFY(QFile(program).open(QIODevice::WriteOnly));
        fillAndSelect(*dialog_, {"/d/a"});
        boxes_->answer(ui::MessageAnswer::Ok);
        dialog_->runAction(program, "%f");
        QCOMPARE(boxes_->shown.size(), 1u);
        const ui::MessageRequest& box = boxes_->shown[0];
        QCOMPARE(box.text, "Can not start " + program + ", error code= 13");
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.icon, ui::MessageIcon::None);
        QCOMPARE(fileBytes(kListFile), QByteArray("/d/a\n"));
    }

    // A program that cannot start would show a box: none comes, so no
    // start was tried. The list file of "%f" is written all the same.
    void percentLWithNoSelectionStartsNothing() {
        const QString program = path("not executable");
        QVERIFY(QFile(program).open(QIODevice::WriteOnly));
        dialog_->results().append({{"/d/unselected", 1}});
        dialog_->runAction(program, "%f %l");
        QCOMPARE(boxes_->shown.size(), 0u);
        QCOMPARE(fileBytes(kListFile), QByteArray());
    }

    void moreActionsRunsTheChosenAction() {
        QWidget* parent = nullptr;
        TQueryDialog::setActionChooser([&parent](QWidget* owner) {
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
    bool recordWritten() const { return QFile::exists(path("record")); }
    QByteArrayList recordedArguments() const {
        QByteArrayList arguments;
        if (const std::optional<argsrecorder::Record> record = argsrecorder::read(path("record").toStdString()))
            for (const std::string& argument : record->arguments)
                arguments << QByteArray::fromStdString(argument);
        return arguments;
    }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
};

QTEST_MAIN(RunActionTest)
#include "runaction_test.moc"
