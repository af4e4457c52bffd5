// The results pane on its own, without the main dialog: the file commands
// and the list files work on a pane, which tells its owner once when its
// entries or its selection change; its table moves and looks as a list
// of rows.
#include "desktop/results/pane.h"

#include "desktop/filecommands/copymovedelete.h"
#include "desktop/filecommands/filelists.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace sifterly;

class PaneTest : public QObject {
    Q_OBJECT
private slots:
    void deleteRemovesTheDeletedEntriesAndTellsOnce() {
        test::TemporaryCurrentDir dir;
        QVERIFY(dir.isValid());
        ui::RowTable view;
        ResultsPane pane(view);
        std::vector<FoundFile> entries;
        for (const char* name : {"a", "b", "c"}) {
            test::putFile(dir.filePath(name), "x");
            entries.push_back({QFile::encodeName(dir.filePath(name)), 1, 0, 0});
        }
        pane.results().append(std::move(entries));
        pane.selectEntries({0, 2});
        QSignalSpy entriesChanged(&pane, &ResultsPane::entriesChanged);
        test::ScriptedBoxes boxes;
        boxes.answer(ui::MessageAnswer::Yes);

        filecommands::deleteFiles(&view, pane);

        QCOMPARE(boxes.shown.size(), 1u);
        QCOMPARE(entriesChanged.count(), 1);
        QCOMPARE(pane.results().rowCount(), 1);
        QCOMPARE(pane.results().entry(0).path, QFile::encodeName(dir.filePath("b")));
        QVERIFY(!QFile::exists(dir.filePath("a")));
        QVERIFY(QFile::exists(dir.filePath("b")));
        QVERIFY(!QFile::exists(dir.filePath("c")));
        QCOMPARE(pane.selectedSums().files, 0);
    }

    void selectAllAndNoneTellOnceWithTheSums() {
        ui::RowTable view;
        ResultsPane pane(view);
        pane.results().append({{"/d/a", 10, 0, 0}, {"/d/b", 20, 0, 0}, {"/d/c", 30, 0, 0}});
        QSignalSpy selectionChanged(&pane, &ResultsPane::selectionChanged);

        pane.selectAll();
        QCOMPARE(selectionChanged.count(), 1);
        QCOMPARE(pane.selectedSums().files, 3);
        QCOMPARE(pane.selectedSums().bytes, 60);
        QCOMPARE(pane.totalSums().bytes, 60);

        pane.selectNone();
        QCOMPARE(selectionChanged.count(), 2);
        QCOMPARE(pane.selectedSums().files, 0);
        QVERIFY(!pane.hasSelection());
    }

    void aListFileGoesFromOnePaneToAnother() {
        test::TemporaryCurrentDir dir;
        QVERIFY(dir.isValid());
        ui::RowTable view;
        ResultsPane pane(view);
        pane.results().append({{"/d/a", 1, 0, 0}, {"/d/b", 2, 0, 0}});
        pane.selectEntries({1});
        QVERIFY(filecommands::writeList(pane, dir.filePath("one.lst")));
        QCOMPARE(test::fileBytes(dir.filePath("one.lst")), QByteArray("/d/b\n"));

        ui::RowTable otherView;
        ResultsPane other(otherView);
        QSignalSpy entriesChanged(&other, &ResultsPane::entriesChanged);
        test::ScriptedBoxes boxes;
        boxes.choose(dir.filePath("one.lst"));
        filecommands::openList(&otherView, other);

        QCOMPARE(other.results().rowCount(), 1);
        QCOMPARE(other.results().entry(0).path, QByteArray("/d/b"));
        QVERIFY(entriesChanged.count() >= 1); // once listed, again once examined
        QTRY_VERIFY(!other.examiner().running());
    }

    // The table keeps no item per row, yet its rows are as high as a tree
    // view's over the same entries.
    void rowsAreOneLineHighAsInATreeView() {
        ui::RowTable view;
        ResultsPane pane(view);
        pane.results().append({{"/d/a", 1, 0, 0}, {"/d/b", 2, 0, 0}});
        QTreeView tree;
        tree.setFont(view.font());
        tree.setModel(&pane.sorter());
        QCOMPARE(view.rowHeight(0), tree.visualRect(pane.sorter().index(0, 0)).height());
    }

    // The row is the cursor's one stop: Home and End go to the first and
    // last rows, left and right scroll rather than move to another column.
    void keysMoveTheCurrentRow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("row");
        QTest::newRow("Down") << int(Qt::Key_Down) << 3;
        QTest::newRow("Up") << int(Qt::Key_Up) << 1;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0;
        QTest::newRow("End") << int(Qt::Key_End) << 4;
        QTest::newRow("Left") << int(Qt::Key_Left) << 2;
        QTest::newRow("Right") << int(Qt::Key_Right) << 2;
    }
    void keysMoveTheCurrentRow() {
        QFETCH(int, key);
        QFETCH(int, row);
        ui::RowTable view;
        view.setSelectionMode(QAbstractItemView::MultiSelection);
        ResultsPane pane(view);
        pane.results().append(
            {{"/d/a", 1, 0, 0}, {"/d/b", 2, 0, 0}, {"/d/c", 3, 0, 0}, {"/d/d", 4, 0, 0}, {"/d/e", 5, 0, 0}});
        view.setCurrentIndex(pane.viewIndex(2));
        QTest::keyClick(&view, static_cast<Qt::Key>(key));
        QCOMPARE(view.currentIndex().row(), row);
        QCOMPARE(view.currentIndex().column(), 0);
    }
};

QTEST_MAIN(PaneTest)
#include "pane_test.moc"
