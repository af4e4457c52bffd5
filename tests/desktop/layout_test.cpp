// The dialog layouts and the menu against their tables, the dialogs built
// from them, command dispatch, message boxes, file dialogs and the folder
// pictures.
#include "desktop/resources/ids.h"
#include "desktop/support/scriptedboxes.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/messagebox.h"
#include "desktop/ui/window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace sifterly;
using ui::ControlKind;
using ui::FileDialogRequest;
using ui::MessageAnswer;
using ui::MessageButtons;
using ui::MessageIcon;

// Qt Test stores each data column by its meta type, so an enum used with addColumn and QFETCH is
// declared here. The macro has to stand at global scope, outside the unnamed namespace, and ahead
// of the first use.
Q_DECLARE_METATYPE(ui::ControlKind)
Q_DECLARE_METATYPE(ui::MessageButtons)
Q_DECLARE_METATYPE(ui::MessageIcon)
Q_DECLARE_METATYPE(ui::MessageAnswer)
Q_DECLARE_METATYPE(ui::FileDialogRequest::Mode)

namespace {

// The expected frame of one dialog, in dialog units. resource is the key handed to
// ui::dialogLayout, while id is a number the layout itself carries; three of the four dialogs
// share id 100, so id cannot tell them apart.
struct TableFrame {
    int resource, id;
    const char* caption;
    int x, y, cx, cy;
    bool titleBar;
    int controls;
};

// The last column must equal the number of kControls rows for the dialog: 24, 8, 12 and 4.
// controls() looks only at indexes that have a row, so this count is what catches a control in the
// layout that the table lacks.
const TableFrame kFrames[] = {
    {ids::kMainDialog, 1, "", 15, 45, 340, 300, false, 24},
    {ids::kDirDialog, 100, "", 6, 39, 291, 126, true, 8},
    {ids::kMoreDialog, 100, "More Actions", 11, 36, 283, 120, true, 12},
    {ids::kProductInfoDialog, 100, "", 6, 67, 254, 98, true, 4},
};

// The expected state of one control. Positions are dialog units measured from the dialog's lower
// left corner, with y growing upwards. Both the text of the layout, with ~ before the shortcut
// letter, and the text of the built widget are listed, since the two can differ.
struct TableControl {
    int dialog, id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    const char* styles; // separated by blanks, in any order
    const char* shown;  // the text on screen, in Qt's mnemonic form
};

constexpr auto Button = ControlKind::PushButton;
constexpr auto Check = ControlKind::CheckBox;
constexpr auto Edit = ControlKind::Edit;
constexpr auto Static = ControlKind::StaticText;
constexpr auto Group = ControlKind::GroupBox;
constexpr auto Combo = ControlKind::ComboBox;
constexpr auto Table = ControlKind::Table;
constexpr auto Container = ControlKind::Container;

// Template order within each dialog.
const TableControl kControls[] = {
    {1, 111, Combo, "", 43, 230, 102, 45, "dropdown tab group", ""},
    {1, 101, Edit, "*.*", 44, 239, 173, 12, "tab group margin autoscroll", "*.*"},
    {1, 108, Edit, "", 44, 207, 173, 12, "tab group margin autoscroll", ""},
    {1, 143, Static, "~Containing:", 10, 177, 46, 8, "right group", "&Containing:"},
    {1, 144, Edit, "", 58, 175, 159, 12, "tab group margin autoscroll", ""},
    {1, 145, Check, "~Match case", 58, 159, 58, 10, "autocheck tab group", "&Match case"},
    {1, 146, Check, "~Regular expression", 122, 159, 90, 10, "autocheck tab group", "&Regular expression"},
    {1, 103, Button, "Do~It!", 59, 133, 40, 14, "default tab group", "Do&It!"},
    {1, 113, Button, "~Save", 285, 258, 40, 14, "tab group", "&Save"},
    {1, 114, Button, "~Delete", 285, 234, 40, 14, "tab group", "&Delete"},
    {1, 115, Button, "Hel~p", 285, 208, 40, 14, "tab group", "Hel&p"},
    {1, 102, Table, "", 5, 33, 325, 85, "multiplesel grow tab group", ""},
    {1, 104, Static, "Files:", 10, 122, 34, 8, "left group", "Files:"},
    {1, 105, Static, "Files:", 16, 241, 23, 8, "right group", "Files:"},
    {1, 106, Static, "", 11, 17, 237, 8, "wordbreak group", ""},
    {1, 107, Static, "Query:", 9, 209, 31, 8, "right group", "Query:"},
    {1, 109, Static, "Name:", 13, 267, 26, 8, "right group", "Name:"},
    {1, 110, Check, "C:", 229, 262, 18, 10, "autocheck tab group", "C:"},
    {1, 121, Static, "", 191, 136, 119, 8, "left group", ""},
    {1, 133, Button, "Select A~ll", 124, 133, 58, 14, "tab group", "Select A&ll"},
    {1, 112, Static, "Drives", 230, 274, 34, 8, "left group", "Drives"},
    {1, 116, Group, "Query", 8, 151, 324, 137, "group", "Query"},
    {1, 142, Static, "", 11, 5, 236, 8, "vcenter group", ""},
    {1, 147, Static, "", 46, 122, 284, 8, "left group", ""},

    {2, 1, Button, "OK", 9, 10, 51, 14, "default tab", "OK"},
    {2, 2, Button, "Cancel", 68, 10, 51, 14, "tab", "Cancel"},
    {2, 130, Edit, "", 15, 97, 219, 11, "tab group margin autoscroll", ""},
    {2, 101, Static, "Directory", 18, 112, 45, 8, "group", "Directory"},
    {2, 131, Combo, "", 13, 36, 72, 45, "dropdownlist tab group", ""},
    {2, 132, Container, "Sample", 126, 9, 155, 73, "tab group singlesel readonly minirecord", ""},
    {2, 102, Static, "Drive:", 17, 85, 45, 8, "group", "Drive:"},
    {2, 103, Static, "Tree:", 130, 85, 45, 8, "group", "Tree:"},

    {3, 1, Button, "OK", 220, 95, 51, 14, "default tab", "OK"},
    {3, 2, Button, "Cancel", 221, 11, 51, 14, "tab", "Cancel"},
    {3, 115, Button, "Help", 221, 39, 51, 14, "tab", "Help"},
    {3, 101, Static, "~Name:", 11, 99, 28, 8, "right group", "&Name:"},
    {3, 136, Combo, "", 44, 73, 72, 35, "dropdown tab group", ""},
    {3, 102, Static, "Path:", 11, 70, 28, 8, "right group", "Path:"},
    {3, 135, Edit, "", 46, 68, 158, 12, "tab group margin autoscroll", ""},
    {3, 103, Static, "~Params:", 4, 43, 34, 8, "right group", "&Params:"},
    {3, 134, Edit, "", 46, 40, 158, 12, "tab group margin autoscroll", ""},
    {3, 113, Button, "~Save", 120, 95, 40, 14, "tab group", "&Save"},
    {3, 114, Button, "~Delete", 170, 95, 40, 14, "tab group", "&Delete"},
    {3, 139, Button, "~Find file", 220, 67, 51, 14, "tab group", "&Find file"},

    {4, 1, Button, "OK", 102, 12, 51, 14, "default tab", "OK"},
    {4, 101, Static, "Sifterly", 55, 76, 145, 8, "center group", "Sifterly"},
    {4, 102, Static, "Version 1.0", 99, 57, 57, 8, "center group", "Version 1.0"},
    {4, 104, Group, "", 50, 36, 155, 54, "group", ""},
};

// The exact class a built control must have. The name is compared with metaObject()->className(),
// which reports the most derived class that has Q_OBJECT and includes its namespace, hence the
// qualified name for the table.
const char* qtClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::PushButton:
        return "QPushButton";
    case ControlKind::CheckBox:
        return "QCheckBox";
    case ControlKind::Edit:
        return "QLineEdit";
    case ControlKind::StaticText:
        return "QLabel";
    case ControlKind::GroupBox:
        return "QGroupBox";
    case ControlKind::ComboBox:
        return "QComboBox";
    case ControlKind::Table:
        return "sifterly::ui::RowTable";
    case ControlKind::Container:
        return "QTreeView";
    }
    // Reached only by a value outside the listed kinds. No widget class has an empty name, so the
    // comparison in controls() then fails.
    return "";
}

