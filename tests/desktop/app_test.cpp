// The application shell: the main frame with its dialog and menu, the
// menu's enablers, Exit, the product information box and the help wiring.
#include "desktop/help.h"
#include "desktop/mainframe.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/support/scriptedboxes.h"
#include "engine/engine.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace sifterly;

namespace {

// Each test builds its own MainFrame, drives it through menu actions, key presses or clicks, and
// reads the result back from the widgets. The helpers turn the menu bar into a list of menus and
// find an action by its command number, so the tests do not depend on menu positions. What the
// tests share is set up once before the first of them: an empty current directory, a configuration
// directory and a drive list. Message boxes are caught by a ScriptedBoxes object that must exist
// before the step that shows the box. The modal product box blocks its caller, so it is examined
// from a timer.
const QList<int> kSelectionCommands{ids::kCopy, ids::kMove, ids::kDelete, ids::kMore, ids::kSaveListAs};

// Menus come in menu bar order. The list holds usable pointers as long as each entry of the bar
// opens a menu, since menu() gives null for a plain action.
QList<QMenu*> submenus(const MainFrame& frame) {
    QList<QMenu*> menus;
    for (QAction* action : frame.menuBar()->actions())
        menus += action->menu();
    return menus;
}

// Separators are passed over because they carry no command, and their empty data would read as 0.
// The result is null when no menu has the command, and the callers trigger it unchecked, so ask
// for commands that the layout contains.
QAction* commandAction(const MainFrame& frame, int command) {
    for (QMenu* menu : submenus(frame))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->data().toInt() == command)
                return action;
    return nullptr;
}

// The content is on disk when this returns, because QFile closes itself at the end of the scope. A
// failed QVERIFY leaves this helper but not the test that called it.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class AppTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot once before the others, then the test slots in the order they are
    // declared here.
    void initTestCase();
    void frameOpensAtTheDialogsSmallestSize();
    void menuIsBuiltFromTheLayout();
    // A slot ending in _data is not a test: it supplies the rows for the slot of the same name
    // without the ending.
    void selectionCommandsFollowTheSelection_data();
    void selectionCommandsFollowTheSelection();
    void onlyExitClosesTheWindow();
    void closingEndsARunningSearch();
    void productInformationIsModal_data();
    void productInformationIsModal();
    void missingHelpIsReportedBeforeTheWindowShows();
    void helpShowsTheContents();
    void helpThatCannotBeReadAnyMoreSaysSo();

private:
    QTemporaryDir home_; // empty current directory: no saved queries, no help file
};

void AppTest::initTestCase() {
    // This must come before any frame is made. The missing-help test also passes this directory on
    // as a place without a help file.
    QVERIFY(QDir::setCurrent(home_.path()));
    // The window's kept size goes to the test's own configuration directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath("config")));
    // One drive, big enough that a search of it outlasts a test step.
    qputenv("SIFTERLY_DRIVES", "C=/");
}

// As the first test it meets a fresh configuration directory, so no earlier test can have left a
// kept window size there.
void AppTest::frameOpensAtTheDialogsSmallestSize() {
    MainFrame frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    TQueryDialog* dialog = frame.dialog();
    QCOMPARE(frame.windowTitle(), QStringLiteral("Sifterly 1.0"));
    QCOMPARE(frame.centralWidget(), static_cast<QWidget*>(dialog));
    // The layout gives its size in dialog units. Converting them with the dialog's own font keeps
    // the expected pixels right whatever font the platform picks.
    const QSize dialogSize = ui::DialogUnits(dialog->font()).toSize(dialog->layout().cx, dialog->layout().cy);
    QCOMPARE(dialog->size(), dialogSize);
    // The dialog and the menu bar account for the whole client area, so any further bar or margin
    // in the frame breaks this equality.
    QCOMPARE(frame.size(), QSize(dialogSize.width(), dialogSize.height() + frame.menuBar()->height()));
    QCOMPARE(frame.minimumSizeHint(), frame.size());
}

