// Type to search: the main dialog answering from an index as the fields
// are edited, the source line saying where each answer came from, the
// keys of the fields, and the setting that turns it off. Each test builds
// the index of its own tree in its own cache directory.
#include "desktop/mainframe.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/results/opener.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/listed.h"
#include "desktop/support/scriptedboxes.h"
#include "engine/engine.h"
#include "platform/ownerlock.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace sifterly;
using sifterly::test::listedPaths;

namespace {

constexpr int kSearchTimeoutMs = 60000;

// What a case of the source line does to the index before the window opens.
enum class Prepare { Nothing, Index, IndexKept, IndexUnkept, IndexBehind, DamagedIndex };

QString sourceLine(const TQueryDialog& dialog) { return dialog.control<QLabel>(ids::kSourceLine)->text(); }
QLineEdit* field(const TQueryDialog& dialog, int id) { return dialog.control<QLineEdit>(id); }
QString doItText(const TQueryDialog& dialog) { return dialog.control<QPushButton>(ids::kDoItButton)->text(); }

// The field emptied and `text` typed into it key by key.
void retype(const TQueryDialog& dialog, int id, const QString& text) {
    QLineEdit* edit = field(dialog, id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// Every edit searched and the last search ended.
[[nodiscard]] bool idle(const TQueryDialog& dialog) {
    return QTest::qWaitFor([&] { return !dialog.searching() && !dialog.typedSearchWaits(); }, kSearchTimeoutMs);
}

// The walk lists a directory in its own order.
QByteArrayList sorted(QByteArrayList paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

QString indexTime() {
    return QDateTime::fromSecsSinceEpoch(indexState('C').builtAt).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

} // namespace

class TypingTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_->filePath("cache")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath("config")));
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(root()));
        QVERIFY(QDir().mkpath(root()));
        opener::setLauncher([this](const QByteArray& path) {
            opened_ << path;
            return 0;
        });
    }
    void cleanup() {
        opener::setLauncher({});
        frame_.reset();
        opened_.clear();
        dir_.reset();
    }

    // Each edit answers at once, in walk order, from the index; the focus
    // stays in the field and no box is shown.
    void typingAnswersFromTheIndex() {
        makeFiles({"a.txt", "b.dat", "sub/c.txt"});
        buildIndex();
        test::ScriptedBoxes boxes;
        TQueryDialog& dialog = openWindow();
        field(dialog, ids::kQueryEdit)->setText("1");
        QTest::mouseClick(dialog.control<QCheckBox>(ids::kFirstDriveBox), Qt::LeftButton);

        const struct {
            int field;
            QString text;
            QByteArrayList expected;
        } steps[] = {
            {ids::kTemplatesEdit, "*.txt", {"a.txt", "sub/c.txt"}},
            {ids::kTemplatesEdit, "*.dat", {"b.dat"}},
            {ids::kQueryEdit, "SIZE > 100", {}},
            {ids::kQueryEdit, "SIZE < 100", {"b.dat"}},
        };
        for (const auto& step : steps) {
            retype(dialog, step.field, step.text);
            QVERIFY(idle(dialog));
            QCOMPARE(listedPaths(dialog), paths(step.expected));
            QCOMPARE(QApplication::focusWidget(), field(dialog, step.field));
            QCOMPARE(sourceLine(dialog), "C: from its index of " + indexTime());
            QCOMPARE(dialog.control<QLabel>(ids::kTotalsLine)->text(),
                     QString::asprintf("%16.3f Kbytes in %lld file(s)", 0.0, qlonglong(step.expected.size())));
        }
        QVERIFY(boxes.shown.empty());
    }

    // The index open for the last key serves the next only while it is
    // the same file: one renamed into place, or damaged in place, is read
    // again.
    void indexChangedBetweenKeysIsReadAgain() {
        makeFiles({"a.txt"});
        buildIndex();
        TQueryDialog& dialog = openWindow();
        field(dialog, ids::kQueryEdit)->setText("1");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
        retype(dialog, ids::kTemplatesEdit, "*.txt");
        QVERIFY(idle(dialog));
        QCOMPARE(listedPaths(dialog), paths({"a.txt"}));

        makeFiles({"b.txt"});
        buildIndex();
        retype(dialog, ids::kTemplatesEdit, "*.txt");
        QVERIFY(idle(dialog));
        QCOMPARE(sorted(listedPaths(dialog)), paths({"a.txt", "b.txt"}));

        damageIndexBody();
        retype(dialog, ids::kTemplatesEdit, "*.txt");
        QVERIFY(idle(dialog));
        QCOMPARE(sourceLine(dialog), "C: walked, the index " + indexFile() + " is damaged (checksum mismatch)");
        QCOMPARE(sorted(listedPaths(dialog)), paths({"a.txt", "b.txt"}));
    }

    // A search of every file, weighed by a long query, is superseded by
    // the next edit: none of its rows reaches the list afterwards.
    void supersededSearchIsDropped() {
        QList<QByteArray> names;
        for (int i = 0; i < 3000; ++i)
            names << "f" + QByteArray::number(i);
        makeFiles(names);
        buildIndex();
        TQueryDialog& dialog = openWindow();
        field(dialog, ids::kQueryEdit)->setText(QString("SIZE >= 0 AND ").repeated(2000) + "SIZE >= 0");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);

        retype(dialog, ids::kTemplatesEdit, "* * * * * * * * * *");
        QTRY_VERIFY_WITH_TIMEOUT(dialog.searching() && dialog.pane().results().rowCount() > 0, kSearchTimeoutMs);
        retype(dialog, ids::kTemplatesEdit, "f7");
        QTRY_COMPARE_WITH_TIMEOUT(listedPaths(dialog), paths({"f7"}), kSearchTimeoutMs);
        QVERIFY(idle(dialog));
        QTest::qWait(300);
        QCOMPARE(listedPaths(dialog), paths({"f7"}));
        QCOMPARE(doItText(dialog), QStringLiteral("DoIt!"));
    }

    // Typed, a query error waits in the source line; DoIt! still says it
    // in a box, and the next good query answers again.
    void queryErrorIsShownInline() {
        makeFiles({"a.txt"});
        buildIndex();
        TQueryDialog& dialog = openWindow();
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
        test::ScriptedBoxes boxes;

        retype(dialog, ids::kQueryEdit, "WDATE > 13.01.99");
        QTRY_COMPARE(sourceLine(dialog), QStringLiteral("Query error: Invalid date:  13.01.99"));
        QVERIFY(boxes.shown.empty());
        QCOMPARE(QApplication::focusWidget(), field(dialog, ids::kQueryEdit));

        boxes.answer(ui::MessageAnswer::Ok);
        dialog.dispatch(ids::kDoIt);
        QTRY_COMPARE(boxes.shown.size(), 1u);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("Invalid date:  13.01.99"));

        retype(dialog, ids::kQueryEdit, "WDATE > 12.01.99");
        QVERIFY(idle(dialog));
        QCOMPARE(listedPaths(dialog), paths({"a.txt"}));
        QCOMPARE(sourceLine(dialog), "C: from its index of " + indexTime());
    }

    // What the line says once DoIt! has searched, and whether typing
    // searches at all: only when the index answers.
    void sourceLineSaysWhereTheAnswerCameFrom_data() {
        QTest::addColumn<int>("prepare"); // Prepare
        QTest::addColumn<QString>("containing");
        QTest::addColumn<QString>("line"); // %1: the tree's root, %2: the index's time, %3: its file
        QTest::addColumn<bool>("typingSearches");

        QTest::newRow("no index yet") << int(Prepare::Nothing) << QString() << "C: walked, no index of %1/ yet"
                                      << false;
        QTest::newRow("index as of its time") << int(Prepare::Index) << QString() << "C: from its index of %2"
                                              << true;
        QTest::newRow("kept by the running service")
            << int(Prepare::IndexKept) << QString() << "C: from its index, kept current by sifterly-indexd" << true;
        QTest::newRow("service ended without stopping")
            << int(Prepare::IndexUnkept) << QString()
            << "C: from its index of %2 (sifterly-indexd ended without stopping)" << true;
        QTest::newRow("service ended behind")
            << int(Prepare::IndexBehind) << QString()
            << "C: walked, its index lacks changes sifterly-indexd saw before it ended" << false;
        // Only the search reads the whole file: typing searched, and walked.
        // The index readied ahead as the box was ticked leaves the damage
        // for the search to tell.
        QTest::newRow("damaged where only the search looks")
            << int(Prepare::DamagedIndex) << QString() << "C: walked, the index %3 is damaged (checksum mismatch)"
            << true;
        QTest::newRow("search by contents") << int(Prepare::Index) << "x"
                                            << "C: walked, a search by contents reads the files themselves" << false;
    }
    void sourceLineSaysWhereTheAnswerCameFrom() {
        QFETCH(int, prepare);
        QFETCH(QString, containing);
        QFETCH(QString, line);
        QFETCH(bool, typingSearches);
        makeFiles({"a.txt"});
        if (prepare != int(Prepare::Nothing))
            buildIndex();
        if (prepare == int(Prepare::IndexBehind))
            QCOMPARE(markIndex(root().toStdString() + "/", IndexMark::Changed), 0);
        if (prepare == int(Prepare::IndexKept) || prepare == int(Prepare::IndexUnkept))
            QCOMPARE(markIndex(root().toStdString() + "/", IndexMark::Current), 0);
        platform::OwnerLock service; // held as the running service holds it
        if (prepare == int(Prepare::IndexKept))
            QCOMPARE(service.claim(indexServiceLockPath(), false), 0);
        if (prepare == int(Prepare::DamagedIndex))
            damageIndexBody();
        const QString expected =
            QString(line).replace("%1", root()).replace("%2", indexTime()).replace("%3", indexFile());
        TQueryDialog& dialog = openWindow();
        field(dialog, ids::kContainingEdit)->setText(containing);
        field(dialog, ids::kQueryEdit)->setText("1");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);

        retype(dialog, ids::kTemplatesEdit, "*");
        QVERIFY(idle(dialog));
        QCOMPARE(dialog.pane().results().rowCount(), typingSearches ? 1 : 0);
        if (!typingSearches)
            QCOMPARE(sourceLine(dialog), expected + " - DoIt! searches");

        dialog.dispatch(ids::kDoIt);
        QVERIFY(idle(dialog));
        QCOMPARE(sourceLine(dialog), expected);
        QCOMPARE(listedPaths(dialog), containing.isEmpty() ? paths({"a.txt"}) : QByteArrayList{});
    }

    // Enter opens the selected entry, else the first shown; Esc empties
    // the field, which searches again; the count is told to screen readers.
    void keysOfTheFields() {
        makeFiles({"a.txt", "b.txt", "c.dat"});
        buildIndex();
        TQueryDialog& dialog = openWindow();
        field(dialog, ids::kQueryEdit)->setText("1");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
        retype(dialog, ids::kTemplatesEdit, "*.txt");
        QTest::keyClick(field(dialog, ids::kTemplatesEdit), Qt::Key_Return); // before the answer is in
        QTRY_COMPARE(opened_.size(), 1);
        const QByteArrayList listed = listedPaths(dialog); // in the order the directory lists them
        QCOMPARE(listed.size(), 2);
        QCOMPARE(opened_.front(), listed.front());
        // Its change is what reaches a screen reader (no reader listens here).
        QCOMPARE(dialog.control<QLabel>(ids::kTotalsLine)->accessibleName(), QStringLiteral("Totals: 2 file(s) found"));
        dialog.pane().selectEntries({1});
        QTest::keyClick(field(dialog, ids::kTemplatesEdit), Qt::Key_Enter);
        QCOMPARE(opened_, listed);

        QTest::keyClick(field(dialog, ids::kTemplatesEdit), Qt::Key_Escape);
        QCOMPARE(field(dialog, ids::kTemplatesEdit)->text(), QString());
        QTRY_COMPARE(listedPaths(dialog), QByteArrayList{});
        QVERIFY(dialog.isVisible());
    }

    // Off, typing searches nothing and Enter is DoIt! again; the setting
    // is kept in tavel.conf for the next window.
    void settingTurnsItOff() {
        makeFiles({"a.txt"});
        buildIndex();
        TQueryDialog& dialog = openWindow();
        QAction* setting = typeToSearchAction();
        QVERIFY(setting->isCheckable() && setting->isChecked());
        setting->trigger();
        QVERIFY(!setting->isChecked() && !dialog.typeToSearch());
        field(dialog, ids::kQueryEdit)->setText("1");
        dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);

        retype(dialog, ids::kTemplatesEdit, "*.txt");
        QTest::qWait(200);
        QCOMPARE(dialog.pane().results().rowCount(), 0);
        QTest::keyClick(field(dialog, ids::kTemplatesEdit), Qt::Key_Return);
        QTRY_COMPARE(listedPaths(dialog), paths({"a.txt"}));
        QVERIFY(opened_.isEmpty());

        frame_.reset();
        const QSettings kept(MainFrame::settingsFile(), QSettings::IniFormat);
        QCOMPARE(kept.value("search/typeToSearch"), QVariant(false));
        openWindow();
        QVERIFY(!typeToSearchAction()->isChecked() && !frame_->dialog()->typeToSearch());
    }

