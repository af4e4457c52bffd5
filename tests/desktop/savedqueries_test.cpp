// Saved queries through the main dialog: Save, Delete, start-up, typing in
// the name box, and a "queries" file that cannot be written. The file's
// exact content is checked after every step.
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"
#include "support/filesizelimit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>

using sifterly::SavedQuery;
using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
namespace ui = sifterly::ui;

// Lets SavedQuery be a column type in the data tables. The macro specialises a Qt template and
// therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(SavedQuery)

using sifterly::test::fileBytes;
using sifterly::test::putFile;

namespace {

constexpr int kDriveBoxes = 5; // the drive map below has five drives
// The store in the configuration directory, which each test points into
// its own current directory.
const QString kFile = QStringLiteral("sifterly/queries");

// The last number is the drive mask, where bit i stands for drive box i: 6 is boxes 1 and 2, 24 is
// boxes 3 and 4. The two entries named D differ in every other field, so a test can tell which of
// them was used.
const SavedQuery kA{"A", "*.a", "SIZE > 1", 1};
const SavedQuery kB{"B", "*.b", "SIZE > 2", 6};
const SavedQuery kC{"C", "*.c", "SIZE > 4", 24};
const SavedQuery kX{"X", "*.x", "SIZE > 0", 1};
const SavedQuery kB1{"B1", "*.b1", "SIZE > 1", 2};
const SavedQuery kEarlierD{"D", "*.d1", "SIZE > 3", 3};
const SavedQuery kLaterD{"D", "*.d2", "SIZE > 5", 5};

// Builds the file as it should be on disk, four lines to an entry with the mask in decimal: kB
// gives "B\n*.b\nSIZE > 2\n6\n". The three texts are filled in by one arg() call, and the next
// call fills the marker that is left, %4.
QByteArray fileOf(std::initializer_list<SavedQuery> queries) {
    QByteArray bytes;
    for (const SavedQuery& entry : queries)
        bytes += QStringLiteral("%1\n%2\n%3\n%4\n")
                     .arg(entry.name, entry.templates, entry.query)
                     .arg(entry.driveMask)
                     .toUtf8();
    return bytes;
}

// What the user sees of the saved queries.
struct Form {
    QStringList names; // the items of the name box
    QString name;      // the text of the name box
    QString templates;
    QString query;
    std::int32_t driveMask = 0;
    bool deleteEnabled = false;
    // QCOMPARE needs this operator, and comparing whole forms means that an unexpected change in
    // one field fails a test that is about another.
    bool operator==(const Form&) const = default;
};

// QCOMPARE finds this by argument-dependent lookup, so it must stay in the namespace of Form. The
// returned text is allocated by QTest::toString and freed by Qt Test after it has been printed.
char* toString(const Form& form) {
    return QTest::toString(QStringLiteral("drives %1 delete %2 names [%3] name [%4] templates [%5] query [%6]")
                               .arg(form.driveMask)
                               .arg(form.deleteEnabled ? "on" : "off")
                               .arg(form.names.join(QStringLiteral("|")), form.name, form.templates, form.query));
}

// The form showing `entry`, with these names in the box.
Form showing(const QStringList& names, const SavedQuery& entry) {
    // Delete is expected to be enabled exactly when the box has names, whatever entry is shown.
    return {names, entry.name, entry.templates, entry.query, entry.driveMask, !names.isEmpty()};
}

QComboBox* nameBox(const TQueryDialog& dialog) { return dialog.control<QComboBox>(ids::kNameCombo); }
QLineEdit* templatesField(const TQueryDialog& dialog) { return dialog.control<QLineEdit>(ids::kTemplatesEdit); }
QLineEdit* queryField(const TQueryDialog& dialog) { return dialog.control<QLineEdit>(ids::kQueryEdit); }

QCheckBox* driveBox(const TQueryDialog& dialog, int index) {
    // The first drive box has an id of its own, and the others are counted from a base id. Index 0
    // must therefore not be added to the base.
    return dialog.control<QCheckBox>(index == 0 ? ids::kFirstDriveBox : ids::kDriveBoxBase + index);
}

// Reads the state back from the widgets and not from the store, so it shows what the user would
// see. Ticked boxes 0, 2 and 4 add up to 1 + 4 + 16 = 21.
Form formOf(const TQueryDialog& dialog) {
    Form form;
    for (int i = 0; i < nameBox(dialog)->count(); ++i)
        form.names << nameBox(dialog)->itemText(i);
    form.name = nameBox(dialog)->currentText();
    form.templates = templatesField(dialog)->text();
    form.query = queryField(dialog)->text();
    for (int i = 0; i < dialog.driveCount(); ++i)
        if (driveBox(dialog, i)->isChecked())
            form.driveMask |= 1 << i;
    form.deleteEnabled = dialog.control<QPushButton>(ids::kDeleteButton)->isEnabled();
    return form;
}

// Fills the form as the user would and presses Save.
void save(TQueryDialog& dialog, const SavedQuery& entry) {
    // The name goes in first. Should a stored name fill the other fields, as it does when typed,
    // the values set below still replace them.
    nameBox(dialog)->setEditText(entry.name);
    templatesField(dialog)->setText(entry.templates);
    queryField(dialog)->setText(entry.query);
    // Each box is set either way, not just the ticked ones, so ticks from the entry shown before
    // do not get into the new mask. A mask of 0 clears them all.
    for (int i = 0; i < dialog.driveCount(); ++i)
        driveBox(dialog, i)->setChecked((entry.driveMask >> i) & 1);
    dialog.control<QPushButton>(ids::kSaveButton)->click();
}

// Delete goes by the text in the name box, so the name is put there as text and no list item has
// to be chosen.
void deleteNamed(TQueryDialog& dialog, const QString& name) {
    nameBox(dialog)->setEditText(name);
    dialog.control<QPushButton>(ids::kDeleteButton)->click();
}

} // namespace

