// A large result answered from an index, as the list holds it: entries
// read back from the mapped index, sorted by every column on the sorting
// thread with ties in walk order, a selection and its totals that follow
// the entries across sorts, entries that outlive their index file, and
// entries of its journal beside them.
#include "desktop/querydialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/pathtext.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "engine/engine.h"

#include <QCheckBox>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace sifterly;

namespace {

constexpr int kSearchTimeoutMs = 60000;
// More entries than the window sorts at once, so the sorting thread does.
constexpr int kDirs = 120;
constexpr int kFilesPerDir = 100;

// Names repeat in every directory and sizes and times repeat often, so
// that every column has ties; numbers in names order by value.
QByteArray nameOf(int file) { return "file" + QByteArray::number(file) + (file % 2 ? ".txt" : ".log"); }
std::int64_t sizeOf(int dir, int file) { return (dir + file) % 7 * 100; }
std::int64_t timeOf(int dir) { return 1'600'000'000 + dir % 5 * 86'400; }

void makeTree(const QString& root) {
    for (int dir = 0; dir < kDirs; ++dir) {
        const QString path = root + QStringLiteral("/d%1").arg(dir);
        QVERIFY(QDir().mkpath(path));
        for (int file = 0; file < kFilesPerDir; ++file) {
            const QByteArray name = QFile::encodeName(path) + '/' + nameOf(file);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::ftruncate(fd, sizeOf(dir, file)) == 0);
            const timespec times[2] = {{timeOf(dir), 0}, {timeOf(dir), 0}};
            QVERIFY(::futimens(fd, times) == 0);
            ::close(fd);
        }
    }
}

// A refresh that reads no directory whole.
class NoWatcher final : public DirectoryWatcher {
public:
    bool entering(int, std::string_view, std::string&) override { return true; }
};

// Compares the entries' values in one column: below 0, 0 or above 0.
class ColumnOrder {
public:
    explicit ColumnOrder(const ResultRows& rows) : rows_(rows) { collator_.setNumericMode(true); }
    int compare(int column, std::size_t a, std::size_t b) const {
        switch (column) {
        case ResultsModel::NameColumn:
            return collator_.compare(displayText(rows_.name(a)), displayText(rows_.name(b)));
        case ResultsModel::FolderColumn:
            return collator_.compare(displayText(rows_.folder(a)), displayText(rows_.folder(b)));
        case ResultsModel::SizeColumn: return threeWay(rows_.size(a), rows_.size(b));
        case ResultsModel::ModifiedColumn: return threeWay(rows_.modified(a), rows_.modified(b));
        default: return threeWay(rows_.created(a), rows_.created(b));
        }
    }

private:
    static int threeWay(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b; }
    const ResultRows& rows_;
    QCollator collator_;
};

} // namespace

class RowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath("cache")));
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(root()));
        makeTree(root());
        QCOMPARE(updateIndex('C').outcome, IndexUpdate::Written);
        searchIndex.use = true;
    }
    void cleanupTestCase() { searchIndex.use = false; }
    void init() {
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        dialog_->control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
        dialog_->show();
        dialog_->control<QLineEdit>(ids::kTemplatesEdit)->setText(QStringLiteral("*"));
        dialog_->control<QLineEdit>(ids::kQueryEdit)->setText(QStringLiteral("1"));
        search();
    }
    void cleanup() { dialog_.reset(); }

    // Every entry is a place in the index, and reads back its file.
    void entriesAreReadBackFromTheIndex() {
        QSet<QByteArray> expected, listed;
        for (int dir = 0; dir < kDirs; ++dir)
            for (int file = 0; file < kFilesPerDir; ++file)
                expected << QFile::encodeName(root()) + "/d" + QByteArray::number(dir) + '/' + nameOf(file);
        for (std::size_t row = 0; row < rows().size(); ++row) {
            QVERIFY(rows().row(row).source != ResultRow::kOwned);
            listed << rows().path(row);
        }
        QCOMPARE(listed, expected);
        std::int64_t bytes = 0;
        for (int dir = 0; dir < kDirs; ++dir)
            for (int file = 0; file < kFilesPerDir; ++file)
                bytes += sizeOf(dir, file);
        QCOMPARE(pane().totalSums().bytes, bytes);
        QCOMPARE(pane().totalSums().files, std::int64_t{kDirs * kFilesPerDir});
    }

    // Ascending, descending, then the walk order again; ties in walk order.
    void sortsEveryColumnWithTiesInWalkOrder_data() {
        QTest::addColumn<int>("column");
        QTest::newRow("Name") << int(ResultsModel::NameColumn);
        QTest::newRow("Folder") << int(ResultsModel::FolderColumn);
        QTest::newRow("Size") << int(ResultsModel::SizeColumn);
        QTest::newRow("Modified") << int(ResultsModel::ModifiedColumn);
        QTest::newRow("Created") << int(ResultsModel::CreatedColumn);
    }
    void sortsEveryColumnWithTiesInWalkOrder() {
        QFETCH(int, column);
        for (const int direction : {1, -1}) {
            sortBy(column);
            expectSortedBy(column, direction);
        }
        sortBy(column);
        QCOMPARE(sorter().sortColumn(), -1);
        for (int shown = 0; shown < sorter().rowCount(); ++shown)
            QCOMPARE(entryAt(shown), shown);
    }

    // Some entries, then all of them: the same entries stay selected
    // whatever the order, and their sums stay exact.
    void selectionAndItsTotalsFollowTheEntries() {
        std::vector<int> chosen;
        ResultsPane::Sums sums;
        for (int row = 0; row < static_cast<int>(rows().size()); row += 3) {
            chosen.push_back(row);
            sums.bytes += rows().size(static_cast<std::size_t>(row));
            ++sums.files;
        }
        pane().selectEntries(chosen);
        for (const int column : {int(ResultsModel::NameColumn), int(ResultsModel::SizeColumn)}) {
            sortBy(column);
            QCOMPARE(pane().selectionSnapshot(rows().size()), chosen);
            QCOMPARE(pane().selectedSums().bytes, sums.bytes);
            QCOMPARE(pane().selectedSums().files, sums.files);
        }
        pane().selectAll();
        sortBy(ResultsModel::FolderColumn);
        QCOMPARE(pane().selectionSnapshot(rows().size()).size(), rows().size());
        QCOMPARE(pane().selectedSums().bytes, pane().totalSums().bytes);
        QCOMPARE(pane().selectedSums().files, pane().totalSums().files);
        pane().selectNone();
        sortBy(ResultsModel::SizeColumn);
        QVERIFY(!pane().hasSelection());
    }

    // A sorting thread's snapshot shares the entries' places: entries found
    // or removed afterwards change the list, never the snapshot.
    void aSnapshotKeepsItsEntries() {
        ResultRows list;
        FoundBatch first;
        first.add({"/d/a", 1, 0, 0});
        first.add({"/d/b", 2, 0, 0});
        list.append(std::move(first));
        const ResultRows snapshot = list;
        FoundBatch more;
        more.add({"/d/c", 3, 0, 0});
        list.append(std::move(more));
        list.removeFlagged({true, false, false});
        QCOMPARE(snapshot.size(), 2u);
        QCOMPARE(snapshot.path(0), QByteArray("/d/a"));
        QCOMPARE(snapshot.path(1), QByteArray("/d/b"));
        QCOMPARE(list.size(), 2u);
        QCOMPARE(list.path(1), QByteArray("/d/c"));
    }

    // A list longer than its chunks of places, filled in uneven batches:
    // every entry in order, a snapshot taken mid-chunk unchanged by later
    // batches, and a list cleared and filled again holds only the new ones.
    void entriesAcrossChunksKeepTheirOrder() {
        constexpr int kEntries = 150'000;
        const auto fill = [](ResultRows& list, int from, int to, int step) {
            for (int first = from; first < to; first += step) {
                FoundBatch batch;
                for (int file = first; file < std::min(to, first + step); ++file)
                    batch.add({"/d/" + QByteArray::number(file), file, 0, 0});
                list.append(std::move(batch));
            }
        };
        ResultRows list;
        fill(list, 0, 70'001, 7'000);
        const ResultRows snapshot = list;
        fill(list, 70'001, kEntries, 33'333);
        QCOMPARE(list.size(), std::size_t{kEntries});
        for (const int at : {0, 65'535, 65'536, 70'000, 70'001, 131'072, kEntries - 1})
            QCOMPARE(list.path(static_cast<std::size_t>(at)), "/d/" + QByteArray::number(at));
        QCOMPARE(list.totalBytes(), std::int64_t{kEntries} * (kEntries - 1) / 2);
        QCOMPARE(snapshot.size(), std::size_t{70'001});
        QCOMPARE(snapshot.path(70'000), QByteArray("/d/70000"));

        list.clear();
        fill(list, 0, 3, 3);
        QCOMPARE(list.size(), std::size_t{3});
        QCOMPARE(list.path(2), QByteArray("/d/2"));
        QCOMPARE(list.totalBytes(), 3);
        QCOMPARE(snapshot.path(65'536), QByteArray("/d/65536"));

        ResultRows alone; // no snapshot shares its chunk: cleared, it is filled again
        fill(alone, 0, 10, 10);
        alone.clear();
        fill(alone, 100, 103, 3);
        QCOMPARE(alone.size(), std::size_t{3});
        QCOMPARE(alone.path(0), QByteArray("/d/100"));
    }

    // The service may put a new index in place while the list shows the
    // old one's entries: they stay readable, and sort, as they were found.
    void entriesOutliveTheirIndexFile() {
        const QByteArray gone = QFile::encodeName(root()) + "/d0/" + nameOf(0);
        std::size_t row = 0;
        while (row < rows().size() && rows().path(row) != gone)
            ++row;
        QVERIFY(row < rows().size());
        QVERIFY(QFile::rename(QFile::decodeName(gone), root() + "/d0/renamed"));
        QCOMPARE(updateIndex('C').outcome, IndexUpdate::Written);
        QCOMPARE(rows().path(row), gone);
        QCOMPARE(rows().size(row), sizeOf(0, 0));
        sortBy(ResultsModel::NameColumn);
        QCOMPARE(rows().name(static_cast<std::size_t>(entryAt(0))), nameOf(0));
        QVERIFY(QFile::rename(root() + "/d0/renamed", QFile::decodeName(gone)));
        QCOMPARE(updateIndex('C').outcome, IndexUpdate::Written);
    }

    // Files changed since the index was written come from its journal: the
    // entries of their directory are copies, beside places in the index,
    // and the list reads, sums and sorts both alike.
    void entriesFromTheJournalAreCopies() {
        const QByteArray grown = QFile::encodeName(root()) + "/d1/" + nameOf(2);
        QVERIFY(::truncate(grown.constData(), sizeOf(1, 2) + 1000) == 0);
        DriveChanges changes;
        changes.noteEntry("d1/", nameOf(2).toStdString(), EntryEvent::Changed);
        NoWatcher watcher;
        const std::atomic<bool> never{false};
        QCOMPARE(refreshIndex('C', changes, watcher, never).outcome, IndexUpdate::Written);
        const std::int64_t bytesBefore = pane().totalSums().bytes;
        search();
        for (std::size_t row = 0; row < rows().size(); ++row) {
            const bool journaled = rows().path(row).contains("/d1/");
            QCOMPARE(rows().row(row).source == ResultRow::kOwned, journaled);
            if (rows().path(row) == grown)
                QCOMPARE(rows().size(row), sizeOf(1, 2) + 1000);
        }
        QCOMPARE(pane().totalSums().bytes, bytesBefore + 1000);
        for (const int column : {int(ResultsModel::NameColumn), int(ResultsModel::SizeColumn)}) {
            sortBy(column);
            expectSortedBy(column, 1);
            sortBy(column);
            sortBy(column);
        }
        QVERIFY(::truncate(grown.constData(), sizeOf(1, 2)) == 0);
        QCOMPARE(updateIndex('C').outcome, IndexUpdate::Written);
    }

    // Rows handed over in runs keep their order, and what they number
    // (their index, their own bytes) follows the runs before them.
    void runsOfRowsJoinInOrder() {
        FoundBatch joined, later;
        joined.add({"/a", 1});
        joined.sources = {nullptr};
        joined.addIndexed(1, {0, 5, 0}, 10);
        later.sources = {nullptr};
        later.addIndexed(1, {0, 7, 0}, 20);
        later.add({"/b", 2});
        joined.append(std::move(later));

        QList<QPair<std::uint32_t, std::uint32_t>> numbered;
        for (const ResultRow& row : joined.rows)
            numbered.append({row.source, row.place.file});
        const QList<QPair<std::uint32_t, std::uint32_t>> expected = {
            {ResultRow::kOwned, 0}, {1, 5}, {2, 7}, {ResultRow::kOwned, 1}};
        QCOMPARE(numbered, expected);
        QCOMPARE(joined.owned.size(), 2u);
        QCOMPARE(joined.owned[1].path, QByteArray("/b"));
        QCOMPARE(joined.sources.size(), 2u);
        QCOMPARE(joined.bytes, 33);
        QCOMPARE(joined.largest, 20);
        QVERIFY(later.empty());
    }

private:
    QString root() const { return dir_.filePath(QStringLiteral("tree")); }
    ResultsPane& pane() { return dialog_->pane(); }
    ResultsSorter& sorter() { return pane().sorter(); }
    const ResultRows& rows() { return pane().results().rows(); }
    int entryAt(int shown) { return pane().entryRow(sorter().index(shown, 0)); }
    void search() {
        QTest::mouseClick(dialog_->control<QPushButton>(ids::kDoItButton), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !SearchFeed::instance().running(); }, kSearchTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return rows().size() == kDirs * kFilesPerDir; }, kSearchTimeoutMs));
    }
    // Ascending (1) or descending (-1), ties in walk order.
    void expectSortedBy(int column, int direction) {
        const ColumnOrder order(rows());
        for (int shown = 1; shown < sorter().rowCount(); ++shown) {
            const int a = entryAt(shown - 1), b = entryAt(shown);
            const int compared = direction * order.compare(column, a, b);
            QVERIFY2(compared < 0 || (compared == 0 && a < b),
                     qPrintable(rows().path(a) + " before " + rows().path(b)));
        }
    }
    void sortBy(int column) {
        sorter().cycle(column);
        QVERIFY(QTest::qWaitFor([&] { return sorter().settled(); }, kSearchTimeoutMs));
    }

    sifterly::test::TemporaryCurrentDir dir_;
    std::unique_ptr<TQueryDialog> dialog_;
};

QTEST_MAIN(RowsTest)
#include "rows_test.moc"
