// The results list as a table: its columns, header sorting (ties, reverse,
// walk order), commands acting on the same entries whatever the order,
// opening entries, the clipboard and drag data of odd names, the context
// menu, the keys of the list and the background examination of a list
// file's entries.
#include "desktop/querydialog.h"

#include "desktop/contextmenu.h"
#include "desktop/filecommands/filelists.h"
#include "desktop/resources/ids.h"
#include "desktop/results/columns.h"
#include "desktop/results/commands.h"
#include "desktop/results/opener.h"
#include "desktop/results/pathmime.h"
#include "desktop/results/pathtext.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/listed.h"
#include "desktop/support/scriptedboxes.h"
#include "platform/clock.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <vector>

using namespace sifterly;
using sifterly::test::listedPaths;

namespace {

// The upper bound of one wait for a search. The wait ends as soon as the condition holds, so a
// passing run does not spend this time.
constexpr int kSearchTimeoutMs = 60000;

// Minutes and seconds are zero, and so is the hour unless given: the entries of the sample are
// stamped at midnight.
PackedStamp stampOf(int year, int month, int day, int hours = 0) {
    return packStamp(LocalStamp{year, month, day, hours, 0, 0});
}

// Entries in walk order: names, sizes and dates with ties among them.
std::vector<FoundFile> sample() {
    // The expected orders below name these entries by position, 0 to 4, so moving or adding one
    // changes them all. Ties: names 2 and 4, folders 1 and 3 as well as 0 and 4, sizes 0 and 2 as
    // well as 1 and 4, modified 0 and 2, created 2 and 4. The size of entry 3 does not fit in 32
    // bits.
    return {
        {"/d/b/file10.txt", 300, stampOf(2024, 5, 1), stampOf(2020, 1, 1)},
        {"/d/a/File9.txt", 100, stampOf(2023, 1, 1), stampOf(2021, 1, 1)},
        {"/d/c/apple.txt", 300, stampOf(2024, 5, 1), stampOf(2019, 1, 1)},
        {"/d/a/Zebra.txt", 5'000'000'000, stampOf(2022, 7, 1), stampOf(2022, 1, 1)},
        {"/d/b/apple.txt", 100, stampOf(2025, 1, 1), stampOf(2019, 1, 1)},
    };
}

// The entries' rows in the order the list shows them.
std::vector<int> shownOrder(TQueryDialog& dialog) {
    // Walks the sorter's rows from the top and maps each back to its row in the results model.
    // With no sorting the outcome is 0, 1, 2 and so on.
    std::vector<int> rows;
    for (int row = 0; row < dialog.pane().sorter().rowCount(); ++row)
        rows.push_back(dialog.pane().entryRow(dialog.pane().sorter().index(row, 0)));
    return rows;
}

// Reads the results model, not the sorter, so the row is the entry's place in walk order however
// the list is sorted.
QString cell(TQueryDialog& dialog, int row, int column) {
    return dialog.pane().results().data(dialog.pane().results().index(row, column), Qt::DisplayRole).toString();
}

// Separators become "-", so that one list comparison checks the grouping of a menu as well as its
// items.
QStringList menuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The text must match exactly, with the ampersand of the shortcut letter. Without a match the
// result is null, and callers use the result at once.
QAction* menuItem(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The bytes a file URL of the list stands for.
QByteArray pathOfUrl(const QByteArray& url) {
    return url.startsWith("file://") ? QByteArray::fromPercentEncoding(url.mid(7)) : QByteArray("<not a file URL>");
}

} // namespace

// Runs a real query dialog through its pane, sorter and commands, with a fresh current directory
// and a fresh dialog for each test. Tests append entries to the results model in walk order, sort
// through the sorter, and compare rows translated back to entries. Opening is diverted to a
// recording launcher and message boxes are answered from a script, so an answer has to be queued
// before the command that asks. Tests that use keys or the mouse show the dialog first.
class ResultsTest : public QObject {
    Q_OBJECT

private slots:
    // Digit grouping such as "1,234,567" and the date format come from the default locale. It is
    // set once, before any dialog exists, so the machine's own settings do not matter.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init() {
        // The directory comes first because tests use bare file names such as "chosen.lst" and
        // "actions", which resolve against the current directory.
        dir_ = std::make_unique<test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        opened_.clear();
        // Records the path and reports success with 0, so no program starts. The function holds a
        // pointer to this object, which is why cleanup() replaces it.
        opener::setLauncher([this](const QByteArray& path) {
            opened_ << path;
            return 0;
        });
    }
    void cleanup() {
        // Undoes init() in reverse: the launcher that points here goes first, then the dialog, and
        // last the directory it was working in.
        opener::setLauncher({});
        dialog_.reset();
        dir_.reset();
    }

    void columnsShowWhatTheEntryHolds() {
        // The zeros mean different things. The first entry's creation stamp of 0 is an unknown
        // date, while the second entry has its last field false, so its size of 0 must show as
        // blank and not as "0".
        dialog_->pane().results().append({{"/home/ann/notes 1.txt", 1'234'567, stampOf(2024, 6, 1, 14), 0},
                                   {"top", 0, 0, 0, false}});
        TQueryDialog& d = *dialog_;
        QCOMPARE(d.pane().results().columnCount(), 5);
        QStringList headers;
        for (int column = 0; column < 5; ++column)
            headers << d.pane().results().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headers, (QStringList{"Name", "Folder", "Size", "Modified", "Created"}));
        QCOMPARE(cell(d, 0, ResultsModel::NameColumn), QStringLiteral("notes 1.txt"));
        QCOMPARE(cell(d, 0, ResultsModel::FolderColumn), QStringLiteral("/home/ann"));
        QCOMPARE(cell(d, 0, ResultsModel::SizeColumn), QStringLiteral("1,234,567"));
        QCOMPARE(d.pane().results().data(d.pane().results().index(0, ResultsModel::SizeColumn), Qt::ToolTipRole).toString(),
                 QStringLiteral("1.2 MB"));
        // The expected text goes through the same locale as the cell, so the check does not depend
        // on how the short format is spelled.
        QCOMPARE(cell(d, 0, ResultsModel::ModifiedColumn),
                 QLocale().toString(QDateTime(QDate(2024, 6, 1), QTime(14, 0)), QLocale::ShortFormat));
        QCOMPARE(cell(d, 0, ResultsModel::CreatedColumn), QString()); // unknown
        // An entry not yet examined shows its name and nothing else.
        QCOMPARE(cell(d, 1, ResultsModel::NameColumn), QStringLiteral("top"));
        QCOMPARE(cell(d, 1, ResultsModel::SizeColumn), QString());
    }

