// The results pane on its own, without the main dialog: the file commands
// and the list files work on a pane, which tells its owner once when its
// entries or its selection change.
#include "desktop/results/pane.h"

#include "desktop/filecommands/copymovedelete.h"
#include "desktop/filecommands/filelists.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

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
};

QTEST_MAIN(PaneTest)
#include "pane_test.moc"
