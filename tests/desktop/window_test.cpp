// The main window as the user sizes and drives it: the results list takes
// all growth and the form keeps its place, the size and place are kept for
// the next run, every mnemonic works as last shown and never types into a
// field, no mnemonic collides with the menu, every control has a name for
// assistive tools, no text is clipped at a large font, and every text stays
// readable under a dark palette; the configuration directory it keeps
// them in is private.
#include "desktop/filecommands/dirdialog.h"
#include "desktop/mainframe.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/results/searchfeed.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/scriptedboxes.h"
#include "engine/engine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QDir>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

using namespace sifterly;

namespace {

struct StarterRestorer {
    ~StarterRestorer() { SearchFeed::instance().setStarter(&sifterly::scanAll); }
};

QHash<int, QRect> placesOf(const TQueryDialog& dialog) {
    QHash<int, QRect> places;
    for (const ui::ControlLayout& control : dialog.layout().controls)
        places.insert(control.id, dialog.controlWidget(control.id)->geometry());
    return places;
}

// A push button's size hint has a floor of its own; its text needs less.
int neededWidth(const QWidget& widget) {
    if (const auto* button = qobject_cast<const QPushButton*>(&widget))
        return button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&')) +
               2 * button->fontMetrics().averageCharWidth();
    return widget.sizeHint().width();
}

QPalette darkPalette() {
    QPalette dark;
    for (const auto& [role, color] : {std::pair{QPalette::Window, QColor(40, 40, 40)},
                                      {QPalette::WindowText, QColor(230, 230, 230)},
                                      {QPalette::Base, QColor(25, 25, 25)},
                                      {QPalette::Text, QColor(230, 230, 230)},
                                      {QPalette::Button, QColor(50, 50, 50)},
                                      {QPalette::ButtonText, QColor(230, 230, 230)}})
        dark.setColor(role, color);
    return dark;
}

// Text and its background differ clearly in lightness; a list draws its
// items in the text colour on the base colour.
bool readable(const QWidget& widget) {
    const bool list = qobject_cast<const QAbstractItemView*>(&widget) != nullptr;
    const QPalette& palette = widget.palette();
    return std::abs(palette.color(list ? QPalette::Text : widget.foregroundRole()).lightness() -
                    palette.color(list ? QPalette::Base : widget.backgroundRole()).lightness()) > 100;
}

QPushButton* doItButton(const TQueryDialog& dialog) { return dialog.control<QPushButton>(ids::kDoItButton); }

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath("config")));
        qputenv("SIFTERLY_DRIVES", QFile::encodeName("C=" + dir_->path()));
    }
    void cleanup() { dir_.reset(); }

    void resultsListTakesAllGrowth() {
        MainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        TQueryDialog& dialog = *frame.dialog();
        const QSize smallest = frame.size();
        const QHash<int, QRect> before = placesOf(dialog);

        const QSize growth(300, 200);
        frame.resize(smallest + growth);
        QTRY_COMPARE(frame.size(), smallest + growth);
        const QHash<int, QRect> after = placesOf(dialog);
        for (auto place = before.cbegin(); place != before.cend(); ++place) {
            const int id = place.key();
            if (id == ids::kResultsList)
                QCOMPARE(after[id], place->adjusted(0, 0, growth.width(), growth.height()));
            else if (id == ids::kTotalsLine || id == ids::kSelectedLine) // below the list
                QCOMPARE(after[id], place->translated(0, growth.height()));
            else
                QVERIFY2(after[id] == *place, qPrintable(QStringLiteral("control %1 moved").arg(id)));
        }
        frame.resize(smallest - QSize(100, 100));
        QCOMPARE(frame.size(), smallest);
    }

    void sizeAndPlaceAreKeptForTheNextRun() {
        QSize grown;
        {
            MainFrame frame;
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            grown = frame.size() + QSize(120, 80);
            frame.resize(grown);
            frame.close();
        }
        QVERIFY(QFile::exists(dir_->filePath("config/sifterly/tavel.conf")));
        QCOMPARE(MainFrame::settingsFile(), dir_->filePath("config/sifterly/tavel.conf"));
        MainFrame again;
        QCOMPARE(again.size(), grown);
    }

    // The window's settings written before any store is saved make the
    // configuration directory, and its parents, private all the same.
    void firstSettingsMakePrivateConfigurationDirectory() {
        {
            MainFrame frame;
            frame.show();
            frame.close();
        }
        for (const char* made : {"config", "config/sifterly"}) {
            struct stat seen {};
            QCOMPARE(::stat(QFile::encodeName(dir_->filePath(made)).constData(), &seen), 0);
            QCOMPARE(seen.st_mode & 07777, 0700u);
        }
        QVERIFY(QFile::exists(dir_->filePath("config/sifterly/tavel.conf")));
    }

    // A configuration directory that others may enter, read or write is
    // said once when the window opens; a private one is not.
    void openConfigurationDirectoryIsSaidOnce_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("said");
        QTest::newRow("0755") << 0755 << true;
        QTest::newRow("0770") << 0770 << true;
        QTest::newRow("0711") << 0711 << true;
        QTest::newRow("0700") << 0700 << false;
    }
    void openConfigurationDirectoryIsSaidOnce() {
        QFETCH(int, mode);
        QFETCH(bool, said);
        const QString directory = dir_->filePath("config/sifterly");
        QVERIFY(QDir().mkpath(directory));
        QCOMPARE(::chmod(QFile::encodeName(directory).constData(), static_cast<mode_t>(mode)), 0);
        test::ScriptedBoxes boxes;
        if (said)
            boxes.answer(ui::MessageAnswer::Ok);

        MainFrame first;
        MainFrame second;

        QCOMPARE(boxes.shown.size(), std::size_t{said ? 1u : 0u});
        if (said) {
            const ui::MessageRequest& box = boxes.shown.front();
            QVERIFY2(box.text.contains('"' + directory + '"'), qPrintable(box.text));
            QCOMPARE(box.owner, static_cast<QWidget*>(&first));
            QCOMPARE(box.icon, ui::MessageIcon::Warning);
        }
    }

    // Alt+I starts and stops the search whatever the button reads, and
    // neither it nor an Alt key that nothing takes types into a field.
    void altKeysNeverTypeAndKeepTheirCommand() {
        StarterRestorer restorer;
        SearchFeed::instance().setStarter([](std::string_view, std::string_view) { return true; });
        TQueryDialog dialog;
        dialog.setupWindow();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLineEdit* templates = dialog.control<QLineEdit>(ids::kTemplatesEdit);
        QCOMPARE(doItButton(dialog)->text(), QStringLiteral("Do&It!"));

        const auto pressAltI = [&] {
            templates->setFocus();
            QTest::keyClick(templates, Qt::Key_I, Qt::AltModifier);
        };
        pressAltI();
        QTRY_VERIFY(dialog.searching());
        QCOMPARE(doItButton(dialog)->text(), QStringLiteral("Stop!"));
        pressAltI();
        QTRY_VERIFY(!dialog.searching());
        QCOMPARE(doItButton(dialog)->text(), QStringLiteral("DoIt!"));
        pressAltI();
        QTRY_VERIFY(dialog.searching());
        dialog.dispatch(ids::kDoIt);

        templates->setFocus();
        QTest::keyClick(templates, Qt::Key_X, Qt::AltModifier);
        QCOMPARE(templates->text(), QStringLiteral("*.*"));
        QTest::keyClick(templates, Qt::Key_X);
        QCOMPARE(templates->text(), QStringLiteral("*.*x"));
    }

    // One press, one thing: the buttons' letters are not the menu's.
    void mnemonicsDoNotCollideWithTheMenu() {
        MainFrame frame;
        QSet<QKeySequence> menuKeys;
        for (const QAction* menu : frame.menuBar()->actions())
            menuKeys << QKeySequence::mnemonic(menu->text());
        QCOMPARE(menuKeys.size(), frame.menuBar()->actions().size()); // each menu its own letter
        const TQueryDialog& dialog = *frame.dialog();
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
            QVERIFY2(!menuKeys.contains(button->shortcut()), qPrintable(button->text()));
        QCOMPARE(dialog.control<QPushButton>(ids::kSelectAllButton)->shortcut(), QKeySequence("Alt+L"));
        QCOMPARE(dialog.control<QPushButton>(ids::kHelpButton)->shortcut(), QKeySequence("Alt+P"));
    }

    void everyControlHasAName_data() {
        QTest::addColumn<int>("resource");
        for (const int resource : {ids::kMainDialog, ids::kDirDialog, ids::kMoreDialog, ids::kProductInfoDialog})
            QTest::addRow("dialog %d", resource) << resource;
    }
    void everyControlHasAName() {
        QFETCH(int, resource);
        const ui::LayoutDialog dialog(resource);
        for (const ui::ControlLayout& control : dialog.layout().controls)
            QVERIFY2(!dialog.controlWidget(control.id)->accessibleName().isEmpty(),
                     qPrintable(QString::number(control.id)));
    }

    // Labels, buttons and boxes are as wide as their text needs, at the
    // usual font and at a large one.
    void noTextIsClipped_data() {
        QTest::addColumn<int>("resource");
        QTest::addColumn<int>("pointSize");
        for (const int resource : {ids::kMainDialog, ids::kDirDialog, ids::kMoreDialog, ids::kProductInfoDialog})
            for (const int pointSize : {9, 20})
                QTest::addRow("dialog %d at %d pt", resource, pointSize) << resource << pointSize;
    }
    void noTextIsClipped() {
        QFETCH(int, resource);
        QFETCH(int, pointSize);
        const QFont usual = QApplication::font();
        QFont large = usual;
        large.setPointSize(pointSize);
        QApplication::setFont(large);
        {
            const ui::LayoutDialog dialog(resource);
            for (const ui::ControlLayout& control : dialog.layout().controls) {
                const QWidget* widget = dialog.controlWidget(control.id);
                if (!qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QLabel*>(widget))
                    continue;
                if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->text().isEmpty())
                    continue;
                QVERIFY2(neededWidth(*widget) <= widget->width(),
                         qPrintable(QStringLiteral("control %1: %2 > %3")
                                        .arg(control.id)
                                        .arg(neededWidth(*widget))
                                        .arg(widget->width())));
            }
        }
        QApplication::setFont(usual);
    }

    // The pale yellow directory tree keeps dark text under a dark palette.
    void darkPaletteKeepsEveryTextReadable() {
        const QPalette usual = QApplication::palette();
        QApplication::setPalette(darkPalette());
        {
            MainFrame frame;
            for (const QWidget* widget : frame.dialog()->findChildren<QWidget*>())
                QVERIFY2(readable(*widget), widget->metaObject()->className());
            TDirDialog directories(nullptr, QStringLiteral("Copy file(s) to:"));
            QVERIFY(readable(*directories.tree()));
        }
        QApplication::setPalette(usual);
    }

private:
    std::unique_ptr<test::TemporaryCurrentDir> dir_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
