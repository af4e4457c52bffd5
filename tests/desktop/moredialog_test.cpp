// The More Actions dialog: the "actions" file read on opening and rewritten
// on every ending, the order of use, Save and Delete, names typed in any
// letter case, Find file, Help, OK handing back the shown fields, and a
// file that cannot be written. Each test runs in a directory of its own.
#include "desktop/actions/moredialog.h"

#include "desktop/help.h"
#include "desktop/resources/ids.h"
#include "desktop/stores/actionstore.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"
#include "support/filesizelimit.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <sys/stat.h>

#include <functional>
#include <memory>

using sifterly::ActionCommand;
using sifterly::StoredAction;
using sifterly::TMoreDialog;
namespace ids = sifterly::ids;
namespace ui = sifterly::ui;

using sifterly::test::fileBytes;
using sifterly::test::putFile;

namespace {

// The store in the configuration directory, which each test points into
// its own current directory.
const QString kFile = QStringLiteral("sifterly/actions");

// Several of these names are chosen to collide: "Diff" and "DIFF" differ only in case, and
// kOtherEditor has exactly the name of kEditor. A change to one of them alters what the equal-name
// and letter-case rows prove.
const StoredAction kEditor{"Editor", "/usr/bin/vi", "%f"};
const StoredAction kViewer{"Viewer", "/usr/bin/less", "%l"};
const StoredAction kDiff{"Diff", "/usr/bin/meld", "-n %l"};
const StoredAction kUpperDiff{"DIFF", "/usr/bin/diff", "-u %l"};
const StoredAction kKoeln{"Köln", "/usr/bin/koeln", "%f"};
const StoredAction kOtherEditor{"Editor", "/usr/bin/nano", "-w %f"};

// The bytes the dialog is expected to read and write: three lines for an action, in list order,
// each ended by a line feed. An empty field still takes its line, so a name "" with program
// "/bin/true" and no parameters gives "\n/bin/true\n\n".
QByteArray fileOf(std::initializer_list<StoredAction> actions) {
    QByteArray bytes;
    for (const StoredAction& action : actions)
        bytes += action.name + '\n' + action.program + '\n' + action.params + '\n';
    return bytes;
}

// What the user sees of the actions.
struct Form {
    QStringList names; // the items of the name box
    QString name;      // the text of the name box
    QString program;
    QString params;
    // False by default, so that Form{} is what an empty list shows: no items, blank fields and
    // Delete off.
    bool deleteEnabled = false;
    // Being defaulted, it compares all members, so a member added to Form takes part in the checks
    // at once.
    bool operator==(const Form&) const = default;
};

// QCOMPARE finds this by argument type and prints the result when two forms differ; it also frees
// the returned string. All values go in through one arg() call, so a percent sign inside a value
// is not taken for a place marker.
char* toString(const Form& form) {
    return QTest::toString(QStringLiteral("delete %1 names [%2] name [%3] program [%4] params [%5]")
                               .arg(form.deleteEnabled ? "on" : "off", form.names.join('|'), form.name,
                                    form.program, form.params));
}

// The form showing `action`, with these names in the box.
Form showing(const QStringList& names, const StoredAction& action) {
    // Delete is set on because a shown action means that the list is not empty. The name comes
    // from the action rather than from the list, so a row states both.
    return {names, action.name, action.program, action.params, true};
}

// A file written anew and renamed over the old one has another inode even when its bytes are
// equal, which a comparison of contents would miss. A file that cannot be examined gives 0.
ino_t inodeOf(const QString& path) {
    struct stat seen {};
    return ::stat(QFile::encodeName(path).constData(), &seen) == 0 ? seen.st_ino : 0;
}

QComboBox* nameBox(const TMoreDialog& dialog) { return dialog.control<QComboBox>(ids::kActionNameCombo); }
QLineEdit* programField(const TMoreDialog& dialog) { return dialog.control<QLineEdit>(ids::kProgramEdit); }
QLineEdit* paramsField(const TMoreDialog& dialog) { return dialog.control<QLineEdit>(ids::kParamsEdit); }
// QPushButton::click() does nothing on a disabled button, as with a real mouse. On an enabled one
// it runs the connected slots before returning, so the result can be checked on the next line.
void click(const TMoreDialog& dialog, int button) { dialog.control<QPushButton>(button)->click(); }

// Reads the widgets rather than the dialog's data, so a list that changed without the form
// following it shows up as a difference.
Form formOf(const TMoreDialog& dialog) {
    Form form;
    for (int i = 0; i < nameBox(dialog)->count(); ++i)
        form.names << nameBox(dialog)->itemText(i);
    form.name = nameBox(dialog)->currentText();
    form.program = programField(dialog)->text();
    form.params = paramsField(dialog)->text();
    form.deleteEnabled = dialog.control<QPushButton>(ids::kDeleteButton)->isEnabled();
    return form;
}

// What a user does in the dialog, as a table column.
using Step = std::function<void(TMoreDialog&)>;

// Items count from zero, so choosing(2) takes the third. setCurrentIndex emits no activated
// signal, and emits nothing when the item is already current; the dialog has to react to the
// change of index itself.
Step choosing(int item) {
    return [item](TMoreDialog& dialog) { nameBox(dialog)->setCurrentIndex(item); };
}

// Puts the name in the box as the user would (the dialog may answer the
// name at once), then fills the fields and presses Save.
Step saving(const StoredAction& action) {
    return [action](TMoreDialog& dialog) {
        // The name must go in first. With newViewer, "Viewer" can make the dialog show the stored
        // /usr/bin/less and %l, which the next two lines then overwrite; filled in earlier, the
        // new values could be lost.
        nameBox(dialog)->setEditText(action.name);
        programField(dialog)->setText(action.program);
        paramsField(dialog)->setText(action.params);
        click(dialog, ids::kSaveButton);
    };
}

// Leaves the program and parameter fields alone, so what they show afterwards is the dialog's
// doing.
Step deleting(const QString& name) {
    return [name](TMoreDialog& dialog) {
        nameBox(dialog)->setEditText(name);
        click(dialog, ids::kDeleteButton);
    };
}

const Step kPressOk = [](TMoreDialog& dialog) { click(dialog, ids::kOk); };
const Step kPressCancel = [](TMoreDialog& dialog) { click(dialog, ids::kCancel); };
const Step kPressEsc = [](TMoreDialog& dialog) {
    // The key goes where a user's key would go, to the widget with the focus, and must find its
    // way up to the dialog from there. The dialog itself gets it when nothing has the focus.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &dialog, Qt::Key_Escape);
};
const Step kCloseWindow = [](TMoreDialog& dialog) { dialog.close(); };

// Once the modal dialog is up, `answer` works on it and must end it. Should
// it leave the dialog open, the test fails and the dialog is cancelled
// rather than left waiting.
void answerWhenShown(const Step& answer) {
    // Call this before runMoreDialog, which returns only when the dialog has ended: the timer then
    // fires from the dialog's own event loop. qApp owns the timer in case no dialog comes up.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        // Null while no modal window is up, and also when the modal window is of another type; in
        // both cases the next tick tries again.
        auto* dialog = qobject_cast<TMoreDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Deleted later, not here, because the running lambda belongs to the timer's connection.
        // Stopping it before the answer matters too: the answer may open a message box with an
        // event loop of its own, where a further tick would start the answer a second time.
        poll->deleteLater();
        poll->stop();
        answer(*dialog);
        if (dialog->isVisible()) {
            // qFail records the failure and carries on, so reject() below is still reached; the
            // QFAIL macro would return first and leave the test hanging in the modal loop.
            QTest::qFail("the dialog is still open", __FILE__, __LINE__);
            dialog->reject();
        }
    });
    poll->start(10);
}

