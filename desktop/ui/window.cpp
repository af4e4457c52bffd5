#include "desktop/ui/window.h"

#include "desktop/resources/ids.h"
#include "desktop/ui/rowtable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTreeView>

#include <algorithm>
#include <limits>

namespace sifterly::ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    xUnit_ = metrics.averageCharWidth() / 4;
    yUnit_ = metrics.height() / 8;
}

int DialogUnits::toX(int units) const { return qRound(units * xUnit_); }

int DialogUnits::toY(int units) const { return qRound(units * yUnit_); }

// Both edges are rounded, not the size, so that controls that touch in
// dialog units also touch in pixels.
QRect DialogUnits::toRect(const ControlLayout& control, int dialogHeightUnits) const {
    const int top = dialogHeightUnits - control.y - control.cy;
    return QRect(QPoint(toX(control.x), toY(top)),
                 QPoint(toX(control.x + control.cx) - 1, toY(top + control.cy) - 1));
}

QSize DialogUnits::toSize(int cx, int cy) const { return QSize(toX(cx), toY(cy)); }

namespace {

// OK and Cancel close the dialog unless its table handles them.
void press(LayoutDialog& dialog, int command) {
    if (dialog.dispatch(command))
        return;
    if (command == ids::kOk)
        dialog.accept();
    else if (command == ids::kCancel)
        dialog.reject();
}

QWidget* makePushButton(const ControlLayout& control, LayoutDialog& dialog) {
    auto* button = new QPushButton(mnemonicText(control.text), &dialog);
    if (control.has("default")) {
        button->setDefault(true);
        button->setAutoDefault(true);
    }
    QObject::connect(button, &QPushButton::clicked, &dialog,
                     [&dialog, command = control.id] { press(dialog, command); });
    return button;
}

// An Alt key combination is a shortcut, never text: one that no control
// takes must not type its letter into a field.
class AltKeyGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == Qt::AltModifier &&
                !key->text().isEmpty())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Qt cuts a line edit's text at 32767 characters by default; what a user
// types or pastes is never cut.
void takeAnyLength(QLineEdit* edit) {
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->installEventFilter(new AltKeyGuard(edit));
}

QWidget* makeEdit(const ControlLayout& control, LayoutDialog& dialog) {
    auto* edit = new QLineEdit(control.text, &dialog);
    edit->setFrame(control.has("margin"));
    takeAnyLength(edit);
    return edit;
}

Qt::Alignment labelAlignment(const ControlLayout& control) {
    const Qt::Alignment horizontal = control.has("right")    ? Qt::AlignRight
                                     : control.has("center") ? Qt::AlignHCenter
                                                             : Qt::AlignLeft;
    return horizontal | (control.has("vcenter") ? Qt::AlignVCenter : Qt::AlignTop);
}

QWidget* makeLabel(const ControlLayout& control, LayoutDialog& dialog) {
    auto* label = new QLabel(mnemonicText(control.text), &dialog);
    label->setAlignment(labelAlignment(control));
    label->setWordWrap(control.has("wordbreak"));
    return label;
}

QWidget* makeComboBox(const ControlLayout& control, LayoutDialog& dialog) {
    auto* combo = new QComboBox(&dialog);
    combo->setEditable(control.has("dropdown"));
    if (combo->isEditable())
        takeAnyLength(combo->lineEdit());
    return combo;
}

