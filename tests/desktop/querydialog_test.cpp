// The search form and the results list of the main dialog, driven as a user
// drives them: typed templates and query, checked drive boxes, DoIt! and
// Stop!, clicks on the list, Select All, Esc; real searches on trees made
// for each test.
#include "desktop/querydialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/listed.h"
#include "desktop/support/scriptedboxes.h"
#include "desktop/ui/messagebox.h"
#include "engine/engine.h"
#include "engine/outofmemory.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

using namespace sifterly;

namespace {

constexpr int kSearchTimeoutMs = 60000;
const QString kIdleButton = QStringLiteral("DoIt!");

struct TreeFile {
    QByteArray path; // relative to the drive's root; the bytes of the name as they are
    qint64 size = 0;
};
using Tree = QList<TreeFile>;

// Makes the files (sparse: a 5 GB file costs no disk) and their directories.
void makeTree(const QByteArray& root, const Tree& files) {
    for (const TreeFile& file : files) {
        const QByteArray path = root + '/' + file.path;
        QVERIFY(QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/')))));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY2(fd >= 0, path.constData());
        QCOMPARE(::ftruncate(fd, file.size), 0);
        ::close(fd);
    }
}

// Puts back the engine's own way of starting a search, whatever the test did.
struct StarterRestorer {
    ~StarterRestorer() { SearchFeed::instance().setStarter(&sifterly::scanAll); }
};

// ---------------------------------------------------------------- the form

QString labelText(const TQueryDialog& dialog, int id) { return dialog.control<QLabel>(id)->text(); }
QPushButton* button(const TQueryDialog& dialog, int id) { return dialog.control<QPushButton>(id); }
QString doItText(const TQueryDialog& dialog) { return button(dialog, ids::kDoItButton)->text(); }

// `pasted` lands in the field at once, then `typed` is typed key by key.
void fillField(const TQueryDialog& dialog, int id, const QString& typed, const QString& pasted = {}) {
    QLineEdit* edit = dialog.control<QLineEdit>(id);
    edit->setText(pasted);
    QTest::keyClicks(edit, typed);
}

void checkBox(const TQueryDialog& dialog, int id) {
    QCheckBox* box = dialog.control<QCheckBox>(id);
    QVERIFY(box != nullptr);
    QVERIFY(!box->isChecked());
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(box->isChecked());
}

void pressDoIt(const TQueryDialog& dialog) { QTest::mouseClick(button(dialog, ids::kDoItButton), Qt::LeftButton); }

[[nodiscard]] bool searchEnded(const TQueryDialog& dialog) {
    return QTest::qWaitFor([&] { return doItText(dialog) == kIdleButton; }, kSearchTimeoutMs);
}

// Types the search into the form and presses DoIt!; the drive boxes are
// left as they are.
void startSearch(const TQueryDialog& dialog, const QString& templates, const QString& query) {
    fillField(dialog, ids::kTemplatesEdit, templates);
    fillField(dialog, ids::kQueryEdit, query);
    pressDoIt(dialog);
}

qint64 listedBytes(TQueryDialog& dialog) {
    qint64 sum = 0;
    for (const FoundFile& file : dialog.pane().results().entries())
        sum += file.size;
    return sum;
}

// A click on a row of the results list, which toggles its selection.
void clickRow(TQueryDialog& dialog, int row) {
    ui::RowTable* list = dialog.pane().view();
    const QRect place = list->visualRect(dialog.pane().viewIndex(row));
    QVERIFY(!place.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

QString selectedLine(const TQueryDialog& dialog) { return labelText(dialog, ids::kSelectedLine); }

} // namespace

using sifterly::test::listedPaths;
using sifterly::test::listedSizes;

Q_DECLARE_METATYPE(Tree)

class QueryDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        dialog_.reset();
        // QDir cannot remove names that are not UTF-8.
        std::error_code ignored;
        std::filesystem::remove_all(dir_->path().toStdString(), ignored);
        dir_.reset();
    }

    void search_data() {
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QString>("pasted"); // put in front of both fields before typing
        QTest::addColumn<QString>("templates");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArrayList>("expected"); // in the order listed
        QTest::addColumn<QString>("totals");

        // One listed file per directory and template, so that the order
        // does not hang on the order in which the file system lists names.
        const Tree mixed = {{"a.txt", 10},      {"b.dat", 20},     {"empty.txt", 0},
                            {".hidden.txt", 5}, {"f.doc", 7},      {"sub/c.TXT", 30},
                            {"sub/e.dat", 50},  {"sub/deeper/d.txt", 40}};
        QTest::newRow("each template walks the tree in turn")
            << mixed << QString() << "*.txt *.dat" << "SIZE > 0"
            << QByteArrayList{"a.txt", "sub/c.TXT", "sub/deeper/d.txt", "b.dat", "sub/e.dat"}
            << "           0.150 Kbytes in 5 file(s)";
        // Longer than a line edit takes by default: nothing may be cut.
        QTest::newRow("texts of 40000 characters")
            << mixed << QString(40000, u' ') << "*.dat" << "SIZE > 20" << QByteArrayList{"sub/e.dat"}
            << "           0.050 Kbytes in 1 file(s)";
        QTest::newRow("names that are no text and a 5 GB file")
            << Tree{{"bad\xff.txt", 100}, {"a/two\nlines.txt", 200}, {"a/b/big.bin", 5'000'000'000}}
            << QString() << "*" << "SIZE > 0"
            << QByteArrayList{"bad\xff.txt", "a/two\nlines.txt", "a/b/big.bin"}
            << "     5000000.300 Kbytes in 3 file(s)";
    }
    void search() {
        QFETCH(Tree, tree);
        QFETCH(QString, pasted);
        QFETCH(QString, templates);
        QFETCH(QString, query);
        QFETCH(QByteArrayList, expected);
        QFETCH(QString, totals);
        makeTree(treeRoot(), tree);
        TQueryDialog& dialog = openDialog("C=" + treeRoot());

        fillField(dialog, ids::kTemplatesEdit, templates, pasted);
        fillField(dialog, ids::kQueryEdit, query, pasted);
        checkBox(dialog, ids::kFirstDriveBox);
        pressDoIt(dialog);
        QVERIFY(searchEnded(dialog));

        QByteArrayList paths;
        QList<qint64> sizes;
        for (const QByteArray& relative : expected) {
            paths << treeRoot() + '/' + relative;
            sizes << std::find_if(tree.begin(), tree.end(), [&](const TreeFile& f) { return f.path == relative; })->size;
        }
        QCOMPARE(listedPaths(dialog), paths);
        QCOMPARE(listedSizes(dialog), sizes);
        QCOMPARE(labelText(dialog, ids::kTotalsLine), totals);
        QCOMPARE(labelText(dialog, ids::kProgressLine), QString());
        QCOMPARE(selectedLine(dialog), QString());
        QVERIFY(button(dialog, ids::kSelectAllButton)->isEnabled());
        QVERIFY(!dialog.searching());
    }

    // Each search ends at once; the progress marker still moves one step
    // per search, 1 to 10 blanks and round again.
    void noDriveChecked() {
        makeTree(treeRoot(), {{"a.txt", 10}});
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        QVERIFY(!dialog.control<QCheckBox>(ids::kFirstDriveBox)->isChecked());
        QCOMPARE(doItText(dialog), QStringLiteral("Do&It!"));
        fillField(dialog, ids::kQueryEdit, "SIZE > 0");
        for (int search = 0; search < 11; ++search) {
            pressDoIt(dialog);
            const QString marker = ": " + QString(search % 10 + 1, u' ') + ">>";
            QVERIFY2(labelText(dialog, ids::kProgressLine).endsWith(marker),
                     qPrintable(labelText(dialog, ids::kProgressLine)));
            QVERIFY(searchEnded(dialog));
            QCOMPARE(labelText(dialog, ids::kTotalsLine), QStringLiteral("           0.000 Kbytes in 0 file(s)"));
            QCOMPARE(labelText(dialog, ids::kProgressLine), QString());
            QCOMPARE(dialog.pane().results().rowCount(), 0);
            QVERIFY(!button(dialog, ids::kSelectAllButton)->isEnabled());
        }
    }

    // A slow search: 5000 files, each walked ten times and weighed by a
    // query of 28000 characters, some seconds in all.
    void stopEndsTheSearchAtOnce() {
        Tree tree;
        for (int i = 0; i < 5000; ++i)
            tree.push_back({"f" + QByteArray::number(i), 1});
        makeTree(treeRoot(), tree);
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        fillField(dialog, ids::kTemplatesEdit, "* * * * * * * * * *");
        fillField(dialog, ids::kQueryEdit, QString(), QString("SIZE >= 0 AND ").repeated(2000) + "SIZE >= 0");
        checkBox(dialog, ids::kFirstDriveBox);
        pressDoIt(dialog);
        QCOMPARE(doItText(dialog), QStringLiteral("Stop!"));

        QTRY_VERIFY_WITH_TIMEOUT(dialog.pane().results().rowCount() > 0, kSearchTimeoutMs);
        // Between the Kbytes refreshes the totals follow every batch in bytes.
        QTRY_COMPARE(labelText(dialog, ids::kTotalsLine),
                     QStringLiteral("%1 bytes in %2 file(s)").arg(listedBytes(dialog)).arg(dialog.pane().results().rowCount()));
        QTRY_VERIFY(QRegularExpression("^Scaning disk C: {2,11}>>$").match(labelText(dialog, ids::kProgressLine)).hasMatch());

        pressDoIt(dialog);
        QCOMPARE(doItText(dialog), kIdleButton);
        QVERIFY(!dialog.searching());
        const int listed = dialog.pane().results().rowCount();
        QVERIFY2(listed < 50000, "the search ended by itself before Stop! was pressed");
        QCOMPARE(labelText(dialog, ids::kTotalsLine),
                 QString::asprintf("%16.3f Kbytes in %d file(s)", listed / 1000.0, listed));
        QCOMPARE(labelText(dialog, ids::kProgressLine), QString());
        QCOMPARE(QApplication::focusWidget(), dialog.pane().view());
        QTest::qWait(300);
        QCOMPARE(dialog.pane().results().rowCount(), listed);
    }

    void queryError_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("fatDriveToo"); // D: says it is FAT and is searched after C:
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<int>("boxes"); // one per error of the evaluation
        QTest::addColumn<QString>("message"); // the last box's

        // At the end of the text the lexer keeps the token before it, here
        // the "0" that ended the search run before.
        QTest::newRow("empty query") << QString() << false << QByteArrayList() << 1 << "Unknown token:  0";
        QTest::newRow("percent sign shown as it is") << "%d" << false << QByteArrayList() << 2 << "Unknown token:  %d";
        QTest::newRow("message cut to 63 bytes")
            << "SIZE > " + QString("1234567890").repeated(6) << false << QByteArrayList() << 1
            << "Number too large:  " + QString("1234567890").repeated(5).left(44);
        QTest::newRow("error after matches") << "ADATE > 0" << true << QByteArrayList{"one.txt"} << 1
                                             << "FAT does not support this function:  ADATE";
    }
    void queryError() {
        QFETCH(QString, query);
        QFETCH(bool, fatDriveToo);
        QFETCH(QByteArrayList, expected);
        QFETCH(int, boxes);
        QFETCH(QString, message);
        makeTree(treeRoot(), {{"one.txt", 5}});
        makeTree(fatRoot(), {{"two.txt", 6}});
        TQueryDialog& dialog = openDialog("C=" + treeRoot() + ";D:vfat=" + fatRoot());
        checkBox(dialog, ids::kFirstDriveBox);
        if (fatDriveToo)
            checkBox(dialog, ids::kDriveBoxBase + 1);
        startSearch(dialog, "*", "SIZE >= 0");
        QVERIFY(searchEnded(dialog));

        test::ScriptedBoxes shown;
        for (int box = 0; box < boxes; ++box)
            shown.answer(ui::MessageAnswer::Ok);
        startSearch(dialog, "*", query);
        QVERIFY(searchEnded(dialog));
        QTRY_COMPARE(shown.shown.size(), std::size_t(boxes));

        // Each box shows the text stored when it opens: a later error of the
        // same evaluation may already have replaced an earlier one.
        for (const ui::MessageRequest& box : shown.shown) {
            QCOMPARE(box.title, QStringLiteral("Error!"));
            QCOMPARE(box.icon, ui::MessageIcon::Error);
            QCOMPARE(box.buttons, ui::MessageButtons::Ok);
            QCOMPARE(box.owner, static_cast<QWidget*>(&dialog));
        }
        QCOMPARE(shown.shown.back().text, message);
        QByteArrayList paths;
        for (const QByteArray& relative : expected)
            paths << treeRoot() + '/' + relative;
        QCOMPARE(listedPaths(dialog), paths);
        QVERIFY(!dialog.searching());
    }

    // The form says so and goes back to idle; the next search works.
    void searchThreadThatCannotStart() {
        makeTree(treeRoot(), {{"a.txt", 10}});
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        checkBox(dialog, ids::kFirstDriveBox);
        StarterRestorer restorer;
        SearchFeed::instance().setStarter([](std::string_view, std::string_view) { return false; });
        test::ScriptedBoxes shown;
        shown.answer(ui::MessageAnswer::Ok);

        fillField(dialog, ids::kTemplatesEdit, "*");
        fillField(dialog, ids::kQueryEdit, "SIZE > 0");
        pressDoIt(dialog);

        QCOMPARE(shown.shown.size(), std::size_t{1});
        const ui::MessageRequest& box = shown.shown.front();
        QCOMPARE(box.text, QStringLiteral("Can not start the search"));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(doItText(dialog), kIdleButton);
        QVERIFY(!dialog.searching());

        SearchFeed::instance().setStarter(&sifterly::scanAll);
        startSearch(dialog, "*", "SIZE > 0");
        QVERIFY(searchEnded(dialog));
        QCOMPARE(dialog.pane().results().rowCount(), 1);
        QCOMPARE(shown.shown.size(), std::size_t{1});
    }

    // A search whose walk runs out of memory ends with a box saying so; the
    // next search works.
    void searchThatRunsOutOfMemory() {
        makeTree(treeRoot(), {{"a.txt", 10}});
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        checkBox(dialog, ids::kFirstDriveBox);
        test::ScriptedBoxes shown;
        shown.answer(ui::MessageAnswer::Ok);
        {
            struct NoMemory {
                NoMemory() { sifterly::everyReadOutOfMemory = true; }
                ~NoMemory() { sifterly::everyReadOutOfMemory = false; }
            } noMemory;
            startSearch(dialog, "*", "SIZE > 0");
            QVERIFY(searchEnded(dialog));
            QTRY_COMPARE(shown.shown.size(), std::size_t{1});
        }
        const ui::MessageRequest& box = shown.shown.front();
        QCOMPARE(box.text, QStringLiteral("Out of memory: the search ended early"));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QCOMPARE(dialog.pane().results().rowCount(), 0);

        startSearch(dialog, "*", "SIZE > 0");
        QVERIFY(searchEnded(dialog));
        QCOMPARE(dialog.pane().results().rowCount(), 1);
        QCOMPARE(shown.shown.size(), std::size_t{1});
    }

    // 3300 files walked ten times: 33000 entries, all counted when selected.
    void selectAllAndHandSelection() {
        Tree tree;
        for (int i = 0; i < 3300; ++i)
            tree.push_back({"f" + QByteArray::number(i), i % 10});
        makeTree(treeRoot(), tree);
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        checkBox(dialog, ids::kFirstDriveBox);
        startSearch(dialog, "* * * * * * * * * *", "SIZE >= 0");
        QVERIFY(searchEnded(dialog));
        QCOMPARE(dialog.pane().results().rowCount(), 33000);
        const qint64 all = listedBytes(dialog);
        const auto size = [&](int row) { return dialog.pane().results().entry(row).size; };
        const auto line = [](qint64 bytes, int count) {
            return QString::asprintf("%16.3f Kbytes in %d selected file(s)", bytes / 1000.0, count);
        };
        QPushButton* selectAll = button(dialog, ids::kSelectAllButton);
        QCOMPARE(selectAll->text(), QStringLiteral("Select A&ll"));

        clickRow(dialog, 0);
        clickRow(dialog, 2);
        QCOMPARE(selectedLine(dialog), line(size(0) + size(2), 2));
        clickRow(dialog, 0);
        QCOMPARE(selectedLine(dialog), line(size(2), 1));

        QTest::mouseClick(selectAll, Qt::LeftButton);
        QCOMPARE(selectAll->text(), QStringLiteral("Unselect A&ll"));
        QCOMPARE(selectedLine(dialog), line(all, 33000));
        // A hand change leaves the button offering what it says.
        clickRow(dialog, 2);
        QCOMPARE(selectedLine(dialog), line(all - size(2), 32999));
        QCOMPARE(selectAll->text(), QStringLiteral("Unselect A&ll"));

        QTest::mouseClick(selectAll, Qt::LeftButton);
        QCOMPARE(selectAll->text(), QStringLiteral("Select A&ll"));
        QCOMPARE(selectedLine(dialog), line(0, 0));
        QVERIFY(!dialog.pane().view()->selectionModel()->hasSelection());

        // The next search starts with nothing selected and the button reset.
        QTest::mouseClick(selectAll, Qt::LeftButton);
        pressDoIt(dialog);
        QCOMPARE(selectAll->text(), QStringLiteral("Select A&ll"));
        QCOMPARE(selectedLine(dialog), QString());
        QVERIFY(searchEnded(dialog));
        QVERIFY(!dialog.pane().view()->selectionModel()->hasSelection());
    }

    void fileCommandsNeedASelection() {
        makeTree(treeRoot(), {{"a.txt", 10}, {"b/c.txt", 20}});
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        checkBox(dialog, ids::kFirstDriveBox);
        startSearch(dialog, "*", "SIZE > 0");
        QVERIFY(searchEnded(dialog));
        const int commands[] = {ids::kCopy, ids::kMove, ids::kDelete, ids::kMore, ids::kSaveListAs};
        const auto enabled = [&](bool expected) {
            for (const int command : commands)
                if (dialog.commandEnabled(command) != std::optional<bool>(expected))
                    return false;
            return true;
        };

        QVERIFY(enabled(false));
        clickRow(dialog, 1);
        QVERIFY(enabled(true));
        clickRow(dialog, 1);
        QVERIFY(enabled(false));
    }

    void driveBoxes_data() {
        QTest::addColumn<QByteArray>("letters"); // mapped, in SIFTERLY_DRIVES order
        QTest::addColumn<QStringList>("labels");

        QTest::newRow("C, D and F") << QByteArray("FCD") << QStringList{"C:", "D:", "F:"};
        QTest::newRow("A and B are never offered") << QByteArray("ABDE") << QStringList{"D:", "E:"};
        QStringList all;
        for (char letter = 'C'; letter <= 'Z'; ++letter)
            all << QStringLiteral("%1:").arg(letter);
        QTest::newRow("24 drives fill three columns") << QByteArray("CDEFGHIJKLMNOPQRSTUVWXYZ") << all;
    }
    // Box j (j >= 1) is control 1000 + j; the boxes fill columns of eight
    // from the layout's box down, the columns 4 pixels apart.
    void driveBoxes() {
        QFETCH(QByteArray, letters);
        QFETCH(QStringList, labels);
        QByteArrayList drives;
        for (const char letter : letters)
            drives << letter + ("=" + treeRoot());
        TQueryDialog& dialog = openDialog(drives.join(';'));

        QCOMPARE(dialog.driveCount(), labels.size());
        const QRect first = dialog.control<QCheckBox>(ids::kFirstDriveBox)->geometry();
        for (int j = 0; j < labels.size(); ++j) {
            const QCheckBox* box = dialog.control<QCheckBox>(j == 0 ? ids::kFirstDriveBox : ids::kDriveBoxBase + j);
            QVERIFY2(box != nullptr, qPrintable(labels[j]));
            QCOMPARE(box->text(), labels[j]);
            QCOMPARE(box->geometry(), first.translated(j / 8 * (first.width() + 4), j % 8 * first.height()));
            QVERIFY(box->isVisible() && box->isEnabled());
        }
    }

    void escapeLeavesTheDialogOpen() {
        TQueryDialog& dialog = openDialog("C=" + treeRoot());
        QTest::keyClick(dialog.control<QLineEdit>(ids::kTemplatesEdit), Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
    }

private:
    QByteArray treeRoot() const { return QFile::encodeName(dir_->filePath("tree")); }
    QByteArray fatRoot() const { return QFile::encodeName(dir_->filePath("fat")); }

    // The main dialog, set up with these drives, on the screen and active.
    TQueryDialog& openDialog(const QByteArray& drives) {
        qputenv("SIFTERLY_DRIVES", drives);
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        dialog_->show();
        dialog_->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog_.get()))
            qWarning("the main dialog did not become active");
        return *dialog_;
    }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
};

QTEST_MAIN(QueryDialogTest)
#include "querydialog_test.moc"
