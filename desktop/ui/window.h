// A dialog built from a layout: controls found by identifier, commands
// dispatched by identifier through the dialog's response table, command
// enablers, and commands posted from any thread.
#pragma once

#include "desktop/ui/layout.h"

#include <QDialog>
#include <QHash>
#include <QRect>

#include <optional>

class QAbstractButton;

namespace sifterly::ui {

// Converts dialog units to pixels for a font: an x unit is a quarter of
// the average character width, a y unit an eighth of the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int toX(int units) const;
    int toY(int units) const;
    // A control's rectangle in a dialog `dialogHeightUnits` high, with y
    // turned to grow downwards.
    QRect toRect(const ControlLayout& control, int dialogHeightUnits) const;
    QSize toSize(int cx, int cy) const;

private:
    double xUnit_;
    double yUnit_;
};

// A dialog laid out from its layout, in dialog units of its font. A layout
// with a "grow" control is resizable: its size is the smallest, the grow
// control takes all the growth, the controls below it move down with the
// bottom edge and the others keep their place and size.
class LayoutDialog : public QDialog {
    Q_OBJECT
public:
    explicit LayoutDialog(int layoutId, QWidget* parent = nullptr);

    QSize sizeHint() const override { return layoutSize_; }

    const DialogLayout& layout() const { return layout_; }
    // The control with this identifier; nullptr when there is none or it
    // is not a T.
    template <typename T>
    T* control(int id) const { return qobject_cast<T*>(controls_.value(id)); }
    QWidget* controlWidget(int id) const { return controls_.value(id); }
    // Adds a control made at run time (drive boxes) under its identifier.
    void addControl(int id, QWidget* widget);

    // Runs the handler of a command; false when the table has none.
    bool dispatch(int command);
    // Queues a command to this dialog from any thread.
    void postCommand(int command);
    // Whether a command may run now; nothing when no enabler decides.
    std::optional<bool> commandEnabled(int command);

protected:
    // The response table: a dialog runs its handler for `command` and says
    // whether it had one.
    virtual bool respond(int command);
    // The enablers: a dialog decides for `command`, or returns nothing.
    virtual std::optional<bool> enable(int command);
    // Esc runs command 2 like the Cancel button.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const DialogLayout& layout_;
    QHash<int, QWidget*> controls_;
    QSize layoutSize_;
    QHash<int, QRect> placed_; // each layout control's place at the layout's size
    int growId_ = 0;           // the control taking the growth; 0 when fixed in size
};

// Sets a button's text; a text without a shortcut letter keeps the
// shortcut key the button had, so the key works as the user last saw it.
void relabel(QAbstractButton* button, const QString& text);

// Response-table helpers, so that a dialog's tables are plain arrays:
//   static constexpr Response<TQueryDialog> kResponses[] = {{103, &TQueryDialog::doIt}, ...};
//   bool respond(int c) override { return respondFrom(kResponses, this, c); }
template <typename Dialog>
struct Response {
    int command;
    void (Dialog::*handler)();
};
template <typename Dialog>
struct Enabler {
    int command;
    bool (Dialog::*enabled)() const;
};

template <typename Dialog, std::size_t N>
bool respondFrom(const Response<Dialog> (&table)[N], Dialog* dialog, int command) {
    for (const auto& response : table)
        if (response.command == command) {
            (dialog->*response.handler)();
            return true;
        }
    return false;
}

template <typename Dialog, std::size_t N>
std::optional<bool> enableFrom(const Enabler<Dialog> (&table)[N], const Dialog* dialog, int command) {
    for (const auto& enabler : table)
        if (enabler.command == command)
            return (dialog->*enabler.enabled)();
    return std::nullopt;
}

} // namespace sifterly::ui