// Form can be declared only here, after its definition is complete and its namespace is closed.
Q_DECLARE_METATYPE(Form)

class SavedQueriesTest : public QObject {
    Q_OBJECT

private slots:
    // Five drives on one empty directory: a search that Enter starts ends at once.
    void initTestCase() {
        // Runs once before the first test. The directory is a member of the test object, so the
        // drive map stays valid until the last test is done.
        QVERIFY(emptyDrive_.isValid());
        const QByteArray root = emptyDrive_.path().toUtf8();
        qputenv("SIFTERLY_DRIVES", "C=" + root + ";D=" + root + ";E=" + root + ";F=" + root + ";G=" + root);
    }

    // Each test has its own current directory, so "queries" is its own; a
    // message box that a test does not script fails it.
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        // kFile is a relative path and this variable holds an absolute one, but both lead to the
        // same file because the current directory is the configuration directory.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
        QVERIFY(QDir().mkdir(QStringLiteral("sifterly")));
        boxes_ = std::make_unique<sifterly::test::ScriptedBoxes>();
    }
    // The dialogs are local to the tests and already gone here, so the boxes and the directory can
    // be dropped.
    void cleanup() {
        boxes_.reset();
        dir_.reset();
    }

    void saveAddsOrMovesEntryToTop() {
        auto dialog = openDialog();
        QCOMPARE(dialog->driveCount(), kDriveBoxes);

        // The mask is written as a decimal number: 1 + 4 + 16 = 21.
        save(*dialog, {"A", "*.c", "SIZE > 0", 21}); // drive boxes 1, 0, 1, 0, 1
        QCOMPARE(fileBytes(kFile), QByteArray("A\n*.c\nSIZE > 0\n21\n"));
        QCOMPARE(formOf(*dialog), (Form{{"A"}, "A", "*.c", "SIZE > 0", 21, true}));

        save(*dialog, {"B", "*.txt *.doc", "WDATE >= TODAY - 7", 2});
        QCOMPARE(fileBytes(kFile), QByteArray("B\n*.txt *.doc\nWDATE >= TODAY - 7\n2\n"
                                         "A\n*.c\nSIZE > 0\n21\n"));
        QCOMPARE(formOf(*dialog), (Form{{"B", "A"}, "B", "*.txt *.doc", "WDATE >= TODAY - 7", 2, true}));

        // Saving under a stored name replaces that entry and moves it to the top, so the file
        // still has two entries. A mask with no drive is valid and is written as 0.
        save(*dialog, {"A", "*.h", "SIZE = 1", 0});
        QCOMPARE(fileBytes(kFile), QByteArray("A\n*.h\nSIZE = 1\n0\n"
                                         "B\n*.txt *.doc\nWDATE >= TODAY - 7\n2\n"));
        QCOMPARE(formOf(*dialog), (Form{{"A", "B"}, "A", "*.h", "SIZE = 1", 0, true}));
    }

    void startUpShowsFirstEntry_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Form>("form");

        QTest::newRow("B then A") << fileOf({kB, kA}) << showing({"B", "A"}, kB);
        // The carriage returns must not end up in the fields, and since start-up does not rewrite
        // the file, it keeps its CR LF line ends.
        QTest::newRow("CR LF line ends") << QByteArray("B\r\n*.b\r\nSIZE > 2\r\n6\r\n") << showing({"B"}, kB);
        // Equal names are not merged: the box lists A twice, and the form takes its values from
        // the entry that stands first.
        QTest::newRow("equal names: the first entry")
            << fileOf({kA, {"A", "*.other", "SIZE > 9", 16}}) << showing({"A", "A"}, kA);
        // An entry with an empty name counts like any other and takes its place in the box as an
        // empty item.
        QTest::newRow("empty name") << fileOf({{"", "*.e", "SIZE > 3", 3}, kA})
                                    << showing({"", "A"}, {"", "*.e", "SIZE > 3", 3});
    }
    void startUpShowsFirstEntry() {
        QFETCH(QByteArray, file);
        QFETCH(Form, form);
        // The file has to be in place before openDialog(), because the store is read while the
        // dialog starts up.
        putFile(kFile, file);

        auto dialog = openDialog();

        QCOMPARE(formOf(*dialog), form);
        QCOMPARE(fileBytes(kFile), file); // reading never rewrites
    }

    void startUpWithoutEntriesDisablesDelete_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("missing file") << false << QByteArray();
        QTest::newRow("empty file") << true << QByteArray();
        QTest::newRow("only an incomplete group, which is no store") << true << QByteArray("A\n*.a\n");
    }
    void startUpWithoutEntriesDisablesDelete() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, file);
        if (exists)
            putFile(kFile, file);
        // An entry has four lines, so a line count that is no multiple of four means a broken
        // store: "A\n*.a\n" has 2 and brings a box. A missing or empty file has 0 and counts as a
        // store without entries.
        const bool noStore = file.count('\n') % 4 != 0;
        // The box appears during start-up, so its answer is scripted before the dialog is opened.
        if (noStore)
            boxes_->answer(ui::MessageAnswer::Ok);

        auto dialog = openDialog();

        QCOMPARE(boxes_->shown.size(), std::size_t{noStore ? 1u : 0u});
        const Form form = formOf(*dialog);
        QCOMPARE(form.names, QStringList{});
        QCOMPARE(form.name, QString());
        QVERIFY(!form.deleteEnabled);
    }

    // Deleting the first of several entries shows the one after it, and deleting the last shows
    // the one before it. The entry shown also moves to the top of the box and of the file: B, A, C
    // without C becomes A, B.
    void deleteShowsNeighbourAtTop_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<Form>("form");
        QTest::addColumn<QByteArray>("fileAfter");

        QTest::newRow("B from B, A, C") << fileOf({kB, kA, kC}) << "B" << showing({"A", "C"}, kA)
                                        << fileOf({kA, kC});
        QTest::newRow("C from A, C") << fileOf({kA, kC}) << "C" << showing({"A"}, kA) << fileOf({kA});
        QTest::newRow("last entry C from B, A, C")
            << fileOf({kB, kA, kC}) << "C" << showing({"A", "B"}, kA) << fileOf({kA, kB});
        // The texts are emptied but the drive ticks stay, so the expected mask is still that of
        // kA. The file remains, with no content.
        QTest::newRow("the only entry: empty form, drive boxes kept")
            << fileOf({kA}) << "A" << Form{{}, "", "", "", kA.driveMask, false} << QByteArray("");
        // The unknown name stays in the box over the fields of B, which start-up had put there,
        // and Delete stays enabled because entries are left.
        QTest::newRow("a name not stored: nothing happens")
            << fileOf({kB, kA}) << "Z" << Form{{"B", "A"}, "Z", kB.templates, kB.query, kB.driveMask, true}
            << fileOf({kB, kA});
    }
    void deleteShowsNeighbourAtTop() {
        QFETCH(QByteArray, file);
        QFETCH(QString, deleted);
        QFETCH(Form, form);
        QFETCH(QByteArray, fileAfter);
        putFile(kFile, file);
        auto dialog = openDialog();

        deleteNamed(*dialog, deleted);

        QCOMPARE(formOf(*dialog), form);
        QCOMPARE(fileBytes(kFile), fileAfter);
    }

    // Start-up shows kX, the first entry in the file. Rows in which typing should change nothing
    // therefore expect the fields of kX under the typed name.
    void typingFillsFormOnExactName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<SavedQuery>("shown");

        QTest::newRow("B: a prefix changes nothing") << "B" << kX;
        QTest::newRow("B1: the whole name fills the form") << "B1" << kB1;
        QTest::newRow("b1: other case changes nothing") << "b1" << kX;
        // Typing takes the last of several equal names, while start-up simply shows the first
        // entry of the file.
        QTest::newRow("D: of equal names the later one") << "D" << kLaterD;
    }
    void typingFillsFormOnExactName() {
        QFETCH(QString, typed);
        QFETCH(SavedQuery, shown);
        putFile(kFile, fileOf({kX, kB1, kEarlierD, kLaterD}));
        auto dialog = openDialog();
        QLineEdit* nameEdit = focusedNameEdit(*dialog);
        // Only the name is cleared. The other fields still show kX, which makes a missing or an
        // unwanted fill visible.
        nameEdit->clear();

        QTest::keyClicks(nameEdit, typed);

        const QStringList names{"X", "B1", "D", "D"};
        // The name must equal what was typed, so this also fails if the box completes "B" to "B1"
        // or changes the case of "b1".
        QCOMPARE(formOf(*dialog), (Form{names, typed, shown.templates, shown.query, shown.driveMask, true}));
    }

    void savedEntrySurvivesRestart_data() {
        QTest::addColumn<SavedQuery>("entry");
        QTest::newRow("empty name") << SavedQuery{"", "*.e", "SIZE > 0", 5};
        // The blanks belong to the name and must be neither trimmed on saving nor lost on reading.
        QTest::newRow("name with leading blanks") << SavedQuery{"  spaced", "*.s", "SIZE > 1", 10};
        QTest::newRow("long fields stored whole")
            << SavedQuery{QByteArray(100, 'n'), QByteArray(300, 't'), QByteArray(600, 'q'), 31};
    }
    void savedEntrySurvivesRestart() {
        QFETCH(SavedQuery, entry);
        // The first dialog is a temporary that is destroyed at the end of this statement, so the
        // second one can know the entry only from the file.
        save(*openDialog(), entry);
        QCOMPARE(fileBytes(kFile), fileOf({entry}));

        auto restarted = openDialog();

        QCOMPARE(formOf(*restarted), showing({entry.name}, entry));
    }

    // The names expected are those after the change: Save puts C above A and B, and Delete removes
    // A. In both cases the new store would be longer than one byte, so writing it exceeds the
    // limit set in the test.
    void unwritableFileKeepsChangeInMemory_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("Save") << ids::kSaveButton << "C" << QStringList{"C", "A", "B"};
        QTest::newRow("Delete") << ids::kDeleteButton << "A" << QStringList{"B"};
    }
    void unwritableFileKeepsChangeInMemory() {
        QFETCH(int, command);
        QFETCH(QString, name);
        QFETCH(QStringList, names);
        putFile(kFile, fileOf({kA, kB}));
        auto dialog = openDialog();
        nameBox(*dialog)->setEditText(name);
        boxes_->answer(ui::MessageAnswer::Ok);
        {
            // The inner block keeps the limit to the click alone, so that the checks and the
            // test's own output run without it.
            const FileSizeLimit tiny(1);
            dialog->control<QPushButton>(command)->click();
        }

        QCOMPARE(boxes_->shown.size(), std::size_t{1});
        const ui::MessageRequest& box = boxes_->shown.front();
        QCOMPARE(box.text, QStringLiteral("Can not open file \"queries\""));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.owner, dialog.get());
        // The box already shows the changed list, while the file below still holds both old
        // entries in full. A failed write must therefore not have cut or emptied the old file.
        QCOMPARE(formOf(*dialog).names, names);
        QCOMPARE(fileBytes(kFile), fileOf({kA, kB}));
    }

    // Enter runs the search; it must not add the typed name to the box.
    void enterInNameBoxAddsNoItem() {
        // An editable QComboBox by default inserts its text as a new item when Enter is pressed,
        // which would put "New" next to "A" without a Save.
        putFile(kFile, fileOf({kA}));
        auto dialog = openDialog();
        QLineEdit* nameEdit = focusedNameEdit(*dialog);
        nameEdit->clear();

        QTest::keyClicks(nameEdit, QStringLiteral("New"));
        QTest::keyClick(nameEdit, Qt::Key_Return);

        QCOMPARE(formOf(*dialog).names, QStringList{"A"});
    }

private:
    // Stands for one start of the program, so the store and any scripted answers must be prepared
    // before the call. The caller owns the dialog, and opening a second one acts as a restart.
    std::unique_ptr<TQueryDialog> openDialog() {
        auto dialog = std::make_unique<TQueryDialog>();
        dialog->setupWindow();
        dialog->show();
        return dialog;
    }

    // The name box's text field, with the input focus as when the user types.
    static QLineEdit* focusedNameEdit(TQueryDialog& dialog) {
        dialog.activateWindow();
        // QVERIFY cannot be used here, since it contains a return without a value. qFail records
        // the failure but does not leave the function, so the text field is still returned.
        if (!QTest::qWaitForWindowActive(&dialog))
            QTest::qFail("the dialog did not become active", __FILE__, __LINE__);
        QLineEdit* nameEdit = nameBox(dialog)->lineEdit();
        nameEdit->setFocus();
        return nameEdit;
    }

    QTemporaryDir emptyDrive_;
    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<sifterly::test::ScriptedBoxes> boxes_;
};

// Creates the application object and runs the slots. The moc include below is needed because the
// test class is declared in this .cpp file.
QTEST_MAIN(SavedQueriesTest)
#include "savedqueries_test.moc"