// One expected submenu of the main menu. The order of the items counts, because menu() compares
// them by position.
struct TableSubmenu {
    const char* text;
    int id;
    std::vector<std::pair<const char*, int>> items; // text and command; {nullptr, 0} is a separator
};

const TableSubmenu kMenu[] = {
    {"~File", 100, {{"~Open...", 138}, {"Save ~as...", 141}, {nullptr, 0}, {"~Exit...", 24310}}},
    {"~Actions", 200, {{"~Copy", 117}, {"~Move", 118}, {"Delete", 119}, {"More...", 120}}},
    {"~Options", 400, {{"Search as you ~type", 150}}},
    {"~Help", 300, {{"~General help...", 115}, {nullptr, 0}, {"~Product information...", 137}}},
};

// Makes the comparison of styles independent of their order. Duplicates survive the sort, so "tab
// tab group" still differs from "tab group". The list is taken by value and the caller's copy
// keeps its order.
QStringList sorted(QStringList words) {
    words.sort();
    return words;
}

// Reads the visible text through whichever base class offers it. QAbstractButton serves both push
// buttons and check boxes, and for an editable combo box currentText() is what stands in its edit
// field.
QString shownText(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    // Tables and trees have no single text. This is why the container of dialog 2 has the layout
    // text "Sample" but an empty shown column.
    return {};
}

// The controls that Tab reaches, in the order of the focus chain.
QList<int> tabStops(const QWidget& dialog) {
    QList<int> ids;
    // The focus chain is a ring, so the walk starts after the dialog and ends when it comes back
    // to it. It also passes through helper widgets inside the controls, such as the edit field of
    // a combo box.
    for (QWidget* widget = dialog.nextInFocusChain(); widget != &dialog; widget = widget->nextInFocusChain()) {
        const QVariant id = widget->property("controlId");
        // Helper widgets carry no controlId and drop out here. The bit test accepts any policy
        // that includes Tab, such as StrongFocus, and leaves out labels and group boxes, which
        // have NoFocus.
        if (id.isValid() && (widget->focusPolicy() & Qt::TabFocus))
            ids << id.toInt();
    }
    return ids;
}

// The More Actions dialog with a response table that records the commands
// it handles, and one enabler.
class TableDialog : public ui::LayoutDialog {
public:
    TableDialog() : LayoutDialog(ids::kMoreDialog) {}

    // The command is a template argument because a response entry holds a plain pointer to a
    // member function without parameters. Each instantiation thus knows which command it stands
    // for.
    template <int Command>
    void record() {
        ran << Command;
        // Kept so that postedCommandRunsOnWindowThread() can tell the window's thread from the one
        // that posted the command.
        ranOn = QThread::currentThread();
    }
    // The condition behind the Save enabler: false while the name box is empty, true as soon as it
    // holds any text, blanks included.
    bool hasName() const { return !control<QComboBox>(ids::kActionNameCombo)->currentText().isEmpty(); }

    QList<int> ran;
    QThread* ranOn = nullptr;

protected:
    // Declared here and defined below the two tables, since the tables need the complete class for
    // their member pointers and the definitions need the tables.
    bool respond(int command) override;
    std::optional<bool> enable(int command) override;
};

// OK has no entry on purpose of the tests: buttonsAndEscape() expects an unhandled OK to close the
// dialog with Accepted, while Cancel, which is listed, must leave it open. Adding OK here would
// change that outcome.
constexpr ui::Response<TableDialog> kResponses[] = {
    {ids::kCancel, &TableDialog::record<ids::kCancel>},
    {ids::kSaveButton, &TableDialog::record<ids::kSaveButton>},
    {ids::kFindFileButton, &TableDialog::record<ids::kFindFileButton>},
    {ids::kShowProgress, &TableDialog::record<ids::kShowProgress>},
};
// Save is the only command with a condition. commandEnablers() relies on Delete having none, to
// see the answer for a command without an enabler.
constexpr ui::Enabler<TableDialog> kEnablers[] = {{ids::kSaveButton, &TableDialog::hasName}};

bool TableDialog::respond(int command) { return ui::respondFrom(kResponses, this, command); }

std::optional<bool> TableDialog::enable(int command) { return ui::enableFrom(kEnablers, this, command); }

