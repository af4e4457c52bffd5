// The end and error notices that a search's thread posts to the main dialog
// belong to that search: one still queued when the user has stopped it and
// started the next must not end or fail the next one. Found files reach the
// list a bounded number per turn: an end or an error that comes while many
// wait is handled after the last of them, with every one listed and counted.
#include "desktop/querydialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/scriptedboxes.h"
#include "engine/engine.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using namespace sifterly;

namespace {

const QString kIdle = QStringLiteral("DoIt!");
const QString kRunning = QStringLiteral("Stop!");

// The scanning thread's last words, as the engine's callbacks say them.
using LastWords = std::function<void()>;

QString doItText(const TQueryDialog& dialog) { return dialog.control<QPushButton>(ids::kDoItButton)->text(); }
void pressDoIt(const TQueryDialog& dialog) {
    QTest::mouseClick(dialog.control<QPushButton>(ids::kDoItButton), Qt::LeftButton);
}

// Searches that start no thread: the test speaks for the scanning thread.
struct NoThreadStarter {
    NoThreadStarter() {
        SearchFeed::instance().setStarter([](std::string_view, std::string_view) { return true; });
    }
    ~NoThreadStarter() { SearchFeed::instance().setStarter(&sifterly::scanAll); }
};

} // namespace

Q_DECLARE_METATYPE(LastWords)

class SearchNoticesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(drive_.isValid());
        qputenv("SIFTERLY_DRIVES", "C=" + drive_.path().toUtf8());
    }

    void noticeOfEndedSearchIsDropped_data() {
        QTest::addColumn<LastWords>("lastWords");
        QTest::newRow("end") << LastWords([] { SearchFeed::instance().finish(); });
        QTest::newRow("query error") << LastWords([] { SearchFeed::instance().fail("SIZE:  bad"); });
    }
    void noticeOfEndedSearchIsDropped() {
        QFETCH(LastWords, lastWords);
        const test::TemporaryCurrentDir dir;
        test::ScriptedBoxes boxes; // a stale error would open a box: none is scripted
        const NoThreadStarter starter;
        TQueryDialog dialog;
        dialog.setupWindow();
        dialog.show();

        pressDoIt(dialog);
        lastWords(); // search 1's notice is queued, not yet handled
        pressDoIt(dialog); // Stop!
        pressDoIt(dialog); // DoIt!: search 2
        QTest::qWait(50);  // the queued notice is delivered

        QVERIFY(dialog.searching());
        QCOMPARE(doItText(dialog), kRunning);
        QCOMPARE(boxes.shown.size(), std::size_t{0});

        SearchFeed::instance().finish(); // search 2's own end still ends it
        QVERIFY(QTest::qWaitFor([&] { return doItText(dialog) == kIdle; }));
        QVERIFY(!dialog.searching());
    }

    void endWaitsForTheFilesStillToBeListed_data() {
        QTest::addColumn<LastWords>("lastWords");
        QTest::addColumn<bool>("failed");
        QTest::newRow("end") << LastWords([] { SearchFeed::instance().finish(); }) << false;
        QTest::newRow("query error") << LastWords([] { SearchFeed::instance().fail("Division by zero"); }) << true;
    }
    void endWaitsForTheFilesStillToBeListed() {
        QFETCH(LastWords, lastWords);
        QFETCH(bool, failed);
        const test::TemporaryCurrentDir dir;
        test::ScriptedBoxes boxes;
        if (failed)
            boxes.answer(ui::MessageAnswer::Ok);
        const NoThreadStarter starter;
        TQueryDialog dialog;
        dialog.setupWindow();
        dialog.control<QLineEdit>(ids::kQueryEdit)->setText(QStringLiteral("1"));
        dialog.show();
        constexpr int kFound = 250'000; // a few turns' worth, found faster than the window takes them
        std::vector<int> turns;
        bool endedEarly = false;
        connect(&dialog.pane().results(), &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) {
                    turns.push_back(last - first + 1);
                    if (turns.size() == 1)
                        pressDoIt(dialog); // Stop! stops nothing more: what was found is listed
                    endedEarly = endedEarly || (last + 1 < kFound && !dialog.searching());
                });

        pressDoIt(dialog);
        for (int file = 0; file < kFound; ++file)
            SearchFeed::instance().add("/d/f" + std::to_string(file), file % 10, {}, {}, {});
        lastWords();

        QVERIFY(QTest::qWaitFor([&] { return !dialog.searching(); }));
        QVERIFY(!endedEarly);
        QCOMPARE(dialog.pane().results().rowCount(), kFound);
        QCOMPARE(dialog.pane().results().path(kFound - 1), QByteArray("/d/f249999"));
        QVERIFY(turns.size() > 2);
        QVERIFY(*std::max_element(turns.begin(), turns.end()) < kFound / 2);
        QCOMPARE(dialog.control<QLabel>(ids::kTotalsLine)->text().simplified(),
                 QStringLiteral("1125.000 Kbytes in 250000 file(s)"));
        QCOMPARE(doItText(dialog), kIdle);
        QCOMPARE(boxes.shown.size(), std::size_t{failed ? 1u : 0u});
        if (failed)
            QCOMPARE(boxes.shown[0].text, QStringLiteral("Division by zero"));
    }

private:
    QTemporaryDir drive_;
};

QTEST_MAIN(SearchNoticesTest)
#include "searchnotices_test.moc"