    // Widths follow the font and the content: no date or size is cut, Name
    // fits its names, Folder takes the rest of the list's width. A column
    // the user resized keeps its width, and Folder still fills the rest.
    void columnsFollowTheFontAndFillTheWidth_data() {
        // A point size of 0 stands for leaving the list's own size alone. The test skips
        // setPointSize() then, because Qt accepts only sizes above 0.
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::newRow("the usual font") << 0 << false;
        QTest::newRow("a large bold font") << 15 << true;
    }
    void columnsFollowTheFontAndFillTheWidth() {
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        TQueryDialog& d = *dialog_;
        ui::RowTable* list = d.pane().view();
        // The font changes before there are entries and before the window shows, so the widths
        // measured below must come from the new font.
        QFont font = list->font();
        if (pointSize > 0)
            font.setPointSize(pointSize);
        font.setBold(bold);
        list->setFont(font);
        std::vector<FoundFile> files = sample();
        // Dates with two-digit days and late hours, 11 PM and 10 PM in the US format, make wide
        // cells for both date columns. This entry's size is a plain 0.
        files.push_back({"/d/a/wide.txt", 0, stampOf(2026, 9, 28, 23), stampOf(2026, 12, 30, 22)});
        d.pane().results().append(files);
        d.resize(1400, 700);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QHeaderView* header = list->header();
        // Adds up the current widths at every call, so the waiting comparisons below see the
        // layout change while events are handled.
        const auto sections = [header] {
            int sum = 0;
            for (int column = 0; column < header->count(); ++column)
                sum += header->sectionSize(column);
            return sum;
        };
        // Layout may settle some events after the window is exposed, so this polls instead of
        // comparing once.
        QTRY_COMPARE(sections(), list->viewport()->width());

        // Qt's item views keep the focus frame margin plus one pixel on both sides of a cell's
        // text. Without this allowance a column could pass although its text is cut.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        // Folder is left out: it gets what the other columns leave over, and its text may be
        // shortened.
        for (int row = 0; row < d.pane().results().rowCount(); ++row)
            for (const int column : {int(ResultsModel::NameColumn), int(ResultsModel::SizeColumn),
                                     int(ResultsModel::ModifiedColumn), int(ResultsModel::CreatedColumn)})
                QVERIFY2(list->fontMetrics().horizontalAdvance(cell(d, row, column)) + margins <=
                             header->sectionSize(column),
                         qPrintable(cell(d, row, column)));

        list->header()->resizeSection(ResultsModel::NameColumn, 300); // as a drag by the user
        // The narrower window forces a new layout. Name must stay at 300, so the loss of 100
        // pixels has to come out of other columns.
        d.resize(1300, 700);
        QTRY_COMPARE(sections(), list->viewport()->width());
        QCOMPARE(header->sectionSize(ResultsModel::NameColumn), 300);
    }