// Lies outside the codes a dialog finishes with here, Rejected (0) and Accepted (1), so one result
// column can hold all three outcomes.
constexpr int kStaysOpen = -1;
// Shares the press column with control ids. No button in the tables has id 0, so it cannot be
// taken for one.
constexpr int kEscape = 0;

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot with a matching _data
// slot runs once for each row that slot adds; QFETCH reads a column into a local variable and
// QTEST compares a value with the column named. Every test builds its own dialogs, so no widget
// state passes from one row to the next.
class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void controls_data();
    void controls();
    void controlProperties_data();
    void controlProperties();
    void buddies_data();
    void buddies();
    void tabOrder_data();
    void tabOrder();
    void groupBoxesLieBehind_data();
    void groupBoxesLieBehind();
    void dialogUnits();
    void mnemonicText_data();
    void mnemonicText();
    void menu_data();
    void menu();
    void buttonsAndEscape_data();
    void buttonsAndEscape();
    void postedCommandRunsOnWindowThread();
    void commandEnablers();
    void addedControl();
    void scriptedBoxes();
    void realMessageBox_data();
    void realMessageBox();
    void realFileDialog_data();
    void realFileDialog();
    void folderPictures_data();
    void folderPictures();
};

// The QRect column is just a carrier for four numbers in dialog units. Its y counts from below, so
// QRect's own top and bottom have no meaning for it.
void LayoutTest::frames_data() {
    QTest::addColumn<int>("resource");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("frame"); // x, y, cx, cy
    QTest::addColumn<bool>("titleBar");
    QTest::addColumn<int>("controls");
    for (const TableFrame& f : kFrames)
        QTest::addRow("dialog %d", f.resource)
            << f.resource << f.id << QString(f.caption) << QRect(f.x, f.y, f.cx, f.cy) << f.titleBar << f.controls;
}

// Checks the layout data first and then the dialog built from it. A failed comparison leaves the
// function, so a wrong layout is reported as such and not as a wrong pixel size.
void LayoutTest::frames() {
    QFETCH(int, resource);
    QFETCH(QRect, frame);
    QFETCH(QString, caption);
    QFETCH(bool, titleBar);
    const ui::DialogLayout& layout = ui::dialogLayout(resource);
    QTEST(layout.id, "id");
    QCOMPARE(layout.caption, caption);
    QCOMPARE(QRect(layout.x, layout.y, layout.cx, layout.cy), frame);
    QCOMPARE(layout.titleBar, titleBar);
    QTEST(int(layout.controls.size()), "controls");

    const ui::LayoutDialog dialog(resource);
    // The expected pixels are worked out from the font the dialog really uses, so the test does
    // not depend on which font the platform supplies.
    const QSize size = ui::DialogUnits(dialog.font()).toSize(frame.width(), frame.height());
    QCOMPARE(dialog.size(), size);
    // With the minimum equal to the initial size no dialog can be made smaller than its template,
    // which would cut off controls placed at fixed positions.
    QCOMPARE(dialog.minimumSize(), size);
    // Only the main dialog grows.
    QCOMPARE(dialog.maximumSize(), resource == ids::kMainDialog ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : size);
    QCOMPARE(dialog.windowTitle(), titleBar ? caption : QString());
}

void LayoutTest::controls_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("id");
    QTest::addColumn<ControlKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("units"); // x, y, cx, cy
    QTest::addColumn<QStringList>("styles");
    QTest::addColumn<QString>("shown");
    // Position of the control within its own dialog, used to index layout.controls. The start
    // value 0 of previousDialog matches no dialog number, so the very first row gets index 0.
    int index = 0;
    int previousDialog = 0;
    for (const TableControl& c : kControls) {
        // Counts on while the dialog stays the same and restarts at 0 when it changes: the last
        // row of dialog 1 has index 23, OK of dialog 2 gets 0 and its Cancel 1. The rows of one
        // dialog must therefore stay together in kControls.
        index = c.dialog == previousDialog ? index + 1 : 0;
        previousDialog = c.dialog;
        QTest::addRow("dialog %d control %d", c.dialog, c.id)
            << c.dialog << index << c.id << c.kind << QString(c.text) << QRect(c.x, c.y, c.cx, c.cy)
            << QString(c.styles).split(' ') << QString(c.shown);
    }
}

