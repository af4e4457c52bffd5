/*
 * Turns JSON embedded in the program into the dialog and menu structures that the rest of the
 * interface reads. The first request for a dialog parses all dialogs, and the first for a menu all
 * menus. Both results stay in function-local statics, so later requests are map lookups and the
 * returned references last until the program exits. Malformed JSON, an unknown control kind or an
 * absent identifier ends the program through qFatal, so callers have no error to handle.
 */
#include "desktop/ui/layout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

// The resources live in a static library: naming their initialiser here
// keeps the linker from dropping them.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace sifterly::ui {

namespace {

QJsonObject readResource(const QString& path) {
    initResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the resource %s", qPrintable(path));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("%s: %s", qPrintable(path), qPrintable(error.errorString()));
    return document.object();
}

ControlKind kindNamed(const QString& name) {
    static const std::map<QString, ControlKind> kinds = {
        {"pushbutton", ControlKind::PushButton}, {"checkbox", ControlKind::CheckBox},
        {"entryfield", ControlKind::Edit},       {"statictext", ControlKind::StaticText},
        {"groupbox", ControlKind::GroupBox},     {"combobox", ControlKind::ComboBox},
        {"table", ControlKind::Table},
        {"container", ControlKind::Container},
    };
    const auto kind = kinds.find(name);
    if (kind == kinds.end())
        qFatal("unknown control kind \"%s\"", qPrintable(name));
    return kind->second;
}

// A key absent from the JSON gives 0 or an empty string without complaint; only the kind is
// checked, since kindNamed aborts on a name it doesn't know.
ControlLayout controlFrom(const QJsonObject& object) {
    ControlLayout control;
    control.id = object["id"].toInt();
    control.kind = kindNamed(object["kind"].toString());
    control.text = object["text"].toString();
    control.name = object["name"].toString();
    control.x = object["x"].toInt();
    control.y = object["y"].toInt();
    control.cx = object["cx"].toInt();
    control.cy = object["cy"].toInt();
    for (const QJsonValue style : object["styles"].toArray())
        control.styles << style.toString();
    return control;
}

DialogLayout dialogFrom(const QJsonObject& object) {
    DialogLayout dialog;
    dialog.id = object["id"].toInt();
    dialog.caption = object["caption"].toString();
    dialog.x = object["x"].toInt();
    dialog.y = object["y"].toInt();
    dialog.cx = object["cx"].toInt();
    dialog.cy = object["cy"].toInt();
    dialog.titleBar = object["titleBar"].toBool();
    for (const QJsonValue control : object["controls"].toArray())
        dialog.controls.push_back(controlFrom(control.toObject()));
    return dialog;
}

// Calls itself for each item's "items". A plain item has no such key, which reads as an empty
// array and ends the recursion.
std::vector<MenuItem> menuItemsFrom(const QJsonArray& array) {
    std::vector<MenuItem> items;
    for (const QJsonValue value : array) {
        const QJsonObject object = value.toObject();
        items.push_back({object["text"].toString(), object["id"].toInt(), object["separator"].toBool(),
                         object["checkable"].toBool(), menuItemsFrom(object["items"].toArray())});
    }
    return items;
}

std::map<int, DialogLayout> loadDialogs() {
    std::map<int, DialogLayout> dialogs;
    // The map key is "resource", separate from the "id" that dialogFrom stores. When two entries
    // share a resource, the later replaces the earlier. toArray() returns an array of its own, so
    // the loop may outlive the temporary object it came from.
    for (const QJsonValue dialog : readResource(":/dialogs.json")["dialogs"].toArray())
        dialogs[dialog["resource"].toInt()] = dialogFrom(dialog.toObject());
    return dialogs;
}

std::map<int, std::vector<MenuItem>> loadMenus() {
    std::map<int, std::vector<MenuItem>> menus;
    for (const QJsonValue menu : readResource(":/menu.json")["menus"].toArray())
        menus[menu["resource"].toInt()] = menuItemsFrom(menu["items"].toArray());
    return menus;
}

// Returns a reference into `layouts`, so the map must outlive the caller's use of it.
template <typename Layouts>
const typename Layouts::mapped_type& find(const Layouts& layouts, int resourceId, const char* what) {
    const auto layout = layouts.find(resourceId);
    if (layout == layouts.end())
        qFatal("no %s with resource identifier %d", what, resourceId);
    return layout->second;
}

} // namespace

// Returns the first match in template order, or null when the dialog has no such control. The
// pointer holds only while `controls` is left unchanged.
const ControlLayout* DialogLayout::control(int controlId) const {
    for (const ControlLayout& candidate : controls)
        if (candidate.id == controlId)
            return &candidate;
    return nullptr;
}

const DialogLayout& dialogLayout(int resourceId) {
    static const auto dialogs = loadDialogs();
    return find(dialogs, resourceId, "dialog layout");
}

const std::vector<MenuItem>& menuLayout(int resourceId) {
    static const auto menus = loadMenus();
    return find(menus, resourceId, "menu");
}

QString mnemonicText(const QString& text) {
    QString shown = text;
    // Doubling must come first: "~A & B" becomes "~A && B", then "&A && B". The other way round,
    // the '&' made from '~' would be doubled too and show as a literal character.
    shown.replace('&', "&&");
    shown.replace('~', '&');
    return shown;
}

} // namespace sifterly::ui
