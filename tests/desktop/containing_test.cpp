// The Containing field of the main dialog as a user drives it: searches by
// what files hold on trees made for each test, a bad pattern, the field
// saved with the named searches, and the matching line in the results list.
#include "desktop/querydialog.h"

#include "desktop/resources/ids.h"
#include "desktop/results/linetext.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/listed.h"
#include "desktop/support/scriptedboxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <memory>

using namespace sifterly;
using sifterly::test::fileBytes;
using sifterly::test::putFile;

namespace {

// A fresh temporary directory with a small file tree is made for every test row, and drive C is
// pointed at that tree. A test then opens the dialog, fills the form and presses the button
// through search(), waits in searchEnded() until the button's text is back to its idle form, and
// reads the results model through listed(). Waiting must come before reading, because the search
// goes on while events are processed. The last tests look at tooltips and at the conversion of raw
// line bytes into display text.
constexpr int kSearchTimeoutMs = 60000;

// Name (relative to the drive's root) and content of each file.
using Tree = QList<std::pair<QByteArray, QByteArray>>;

// Can be called again to add files to an existing tree, since mkpath() succeeds for directories
// that are already there.
void makeTree(const QString& root, const Tree& files) {
    for (const auto& [path, content] : files) {
        const QString file = root + '/' + QFile::decodeName(path);
        // The slash added above guarantees a match: sub/d.c creates root/sub, while a.txt just
        // makes sure that root exists.
        QVERIFY(QDir().mkpath(file.left(file.lastIndexOf('/'))));
        putFile(file, content);
    }
}

// Lines ending in CR LF, the last without a line end, the word in
// several cases, text that is not UTF-8.
const Tree kTree = {
    {"a.txt", "first line\nthe Timeout was hit\nTIMEOUT again\n"},
    {"b.txt", "nothing to see\n"},
    {"c.log", "TIMEOUT\r\nrest"},
    {"sub/d.c", "#include <stdio.h>\n\tint main(void) { return 0; }\n"},
    {"sub/e.txt", "caf\xe9 timeout (latin-1)"},
    {"sub/f.txt", ""},
};

QLineEdit* field(const TQueryDialog& dialog, int id) { return dialog.control<QLineEdit>(id); }
QCheckBox* box(const TQueryDialog& dialog, int id) { return dialog.control<QCheckBox>(id); }
// The text doubles as the search state: it reads DoIt! when no search is running.
QString doItText(const TQueryDialog& dialog) { return dialog.control<QPushButton>(ids::kDoItButton)->text(); }

// Tests fill this in field order, so {"x", true} means match case and {"x", false, true} a regular
// expression that folds case.
struct Contents {
    QString text;
    bool matchCase = false;
    bool regex = false;
};

// Fills the whole form as typed and presses DoIt!.
void search(TQueryDialog& dialog, const QString& query, const Contents& contents) {
    field(dialog, ids::kTemplatesEdit)->setText(QStringLiteral("*"));
    field(dialog, ids::kQueryEdit)->setText(query);
    // keyClicks() inserts at the cursor, so without clearing, a second search in the same dialog
    // would add to the first one's text.
    field(dialog, ids::kContainingEdit)->clear();
    QTest::keyClicks(field(dialog, ids::kContainingEdit), contents.text);
    // Both boxes are set either way, because they keep their state from the search before.
    box(dialog, ids::kMatchCaseBox)->setChecked(contents.matchCase);
    box(dialog, ids::kRegexBox)->setChecked(contents.regex);
    QTest::mouseClick(dialog.control<QPushButton>(ids::kDoItButton), Qt::LeftButton);
}

// Events are processed while waiting, which lets the search deliver its results. If the button
// already shows its idle text this returns true at once, so true alone does not prove that a
// search ran. False means the time ran out.
[[nodiscard]] bool searchEnded(const TQueryDialog& dialog) {
    return QTest::qWaitFor([&] { return doItText(dialog) == QStringLiteral("DoIt!"); }, kSearchTimeoutMs);
}

// The listed files, relative to the root and sorted (files of one
// directory come in the order the file system lists them), each with the
// line the list shows for it.
QStringList listed(TQueryDialog& dialog, const QByteArray& root) {
    QStringList found;
    // Cutting root.size() + 1 bytes removes the root and its slash, leaving for example sub/d.c. A
    // file without a matching line comes out as "a.txt | " with nothing behind the bar.
    for (const FoundFile& file : dialog.pane().results().entries())
        found << QString::fromUtf8(file.path.mid(root.size() + 1)) + " | " + matchingLineText(file.matchingLine);
    found.sort();
    return found;
}

} // namespace