// Follows one control from its layout entry to the widget made from it: first the data, then
// class, text and identity, and last the geometry, whose rules depend on the kind.
void LayoutTest::controls() {
    QFETCH(int, dialog);
    QFETCH(int, index);
    QFETCH(int, id);
    QFETCH(ControlKind, kind);
    QFETCH(QRect, units);
    QFETCH(QStringList, styles);
    const ui::DialogLayout& layout = ui::dialogLayout(dialog);
    // A failed QVERIFY returns from the test, so a layout with too few controls is reported here
    // and the index below stays in range.
    QVERIFY(index < int(layout.controls.size()));
    const ui::ControlLayout& control = layout.controls[index];
    QCOMPARE(control.id, id);
    QVERIFY(control.kind == kind);
    QTEST(control.text, "text");
    QCOMPARE(QRect(control.x, control.y, control.cx, control.cy), units);
    QCOMPARE(sorted(control.styles), sorted(styles));
    // Compares addresses, so the lookup by id must return the element stored in the layout and not
    // a copy. It also fails if an earlier control of the same dialog has the same id and is found
    // first.
    QCOMPARE(layout.control(id), &control);

    const ui::LayoutDialog built(dialog);
    QWidget* widget = built.controlWidget(id);
    QVERIFY(widget);
    // For two C strings QCOMPARE compares the characters, not the pointers.
    QCOMPARE(widget->metaObject()->className(), qtClassOf(kind));
    QTEST(shownText(widget), "shown");
    QCOMPARE(widget->objectName(), QStringLiteral("control%1").arg(id));
    QCOMPARE(widget->property("controlId").toInt(), id);
    QCOMPARE(widget->parentWidget(), &built);
    // The dialog is never shown, so isVisible() would be false for every child. isHidden() tells
    // the child's own state, which decides whether it appears together with the dialog.
    QVERIFY(!widget->isHidden());

    // The dialog's height is needed to turn y around, as layouts count from below and Qt from
    // above. For button 103 the upper edge is at 133 + 14 = 147 units, which is 300 - 147 = 153
    // units below the top of the main dialog.
    const QRect rect = ui::DialogUnits(built.font()).toRect(control, layout.cy);
    const QRect placed = widget->geometry();
    switch (kind) {
    case ControlKind::ComboBox:
        // The box sits at the top of its rectangle; the rest is its list.
        QCOMPARE(placed.topLeft(), rect.topLeft());
        QCOMPARE(placed.width(), rect.width());
        // The height in the template, 45 units for the name box, includes the opened list, so the
        // closed box takes its height from the style and must come out lower than the rectangle.
        QCOMPARE(placed.height(), widget->sizeHint().height());
        QVERIFY(placed.height() < rect.height());
        break;
    case ControlKind::CheckBox:
        // Widened where the indicator leaves the label too little room.
        QCOMPARE(placed.topLeft(), rect.topLeft());
        QCOMPARE(placed.height(), rect.height());
        // The left edge stays and only the width may grow, up to what the style asks for. A box
        // that is wide enough keeps its template width.
        QCOMPARE(placed.width(), std::max(rect.width(), widget->sizeHint().width()));
        break;
    case ControlKind::GroupBox:
        // Reaches up for its title, which the style draws above the frame.
        QCOMPARE(placed.bottomLeft(), rect.bottomLeft());
        QCOMPARE(placed.width(), rect.width());
        QVERIFY(placed.top() < rect.top());
        break;
    case ControlKind::StaticText:
        // Widened away from its aligned side where the font needs more room.
        QCOMPARE(placed.top(), rect.top());
        QCOMPARE(placed.height(), rect.height());
        // The label may grow but never lose any of its template rectangle, and the next check
        // stops the growth at the size hint.
        QVERIFY(placed.contains(rect));
        QVERIFY(placed.width() <= std::max(rect.width(), widget->sizeHint().width()));
        // The aligned side must not move: right-aligned labels keep their right edge, and those
        // marked left or with no horizontal alignment keep their left edge. Centred text may grow
        // on both sides, so neither edge is compared.
        if (control.has("right"))
            QCOMPARE(placed.right(), rect.right());
        else if (!control.has("center"))
            QCOMPARE(placed.left(), rect.left());
        break;
    default:
        // Push buttons, entry fields, the table and the tree take exactly the rectangle of the
        // template.
        QCOMPARE(placed, rect);
    }
}

void LayoutTest::controlProperties_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<int>("expected");
    // Every expected value goes into one int column: true and false become 1 and 0, and
    // enumerators and flag combinations become their number. That lets one test cover properties
    // of quite different types.
    const auto row = [](const char* name, int dialog, int id, const char* property, int expected) {
        QTest::newRow(name) << dialog << id << QByteArray(property) << expected;
    };
    row("editable name box", 1, 111, "editable", true);
    row("selection-only drive box", 2, 131, "editable", false);
    row("editable action box", 3, 136, "editable", true);
    row("results: multiple selection", 1, 102, "selectionMode", QAbstractItemView::MultiSelection);
    row("results: whole rows", 1, 102, "selectionBehavior", QAbstractItemView::SelectRows);
    row("results: no grid", 1, 102, "showGrid", false);
    // By default a table view uses Tab to move between its cells, and focus could then not leave
    // the results with that key.
    row("results: Tab leaves the list", 1, 102, "tabKeyNavigation", false);
    row("results: not editable", 1, 102, "editTriggers", QAbstractItemView::NoEditTriggers);
    row("tree: single selection", 2, 132, "selectionMode", QAbstractItemView::SingleSelection);
    row("tree: read-only", 2, 132, "editTriggers", QAbstractItemView::NoEditTriggers);
    row("tree: no header", 2, 132, "headerHidden", true);
    row("left text", 1, 104, "alignment", Qt::AlignLeft | Qt::AlignTop);
    row("right text", 1, 105, "alignment", Qt::AlignRight | Qt::AlignTop);
    row("centred text", 4, 101, "alignment", Qt::AlignHCenter | Qt::AlignTop);
    // Without a left, right or center style the text must come out the same as with left.
    row("unaligned text", 2, 102, "alignment", Qt::AlignLeft | Qt::AlignTop);
    row("vertically centred text", 1, 142, "alignment", Qt::AlignLeft | Qt::AlignVCenter);
    row("word-wrapped text", 1, 106, "wordWrap", true);
    row("single-line text", 1, 121, "wordWrap", false);
    row("entry field with margin", 3, 135, "frame", true);
    row("DoIt! is default", 1, 103, "default", true);
    row("Save is not default", 1, 113, "default", false);
    row("OK of directory dialog is default", 2, 1, "default", true);
    row("Cancel is not default", 2, 2, "default", false);
    row("OK of More Actions is default", 3, 1, "default", true);
    row("OK of product box is default", 4, 1, "default", true);
    row("label takes no focus", 1, 104, "focusPolicy", Qt::NoFocus);
    row("group box takes no focus", 1, 116, "focusPolicy", Qt::NoFocus);
}

void LayoutTest::controlProperties() {
    QFETCH(int, dialog);
    QFETCH(int, id);
    QFETCH(QByteArray, property);
    QFETCH(int, expected);
    const ui::LayoutDialog built(dialog);
    const QVariant value = built.controlWidget(id)->property(property);
    // An unknown property name gives an invalid QVariant, whose toInt() is 0. Without this check a
    // misspelt name would pass in each row that expects false or 0.
    QVERIFY(value.isValid());
    QCOMPARE(value.toInt(), expected);
}

// A label gets a buddy only if its text has a shortcut. "~Name:" of dialog 3 leads to the combo
// box that follows it in the template, while "Path:" stands before an entry field in the same way
// but has no ~ and so no buddy.
void LayoutTest::buddies_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("label");
    QTest::addColumn<int>("buddy"); // 0: none
    QTest::newRow("~Name: reaches the name box") << 3 << 101 << 136;
    QTest::newRow("~Params: reaches the parameters") << 3 << 103 << 134;
    QTest::newRow("Path: has no shortcut") << 3 << 102 << 0;
    QTest::newRow("Name: of the main dialog has no shortcut") << 1 << 109 << 0;
    QTest::newRow("~Containing: reaches its field") << 1 << 143 << 144;
}