// Like QTest::keyClicks, but letters outside ASCII too.
void typeText(QWidget* widget, const QString& text) {
    // One key event per letter, so the dialog sees each beginning of the name: "v", "vi", "vie"
    // and so on. The field inserts the event's text, so the key code does not matter. A QChar is
    // one UTF-16 unit, so the text must keep to characters that fit in one.
    for (const QChar letter : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(letter), Qt::NoModifier);
}

// Missing sets no help instance at all; FileGone creates one while the file is there and removes
// the file afterwards.
enum class HelpState { Missing, Installed, FileGone };
// A relative name, so the file lands in the test's current directory, the one that
// HelpInstance::create is given.
const QString kHelpFile = QStringLiteral("siftly.hlp");

// Returns void because QVERIFY leaves the function with a plain return. The file is closed, and so
// flushed, when `file` goes out of scope, before the help instance looks for it.
void writeHelpFile(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The id on the heading is the fragment that the help test expects the window to go to.
    file.write("<html><body><p>Searching</p><h1 id=\"3100\">Actions</h1></body></html>");
}

} // namespace

// Needed for addColumn and QFETCH to carry these types. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Form)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(HelpState)

class MoreDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Each test has its own current directory, so "actions" is its own; a
    // message box or file dialog that a test does not script fails it.
    void init() {
        // Qt Test calls init before each data row, not just once per test function, so rows cannot
        // see each other's files. The directory comes first because the lines below use its path.
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
        // Relative to the directory made above, so this is the folder in which kFile lies; the
        // tests put the file there before a dialog has run.
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        boxes_ = std::make_unique<sifterly::test::ScriptedBoxes>();
    }
    void cleanup() {
        // Runs after a failed test too. The help instance is shared by the whole process, and one
        // left behind would spoil the row that expects none.
        sifterly::setHelpInstance(nullptr);
        boxes_.reset();
        dir_.reset();
    }

    // Opening and pressing Cancel change nothing, so nothing is written:
    // the file keeps its bytes and its inode, and a missing one stays so.
    void opensWithFirstActionShown_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Form>("form");

        // The bytes are not used in this row, as no file is written; the next row has a file of no
        // bytes and must look the same.
        QTest::newRow("no file: empty, Delete off") << false << QByteArray() << Form{};
        QTest::newRow("empty file") << true << QByteArray() << Form{};
        QTest::newRow("file order, the first shown")
            << true << fileOf({kViewer, kEditor}) << showing({"Viewer", "Editor"}, kViewer);
        // The carriage returns must not show in the fields, yet the file still has them after
        // Cancel.
        QTest::newRow("CR LF line ends")
            << true << QByteArray("Editor\r\n/usr/bin/vi\r\n%f\r\n") << showing({"Editor"}, kEditor);
        QTest::newRow("no line end after the last line")
            << true << QByteArray("Editor\n/usr/bin/vi\n%f") << showing({"Editor"}, kEditor);
        // Five lines still make two actions: Viewer is listed although its third line is missing.
        QTest::newRow("last action without its parameter line")
            << true << QByteArray("Editor\n/usr/bin/vi\n%f\nViewer\n/usr/bin/less\n")
            << showing({"Editor", "Viewer"}, kEditor);
        // Actions of equal name are not merged on reading; both stay in the box.
        QTest::newRow("equal names: the first action shown")
            << true << fileOf({kEditor, kOtherEditor}) << showing({"Editor", "Editor"}, kEditor);
    }
    void opensWithFirstActionShown() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, file);
        QFETCH(Form, form);
        if (exists)
            putFile(kFile, file);
        // Taken before the dialog exists, so that a rewrite on opening would be noticed as well as
        // one on Cancel.
        const ino_t before = inodeOf(kFile);
        auto dialog = openDialog();
        QCOMPARE(formOf(*dialog), form);

        kPressCancel(*dialog);

        QCOMPARE(QFile::exists(kFile), exists);
        if (exists) {
            QCOMPARE(fileBytes(kFile), file);
            QCOMPARE(inodeOf(kFile), before); // not replaced
        }
    }

    // Every step ends with Cancel, which writes the list as it now is.
    void storeFollowsUseSaveAndDelete_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Step>("step");
        QTest::addColumn<Form>("form");
        QTest::addColumn<QByteArray>("fileAfter");

        const StoredAction newTool{"Tool", "/opt/tool/bin/tool", "--all %l"};
        const StoredAction newViewer{"Viewer", "/usr/bin/most", "-s %l"};
        const StoredAction upperEditor{"EDITOR", "/usr/bin/nano", "-w %f"};
        const StoredAction unnamed{"", "/bin/true", ""};
        // Fields of 300, 405 and 600 bytes, to show that neither the widgets nor the file shorten
        // them.
        const StoredAction longFields{QByteArray(300, 'n'), "/opt/" + QByteArray(400, 'p'), QByteArray(600, 'q')};

        // The others keep their order: Editor, Viewer, Diff becomes Diff, Editor, Viewer.
        QTest::newRow("choosing the third moves it to the top")
            << fileOf({kEditor, kViewer, kDiff}) << choosing(2) << showing({"Diff", "Editor", "Viewer"}, kDiff)
            << fileOf({kDiff, kEditor, kViewer});
        QTest::newRow("saving a new name adds it on top")
            << fileOf({kEditor, kViewer}) << saving(newTool) << showing({"Tool", "Editor", "Viewer"}, newTool)
            << fileOf({newTool, kEditor, kViewer});
        QTest::newRow("saving a stored name replaces it on top")
            << fileOf({kEditor, kViewer}) << saving(newViewer) << showing({"Viewer", "Editor"}, newViewer)
            << fileOf({newViewer, kEditor});
        // The match ignores case but the typed spelling is kept, so Editor is gone and EDITOR
        // stands in its place, not beside it.
        QTest::newRow("saving the shown name in other case replaces it, named as typed")
            << fileOf({kEditor, kViewer}) << saving(upperEditor) << showing({"EDITOR", "Viewer"}, upperEditor)
            << fileOf({upperEditor, kViewer});
        // An empty name is a name like others here: the box gets one item with empty text, and
        // Delete goes by the list having an item, not by the name having letters.
        QTest::newRow("saving an empty name into an empty list turns Delete on")
            << QByteArray() << saving(unnamed) << showing({""}, unnamed) << fileOf({unnamed});
        QTest::newRow("long fields stored whole")
            << QByteArray() << saving(longFields) << showing({longFields.name}, longFields) << fileOf({longFields});
        QTest::newRow("deleting the first of three shows the next, now first")
            << fileOf({kEditor, kViewer, kDiff}) << deleting("Editor") << showing({"Viewer", "Diff"}, kViewer)
            << fileOf({kViewer, kDiff});
        QTest::newRow("deleting a name typed in other case")
            << fileOf({kEditor, kViewer, kDiff}) << deleting("dIFF") << showing({"Editor", "Viewer"}, kEditor)
            << fileOf({kEditor, kViewer});
        // The search for a name takes the later of two equal ones, so nano is removed and vi
        // remains. The typing test relies on the same rule for "diff".
        QTest::newRow("equal names: Delete takes the later, the last left is shown")
            << fileOf({kEditor, kOtherEditor}) << deleting("Editor") << showing({"Editor"}, kEditor)
            << fileOf({kEditor});
        QTest::newRow("deleting the only action empties the form, Delete off")
            << fileOf({kEditor}) << deleting("Editor") << Form{} << QByteArray();
        // The unknown name stays in the box over the fields of Editor, and Delete stays on because
        // the list still has actions.
        QTest::newRow("deleting a name that is not stored changes nothing")
            << fileOf({kEditor, kViewer}) << deleting("Nobody")
            << Form{{"Editor", "Viewer"}, "Nobody", kEditor.program, kEditor.params, true}
            << fileOf({kEditor, kViewer});
    }
    void storeFollowsUseSaveAndDelete() {
        QFETCH(QByteArray, file);
        QFETCH(Step, step);
        QFETCH(Form, form);
        QFETCH(QByteArray, fileAfter);
        putFile(kFile, file);
        auto dialog = openDialog();

        step(*dialog);
        QCOMPARE(formOf(*dialog), form);
        QCOMPARE(fileBytes(kFile), file); // nothing is written before the dialog ends
        kPressCancel(*dialog);

        QCOMPARE(fileBytes(kFile), fileAfter);
    }

    void lineBreaksInFieldsAreStoredAsBlanks() {
        auto dialog = openDialog();
        // No file exists beforehand, so ending the dialog creates it. Carriage return and line
        // feed count separately: "/bin/x\r\ny" is stored with two blanks. A break kept as it is
        // would split the field into two lines and shift those read after it.
        saving({"two\nlines", "/bin/x\r\ny", "a\nb"})(*dialog);

        kPressCancel(*dialog);

        QCOMPARE(fileBytes(kFile), QByteArray("two lines\n/bin/x  y\na b\n"));
    }

    // The user has edited Path, then types a name letter by letter.
    void typingNameShowsThatAction_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Form>("form");

        // The form when no other action is picked up: file order, the edited path and Editor's
        // parameters. The empty name is filled in by the lambda below.
        const Form unchanged{{"Editor", "Viewer", "Diff", "Köln", "DIFF"}, {}, "/edited", kEditor.params, true};
        auto unchangedNamed = [&unchanged](const QString& name) {
            Form form = unchanged;
            form.name = name;
            return form;
        };

        // The box ends up with the stored spelling "Viewer", not the typed one, and the action
        // moves to the top with its own path in place of the edited one.
        QTest::newRow("viewer: another action in other case")
            << "viewer" << showing({"Viewer", "Editor", "Diff", "Köln", "DIFF"}, kViewer);
        // Both Diff, third in the file, and DIFF, fifth, match; DIFF wins and goes to the top,
        // while Diff keeps its place among the others.
        QTest::newRow("diff: of equal names the later")
            << "diff" << showing({"DIFF", "Editor", "Viewer", "Diff", "Köln"}, kUpperDiff);
        // K, L and N fold to k, l and n, and the ö is the same letter in both, so this matches
        // "Köln".
        QTest::newRow("KöLN: letters a to z fold") << "KöLN"
                                                  << showing({"Köln", "Editor", "Viewer", "Diff", "DIFF"}, kKoeln);
        QTest::newRow("KÖLN: other letters must match exactly") << "KÖLN" << unchangedNamed("KÖLN");
        QTest::newRow("View: a prefix changes nothing") << "View" << unchangedNamed("View");
        // The name matches the action already shown, so the fields are not filled again and the
        // typed spelling stays too.
        QTest::newRow("editor: the shown action keeps the edited path") << "editor" << unchangedNamed("editor");
    }
    void typingNameShowsThatAction() {
        QFETCH(QString, typed);
        QFETCH(Form, form);
        putFile(kFile, fileOf({kEditor, kViewer, kDiff, kKoeln, kUpperDiff}));
        auto dialog = openDialog();
        // A marker that is in no stored action: if it survives the typing, the dialog has not
        // refilled the fields.
        programField(*dialog)->setText("/edited");
        QLineEdit* nameEdit = focusedNameEdit(*dialog);
        nameEdit->clear();

        typeText(nameEdit, typed);

        QCOMPARE(formOf(*dialog), form);
    }

    // Enter presses OK; it must not add the typed name to the box.
    void enterInNameBoxAddsNoItem() {
        putFile(kFile, fileOf({kEditor}));
        auto dialog = openDialog();
        QLineEdit* nameEdit = focusedNameEdit(*dialog);
        nameEdit->clear();

        QTest::keyClicks(nameEdit, QStringLiteral("New"));
        // By default an editable QComboBox inserts its text as a new item on Return, which the
        // dialog has to prevent while still letting the key reach OK.
        QTest::keyClick(nameEdit, Qt::Key_Return);

        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(fileBytes(kFile), fileOf({kEditor}));
    }

    // The third action is chosen and its path edited without saving.
    void everyEndingRewritesFile_data() {
        QTest::addColumn<Step>("ending");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("OK hands back the shown fields") << kPressOk << true;
        QTest::newRow("Cancel") << kPressCancel << false;
        QTest::newRow("Esc") << kPressEsc << false;
        QTest::newRow("closing the window") << kCloseWindow << false;
    }
    void everyEndingRewritesFile() {
        QFETCH(Step, ending);
        QFETCH(bool, accepted);
        putFile(kFile, fileOf({kEditor, kViewer, kDiff}));
        // 308 characters, and never saved: it must come back in the command after OK but not
        // appear in the file.
        const QString editedPath = "/edited/" + QString(300, 'x'); // longer than any old cut
        // Capturing by reference works because the answer runs inside runMoreDialog, while these
        // locals are still alive.
        answerWhenShown([&](TMoreDialog& dialog) {
            choosing(2)(dialog);
            programField(dialog)->setText(editedPath);
            ending(dialog);
        });

        const std::optional<ActionCommand> command = sifterly::runMoreDialog(nullptr);

        QCOMPARE(command.has_value(), accepted);
        if (command) {
            QCOMPARE(command->program, editedPath);
            QCOMPARE(command->params, kDiff.params);
        }
        // The same for all endings: the choice has moved Diff to the top even on Cancel, while its
        // stored path is the old one.
        QCOMPARE(fileBytes(kFile), fileOf({kDiff, kEditor, kViewer}));
    }

    void findFileFillsPath_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("program");

        QTest::newRow("confirmed") << true << "/usr/local/bin/my tool";
        QTest::newRow("cancelled") << false << QString::fromUtf8(kViewer.program);
    }
    void findFileFillsPath() {
        QFETCH(bool, confirmed);
        QFETCH(QString, program);
        putFile(kFile, fileOf({kViewer, kEditor}));
        auto dialog = openDialog();
        // Queued before the click, because the file dialog is answered while the click is still
        // being handled. No value stands for a cancelled dialog.
        boxes_->choose(confirmed ? std::optional<QString>(program) : std::nullopt);

        click(*dialog, ids::kFindFileButton);

        QCOMPARE(boxes_->fileDialogs.size(), std::size_t{1});
        const ui::FileDialogRequest& request = boxes_->fileDialogs.front();
        QCOMPARE(request.owner, dialog.get());
        QCOMPARE(request.mode, ui::FileDialogRequest::Mode::Open);
        QCOMPARE(request.filter, QStringLiteral("All files|*|*.exe|*.exe|*.com|*.com|*.cmd|*.cmd|"));
        QCOMPARE(request.defaultExtension, QString());
        // Empty although Path shows /usr/bin/less: the request does not start from the present
        // path.
        QCOMPARE(request.fileName, QString());
        // The chosen path goes in as it is, with its blank and without quotes. The outer
        // parentheses keep the macro from splitting the argument at the commas inside the braces.
        QCOMPARE(formOf(*dialog), (Form{{"Viewer", "Editor"}, "Viewer", program, kViewer.params, true}));
    }

    void helpShowsActionPanel_data() {
        QTest::addColumn<HelpState>("state");

        QTest::newRow("no help instance: nothing happens") << HelpState::Missing;
        QTest::newRow("panel 3100 shown") << HelpState::Installed;
        QTest::newRow("help file gone since start: error box") << HelpState::FileGone;
    }
    void helpShowsActionPanel() {
        QFETCH(HelpState, state);
        if (state != HelpState::Missing) {
            writeHelpFile(kHelpFile);
            // The instance has to be in place before the click, since the dialog takes no help
            // object from the test.
            sifterly::setHelpInstance(sifterly::HelpInstance::create({QDir::currentPath()}));
            QVERIFY(sifterly::helpInstance());
        }
        if (state == HelpState::FileGone) {
            QVERIFY(QFile::remove(kHelpFile));
            // Scripted for this state alone; in the others a message box would be unexpected and
            // fail the test.
            boxes_->answer(ui::MessageAnswer::Ok);
        }
        auto dialog = openDialog();

        click(*dialog, ids::kHelpButton);

        // Asking for help must not end the dialog, whether or not the help could be shown.
        QVERIFY(dialog->isVisible());
        if (state == HelpState::Installed) {
            QTextBrowser* window = sifterly::helpInstance()->window();
            QVERIFY(window && window->isVisible());
            QCOMPARE(window->source().fragment(), QStringLiteral("3100"));
        }
        QCOMPARE(boxes_->shown.size(), std::size_t(state == HelpState::FileGone ? 1 : 0));
        if (state == HelpState::FileGone) {
            const ui::MessageRequest& box = boxes_->shown.front();
            QCOMPARE(box.text, QStringLiteral("Help Error!"));
            QCOMPARE(box.title, QString());
            QCOMPARE(box.buttons, ui::MessageButtons::Ok);
            QCOMPARE(box.icon, ui::MessageIcon::None);
            QCOMPARE(box.owner, dialog.get());
        }
    }

    // The failure is reported, the old file stays whole, and OK still hands
    // back the shown fields.
    void unwritableFileShowsErrorAndStillEnds() {
        putFile(kFile, fileOf({kEditor, kViewer, kDiff}));
        boxes_->answer(ui::MessageAnswer::Ok);
        QWidget* shownOwner = nullptr;
        answerWhenShown([&shownOwner](TMoreDialog& dialog) {
            // Changes the order, so there is something to write: an unchanged list is not written
            // at all, and no error would come up.
            choosing(2)(dialog);
            // Kept just to compare addresses later, when the dialog may no longer exist; do not
            // follow this pointer after runMoreDialog.
            shownOwner = &dialog;
            // Must be made before OK is pressed, as the file is written during that press. It
            // lasts until the lambda returns, so the checks below run without it.
            const FileSizeLimit tiny(1);
            kPressOk(dialog);
        });

        const std::optional<ActionCommand> command = sifterly::runMoreDialog(nullptr);

        // Checked first because the next line dereferences the optional.
        QVERIFY(command);
        QCOMPARE(command->program, kDiff.program);
        QCOMPARE(boxes_->shown.size(), std::size_t{1});
        const ui::MessageRequest& box = boxes_->shown.front();
        QCOMPARE(box.text, QStringLiteral("Can not open file \"actions\""));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.owner, shownOwner);
        QCOMPARE(fileBytes(kFile), fileOf({kEditor, kViewer, kDiff}));
        // Hidden files are listed too, so a temporary file whose name begins with a dot would be
        // found.
        QCOMPARE(QDir(QStringLiteral("sifterly")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("actions")}); // no temporary file left
    }

private:
    // show() does not block as a modal run would, so tests can work on the dialog line by line,
    // and it stays readable after it has ended, until the caller's pointer goes.
    static std::unique_ptr<TMoreDialog> openDialog() {
        auto dialog = std::make_unique<TMoreDialog>();
        dialog->show();
        return dialog;
    }

    // The name box's text field, with the input focus as when the user types.
    static QLineEdit* focusedNameEdit(TMoreDialog& dialog) {
        // A widget gets the keyboard focus only in an active window, so the wait comes before
        // setFocus(). A failed wait is recorded and the function still returns the field.
        dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog))
            QTest::qFail("the dialog did not become active", __FILE__, __LINE__);
        QLineEdit* nameEdit = nameBox(dialog)->lineEdit();
        nameEdit->setFocus();
        return nameEdit;
    }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    // cleanup drops this before the directory, the reverse of the order in init.
    std::unique_ptr<sifterly::test::ScriptedBoxes> boxes_;
};

// Creates the QApplication that the widgets and the qApp-owned timer need, then runs the slots.
// The include after it brings in the moc code, needed because a Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(MoreDialogTest)
#include "moredialog_test.moc"