    // A deep folder shows its start and its end; a name holding a newline
    // or another control character shows whole, the character as its picture.
    void longFoldersAndControlCharactersShow() {
        TQueryDialog& d = *dialog_;
        // Control characters map to the Unicode control pictures: tab 0x09 to U+2409 and newline
        // 0x0A to U+240A, which is 0x2400 plus the code. Delete, 0x7F, lies outside that run and
        // has its own picture, U+2421.
        d.pane().results().append({{"/d/tab\there/new\nline\x7f", 1, 0, 0}});
        QCOMPARE(cell(d, 0, ResultsModel::NameColumn), QStringLiteral("new\u240Aline\u2421"));
        QCOMPARE(cell(d, 0, ResultsModel::FolderColumn), QStringLiteral("/d/tab\u2409here"));

        auto* folders = dynamic_cast<MiddleElidingDelegate*>(
            d.pane().view()->itemDelegateForIndex(d.pane().viewIndex(0, ResultsModel::FolderColumn)));
        QVERIFY(folders != nullptr);
        QStyleOptionViewItem option;
        // Asks the delegate for the option it would paint with, so the shortening mode can be
        // checked without drawing anything.
        folders->initStyleOption(&option, d.pane().viewIndex(0, ResultsModel::FolderColumn));
        QCOMPARE(option.textElideMode, Qt::ElideMiddle);
    }

    // The walk's own record fills the columns: no second look at the file.
    void searchFillsTheColumns() {
        const QString root = dir_->filePath("tree");
        QVERIFY(QDir().mkpath(root));
        test::putFile(root + "/a.txt", QByteArray(1500, 'x'));
        // The file's own record is taken before the search and serves as the expected value for
        // the modified column.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(root + "/a.txt").constData(), &info), 0);
        // The variable has to be set before the dialog below is created. The fixture's dialog was
        // set up before this line, so the test works with one of its own.
        qputenv("SIFTERLY_DRIVES", QFile::encodeName("C=" + root));
        TQueryDialog dialog;
        dialog.setupWindow();
        dialog.control<QLineEdit>(ids::kTemplatesEdit)->setText("*");
        dialog.control<QLineEdit>(ids::kQueryEdit)->setText("SIZE > 0");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
        dialog.dispatch(ids::kDoIt);
        // The search goes on after dispatch() returns. The wait keeps handling events until the
        // dialog reports that it has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.searching(), kSearchTimeoutMs);
        QCOMPARE(dialog.pane().results().rowCount(), 1);
        const FoundFile& found = dialog.pane().results().entry(0);
        QCOMPARE(found.size, 1500);
        // The time goes through local time and the packed form before it is compared, so both
        // sides have the same resolution.
        QCOMPARE(found.modified, packStamp(platform::localStamp(info.st_mtime)));
        // stat() gives no creation time to compare with, so the test asks only that one was found:
        // 0 would mean unknown.
        QVERIFY(found.created != 0);
        QCOMPARE(cell(dialog, 0, ResultsModel::SizeColumn), QStringLiteral("1,500"));
    }