// A list of many columns: whole rows are selected, each click toggles one
// row when `multiplesel` is set.
QWidget* makeTable(const ControlLayout& control, LayoutDialog& dialog) {
    auto* table = new RowTable(&dialog);
    table->setSelectionMode(control.has("multiplesel") ? QAbstractItemView::MultiSelection
                                                       : QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

QWidget* makeContainer(const ControlLayout& control, LayoutDialog& dialog) {
    auto* tree = new QTreeView(&dialog);
    tree->setHeaderHidden(true);
    if (control.has("singlesel"))
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
    if (control.has("readonly"))
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

QWidget* makeControl(const ControlLayout& control, LayoutDialog& dialog) {
    switch (control.kind) {
    case ControlKind::PushButton:
        return makePushButton(control, dialog);
    case ControlKind::CheckBox:
        return new QCheckBox(mnemonicText(control.text), &dialog);
    case ControlKind::Edit:
        return makeEdit(control, dialog);
    case ControlKind::StaticText:
        return makeLabel(control, dialog);
    case ControlKind::GroupBox:
        return new QGroupBox(mnemonicText(control.text), &dialog);
    case ControlKind::ComboBox:
        return makeComboBox(control, dialog);
    case ControlKind::Table:
        return makeTable(control, dialog);
    case ControlKind::Container:
        return makeContainer(control, dialog);
    }
    Q_UNREACHABLE();
}

// The height of a group box's title, which the style draws above the frame.
int groupTitleHeight(const QGroupBox& box) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box).bottom() + 1;
}

// How wide a label draws its text, the shortcut letter's mark aside.
int textWidth(const QWidget& label, const QString& text) {
    return label.fontMetrics()
        .boundingRect(QRect(0, 0, 0x7fff, 0x7fff), Qt::TextSingleLine, QString(text).remove(u'~'))
        .width();
}

// A one-line label whose text a font makes wider than its place grows
// away from the side it is aligned to, so none of the text is cut.
void widenToText(QRect& rect, const ControlLayout& control, int textWidth) {
    const int missing = textWidth - rect.width();
    if (missing <= 0 || control.has("wordbreak"))
        return;
    if (control.has("right"))
        rect.setLeft(rect.left() - missing);
    else if (control.has("center"))
        rect.adjust(-missing / 2, 0, missing - missing / 2, 0);
    else
        rect.setWidth(textWidth);
}

// A combo box's rectangle reaches down over its drop-down list; the widget
// itself takes the top of it at its own height. A check box's indicator is
// wider here than the layout allows for, so it widens to show its label. A
// group box's title sits above its frame here, so the box reaches up for
// the frame's top line to lie on the rectangle's top edge. A label is
// widened to its text.
QRect placement(const ControlLayout& control, const QWidget& widget, const DialogUnits& units,
                int dialogHeightUnits) {
    QRect rect = units.toRect(control, dialogHeightUnits);
    switch (control.kind) {
    case ControlKind::ComboBox:
        rect.setHeight(widget.sizeHint().height());
        break;
    case ControlKind::CheckBox:
        rect.setWidth(std::max(rect.width(), widget.sizeHint().width()));
        break;
    case ControlKind::StaticText:
        widenToText(rect, control, textWidth(widget, control.text));
        break;
    case ControlKind::GroupBox:
        rect.setTop(rect.top() - groupTitleHeight(static_cast<const QGroupBox&>(widget)));
        break;
    default:
        break;
    }
    return rect;
}

void setTabStop(QWidget& widget, bool tabStop) {
    const int policy = widget.focusPolicy();
    widget.setFocusPolicy(Qt::FocusPolicy(tabStop ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
}

// A label's shortcut letter reaches the next tab stop after it.
void setBuddies(const LayoutDialog& dialog) {
    const auto& controls = dialog.layout().controls;
    for (auto control = controls.begin(); control != controls.end(); ++control) {
        auto* label = dialog.control<QLabel>(control->id);
        if (!label || !control->text.contains('~'))
            continue;
        const auto buddy = std::find_if(control + 1, controls.end(),
                                        [](const ControlLayout& next) { return next.has("tab"); });
        if (buddy != controls.end())
            label->setBuddy(dialog.controlWidget(buddy->id));
    }
}

// Group boxes frame other controls without owning them, so they lie
// behind everything else.
void lowerGroupBoxes(const LayoutDialog& dialog) {
    for (const ControlLayout& control : dialog.layout().controls)
        if (control.kind == ControlKind::GroupBox)
            dialog.controlWidget(control.id)->lower();
}

// Controls with text are named by it; the others by the layout's name.
void nameForAssistiveTools(QWidget& widget, const ControlLayout& control) {
    QString name = control.name.isEmpty() ? control.text : control.name;
    widget.setAccessibleName(name.remove(u'~'));
}

} // namespace

void relabel(QAbstractButton* button, const QString& text) {
    const QKeySequence kept = button->shortcut();
    button->setText(text);
    if (button->shortcut().isEmpty())
        button->setShortcut(kept);
}

LayoutDialog::LayoutDialog(int layoutId, QWidget* parent)
    : QDialog(parent), layout_(dialogLayout(layoutId)) {
    const DialogUnits units(font());
    // Controls are made in template order, which makes it the tab order.
    for (const ControlLayout& control : layout_.controls) {
        QWidget* widget = makeControl(control, *this);
        widget->setGeometry(placement(control, *widget, units, layout_.cy));
        setTabStop(*widget, control.has("tab"));
        nameForAssistiveTools(*widget, control);
        addControl(control.id, widget);
        placed_.insert(control.id, widget->geometry());
        if (control.has("grow"))
            growId_ = control.id;
    }
    setBuddies(*this);
    lowerGroupBoxes(*this);
    layoutSize_ = units.toSize(layout_.cx, layout_.cy);
    if (growId_ != 0) {
        setMinimumSize(layoutSize_);
        resize(layoutSize_);
    } else
        setFixedSize(layoutSize_);
    if (layout_.titleBar)
        setWindowTitle(layout_.caption);
}

void LayoutDialog::addControl(int id, QWidget* widget) {
    if (widget->parentWidget() != this)
        widget->setParent(this);
    widget->setObjectName(QStringLiteral("control%1").arg(id));
    widget->setProperty("controlId", id);
    widget->show();
    controls_.insert(id, widget);
}

bool LayoutDialog::dispatch(int command) { return respond(command); }

void LayoutDialog::postCommand(int command) {
    QMetaObject::invokeMethod(this, [this, command] { dispatch(command); }, Qt::QueuedConnection);
}

std::optional<bool> LayoutDialog::commandEnabled(int command) { return enable(command); }

bool LayoutDialog::respond(int) { return false; }

std::optional<bool> LayoutDialog::enable(int) { return std::nullopt; }

void LayoutDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (growId_ == 0)
        return;
    const QSize growth = (size() - layoutSize_).expandedTo(QSize(0, 0));
    const QRect grower = placed_.value(growId_);
    for (auto place = placed_.cbegin(); place != placed_.cend(); ++place) {
        if (place.key() == growId_)
            controls_.value(growId_)->setGeometry(grower.adjusted(0, 0, growth.width(), growth.height()));
        else if (place->top() > grower.bottom())
            controls_.value(place.key())->move(place->topLeft() + QPoint(0, growth.height()));
    }
}

void LayoutDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel))
        press(*this, ids::kCancel);
    else
        QDialog::keyPressEvent(event);
}

} // namespace sifterly::ui