private:
    QString root() const { return dir_->filePath("tree"); }
    QByteArrayList paths(const QByteArrayList& relative) const {
        QByteArrayList full;
        for (const QByteArray& path : relative)
            full << QFile::encodeName(root()) + '/' + path;
        return full;
    }

    void makeFiles(const QList<QByteArray>& relative) const {
        for (const QByteArray& path : relative) {
            const QString file = root() + '/' + QFile::decodeName(path);
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
    }
    void buildIndex() const { QCOMPARE(updateIndex('C').outcome, IndexUpdate::Written); }
    QString indexFile() const {
        for (const QFileInfo& file : QDir(dir_->filePath("cache/sifterly")).entryInfoList({"*.index"}))
            return file.filePath();
        return {};
    }
    void damageIndexBody() const {
        const std::string path = indexFile().toStdString();
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) - 3));
        file.put('\x7f');
    }

    TQueryDialog& openWindow() {
        frame_ = std::make_unique<MainFrame>();
        frame_->show();
        frame_->activateWindow();
        if (!QTest::qWaitForWindowActive(frame_.get()))
            qWarning("the window did not become active");
        return *frame_->dialog();
    }
    QAction* typeToSearchAction() const {
        for (QAction* action : frame_->menuBar()->findChildren<QAction*>())
            if (action->data().toInt() == ids::kTypeToSearch)
                return action;
        qFatal("no Search as you type item");
    }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<MainFrame> frame_;
    QByteArrayList opened_;
};

QTEST_MAIN(TypingTest)
#include "typing_test.moc"