void LayoutTest::buddies() {
    QFETCH(int, dialog);
    QFETCH(int, label);
    QFETCH(int, buddy);
    const ui::LayoutDialog built(dialog);
    // The id 0 stands for no buddy and is turned into a null pointer before it could be looked up
    // as a control.
    QCOMPARE(built.control<QLabel>(label)->buddy(), buddy ? built.controlWidget(buddy) : nullptr);
}

// The order is that of the template with labels and group boxes left out, not that of the
// positions on screen. In dialog 2 the template runs 1, 2, 130, 101, 131, 132, and dropping label
// 101 gives the list expected here.
void LayoutTest::tabOrder_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("main") << 1 << QList<int>{111, 101, 108, 144, 145, 146, 103, 113, 114, 115, 102, 110, 133};
    QTest::newRow("directory") << 2 << QList<int>{1, 2, 130, 131, 132};
    QTest::newRow("More Actions") << 3 << QList<int>{1, 2, 115, 136, 135, 134, 113, 114, 139};
    QTest::newRow("product information") << 4 << QList<int>{1};
}

void LayoutTest::tabOrder() {
    QFETCH(int, dialog);
    const ui::LayoutDialog built(dialog);
    QTEST(tabStops(built), "order");
}

void LayoutTest::groupBoxesLieBehind_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("group");
    QTest::newRow("Query") << 1 << 116;
    QTest::newRow("product frame") << 4 << 104;
}

// Every control inside a group box's frame is the one a click there hits.
void LayoutTest::groupBoxesLieBehind() {
    QFETCH(int, dialog);
    QFETCH(int, group);
    ui::LayoutDialog built(dialog);
    built.show();
    // childAt() below finds only visible children, so the dialog has to be on screen before any
    // point is probed.
    QVERIFY(QTest::qWaitForWindowExposed(&built));
    const QRect frame = built.controlWidget(group)->geometry();
    int framed = 0;
    for (const ui::ControlLayout& control : built.layout().controls) {
        QWidget* widget = built.controlWidget(control.id);
        const QPoint centre = widget->geometry().center();
        // A control counts as framed when its centre lies inside the group box; the group box
        // itself is skipped.
        if (control.id == group || !frame.contains(centre))
            continue;
        QWidget* hit = built.childAt(centre);
        // childAt() returns the innermost widget, which for an editable combo box may be its edit
        // field, so a descendant of the control is accepted too. If the group box lay in front, it
        // would be the hit instead.
        QVERIFY2(hit == widget || widget->isAncestorOf(hit), qPrintable(widget->objectName()));
        ++framed;
    }
    // Keeps the test from passing without a single probe, as it would if wrong geometry left no
    // control inside the frame.
    QVERIFY(framed > 0);
}

// Four horizontal units make one average character width and eight vertical units one character
// height. The metrics and the units are built from the same font object, so the checks hold even
// if the platform substitutes another font.
void LayoutTest::dialogUnits() {
    const QFont font(QStringLiteral("DejaVu Sans"), 11);
    const QFontMetricsF metrics(font);
    const ui::DialogUnits units(font);
    QCOMPARE(units.toX(4), qRound(metrics.averageCharWidth()));
    QCOMPARE(units.toY(8), qRound(metrics.height()));

    // y is not set here, and the checks below take it as 0, the lower edge of the dialog.
    ui::ControlLayout bottom;
    bottom.x = 10;
    bottom.cx = 31;
    bottom.cy = 13;
    ui::ControlLayout above = bottom;
    above.y = bottom.cy;
    ui::ControlLayout beside = bottom;
    // Starts at 10 + 31 = 41 units, where the first control ends. Positions and sizes rounded
    // apart need not meet: at 5 pixels per average character 10 units give 13 and 31 give 39,
    // together 52, yet 41 units give 51. The edges have to be converted, not the sizes.
    beside.x = bottom.x + bottom.cx;
    // QRect's bottom() and right() name the last pixel inside the rectangle, so the checks below
    // add 1 to get the edge where a neighbour begins.
    const int height = 97;
    // y grows upwards: a control at y 0 ends at the dialog's lower edge.
    QCOMPARE(units.toRect(bottom, height).bottom() + 1, units.toSize(0, height).height());
    QCOMPARE(units.toRect(bottom, height).left(), units.toX(bottom.x));
    // Controls that touch in dialog units touch in pixels.
    QCOMPARE(units.toRect(above, height).bottom() + 1, units.toRect(bottom, height).top());
    QCOMPARE(units.toRect(beside, height).left(), units.toRect(bottom, height).right() + 1);
}

void LayoutTest::mnemonicText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("first letter") << "~Save" << "&Save";
    QTest::newRow("inner letter") << "Do~It!" << "Do&It!";
    QTest::newRow("no shortcut") << "Delete" << "Delete";
    QTest::newRow("literal ampersand") << "Tom & Jerry" << "Tom && Jerry";
    // Shows that the order of the replacements matters. Ampersands have to be doubled before ~
    // becomes &; the other way round the new one would be doubled as well and the result would be
    // "&&R&&D", with no shortcut left.
    QTest::newRow("shortcut and ampersand") << "~R&D" << "&R&&D";
    QTest::newRow("empty") << "" << "";
}

void LayoutTest::mnemonicText() {
    QFETCH(QString, text);
    QTEST(ui::mnemonicText(text), "shown");
}

// Adds one row for each item and repeats the data of its submenu in it, so the submenu is compared
// again with every item.
void LayoutTest::menu_data() {
    QTest::addColumn<int>("submenu");
    QTest::addColumn<QString>("submenuText");
    QTest::addColumn<int>("submenuId");
    QTest::addColumn<int>("submenuSize");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("separator");
    for (int submenu = 0; submenu < int(std::size(kMenu)); ++submenu) {
        const TableSubmenu& owner = kMenu[submenu];
        for (int item = 0; item < int(owner.items.size()); ++item) {
            // A separator has a null text, which becomes an empty QString and sets the last
            // column. Its row name is made from the submenu's text and the position, so the null
            // pointer is never formatted.
            const auto [text, id] = owner.items[item];
            QTest::addRow("%s %d", owner.text, item) << submenu << QString(owner.text) << owner.id
                                                      << int(owner.items.size()) << item << QString(text)
                                                      << id << (text == nullptr);
        }
    }
}