void AppTest::menuIsBuiltFromTheLayout() {
    struct Item {
        const char* text; // nullptr: a separator
        int command;
    };
    struct Menu {
        const char* title;
        std::vector<Item> items;
    };
    // Commands are written as plain numbers instead of the ids constants, so that a changed
    // constant shows up as a failure here.
    const Menu expected[] = {
        {"&File", {{"&Open...", 138}, {"Save &as...", 141}, {nullptr, 0}, {"&Exit...", 24310}}},
        {"&Actions", {{"&Copy", 117}, {"&Move", 118}, {"Delete", 119}, {"More...", 120}}},
        {"&Options", {{"Search as you &type", 150}}},
        {"&Help", {{"&General help...", 115}, {nullptr, 0}, {"&Product information...", 137}}},
    };
    MainFrame frame;

    const QList<QMenu*> menus = submenus(frame);
    // A failed QCOMPARE returns from the test, so this check and the one on the item count keep
    // the indexing below within the expected arrays.
    QCOMPARE(std::size_t(menus.size()), std::size(expected));
    for (qsizetype m = 0; m < menus.size(); ++m) {
        QCOMPARE(menus[m]->title(), QString(expected[m].title));
        const QList<QAction*> actions = menus[m]->actions();
        QCOMPARE(std::size_t(actions.size()), expected[m].items.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Item& item = expected[m].items[static_cast<std::size_t>(i)];
            QCOMPARE(actions[i]->isSeparator(), item.text == nullptr);
            // For a separator the flag alone is compared; its 0 in the table is a filler.
            if (item.text) {
                QCOMPARE(actions[i]->text(), QString(item.text));
                QCOMPARE(actions[i]->data().toInt(), item.command);
            }
        }
    }
}

void AppTest::selectionCommandsFollowTheSelection_data() {
    QTest::addColumn<bool>("select");
    QTest::newRow("nothing selected") << false;
    QTest::newRow("one entry selected") << true;
}

void AppTest::selectionCommandsFollowTheSelection() {
    QFETCH(bool, select);
    MainFrame frame;
    frame.show();
    TQueryDialog* dialog = frame.dialog();
    dialog->pane().results().append({{"/data/a.txt", 10}, {"/data/b.txt", 20}});
    if (select)
        dialog->pane().selectEntries({1});

    for (QMenu* menu : submenus(frame)) {
        // Every item starts out the other way, so the enabler must set it.
        for (QAction* action : menu->actions())
            action->setEnabled(!select && kSelectionCommands.contains(action->data().toInt()));
        // popup() returns at once, unlike exec(), so the actions can be read while the menu is
        // open.
        menu->popup(frame.mapToGlobal(QPoint()));
        for (QAction* action : menu->actions()) {
            const int command = action->data().toInt();
            if (!action->isSeparator())
                QVERIFY2(action->isEnabled() == (select || !kSelectionCommands.contains(command)),
                         qPrintable(action->text()));
        }
        menu->hide();
    }
}

void AppTest::onlyExitClosesTheWindow() {
    MainFrame frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    // The key goes to the dialog inside the frame, the place where Escape could be taken as a wish
    // to close.
    QTest::keyClick(frame.dialog(), Qt::Key_Escape);
    QVERIFY(frame.isVisible());

    // trigger() runs the command before it returns, so the window must be gone without waiting for
    // events.
    commandAction(frame, ids::kExit)->trigger();
    QVERIFY(!frame.isVisible());
}

void AppTest::closingEndsARunningSearch() {
    MainFrame frame;
    frame.show();
    TQueryDialog* dialog = frame.dialog();
    dialog->control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
    dialog->control<QLineEdit>(ids::kTemplatesEdit)->setText("*");
    dialog->control<QLineEdit>(ids::kQueryEdit)->setText("1");
    dialog->dispatch(ids::kDoIt);
    // A non-zero ti marks the running search. Template * and query 1 let every file through on a
    // drive that is the whole file system, so the search is still busy when the window closes.
    QVERIFY(ti != 0);

    QVERIFY(frame.close());
    // No events are processed after close(), so closing itself has to bring ti back to 0 before it
    // returns.
    QCOMPARE(ti.load(), 0ul);
}