// Allows Contents to be a column type in test data. The macro has to stand outside any namespace,
// after the type is complete.
Q_DECLARE_METATYPE(Contents)

class ContainingTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row of each test. The directory comes first because the other settings are
    // paths inside it, and the dialog reads these settings when it is opened later.
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
        makeTree(dir_->filePath("tree"), kTree);
        qputenv("SIFTERLY_DRIVES", "C=" + root());
    }
    void cleanup() {
        // The dialog goes first, while the directory it works in still exists.
        dialog_.reset();
        dir_.reset();
    }

    void searchesByContents_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<Contents>("contents");
        QTest::addColumn<QStringList>("expected");

        // Without a text even the empty file sub/f.txt is listed.
        QTest::newRow("empty field: no filter, no line")
            << "1" << Contents{}
            << QStringList{"a.txt | ", "b.txt | ", "c.log | ", "sub/d.c | ", "sub/e.txt | ", "sub/f.txt | "};
        // In a.txt the second line wins over the third, which matches as well. The CR LF of c.log
        // is not part of its shown line, and the Latin-1 byte in sub/e.txt becomes one replacement
        // character.
        QTest::newRow("a text in any case, the first matching line")
            << "1" << Contents{"timeout"}
            << QStringList{"a.txt | the Timeout was hit", "c.log | TIMEOUT",
                           "sub/e.txt | caf\uFFFD timeout (latin-1)"};
        QTest::newRow("Match case") << "1" << Contents{"TIMEOUT", true}
                                    << QStringList{"a.txt | TIMEOUT again", "c.log | TIMEOUT"};
        // Three files hold the word, with 45 bytes in a.txt, 22 in sub/e.txt and 13 in c.log, so
        // the size condition leaves just the last.
        QTest::newRow("the query still holds") << "SIZE < 20" << Contents{"timeout"}
                                               << QStringList{"c.log | TIMEOUT"};
        // Read as a pattern, the parentheses would form a group and match mainvoid instead. The
        // tab in front of the line is not shown.
        QTest::newRow("pattern characters are text without the box")
            << "1" << Contents{"main(void)"} << QStringList{"sub/d.c | int main(void) { return 0; }"};
        // The match is the third line of a.txt, so ^ and $ must hold at the ends of each line and
        // not of the whole file.
        QTest::newRow("a regular expression with anchors")
            << "1" << Contents{"^TIME[A-Z]+ again$", true, true} << QStringList{"a.txt | TIMEOUT again"};
        QTest::newRow("a regular expression folding case")
            << "1" << Contents{"^the \\w+ was", false, true} << QStringList{"a.txt | the Timeout was hit"};
        QTest::newRow("nothing holds it") << "1" << Contents{"absent"} << QStringList{};
    }
    void searchesByContents() {
        QFETCH(QString, query);
        QFETCH(Contents, contents);
        TQueryDialog& dialog = openDialog();
        test::ScriptedBoxes noBoxes;

        search(dialog, query, contents);
        QVERIFY(searchEnded(dialog));

        // QTEST compares with the column "expected" of the current row.
        QTEST(listed(dialog, root()), "expected");
        QVERIFY(noBoxes.shown.empty());
    }

    // The library's message in a box; nothing starts, the list stays; the
    // pattern mended, the search runs.
    void badPatternShowsTheLibrarysMessage() {
        TQueryDialog& dialog = openDialog();
        // Puts one known entry in the list, so that a list wrongly emptied by the bad pattern
        // would be noticed.
        search(dialog, "1", {"see"});
        QVERIFY(searchEnded(dialog));
        const QStringList before = listed(dialog, root());
        QCOMPARE(before, QStringList{"b.txt | nothing to see"});

        test::ScriptedBoxes shown;
        shown.answer(ui::MessageAnswer::Ok);
        search(dialog, "1", {"(unclosed", false, true});

        // Checked without waiting: the pattern is rejected before the click returns.
        QCOMPARE(shown.shown.size(), std::size_t{1});
        QCOMPARE(shown.shown[0].title, QStringLiteral("Error!"));
        QCOMPARE(shown.shown[0].icon, ui::MessageIcon::Error);
        QCOMPARE(shown.shown[0].owner, static_cast<QWidget*>(&dialog));
        // Just the start is compared, as the box may add more to the library's message.
        QVERIFY2(shown.shown[0].text.startsWith(QStringLiteral("missing closing parenthesis")),
                 qPrintable(shown.shown[0].text));
        QCOMPARE(doItText(dialog), QStringLiteral("DoIt!"));
        QVERIFY(!dialog.searching());
        QCOMPARE(listed(dialog, root()), before);

        // The escaped parenthesis is now plain text, and the second alternative finds "nothing to
        // see" in b.txt, which gives the same list as before.
        search(dialog, "1", {"\\(unclosed|nothing", false, true});
        QVERIFY(searchEnded(dialog));
        QCOMPARE(listed(dialog, root()), before);
        QCOMPARE(shown.shown.size(), std::size_t{1});
    }

    // The query is weighed before any file is read, with its errors as
    // without the field: one box, and nothing listed.
    void queryErrorWithContents() {
        TQueryDialog& dialog = openDialog();
        test::ScriptedBoxes shown;
        shown.answer(ui::MessageAnswer::Ok);

        search(dialog, "SIZE > ", {"timeout"});
        QVERIFY(searchEnded(dialog));

        // Polls instead of comparing once, so the box may also arrive a little after the button
        // has changed back.
        QTRY_COMPARE(shown.shown.size(), std::size_t{1});
        QVERIFY2(shown.shown[0].text.startsWith(QStringLiteral("Unknown token")), qPrintable(shown.shown[0].text));
        QCOMPARE(shown.shown[0].title, QStringLiteral("Error!"));
        QCOMPARE(listed(dialog, root()), QStringList{});
    }

    // Saved and shown again with the search; a store of the versions before
    // the field shows an empty field, and saving there writes that store's
    // bytes unchanged.
    void savedWithTheNamedSearches() {
        // Has to be written before the dialog opens, which is when the stored searches are read.
        putFile(QStringLiteral("queries"), "old\n*.txt\nSIZE > 0\n1\n");
        {
            TQueryDialog& dialog = openDialog();
            QCOMPARE(field(dialog, ids::kContainingEdit)->text(), QString());
            dialog.control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("old"));
            dialog.control<QPushButton>(ids::kSaveButton)->click();
            // With every Containing field empty, no extra line is written, which keeps the old
            // format intact.
            QCOMPARE(fileBytes(QStringLiteral("queries")), QByteArray("old\n*.txt\nSIZE > 0\n1\n"));

            search(dialog, "1", {"a b", true, true});
            QVERIFY(searchEnded(dialog));
            dialog.control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("new"));
            dialog.control<QPushButton>(ids::kSaveButton)->click();
            // The new search is placed in front. The last line has one entry per search in the
            // same order, separated by spaces: cr:a%20b holds the two flags and the text, whose
            // own space is encoded so that it does not split the entry, and a bare colon stands
            // for the empty field of "old".
            QCOMPARE(fileBytes(QStringLiteral("queries")),
                     QByteArray("new\n*\n1\n1\nold\n*.txt\nSIZE > 0\n1\ncontaining: cr:a%20b :\n"));

            // Choosing the old name must also clear the text and both flags left by the search
            // above.
            dialog.control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("old"));
            QCOMPARE(field(dialog, ids::kContainingEdit)->text(), QString());
            QVERIFY(!box(dialog, ids::kMatchCaseBox)->isChecked());
            QVERIFY(!box(dialog, ids::kRegexBox)->isChecked());
        }
        // The earlier dialog is destroyed here, so its reference is kept inside the block above.
        // The first stored search is the one shown on opening.
        TQueryDialog& reopened = openDialog();
        QCOMPARE(reopened.control<QComboBox>(ids::kNameCombo)->currentText(), QStringLiteral("new"));
        QCOMPARE(field(reopened, ids::kContainingEdit)->text(), QStringLiteral("a b"));
        QVERIFY(box(reopened, ids::kMatchCaseBox)->isChecked());
        QVERIFY(box(reopened, ids::kRegexBox)->isChecked());
    }

    // Hovering an entry shows its line; the line's bytes never turn into
    // markup, controls or a broken text.
    void matchingLineOnHover() {
        // The leading tab and blanks are dropped, bytes 01 and 7f become visible control pictures,
        // and the stray ff and the direction override e2 80 ae become one replacement character
        // each.
        makeTree(dir_->filePath("tree"), {{"odd.txt", "\t  <b>bold</b>\x01\x7f\xff timeout\xe2\x80\xae end\n"}});
        TQueryDialog& dialog = openDialog();
        search(dialog, "1", {"bold"});
        QVERIFY(searchEnded(dialog));
        QCOMPARE(listed(dialog, root()),
                 QStringList{"odd.txt | <b>bold</b>\u2401\u2421\uFFFD timeout\uFFFD end"});

        const ResultsModel& model = dialog.pane().results();
        const QString onName = model.data(model.index(0, ResultsModel::NameColumn), Qt::ToolTipRole).toString();
        const QString onFolder = model.data(model.index(0, ResultsModel::FolderColumn), Qt::ToolTipRole).toString();
        const QString shown = QStringLiteral("&lt;b&gt;bold&lt;/b&gt;\u2401\u2421\uFFFD timeout\uFFFD end");
        QVERIFY2(onName.contains(QString::fromUtf8(root()) + "/odd.txt</p>") && onName.contains(shown),
                 qPrintable(onName));
        // The folder column's tooltip has the line but not the file name, which appears in the
        // name column's tooltip.
        QVERIFY2(onFolder.contains(shown) && !onFolder.contains("odd.txt"), qPrintable(onFolder));
        // Qt guesses whether a tooltip is rich text; if it guessed plain, the tags and escapes
        // would appear literally.
        QVERIFY(Qt::mightBeRichText(onName));

        // A long line comes in pieces of 100 characters.
        const QString tip = matchingLineToolTip(QByteArray(250, 'x'));
        QVERIFY2(tip.contains(QString(100, u'x') + "<br>" + QString(100, u'x') + "<br>" + QString(50, u'x') + "</tt>"),
                 qPrintable(tip));
    }

    void matchingLineText_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("int x = 1;") << QStringLiteral("int x = 1;");
        QTest::newRow("indentation left out, inner tab shown")
            << QByteArray(" \t a\tb") << QStringLiteral("a\u2409b");
        // The length 8 is needed because the NUL would otherwise end the array after the first
        // character.
        QTest::newRow("NUL, escape and DEL") << QByteArray("a\0b\x1b[1m\x7f", 8)
                                             << QStringLiteral("a\u2400b\u241b[1m\u2421");
        QTest::newRow("a carriage return inside") << QByteArray("a\rb") << QStringLiteral("a\u240db");
        QTest::newRow("UTF-8 kept") << QByteArray("K\xc3\xb6ln \xe2\x82\xac") << QStringLiteral("Köln €");
        // The literal is split because b is a hexadecimal digit and would be read as part of the
        // escape before it.
        QTest::newRow("bytes that are not UTF-8") << QByteArray("a\xff\xfe" "b") << QStringLiteral("a\uFFFD\uFFFDb");
        // The two bytes begin a three-byte character that never ends, and each of them gets its
        // own replacement character.
        QTest::newRow("a character cut at the end") << QByteArray("ab\xe2\x82") << QStringLiteral("ab\uFFFD\uFFFD");
        // These sequences are valid UTF-8, so each whole character is replaced once, not byte by
        // byte.
        QTest::newRow("C1 control, bidirectional override, line separator")
            << QByteArray("a\xc2\x85" "b\xe2\x80\xae" "c\xe2\x80\xa8" "d") << QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd");
    }
    void matchingLineText() {
        QFETCH(QByteArray, line);
        // The qualified name is needed because this slot has the same name and hides the function
        // under test.
        QTEST(sifterly::matchingLineText(line), "shown");
    }

private:
    // Bytes instead of a QString, since both the drive setting and the paths of found files are
    // handled as bytes.
    QByteArray root() const { return QFile::encodeName(dir_->filePath("tree")); }

    TQueryDialog& openDialog() {
        // Assigning alone would build the new dialog before destroying the old one. References
        // returned earlier are invalid from here on.
        dialog_.reset(); // one main dialog at a time, as the program has
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        box(*dialog_, ids::kFirstDriveBox)->setChecked(true);
        dialog_->show();
        return *dialog_;
    }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    // Declared after dir_, so that it is also destroyed before the directory if cleanup() did not
    // run.
    std::unique_ptr<TQueryDialog> dialog_;
};

QTEST_MAIN(ContainingTest)
#include "containing_test.moc"