void LayoutTest::menu() {
    QFETCH(int, submenu);
    QFETCH(int, item);
    const std::vector<ui::MenuItem>& bar = ui::menuLayout(ids::kMainMenu);
    // The sizes of the bar and, further down, of the submenu are compared before the indexes are
    // used. A failure returns at once, so a shorter menu is reported and never read past its end.
    QCOMPARE(bar.size(), std::size(kMenu));
    const ui::MenuItem& owner = bar[submenu];
    QTEST(owner.text, "submenuText");
    QTEST(owner.id, "submenuId");
    QTEST(int(owner.items.size()), "submenuSize");
    const ui::MenuItem& entry = owner.items[item];
    QTEST(entry.text, "text");
    QTEST(entry.id, "id");
    QTEST(entry.separator, "separator");
    // Holds in both directions: the entry for searching while typing must be checkable, and no
    // other entry or separator may be.
    QCOMPARE(entry.checkable, entry.id == ids::kTypeToSearch);
    // The menu is one level deep; an item with items of its own would be a nested submenu.
    QVERIFY(entry.items.empty());
}

// Rows with a table use TableDialog, the plain ones a bare LayoutDialog of the same layout. The
// pairs show that a handler replaces the built-in closing: Cancel with a handler is recorded and
// the dialog stays, without one it finishes with Rejected.
void LayoutTest::buttonsAndEscape_data() {
    QTest::addColumn<bool>("withTable");
    QTest::addColumn<int>("press"); // a button, or kEscape
    QTest::addColumn<QList<int>>("ran");
    QTest::addColumn<int>("result"); // how the dialog finished, or kStaysOpen
    QTest::newRow("Save reaches the table") << true << 113 << QList<int>{113} << kStaysOpen;
    QTest::newRow("Find file reaches the table") << true << 139 << QList<int>{139} << kStaysOpen;
    QTest::newRow("handled Cancel keeps the dialog") << true << 2 << QList<int>{2} << kStaysOpen;
    QTest::newRow("Esc runs the Cancel handler") << true << kEscape << QList<int>{2} << kStaysOpen;
    QTest::newRow("unhandled OK accepts") << true << 1 << QList<int>{} << int(QDialog::Accepted);
    QTest::newRow("plain: unhandled Cancel rejects") << false << 2 << QList<int>{} << int(QDialog::Rejected);
    QTest::newRow("plain: Esc rejects") << false << kEscape << QList<int>{} << int(QDialog::Rejected);
    QTest::newRow("plain: Save does nothing") << false << 113 << QList<int>{} << kStaysOpen;
}

void LayoutTest::buttonsAndEscape() {
    QFETCH(bool, withTable);
    QFETCH(int, press);
    QFETCH(int, result);
    std::unique_ptr<ui::LayoutDialog> dialog;
    if (withTable)
        dialog = std::make_unique<TableDialog>();
    else
        dialog = std::make_unique<ui::LayoutDialog>(ids::kMoreDialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Set up before the key or click, since a signal sent earlier would be missed.
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    // Esc goes to an entry field, where the focus would be in use, and has to travel from there up
    // to the dialog.
    if (press == kEscape)
        QTest::keyClick(dialog->controlWidget(ids::kProgramEdit), Qt::Key_Escape);
    else
        QTest::mouseClick(dialog->controlWidget(press), Qt::LeftButton);

    // Only TableDialog has the ran list. The cast is valid because the same flag chose the type
    // above.
    if (withTable)
        QTEST(static_cast<TableDialog&>(*dialog).ran, "ran");
    if (result == kStaysOpen) {
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog->isVisible());
    } else {
        // Exactly one signal: a button that both ran a default action and closed the dialog in
        // another way would count twice.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
    }
}

void LayoutTest::postedCommandRunsOnWindowThread() {
    TableDialog dialog;
    // The thread holds a reference to the local dialog, so it is joined before anything else.
    // After the join it can no longer touch the dialog, and the checks read ran without a race.
    std::thread poster([&dialog] { dialog.postCommand(ids::kShowProgress); });
    poster.join();
    QVERIFY(dialog.ran.isEmpty()); // queued, not run by the poster
    // QTRY_COMPARE keeps processing events until the values match or its time runs out. This is
    // the first chance for the queued command to be delivered.
    QTRY_COMPARE(dialog.ran, QList<int>{ids::kShowProgress});
    QCOMPARE(dialog.ranOn, QThread::currentThread());
}

// The answer has three states: no enabler for the command, enabled, or disabled. Typing a name
// must change the answer for Save at once, since the enabler reads the box when asked.
void LayoutTest::commandEnablers() {
    TableDialog dialog;
    QCOMPARE(dialog.commandEnabled(ids::kSaveButton), std::optional<bool>(false));
    dialog.control<QComboBox>(ids::kActionNameCombo)->setEditText(QStringLiteral("Editor"));
    QCOMPARE(dialog.commandEnabled(ids::kSaveButton), std::optional<bool>(true));
    // Negating an optional asks whether it is empty, not whether its value is false. This line and
    // the next expect no answer at all, for a command without an enabler and for a dialog without
    // a table.
    QVERIFY(!dialog.commandEnabled(ids::kDeleteButton));
    QVERIFY(!ui::LayoutDialog(ids::kMoreDialog).commandEnabled(ids::kSaveButton));
}

void LayoutTest::addedControl() {
    ui::LayoutDialog dialog(ids::kMainDialog);
    const int id = ids::kDriveBoxBase + 1;
    // Created without a parent. addControl() has to make it a child of the dialog, which then
    // deletes it, so the test does not.
    auto* box = new QCheckBox(QStringLiteral("D:"));
    dialog.addControl(id, box);
    QCOMPARE(dialog.control<QCheckBox>(id), box);
    // Asking for the wrong widget class gives a null pointer instead of a miscast widget.
    QCOMPARE(dialog.control<QPushButton>(id), nullptr);
    QCOMPARE(box->parentWidget(), &dialog);
    QCOMPARE(box->objectName(), QStringLiteral("control%1").arg(id));
    QCOMPARE(box->property("controlId").toInt(), id);
    // A widget given a parent after its creation stays hidden until it is shown, so addControl()
    // has to take care of that too.
    QVERIFY(!box->isHidden());
}