void AppTest::productInformationIsModal_data() {
    QTest::addColumn<int>("key"); // the key that closes the box; 0: a click on OK
    QTest::newRow("OK clicked") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void AppTest::productInformationIsModal() {
    QFETCH(int, key);
    MainFrame frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Values are copied out while the box is open, since the box may no longer exist when the
    // checks at the end run.
    struct Seen {
        bool modal = false;
        QWidget* parent = nullptr;
        QString title, version;
    } seen;
    // The trigger below does not return until the box closes. This timer is therefore set first
    // and fires inside the box's own event loop.
    QTimer::singleShot(0, &frame, [&] {
        auto* box = qobject_cast<ui::LayoutDialog*>(QApplication::activeModalWidget());
        // Without the expected box, seen keeps its defaults and the check of seen.modal fails.
        if (!box)
            return;
        seen = {box->isModal(), box->parentWidget(), box->control<QLabel>(ids::kProductTitle)->text(),
                box->control<QLabel>(ids::kProductVersion)->text()};
        if (key)
            QTest::keyClick(box, Qt::Key(key));
        else
            QTest::mouseClick(box->controlWidget(ids::kOk), Qt::LeftButton);
    });
    // Should the box stay open, the test fails instead of hanging.
    QTimer::singleShot(10000, &frame, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });

    commandAction(frame, ids::kProductInfo)->trigger();

    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, static_cast<QWidget*>(frame.dialog()));
    QCOMPARE(seen.title, QStringLiteral("Sifterly"));
    QCOMPARE(seen.version, QStringLiteral("Version 1.0"));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void AppTest::missingHelpIsReportedBeforeTheWindowShows() {
    MainFrame frame;
    test::ScriptedBoxes boxes;
    boxes.answer(ui::MessageAnswer::Ok);

    // Neither directory holds a help file, so the error must come from this call, while the frame
    // is still hidden and already owns the box.
    frame.installHelp(HelpInstance::create({QDir::currentPath(), home_.filePath("no-such-directory")}));

    QCOMPARE(boxes.shown.size(), std::size_t{1});
    const ui::MessageRequest& box = boxes.shown[0];
    QCOMPARE(box.text, QStringLiteral("Error"));
    QCOMPARE(box.title, QStringLiteral("Help create"));
    QCOMPARE(box.icon, ui::MessageIcon::Error);
    QCOMPARE(box.buttons, ui::MessageButtons::Ok);
    QCOMPARE(box.owner, static_cast<QWidget*>(&frame));
    QVERIFY(helpInstance() == nullptr);

    // The program goes on; Help then does nothing.
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    commandAction(frame, ids::kHelp)->trigger();
    QCOMPARE(boxes.shown.size(), std::size_t{1});
    // Qt also counts hidden menus and the like as top-level widgets, so visibility is what
    // matters, not their number.
    for (QWidget* window : QApplication::topLevelWidgets())
        QVERIFY(window == &frame || !window->isVisible());
}

void AppTest::helpShowsTheContents() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("siftly.hlp");
    // The 200 paragraphs push the second heading far below the first screen, so that a scroll
    // position of 0 later means something.
    writeFile(path, "<html><body><h1>Contents</h1>" + QByteArray("<p>text</p>").repeated(200) +
                        "<h2 id=\"3100\">Actions</h2></body></html>");
    MainFrame frame;
    test::ScriptedBoxes boxes; // any box fails the test
    frame.installHelp(HelpInstance::create({dir.path()}));
    QVERIFY(helpInstance() != nullptr);
    frame.show();
    helpInstance()->showPanel(ids::kActionHelpPanel); // somewhere else than the top

    commandAction(frame, ids::kHelp)->trigger();

    QTextBrowser* window = helpInstance()->window();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Sifterly"));
    QCOMPARE(window->source().toLocalFile(), path);
    QCOMPARE(window->verticalScrollBar()->value(), 0);

    // The dialog's Help button is the same command, in the same window.
    window->hide();
    QTest::mouseClick(frame.dialog()->controlWidget(ids::kHelpButton), Qt::LeftButton);
    // Comparing pointers shows that the hidden window was reused and not replaced by a new one.
    QCOMPARE(helpInstance()->window(), window);
    QVERIFY(window->isVisible());
}

void AppTest::helpThatCannotBeReadAnyMoreSaysSo() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("siftly.hlp");
    writeFile(path, "<html><body>help</body></html>");
    MainFrame frame;
    frame.installHelp(HelpInstance::create({dir.path()}));
    // The file has to exist while help is installed and vanish afterwards; otherwise this would
    // repeat the missing-help case.
    QVERIFY(QFile::remove(path));
    test::ScriptedBoxes boxes;
    boxes.answer(ui::MessageAnswer::Ok);

    commandAction(frame, ids::kHelp)->trigger();

    QCOMPARE(boxes.shown.size(), std::size_t{1});
    const ui::MessageRequest& box = boxes.shown[0];
    QCOMPARE(box.text, QStringLiteral("Help Error!"));
    QCOMPARE(box.title, QString());
    QCOMPARE(box.icon, ui::MessageIcon::None);
    QCOMPARE(box.buttons, ui::MessageButtons::Ok);
    // The owner is the dialog here, whereas the error at installation belongs to the frame.
    QCOMPARE(box.owner, static_cast<QWidget*>(frame.dialog()));
}

// The class with Q_OBJECT lives in a source file, so its generated moc code has to be included
// below.
QTEST_MAIN(AppTest)
#include "app_test.moc"
