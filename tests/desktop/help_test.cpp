// The help library: finding "siftly.hlp", showing its contents and panels
// in the help window, and the shipped document itself.
#include "desktop/help.h"
#include "desktop/resources/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using namespace sifterly;

namespace {

// The path starts from the directory of this source file as the compiler recorded it in __FILE__,
// so the tests read the document in the source tree. If __FILE__ is relative, the result depends
// on the current directory.
QString shippedHelpFile() {
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../desktop/resources/siftly.hlp"));
}

// Parent directories are made first because opening a file for writing does not create them. A
// failing QVERIFY leaves only this helper: the test is marked failed, but the caller runs on. The
// file is closed on return, so it can be read at once.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The text of the block shown at the top of the help window.
QString topLine(const QTextBrowser& window) { return window.cursorForPosition(QPoint(4, 4)).block().text().trimmed(); }

} // namespace

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void createLooksInTheDirectoriesInOrder_data();
    void createLooksInTheDirectoriesInOrder();
    void createPrefersTheCurrentDirectory();
    void contentsAndPanelsShowInOneWindow();
    void showFailsOnceTheFileIsGone();
    void shippedDocumentHasItsPanelsAndLinks();
    void shippedDocumentExplainsTheQueryLanguage();
};

void HelpTest::createLooksInTheDirectoriesInOrder_data() {
    QTest::addColumn<QStringList>("holding"); // directories that hold a help file
    QTest::addColumn<QString>("expected");    // the directory whose file is taken; empty: none
    QTest::newRow("first of two") << QStringList{"first", "second"} << "first";
    QTest::newRow("only the second") << QStringList{"second"} << "second";
    QTest::newRow("nowhere") << QStringList{} << QString();
}

void HelpTest::createLooksInTheDirectoriesInOrder() {
    QFETCH(QStringList, holding);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QDir dir(root.path());
    // "missing" is never created, so the search has to get past a directory that does not exist.
    // For the row "only the second", "first/siftly.hlp" is a directory and "missing" is absent,
    // which leaves "second/siftly.hlp".
    const QStringList places{dir.filePath("first"), dir.filePath("missing"), dir.filePath("second")};
    for (const QString& name : QStringList{"first", "second"}) {
        if (holding.contains(name))
            writeFile(dir.filePath(name + "/siftly.hlp"), "<html><body>help</body></html>");
        else
            dir.mkpath(name + "/siftly.hlp"); // a directory of that name is no help file
    }

    const std::unique_ptr<HelpInstance> help = HelpInstance::create(places);

    // With no help file anywhere the result is a null pointer, so the test ends here, before
    // help->path() would dereference it.
    if (expected.isEmpty()) {
        QVERIFY(!help);
        return;
    }
    QVERIFY(help);
    QCOMPARE(help->path(), dir.filePath(expected + "/siftly.hlp"));
}

void HelpTest::createPrefersTheCurrentDirectory() {
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // Checked before writing, since the relative name below would otherwise put a help file into
    // the real working directory.
    QVERIFY(QDir::setCurrent(dir.path()));
    writeFile("siftly.hlp", "<html><body>help</body></html>");

    const std::unique_ptr<HelpInstance> help = HelpInstance::create();

    // The current directory belongs to the whole process. It is restored before the checks,
    // because a failing QVERIFY returns at once and would leave later tests in a deleted
    // directory.
    QDir::setCurrent(previous);
    QVERIFY(help);
    // Canonical paths make the comparison hold even if the temporary directory is reached through
    // a symbolic link.
    QCOMPARE(QFileInfo(help->path()).canonicalFilePath(), QFileInfo(dir.filePath("siftly.hlp")).canonicalFilePath());
}

void HelpTest::contentsAndPanelsShowInOneWindow() {
    HelpInstance help(shippedHelpFile());
    QVERIFY(help.window() == nullptr);

    QVERIFY(help.showPanel(ids::kActionHelpPanel));
    QTextBrowser* window = help.window();
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Sifterly"));
    QCOMPARE(topLine(*window), QStringLiteral("Actions: handing files to a program"));

    // The panel was shown first, so this call has to move the same window back to the top of the
    // document.
    QVERIFY(help.showContents());
    QCOMPARE(help.window(), window);
    QCOMPARE(topLine(*window), QStringLiteral("Sifterly help"));
}

void HelpTest::showFailsOnceTheFileIsGone() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("siftly.hlp");
    QVERIFY(QFile::copy(shippedHelpFile(), path));
    std::unique_ptr<HelpInstance> help = HelpInstance::create({dir.path()});
    QVERIFY(help);
    // The instance was created while the file existed, so both calls below must notice the loss
    // themselves.
    QVERIFY(QFile::remove(path));

    QVERIFY(!help->showContents());
    QVERIFY(!help->showPanel(ids::kActionHelpPanel));
}

void HelpTest::shippedDocumentHasItsPanelsAndLinks() {
    QTextBrowser browser;
    browser.setSource(QUrl::fromLocalFile(shippedHelpFile()));
    QStringList anchors, links;
    // Anchor names and links are character formats, hence the walk over each block's fragments.
    // All are gathered before checking, as a link may point further down.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            anchors += format.anchorNames();
            if (format.isAnchor() && !format.anchorHref().isEmpty())
                links += format.anchorHref();
        }

    QVERIFY2(anchors.contains(QString::number(ids::kActionHelpPanel)), "the actions panel is missing");
    QVERIFY(!links.isEmpty());
    // Only links within the document pass: "#12" needs an anchor named "12", while a link to
    // another file fails.
    for (const QString& link : links)
        QVERIFY2(link.startsWith('#') && anchors.contains(link.mid(1)), qPrintable("dangling link " + link));
}

void HelpTest::shippedDocumentExplainsTheQueryLanguage() {
    QTextDocument document;
    QFile file(shippedHelpFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    document.setHtml(QString::fromUtf8(file.readAll()));
    const QString text = document.toPlainText();

    const QStringList terms{"SIZE", "CDATE", "WDATE", "ADATE", "CTIME", "WTIME", "ATIME", "TODAY", "NOW", "AND",
                            "OR", "NOT", "SIFTERLY_DRIVES", "DoIt!", "Stop!", "Select All", "queries", "actions",
                            "siftly.$$$", "%f", "%l", "PATH", "Invalid expression", "\")\" needed", "Invalid date",
                            "Invalid time", "Unknown token", "FAT does not support this function",
                            "Number too large", "Expression nested too deeply"};
    // \b would not work for terms such as "%f" or "DoIt!", which begin or end with a non-word
    // character. The groups still keep "OR" from matching inside "WORD", and escaping makes the
    // "$" and "." of "siftly.$$$" literal.
    for (const QString& term : terms)
        QVERIFY2(text.contains(QRegularExpression("(^|\\W)" + QRegularExpression::escape(term) + "(\\W|$)")),
                 qPrintable(term + " is not explained"));
}

QTEST_MAIN(HelpTest)
#include "help_test.moc"