// Replies are queued first and used up in the order given, one for each box. Choosing std::nullopt
// plays a cancelled file dialog. Afterwards the recorded requests are compared, to see that title,
// text, buttons and icon arrived unchanged.
void LayoutTest::scriptedBoxes() {
    test::ScriptedBoxes boxes;
    boxes.answer(MessageAnswer::Yes);
    boxes.answer(MessageAnswer::Cancel);
    boxes.choose(QStringLiteral("/tmp/found.lst"));
    boxes.choose(std::nullopt);

    QCOMPARE(ui::messageBox({nullptr, "Replace it?", "Copy", MessageButtons::YesNo, MessageIcon::Question}),
             MessageAnswer::Yes);
    QCOMPARE(ui::messageBox({nullptr, "No space", "Error", MessageButtons::OkCancel, MessageIcon::Error}),
             MessageAnswer::Cancel);
    QCOMPARE(ui::fileDialog({nullptr, FileDialogRequest::Mode::Save, "Save list", "", "lst", ""}),
             std::optional<QString>("/tmp/found.lst"));
    QCOMPARE(ui::fileDialog({nullptr, FileDialogRequest::Mode::Open, "Open list", "", "", ""}),
             std::optional<QString>());

    QCOMPARE(boxes.shown.size(), 2u);
    QCOMPARE(boxes.shown[0].text, "Replace it?");
    QCOMPARE(boxes.shown[0].title, "Copy");
    QVERIFY(boxes.shown[0].buttons == MessageButtons::YesNo);
    QVERIFY(boxes.shown[0].icon == MessageIcon::Question);
    QCOMPARE(boxes.shown[1].text, "No space");
    QCOMPARE(boxes.fileDialogs.size(), 2u);
    QVERIFY(boxes.fileDialogs[0].mode == FileDialogRequest::Mode::Save);
    QCOMPARE(boxes.fileDialogs[1].title, "Open list");

    // The expectation applies to the next check that runs. The box is opened while the arguments
    // of QCOMPARE are evaluated, so the failure reported for the missing answer uses it up. The
    // outer comparison then passes with Cancel; without that failure its pass would count as
    // unexpected and fail the test.
    QEXPECT_FAIL("", "a box with no scripted answer fails the test", Continue);
    QCOMPARE(ui::messageBox({nullptr, "Unexpected", "", MessageButtons::Ok, MessageIcon::None}),
             MessageAnswer::Cancel);
}

void LayoutTest::realMessageBox_data() {
    QTest::addColumn<MessageButtons>("buttons");
    QTest::addColumn<MessageIcon>("icon");
    QTest::addColumn<int>("press"); // a standard button, or NoButton for Esc
    QTest::addColumn<int>("qtButtons");
    QTest::addColumn<int>("qtIcon");
    QTest::addColumn<MessageAnswer>("answer");
    // NoButton is never the code of a real button, so it can stand for the Esc key in the press
    // column. Esc must give the answer that changes least: Cancel if there is one, otherwise No,
    // and OK where it is the sole button.
    const int esc = QMessageBox::NoButton;
    QTest::newRow("OK, error icon, Esc")
        << MessageButtons::Ok << MessageIcon::Error << esc << int(QMessageBox::Ok) << int(QMessageBox::Critical)
        << MessageAnswer::Ok;
    QTest::newRow("OK/Cancel, warning, Esc")
        << MessageButtons::OkCancel << MessageIcon::Warning << esc << int(QMessageBox::Ok | QMessageBox::Cancel)
        << int(QMessageBox::Warning) << MessageAnswer::Cancel;
    QTest::newRow("OK/Cancel, warning, OK")
        << MessageButtons::OkCancel << MessageIcon::Warning << int(QMessageBox::Ok)
        << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Warning) << MessageAnswer::Ok;
    QTest::newRow("Yes/No, question, Esc")
        << MessageButtons::YesNo << MessageIcon::Question << esc << int(QMessageBox::Yes | QMessageBox::No)
        << int(QMessageBox::Question) << MessageAnswer::No;
    QTest::newRow("Yes/No/Cancel, information, Esc")
        << MessageButtons::YesNoCancel << MessageIcon::Information << esc
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << int(QMessageBox::Information)
        << MessageAnswer::Cancel;
    QTest::newRow("Yes/No/Cancel, no icon, Yes")
        << MessageButtons::YesNoCancel << MessageIcon::None << int(QMessageBox::Yes)
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << int(QMessageBox::NoIcon)
        << MessageAnswer::Yes;
    QTest::newRow("Yes/No/Cancel, no icon, No")
        << MessageButtons::YesNoCancel << MessageIcon::None << int(QMessageBox::No)
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << int(QMessageBox::NoIcon)
        << MessageAnswer::No;
}

// Without a responder a real, application-modal box opens; a timer reads
// it and presses a button.
void LayoutTest::realMessageBox() {
    QFETCH(MessageButtons, buttons);
    QFETCH(MessageIcon, icon);
    QFETCH(int, press);
    // The start values match no row: no row expects 0 buttons or icon -1. If the timer finds no
    // message box, the comparisons below fail.
    struct Seen {
        QString title, text;
        int buttons = 0, icon = -1;
        Qt::WindowModality modality = Qt::NonModal;
    } seen;
    // Serves as the context of the timer. Should the test leave before the timer fires, destroying
    // this object cancels the callback, which refers to local variables.
    QObject timerOwner;
    // Queued before the box opens, because ui::messageBox() does not return until it is closed.
    // The timer fires inside the event loop that the box runs.
    QTimer::singleShot(0, &timerOwner, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is read before the button is pressed, while the box still exists and is open.
        seen = {box->windowTitle(), box->text(), int(box->standardButtons()), int(box->icon()),
                box->windowModality()};
        if (press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::StandardButton(press))->click();
    });
    const MessageAnswer answer = ui::messageBox({nullptr, "Text of the box", "Title", buttons, icon});
    QCOMPARE(seen.title, "Title");
    QCOMPARE(seen.text, "Text of the box");
    QTEST(seen.buttons, "qtButtons");
    QTEST(seen.icon, "qtIcon");
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QTEST(answer, "answer");
}