    // Each row gives the entry numbers of sample() from top to bottom after one click and after
    // two.
    void headerClicksSort_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<std::vector<int>>("ascending");
        QTest::addColumn<std::vector<int>>("descending");
        // Names in the locale's collation, case aside, numbers by value;
        // equal keys keep the walk order both ways.
        QTest::newRow("name") << int(ResultsModel::NameColumn) << std::vector<int>{2, 4, 1, 0, 3}
                              << std::vector<int>{3, 0, 1, 2, 4};
        // Folder /d/a holds entries 1 and 3, /d/b holds 0 and 4, and /d/c holds 2. Descending
        // gives 2, 0, 4, 1, 3. Reading the ascending order backwards would give 2, 4, 0, 3, 1 and
        // turn the ties round.
        QTest::newRow("folder") << int(ResultsModel::FolderColumn) << std::vector<int>{1, 3, 0, 4, 2}
                                << std::vector<int>{2, 0, 4, 1, 3};
        QTest::newRow("size, 5 GB largest") << int(ResultsModel::SizeColumn) << std::vector<int>{1, 4, 0, 2, 3}
                                            << std::vector<int>{3, 0, 2, 1, 4};
        QTest::newRow("modified") << int(ResultsModel::ModifiedColumn) << std::vector<int>{3, 1, 0, 2, 4}
                                  << std::vector<int>{4, 0, 2, 1, 3};
        // The years are 2019 for entries 2 and 4, 2020 for 0, 2021 for 1 and 2022 for 3.
        // Descending therefore ends in 2, 4 and not in 4, 2.
        QTest::newRow("created") << int(ResultsModel::CreatedColumn) << std::vector<int>{2, 4, 0, 1, 3}
                                 << std::vector<int>{3, 1, 0, 2, 4};
    }
    void headerClicksSort() {
        QFETCH(int, column);
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        d.show();
        QHeaderView* header = d.pane().view()->header();
        // The position is worked out anew for each click. It lies 5 pixels inside the title, since
        // a press closer to the edge may take hold of the handle that resizes the column.
        const auto click = [&] {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        click();
        QTEST(shownOrder(d), "ascending");
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        click();
        QTEST(shownOrder(d), "descending");
        // The third click on the same title ends the sorting: the entries return to walk order and
        // the arrow disappears.
        click();
        QCOMPARE(shownOrder(d), (std::vector<int>{0, 1, 2, 3, 4}));
        QVERIFY(!header->isSortIndicatorShown());
        QVERIFY(!d.pane().hasSelection()); // a click on a title selects no column
    }

    // Entries found while the list is sorted take their place in the order.
    void entriesAddedToASortedListFindTheirPlace() {
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        // One cycle() on an unsorted list means ascending, like a first click on the title.
        d.pane().sorter().cycle(ResultsModel::NameColumn);
        // The new entry is number 5 in the model because it was appended last, but it shows third:
        // after both apple.txt, 2 and 4, and before File9.txt, 1.
        d.pane().results().append({{"/d/b/Banana.txt", 1, 0, 0}});
        QCOMPARE(shownOrder(d), (std::vector<int>{2, 4, 5, 1, 0, 3}));
    }

    // Sorted by size, the two smallest shown first are selected: the totals,
    // Save as and Delete deal with exactly those entries.
    void commandsActOnTheSameEntriesWhateverTheOrder() {
        const QString root = dir_->filePath("files");
        QVERIFY(QDir().mkpath(root));
        std::vector<FoundFile> files;
        // Ascending sizes 10, 20, 30, 40 belong to entries 1, 3, 0, 2. The first two rows shown
        // are thus entries 1 and 3, which are not neighbours in walk order.
        const QList<int> sizes{30, 10, 40, 20};
        for (int i = 0; i < sizes.size(); ++i) {
            const QString path = root + QStringLiteral("/f%1").arg(i);
            test::putFile(path, QByteArray(sizes[i], 'x'));
            files.push_back({QFile::encodeName(path), sizes[i], 0, 0});
        }
        TQueryDialog& d = *dialog_;
        d.pane().results().append(files);
        d.pane().sorter().cycle(ResultsModel::SizeColumn);
        // The indexes belong to the sorter, the model the view shows. Naming column 0 is enough,
        // as the Rows flag extends the selection to whole rows.
        d.pane().view()->selectionModel()->select(
            QItemSelection(d.pane().sorter().index(0, 0), d.pane().sorter().index(1, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The snapshot gives rows of the results model, not positions on the screen: 1 and 3,
        // although rows 0 and 1 were selected.
        QCOMPARE(d.pane().selectionSnapshot(10), (std::vector<int>{1, 3}));
        // 10 and 20 bytes make 30, shown as 0.030 because a Kbyte counts 1000 bytes here.
        QCOMPARE(d.control<QLabel>(ids::kSelectedLine)->text(),
                 QStringLiteral("           0.030 Kbytes in 2 selected file(s)"));

        QVERIFY(filecommands::writeList(d.pane(), "chosen.lst"));
        QCOMPARE(test::fileBytes("chosen.lst"), files[1].path + '\n' + files[3].path + '\n');

        test::ScriptedBoxes boxes;
        // The answer is queued before dispatch(), since Delete asks its question during that call.
        boxes.answer(ui::MessageAnswer::Yes);
        d.dispatch(ids::kDelete);
        QVERIFY(!QFile::exists(root + "/f1") && !QFile::exists(root + "/f3"));
        QVERIFY(QFile::exists(root + "/f0") && QFile::exists(root + "/f2"));
        // Removal closes the gaps: the former entries 0 and 2 are now 0 and 1, and the sorting
        // still applies to them.
        QCOMPARE(listedPaths(d), (QByteArrayList{files[0].path, files[2].path}));
        QCOMPARE(shownOrder(d), (std::vector<int>{0, 1})); // still by size: 30, 40
    }

    // Sorted by size, largest first: Save as, Ctrl+C and a drag hand on the
    // selected entries in that order, not in walk order.
    void whatIsHandedOnFollowsTheOrderShown() {
        TQueryDialog& d = *dialog_;
        const std::vector<FoundFile> files = sample();
        d.pane().results().append(files);
        // Two cycles give descending order: entry 3 with 5 GB, then 0 and 2 with 300 bytes, then 1
        // and 4 with 100. Of the selected 0, 1 and 3 the order shown is 3, 0, 1.
        d.pane().sorter().cycle(ResultsModel::SizeColumn);
        d.pane().sorter().cycle(ResultsModel::SizeColumn);
        d.pane().selectEntries({0, 1, 3});
        const QByteArrayList shown{files[3].path, files[0].path, files[1].path};
        // The argument limits the count: of three selected entries the first two shown come back.
        QCOMPARE(d.pane().selectionAsShown(2), (std::vector<int>{3, 0}));

        QVERIFY(filecommands::writeList(d.pane(), "shown.lst"));
        QCOMPARE(test::fileBytes("shown.lst"), shown.join('\n') + '\n');

        d.show();
        d.pane().view()->setFocus();
        QTest::keyClick(d.pane().view(), Qt::Key_C, Qt::ControlModifier);
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied != nullptr);
        QCOMPARE(copied->text(), QString::fromUtf8(shown.join('\n')));
        // In a URI list each line ends with CR LF, the last one too. The plain text above has
        // single newlines between paths and none at the end.
        const QByteArray urls = fileUrl(shown[0]) + "\r\n" + fileUrl(shown[1]) + "\r\n" + fileUrl(shown[2]) + "\r\n";
        QCOMPARE(copied->data("text/uri-list"), urls);

        QModelIndexList dragged; // as the selection holds them: in walk order
        // Five indexes per row go in, one for each column, yet each row must give one URL.
        for (const int row : {0, 1, 3})
            for (int column = 0; column < ResultsModel::ColumnCount; ++column)
                dragged << d.pane().viewIndex(row, column);
        // mimeData() hands over a new object that the caller must delete, hence the smart pointer.
        // The clipboard's data above stays the clipboard's own.
        std::unique_ptr<QMimeData> drag(d.pane().sorter().mimeData(dragged));
        QCOMPARE(drag->data("text/uri-list"), urls);
    }

    // What is kept selected after a run keeps its entries under any order.
    void selectionSurvivesARemovalWhileSorted() {
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        d.pane().sorter().cycle(ResultsModel::SizeColumn);
        d.pane().selectEntries({0, 2, 3});
        // Removing entry 2 drops it from the selection and moves entry 3 up to 2. A selection kept
        // by old numbers would now point past its entry.
        d.pane().removeEntries({2});
        QCOMPARE(d.pane().selectionSnapshot(10), (std::vector<int>{0, 2})); // the former 0 and 3
    }

    void enterAndDoubleClickOpenTheEntry() {
        TQueryDialog& d = *dialog_;
        // The byte 0xFF is not valid UTF-8, and the name also holds a newline. The launcher must
        // get these very bytes, so the path cannot have passed through displayed text.
        d.pane().results().append({{"/d/one", 1, 0, 0}, {"/d/odd \xff\n name", 2, 0, 0}});
        d.pane().sorter().cycle(ResultsModel::SizeColumn);
        d.pane().sorter().cycle(ResultsModel::SizeColumn); // largest first: the odd name
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ui::RowTable* list = d.pane().view();
        list->setFocus();
        list->setCurrentIndex(d.pane().sorter().index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(opened_, (QByteArrayList{"/d/odd \xff\n name"}));
        QVERIFY(!d.searching()); // Enter did not reach DoIt!

        // With the largest first, the second row shown is /d/one, although it is the first entry
        // in the model.
        const QRect second = list->visualRect(d.pane().sorter().index(1, 0));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(opened_.last(), QByteArray("/d/one"));
    }

    void theOpenerSaysWhenItCannotStart() {
        // Takes the place of the recording launcher for this test, and init() installs the
        // recorder again for the next one. The value returned reappears as the error code in the
        // message.
        opener::setLauncher([](const QByteArray&) { return 2; });
        dialog_->pane().results().append({{"/d/gone", 1, 0, 0}});
        test::ScriptedBoxes boxes;
        boxes.answer(ui::MessageAnswer::Ok);
        dialog_->resultsCommands().openEntry(0);
        QCOMPARE(boxes.shown.size(), 1u);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("Can not open /d/gone, error code= 2"));
    }

    void copyAndDragCarryTheExactBytes() {
        TQueryDialog& d = *dialog_;
        // One plain path and three difficult ones: a Latin-1 byte that is not valid UTF-8 together
        // with characters that have a meaning in URLs, a newline inside a name, and a space with a
        // two-byte UTF-8 letter.
        const QByteArrayList paths{"/d/plain.txt", "/d/l\xe4tin1 %41#?.txt", "/d/new\nline", "/d/sp ace/\xc3\xa9"};
        std::vector<FoundFile> files;
        for (const QByteArray& path : paths)
            files.push_back({path, 1, 0, 0});
        d.pane().results().append(files);
        d.pane().selectEntries({0, 1, 2, 3});
        d.show();
        d.pane().view()->setFocus();
        QTest::keyClick(d.pane().view(), Qt::Key_C, Qt::ControlModifier);

        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied != nullptr);
        // Four lines ending in CR LF split into five parts, the last one empty. A newline from a
        // path that was not encoded would add a part and fail the count.
        const QList<QByteArray> urls = copied->data("text/uri-list").split('\n');
        QCOMPARE(urls.size(), paths.size() + 1); // each line ends with CR LF
        for (int i = 0; i < paths.size(); ++i) {
            QVERIFY(urls[i].endsWith('\r'));
            // chopped(1) takes off the CR left by the split, and decoding must then give back the
            // path byte for byte.
            QCOMPARE(pathOfUrl(urls[i].chopped(1)), paths[i]);
        }
        // The percent sign itself becomes %25, so "%41" in the name travels as "%2541". Left
        // alone, it would be read back as the letter A.
        QCOMPARE(urls[1], QByteArray("file:///d/l%E4tin1%20%2541%23%3F.txt\r"));
        QCOMPARE(copied->text().split(u'\n').first(), QStringLiteral("/d/plain.txt"));

        // A drag of two rows shown in another order carries the same bytes.
        d.pane().sorter().cycle(ResultsModel::NameColumn);
        // The indexes of the two rows alternate, column by column, so the rows have to be sorted
        // out and repeats dropped before URLs are made.
        QModelIndexList dragged;
        for (int column = 0; column < ResultsModel::ColumnCount; ++column)
            dragged << d.pane().viewIndex(1, column) << d.pane().viewIndex(2, column);
        std::unique_ptr<QMimeData> drag(d.pane().sorter().mimeData(dragged));
        QVERIFY(d.pane().view()->dragEnabled());
        QCOMPARE(drag->data("text/uri-list"), fileUrl(paths[1]) + "\r\n" + fileUrl(paths[2]) + "\r\n");
    }

    // A file URL is absolute: a relative entry (a relative drive root, a
    // list made by "find .") is taken from the current directory, where
    // Open and Delete find it too. The text keeps what the list shows.
    void relativeEntriesGiveAbsoluteUrls_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("absolute"); // after the current directory and a slash
        QTest::newRow("relative drive root") << QByteArray("tree/etc/passwd") << QByteArray("tree/etc/passwd");
        // The leading "./", the "." in the middle and the doubled slash all disappear, as none of
        // them changes which file is meant.
        QTest::newRow("list made by find .") << QByteArray("./x/.//y") << QByteArray("x/y");
        // The ".." stays, since the folder before it may be a symbolic link, and then dropping
        // both would name another place.
        QTest::newRow("parent kept") << QByteArray("../z") << QByteArray("../z");
        QTest::newRow("odd bytes") << QByteArray("a b/\xff%") << QByteArray("a b/\xff%");
    }
    void relativeEntriesGiveAbsoluteUrls() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, absolute);
        TQueryDialog& d = *dialog_;
        // The absolute entry beside the relative one shows that it passes through unchanged in the
        // same copy.
        d.pane().results().append({{path, 1, 0, 0}, {"/abs/p", 1, 0, 0}});
        d.pane().selectEntries({0, 1});
        d.show();
        d.pane().view()->setFocus();
        QTest::keyClick(d.pane().view(), Qt::Key_C, Qt::ControlModifier);

        const QByteArray here = QFile::encodeName(QDir::currentPath());
        const QByteArray urls = fileUrl(here + '/' + absolute) + "\r\n" + fileUrl("/abs/p") + "\r\n";
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied != nullptr);
        QCOMPARE(copied->data("text/uri-list"), urls);
        // The text part is not tidied: "./x/.//y" stays as it is there while its URL ends in
        // "x/y".
        QCOMPARE(copied->text(), displayText(path) + QStringLiteral("\n/abs/p"));
        QVERIFY(QUrl(QString::fromLatin1(urls.split('\r').first())).isValid());

        std::unique_ptr<QMimeData> drag(
            d.pane().sorter().mimeData({d.pane().viewIndex(0, 0), d.pane().viewIndex(1, 0)}));
        QCOMPARE(drag->data("text/uri-list"), urls);
    }

    void contextMenuOffersEveryCommand() {
        // The file must be in the current directory before the menu is built. Of each three lines
        // the first becomes an item's title, and its "&" is doubled in the menu because Qt takes a
        // single one as the mark of a shortcut letter.
        test::putFile("actions", "Edit\n/usr/bin/editor\n%l\nPrint & show\nlpr\n%f\n");
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        d.pane().selectEntries({1});
        // Entry 3 is under the pointer while entry 1 is selected. Open below must therefore give
        // Zebra.txt, the entry pointed at, and not File9.txt.
        std::unique_ptr<QMenu> menu(buildContextMenu(d, 3));
        QCOMPARE(menuTexts(*menu), (QStringList{"&Open", "Open containing &folder", "Copy &path", "-", "&Copy...",
                                                 "&Move...", "&Delete", "Save &as...", "-", "Edit",
                                                 "Print && show", "-", "&Sort by"}));
        for (QAction* action : menu->actions())
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));

        menuItem(*menu, "&Open")->trigger();
        menuItem(*menu, "Open containing &folder")->trigger();
        QCOMPARE(opened_, (QByteArrayList{"/d/a/Zebra.txt", "/d/a"}));

        // Sorting from the keyboard: the items act like header clicks.
        QMenu* sortMenu = menuItem(*menu, "&Sort by")->menu();
        menuItem(*sortMenu, "&Size")->trigger();
        QCOMPARE(d.pane().sorter().sortColumn(), int(ResultsModel::SizeColumn));
        // A sort column of -1 means that no column sorts and the walk order shows.
        menuItem(*sortMenu, "&Walk order")->trigger();
        QCOMPARE(d.pane().sorter().sortColumn(), -1);

        // Without a selection or an entry under the pointer, nothing is offered.
        d.pane().view()->clearSelection();
        // -1 says that there is no entry under the pointer.
        std::unique_ptr<QMenu> empty(buildContextMenu(d, -1));
        for (const char* text : {"&Open", "Copy &path", "&Delete", "Save &as...", "Edit"})
            QVERIFY2(!menuItem(*empty, text)->isEnabled(), text);
    }

    // From the keyboard alone: Space selects the entry under the cursor,
    // Shift+F10 and the Menu key open the context menu on it.
    void keyboardReachesTheSelectionAndTheMenu() {
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        ui::RowTable* list = d.pane().view();
        list->setFocus();
        // NoUpdate moves the cursor without selecting anything, so the selection found after Space
        // can come from that key alone.
        list->selectionModel()->setCurrentIndex(d.pane().sorter().index(0, 0), QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(d.pane().selectionSnapshot(10), std::vector<int>{1});
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                            {Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
            QTest::keyClick(list, key, modifiers);
            // The menu may open after the key event has been handled, so the test waits for a
            // popup and checks that it is a menu before casting.
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
            auto* menu = static_cast<QMenu*>(QApplication::activePopupWidget());
            QTest::keyClick(menu, Qt::Key_O); // Open, on the entry under the cursor
            QTRY_COMPARE(opened_.size(), 1);
            // Taking the path out empties the record, so the second round again waits for exactly
            // one opened entry.
            QCOMPARE(opened_.takeFirst(), QByteArray("/d/a/File9.txt"));
        }
    }

    // Delete asks today's question; No leaves everything in place.
    void deleteKeyDeletesTheSelection() {
        TQueryDialog& d = *dialog_;
        d.pane().results().append(sample());
        d.pane().selectEntries({1, 2});
        d.show();
        d.pane().view()->setFocus();
        test::ScriptedBoxes boxes;
        // With No as the answer the one box must be the only one, and all five entries must still
        // be listed.
        boxes.answer(ui::MessageAnswer::No);
        QTest::keyClick(d.pane().view(), Qt::Key_Delete);
        QCOMPARE(boxes.shown.size(), 1u);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("You will delete 2 selected file(s)\n   Are you sure?"));
        QCOMPARE(d.pane().results().rowCount(), 5);
    }

    // Entries of an opened list get their columns in the background; the
    // totals then count their sizes. A file that is gone stays blank.
    void listEntriesAreExaminedInTheBackground() {
        test::putFile("big", QByteArray(2000, 'x'));
        test::putFile("small", QByteArray(5, 'x'));
        const QByteArray here = QFile::encodeName(dir_->path());
        // The list names three files, but "gone" is not created, so its examination finds nothing.
        test::putFile("found.lst", here + "/big\n" + here + "/gone\n" + here + "/small\n");
        TQueryDialog& d = *dialog_;
        test::ScriptedBoxes boxes;
        boxes.choose(dir_->filePath("found.lst"));
        d.dispatch(ids::kOpenList);
        // The rows and their names are there as soon as the command returns, because they need
        // nothing but the paths. Sizes and dates are checked after the examiner has stopped.
        QCOMPARE(d.pane().results().rowCount(), 3);
        QCOMPARE(cell(d, 0, ResultsModel::NameColumn), QStringLiteral("big"));
        QTRY_VERIFY(!d.pane().examiner().running());
        QCOMPARE(cell(d, 0, ResultsModel::SizeColumn), QStringLiteral("2,000"));
        QVERIFY(!cell(d, 0, ResultsModel::ModifiedColumn).isEmpty());
        QCOMPARE(cell(d, 1, ResultsModel::SizeColumn), QString());
        QCOMPARE(cell(d, 2, ResultsModel::SizeColumn), QStringLiteral("5"));
        // 2000 and 5 bytes give 2.005 Kbytes. The missing file adds no bytes but still counts as
        // one of the three.
        QCOMPARE(d.control<QLabel>(ids::kTotalsLine)->text(), QStringLiteral("           2.005 Kbytes in 3 file(s)"));
    }

    // Entries leaving the list while it is examined renumber the rest: each
    // file's figures still land on its own entry.
    void examinationFollowsRemovedEntries() {
        QByteArray list;
        for (int i = 0; i < 600; ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            // File number i is i bytes long, so an entry's name tells which size belongs to it.
            test::putFile(name, QByteArray(i, 'x'));
            list += QFile::encodeName(dir_->filePath(name)) + '\n';
        }
        test::putFile("many.lst", list);
        TQueryDialog& d = *dialog_;
        test::ScriptedBoxes boxes;
        boxes.choose(dir_->filePath("many.lst"));
        d.dispatch(ids::kOpenList);
        // Removes the first three right after the list is opened, before the test waits for the
        // examiner. The former entry 3 is now 0, so figures delivered by old numbers would land
        // three entries away.
        d.pane().removeEntries({0, 1, 2});
        QTRY_VERIFY(!d.pane().examiner().running());
        QCOMPARE(d.pane().results().rowCount(), 597);
        for (int row = 0; row < d.pane().results().rowCount(); ++row) {
            const FoundFile& file = d.pane().results().entry(row);
            QVERIFY(file.examined);
            // The digits after the last "f" are the file's number: a path ending in "/f599" must
            // have size 599. Searching from the end skips any "f" in the directory's name.
            QCOMPARE(QByteArray::number(file.size), file.path.mid(file.path.lastIndexOf('f') + 1));
        }
    }

private:
    std::unique_ptr<test::TemporaryCurrentDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
    // Filled by the launcher from init() and emptied before each test, it holds the paths in the
    // order they were opened.
    QByteArrayList opened_;
};

// Supplies main() with an application object, which widgets need. The class is declared in this
// source file, so its generated meta-object code has to be included below.
QTEST_MAIN(ResultsTest)
#include "results_test.moc"
