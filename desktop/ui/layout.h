// Dialog layouts and menus held as data (desktop/resources/*.json), read
// once from the program's embedded resources.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace sifterly::ui {

enum class ControlKind { PushButton, CheckBox, Edit, StaticText, GroupBox, ComboBox, Table, Container };

// One control of a layout, in dialog units. (x, y) is the lower-left
// corner measured from the dialog's lower-left corner, y growing upwards.
// A combo box's rectangle includes its drop-down list; its entry part lies
// at the top of it.
struct ControlLayout {
    int id = 0;
    ControlKind kind = ControlKind::StaticText;
    QString text;       // '~' marks the shortcut letter
    int x = 0, y = 0, cx = 0, cy = 0;
    QStringList styles; // "tab", "group", "default", "right", "center", "grow", ...
    QString name;       // what assistive technology calls a control without text
    bool has(const QString& style) const { return styles.contains(style); }
};

struct DialogLayout {
    int id = 0;
    QString caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool titleBar = false;
    std::vector<ControlLayout> controls; // template order, which is the tab order
    const ControlLayout* control(int controlId) const;
};

struct MenuItem {
    QString text;       // '~' marks the shortcut letter; empty for a separator
    int id = 0;         // the command of an item, the identifier of a submenu
    bool separator = false;
    bool checkable = false;      // an item that is on or off, such as a setting
    std::vector<MenuItem> items; // a submenu's items
};

// The layouts by resource identifier; a missing one is a programming
// error and aborts with a message.
const DialogLayout& dialogLayout(int resourceId);
const std::vector<MenuItem>& menuLayout(int resourceId);

// "~Save" -> "&Save" for Qt's mnemonics (a literal '&' is doubled).
QString mnemonicText(const QString& text);

} // namespace sifterly::ui