// A filter is a run of name and pattern pairs, each part ended by a bar. A name that already has
// its pattern in parentheses is used as it is; a bare one gets it appended, so "*.exe|*.exe|"
// becomes "*.exe (*.exe)".
void LayoutTest::realFileDialog_data() {
    QTest::addColumn<FileDialogRequest::Mode>("mode");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("fileName"); // in a fresh directory; "" for none
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<QString>("chosen"); // in that directory; "" for cancelled
    const QString lists = QStringLiteral("File list(*.lst)|*.lst|All files (*)|*|");
    QTest::newRow("save a list, extension added")
        << FileDialogRequest::Mode::Save << lists << "lst" << "mylist" << true
        << QStringList{"File list(*.lst)", "All files (*)"} << "mylist.lst";
    // Opening tries the name as typed first: a list may be named without a dot.
    QTest::newRow("open a list named without a dot")
        << FileDialogRequest::Mode::Open << lists << "lst" << "plainlist" << true
        << QStringList{"File list(*.lst)", "All files (*)"} << "plainlist";
    QTest::newRow("open a list, extension added when no such name exists")
        << FileDialogRequest::Mode::Open << lists << "lst" << "mylist" << true
        << QStringList{"File list(*.lst)", "All files (*)"} << "mylist.lst";
    QTest::newRow("open a program")
        << FileDialogRequest::Mode::Open << "*.exe|*.exe|*.com|*.com|*.cmd|*.cmd|" << "" << "tool.exe" << true
        << QStringList{"*.exe (*.exe)", "*.com (*.com)", "*.cmd (*.cmd)"} << "tool.exe";
    QTest::newRow("cancelled")
        << FileDialogRequest::Mode::Open << "File list(*.lst)|*.lst|" << "" << "" << false
        << QStringList{"File list(*.lst)"} << "";
}

void LayoutTest::realFileDialog() {
    QFETCH(FileDialogRequest::Mode, mode);
    QFETCH(QString, fileName);
    QFETCH(bool, accept);
    QFETCH(QString, extension);
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const bool save = mode == FileDialogRequest::Mode::Save;
    // The file is created under the name that must be chosen, not the one typed: for "mylist" only
    // "mylist.lst" exists, so the name as typed cannot be found. When saving nothing is created,
    // so no question about overwriting comes up.
    if (!save && !chosen.isEmpty()) {
        QFile program(directory.filePath(chosen));
        QVERIFY(program.open(QIODevice::WriteOnly));
    }
    struct Seen {
        QString title, suffix;
        QStringList filters;
        QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    } seen;
    QObject timerOwner;
    QTimer::singleShot(0, &timerOwner, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Taken before the dialog is accepted or rejected, while its settings can still be read.
        seen = {dialog->windowTitle(), dialog->defaultSuffix(), dialog->nameFilters(), dialog->acceptMode()};
        // A box of the dialog's own (a file not found) is closed and the
        // dialog cancelled, so that a refused name fails the test, not hangs it.
        QTimer::singleShot(0, &timerOwner, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->reject();
            // Waits one more turn of the event loop, because the dialog becomes the active modal
            // widget again only after the box in front of it has closed. If the dialog has
            // finished normally, both casts give null and nothing happens.
            QTimer::singleShot(0, &timerOwner, [] {
                if (auto* stillOpen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                    stillOpen->reject();
            });
        });
        // The rescue timer above has to be queued first, as accept() may open a box of its own and
        // not return until that is closed. The call is virtual, so QFileDialog's own accept()
        // still runs and checks the name.
        QDialog* asDialog = dialog; // accept() is protected in QFileDialog
        accept ? asDialog->accept() : asDialog->reject();
    });
    const auto result = ui::fileDialog({nullptr, mode, "Pick a file", filter, extension,
                                        fileName.isEmpty() ? QString() : directory.filePath(fileName)});
    QCOMPARE(seen.title, "Pick a file");
    QTEST(seen.filters, "nameFilters");
    // A cancelled dialog must give no value at all, which differs from an empty file name.
    QCOMPARE(result, chosen.isEmpty() ? std::optional<QString>() : directory.filePath(chosen));
    // When opening, the suffix stays empty even though an extension was passed. The row that opens
    // "mylist.lst" from "mylist" therefore needs ui::fileDialog() to add it.
    QCOMPARE(seen.suffix, save ? extension : QString()); // the dialog adds it only when saving
    QCOMPARE(seen.acceptMode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
}

void LayoutTest::folderPictures_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("size");
    const QString closed = QStringLiteral(":/folder-closed.svg");
    const QString open = QStringLiteral(":/folder-open.svg");
    // Each picture takes a turn as the one examined, with the other as its counterpart, at both
    // sizes.
    for (int size : {32, 40}) {
        QTest::addRow("closed %d", size) << closed << open << size;
        QTest::addRow("open %d", size) << open << closed << size;
    }
}

// Both pictures load at both sizes, are mostly yellow and differ.
void LayoutTest::folderPictures() {
    QFETCH(QString, picture);
    QFETCH(QString, other);
    QFETCH(int, size);
    const QSize pixels(size, size);
    // Loads the picture as an icon; the reader below decodes the same file as an image. Qt uses
    // separate plugins for SVG icons and SVG images, so both ways are tried.
    const QPixmap pixmap = QIcon(picture).pixmap(pixels);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), pixels);

    QImageReader reader(picture);
    // Set before reading, so that the drawing is rendered at this size and the loop below stays
    // inside the image.
    reader.setScaledSize(pixels);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    int yellow = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Adds 1 for each strong yellow pixel. Hue is in degrees, with pure yellow at 60 and
            // orange tones below it; greys have hue -1 and fall out. The alpha limit leaves out
            // the background and the soft edges.
            yellow += colour.alpha() > 200 && colour.hue() >= 35 && colour.hue() <= 60 && colour.saturation() > 150;
        }
    // More than a third of the whole square must be yellow, transparent corners included: over 341
    // of 1024 pixels at size 32 and over 533 of 1600 at size 40.
    QVERIFY2(yellow > size * size / 3, qPrintable(QString::number(yellow)));
    // Images in different formats compare as unequal whatever they show. The other picture is
    // brought to the same format first, so that a difference in format alone cannot satisfy the
    // check.
    QVERIFY(image != QIcon(other).pixmap(pixels).toImage().convertToFormat(image.format()));
}

// Supplies main() with the application object that widgets need before any slot runs. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
