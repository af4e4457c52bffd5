// The end and error notices that a search's thread posts to the main dialog
// belong to that search: one still queued when the user has stopped it and
// started the next must not end or fail the next one.
#include "desktop/querydialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/scriptedboxes.h"
#include "engine/engine.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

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

private:
    QTemporaryDir drive_;
};

QTEST_MAIN(SearchNoticesTest)
#include "searchnotices_test.moc"
