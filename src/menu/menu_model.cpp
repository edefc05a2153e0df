/*
 * Builds the application menu as plain data and implements the state a rebuild starts from.
 * build_menu looks up labels by item id, turns shortcuts into GTK accelerator text, decides which
 * of them the toolkit binds, and as its last step disables items when the application is locked.
 * The finished bar is a tree of items that find_item searches and to_json writes out. MenuState
 * guards labels, View marks and recent books with a mutex each and hands out copies, so a caller
 * that reads several parts and then writes one needs a wider hold around the whole sequence.
 */
#include "menu/menu_model.h"

#include "convert/export_formats.h"

#include <cctype>
#include <initializer_list>

namespace olvane::menu {

namespace {
// Every label but the format items'.
const LabelMap& fixed_labels() {
    // The keys are also the ids given to Builder::item and Builder::submenu. A key renamed here
    // but not in build_menu leaves that entry without an English text to fall back on.
    static const LabelMap table = {
        {"app_menu_title", "Olvane Ink"},
        {"file_menu_title", "File"},
        {"edit_menu_title", "Edit"},
        {"format_menu_title", "Format"},
        {"insert_menu_title", "Insert"},
        {"view_menu_title", "View"},
        {"book_menu_title", "Book"},
        {"help_menu_title", "Help"},

        {"about", "About Olvane Ink"},
        {"settings", "Preferences"},
        {"quit", "Quit Olvane Ink"},

        {"new_book", "New Book"},
        {"file.open", "Open\u2026"},
        {"file.open_recent", "Open Recent"},
        {"file.open_recent_empty", "No Recent Books"},
        {"file.save", "Save"},
        {"file.save_as", "Save As\u2026"},
        {"file.export", "Export"},
        {"file.close", "Close"},

        {"file.export.kdp", "KDP (Paperback)"},
        {"file.export.ingramspark", "IngramSpark"},
        {"file.export.apple_books", "Apple Books (EPUB)"},

        {"edit.undo", "Undo"},
        {"edit.redo", "Redo"},
        {"edit.paste_match_style", "Paste and Match Style"},
        {"edit.find", "Find\u2026"},
        {"edit.find_replace", "Find and Replace\u2026"},

        {"format.bold", "Bold"},
        {"format.italic", "Italic"},
        {"format.underline", "Underline"},
        {"format.heading_1", "Heading 1"},
        {"format.heading_2", "Heading 2"},
        {"format.heading_3", "Heading 3"},
        {"format.body_text", "Body Text"},
        {"format.drop_caps", "Drop Caps"},
        {"format.paragraph_settings", "Paragraph Settings\u2026"},

        {"insert.toc", "Table of Contents"},
        {"insert.front_matter_page", "Front Matter Page"},
        {"insert.image", "Image\u2026"},
        {"insert.page_break", "Page Break"},
        {"insert.front_matter.title_page", "Title Page"},
        {"insert.front_matter.copyright", "Copyright"},
        {"insert.front_matter.dedication", "Dedication"},
        {"insert.front_matter.epigraph", "Epigraph"},
        {"insert.front_matter.foreword", "Foreword"},
        {"insert.front_matter.preface", "Preface"},

        {"view.typewriter_mode", "Typewriter Mode"},
        {"view.focus_mode", "Focus Mode"},
        {"view.toggle_sidebar", "Toggle Sidebar"},
        {"view.zoom_in", "Zoom In"},
        {"view.zoom_out", "Zoom Out"},
        {"view.actual_size", "Actual Size"},

        {"book.chapters", "Chapters"},
        {"book.lorebook", "Lorebook"},
        {"book.story_timeline", "Story Timeline"},
        {"book.settings", "Book Settings\u2026"},

        {"help.shortcuts", "Keyboard Shortcuts"},
        {"help.documentation", "Documentation"},
        {"help.report_issue", "Report an Issue"},
    };
    return table;
}
}  // namespace

// The full fallback table, put together once on the first call and shared by reference afterwards.
// Only formats offered for a book get a label; export_items applies the same test when it makes
// the items, so the two conditions have to change together.
const LabelMap& english_labels() {
    static const LabelMap table = [] {
        LabelMap t = fixed_labels();
        // The format items' labels are the writer table's.
        for (const convert::ExportFormat& f : convert::export_formats())
            if (f.offered(convert::ExportOffer::Book)) t.emplace(f.menu_id(), std::string(f.label));
        return t;
    }();
    return table;
}

// Tries the given labels, then the English ones, then gives an empty text. A key that is present
// with an empty value counts as found: a label map holding "quit" with no text yields a blank
// label, not "Quit Olvane Ink".
std::string label_for(const std::string& key, const LabelMap& labels) {
    if (auto it = labels.find(key); it != labels.end()) return it->second;
    const auto& english = english_labels();
    if (auto it = english.find(key); it != english.end()) return it->second;
    return {};
}

namespace {

// Keys the page handles itself (editing in the editor and in text fields,
// search, save, print, links): a toolkit binding would take them away. The
// keys of items that change the manuscript (underline, page break) are among
// them: bound, they would act on it from any field, out of sight.
bool page_owns_key(std::string_view key) {
    // The page break's key is a whole word and needs its own test. Other names longer than one
    // character, such as "Plus", fall through to false, so the toolkit binds them.
    if (key == "Return") return true;
    if (key.size() != 1) return false;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    // Only the letter is looked at, since last_key has dropped the modifiers: S belongs to the
    // page with or without Shift, while N, O, Q and W are not in the list and are bound by the
    // menu.
    return std::string_view("bizcxvafhspku").find(c) != std::string_view::npos;
}

std::string_view last_key(std::string_view shortcut) {
    // "CmdOrCtrl++" would end in an empty part; the table writes "Plus".
    auto plus = shortcut.rfind('+');
    // "CmdOrCtrl+Shift+Z" gives "Z", and a shortcut without a plus sign is the key itself. The
    // result is a view into the argument and lives no longer than its text.
    return plus == std::string_view::npos ? shortcut : shortcut.substr(plus + 1);
}

// Makes the items of one build. It keeps only a reference to the label map, so the map has to
// outlive the builder; in build_menu both last for the whole call.
class Builder {
public:
    Builder(const LabelMap& labels) : labels_(labels) {}

    // One string serves as id and label key. The accelerator text is set for every shortcut, but
    // binding depends on who owns the key: "CmdOrCtrl+N" becomes "<Primary>n" and is bound,
    // "CmdOrCtrl+S" becomes "<Primary>s" and is only shown.
    MenuItem item(const std::string& id, std::string_view shortcut = {}) const {
        MenuItem m;
        m.id = id;
        m.label = label_for(id, labels_);
        if (!shortcut.empty()) {
            m.accelerator = to_gtk_accelerator(shortcut);
            m.bind_accelerator = !page_owns_key(last_key(shortcut));
        }
        return m;
    }
    MenuItem check(const std::string& id, bool checked) const {
        MenuItem m = item(id);
        m.kind = ItemKind::Check;
        m.checked = checked;
        return m;
    }
    static MenuItem separator() {
        MenuItem m;
        m.kind = ItemKind::Separator;
        return m;
    }
    // The label key becomes the submenu's id as well, which is how lock_items recognises Open
    // Recent.
    MenuItem submenu(const std::string& key, std::vector<MenuItem> children) const {
        MenuItem m = item(key);
        m.kind = ItemKind::Submenu;
        m.children = std::move(children);
        return m;
    }
    // The platform's own items keep their usual texts and shortcuts; the
    // web view handles the shortcuts itself, so none is bound.
    static MenuItem predefined(Predefined which) {
        // The texts are fixed here and never pass through label_for, so a language change does not
        // reach them. No id is assigned either, so these items cannot be looked up by id.
        MenuItem m;
        m.kind = ItemKind::Predefined;
        m.predefined = which;
        switch (which) {
            case Predefined::Hide: m.label = "Hide Olvane Ink", m.accelerator = "<Primary>h"; break;
            case Predefined::HideOthers: m.label = "Hide Others", m.accelerator = "<Primary><Alt>h"; break;
            case Predefined::ShowAll: m.label = "Show All"; break;
            case Predefined::Cut: m.label = "Cut", m.accelerator = "<Primary>x"; break;
            case Predefined::Copy: m.label = "Copy", m.accelerator = "<Primary>c"; break;
            case Predefined::Paste: m.label = "Paste", m.accelerator = "<Primary>v"; break;
            case Predefined::SelectAll: m.label = "Select All", m.accelerator = "<Primary>a"; break;
            // Listed instead of a default branch, so that a compiler can warn when a new
            // enumerator has no case.
            case Predefined::None: break;
        }
        return m;
    }

private:
    const LabelMap& labels_;
};

}  // namespace

namespace {
// What the page still carries out under its lock screen (the same list as the page's), and
// the platform's editing items, which act on the focused password field.
bool works_while_locked(const MenuItem& item) {
    if (item.kind == ItemKind::Predefined) return true;
    // Each id is given as a string_view because a braced list in a range-based for needs a single
    // element type.
    for (std::string_view id : {kQuitId, std::string_view("about"), std::string_view("view.zoom_in"),
                                std::string_view("view.zoom_out"), std::string_view("view.actual_size")})
        if (item.id == id) return true;
    return false;
}

// Disables every item that acts on a book or the page; a submenu left with nothing to choose
// is disabled too. Open Recent stays open to show that it names no book.
void lock_items(MenuItem& item) {
    if (item.kind == ItemKind::Separator) return;
    // Items are only ever switched off here, never on, so one that was already disabled stays so.
    if (item.kind != ItemKind::Submenu) {
        if (!works_while_locked(item)) item.enabled = false;
        return;
    }
    // Returns before visiting the children; the single row in it under lock is the placeholder,
    // which build_menu has already disabled.
    if (item.id == "file.open_recent") return;
    bool any = false;
    // Children come first because the parent's state follows from theirs. Insert shows it: its
    // front matter submenu loses every page and is disabled, its other items are too, and so
    // Insert itself goes. Edit stays open because Cut, Copy, Paste and Select All still work.
    for (auto& child : item.children) {
        lock_items(child);
        // Separators do not count, or a menu of disabled items with a line between them would
        // still look usable.
        any = any || (child.kind != ItemKind::Separator && child.enabled);
    }
    if (!any) item.enabled = false;
}

// The three print and e-book presets, then one item per format of the writer table.
std::vector<MenuItem> export_items(const Builder& b) {
    // The presets take their labels from the fixed table, the formats below from the entries
    // english_labels adds, unless the given labels name them.
    std::vector<MenuItem> items = {b.item("file.export.kdp"), b.item("file.export.ingramspark"),
                                   b.item("file.export.apple_books"), Builder::separator()};
    for (const convert::ExportFormat& f : convert::export_formats())
        if (f.offered(convert::ExportOffer::Book)) items.push_back(b.item(f.menu_id()));
    return items;
}
}  // namespace

// Makes the whole bar afresh from its arguments and changes no stored state, so a caller can drop
// the result when installing fails. The order of the calls below is the order of the menus.
MenuBar build_menu(const LabelMap& labels, const ToggleState& toggles, const std::vector<RecentBook>& recent,
                   bool locked) {
    Builder b(labels);
    std::vector<MenuItem> recent_rows;
    // A locked application names no book anywhere, the menu included.
    for (const auto& book : locked ? std::vector<RecentBook>{} : recent) {
        // The title is used as it is, not looked up as a label key. The prefix sets a book's id
        // apart from the fixed item ids.
        MenuItem row;
        row.id = std::string(kRecentPrefix) + book.id;
        row.label = book.title;
        recent_rows.push_back(std::move(row));
    }
    // Covers both an empty history and a locked application, whose list was replaced by an empty
    // one above. The submenu therefore always has at least one row.
    if (recent_rows.empty()) {
        MenuItem placeholder = b.item(std::string(kRecentEmptyId));
        placeholder.enabled = false;
        recent_rows.push_back(std::move(placeholder));
    }

    // The recent rows are moved into the File menu below and must not be read after that.
    MenuBar bar;
    // Comma and Q are not among the page's keys, so both shortcuts here are bound.
    bar.push_back(b.submenu("app_menu_title", {
                                                  b.item("about"),
                                                  Builder::separator(),
                                                  b.item("settings", "CmdOrCtrl+,"),
                                                  Builder::separator(),
                                                  Builder::predefined(Predefined::Hide),
                                                  Builder::predefined(Predefined::HideOthers),
                                                  Builder::predefined(Predefined::ShowAll),
                                                  Builder::separator(),
                                                  b.item(std::string(kQuitId), "CmdOrCtrl+Q"),
                                              }));
    // N, O and W are bound, while the two S shortcuts are shown for information and left to the
    // page. Under lock this menu stays open because Open Recent does.
    bar.push_back(b.submenu("file_menu_title", {
                                                   b.item("new_book", "CmdOrCtrl+N"),
                                                   b.item("file.open", "CmdOrCtrl+O"),
                                                   b.submenu("file.open_recent", std::move(recent_rows)),
                                                   Builder::separator(),
                                                   b.item("file.save", "CmdOrCtrl+S"),
                                                   b.item("file.save_as", "CmdOrCtrl+Shift+S"),
                                                   Builder::separator(),
                                                   b.submenu("file.export", export_items(b)),
                                                   Builder::separator(),
                                                   b.item("file.close", "CmdOrCtrl+W"),
                                               }));
    // Z, V and F all belong to the page, so no shortcut in this menu is bound.
    bar.push_back(b.submenu("edit_menu_title", {
                                                   b.item("edit.undo", "CmdOrCtrl+Z"),
                                                   b.item("edit.redo", "CmdOrCtrl+Shift+Z"),
                                                   Builder::separator(),
                                                   Builder::predefined(Predefined::Cut),
                                                   Builder::predefined(Predefined::Copy),
                                                   Builder::predefined(Predefined::Paste),
                                                   b.item("edit.paste_match_style", "CmdOrCtrl+Shift+V"),
                                                   Builder::predefined(Predefined::SelectAll),
                                                   Builder::separator(),
                                                   b.item("edit.find", "CmdOrCtrl+F"),
                                                   b.item("edit.find_replace", "CmdOrCtrl+Shift+F"),
                                               }));
    // The drop caps mark starts off in every build, since the stored marks cover only three View
    // items.
    bar.push_back(b.submenu("format_menu_title", {
                                                     b.item("format.bold", "CmdOrCtrl+B"),
                                                     b.item("format.italic", "CmdOrCtrl+I"),
                                                     b.item("format.underline", "CmdOrCtrl+U"),
                                                     Builder::separator(),
                                                     b.item("format.heading_1"),
                                                     b.item("format.heading_2"),
                                                     b.item("format.heading_3"),
                                                     b.item("format.body_text"),
                                                     Builder::separator(),
                                                     b.check("format.drop_caps", false),
                                                     b.item("format.paragraph_settings"),
                                                 }));
    // Return is a page key, so the page break shortcut is displayed without being bound.
    bar.push_back(b.submenu("insert_menu_title", {
                                                     b.item("insert.toc"),
                                                     b.submenu("insert.front_matter_page",
                                                               {
                                                                   b.item("insert.front_matter.title_page"),
                                                                   b.item("insert.front_matter.copyright"),
                                                                   b.item("insert.front_matter.dedication"),
                                                                   b.item("insert.front_matter.epigraph"),
                                                                   b.item("insert.front_matter.foreword"),
                                                                   b.item("insert.front_matter.preface"),
                                                               }),
                                                     Builder::separator(),
                                                     b.item("insert.image"),
                                                     b.item("insert.page_break", "CmdOrCtrl+Return"),
                                                 }));
    // The three check ids must match those in MenuState::set_toggle, or a stored mark would not
    // come back after a rebuild. The zoom keys become "<Primary>plus", "<Primary>minus" and
    // "<Primary>0", and all three are bound.
    bar.push_back(b.submenu("view_menu_title", {
                                                   b.check("view.typewriter_mode", toggles.typewriter),
                                                   b.check("view.focus_mode", toggles.focus),
                                                   Builder::separator(),
                                                   b.check("view.toggle_sidebar", toggles.sidebar),
                                                   Builder::separator(),
                                                   b.item("view.zoom_in", "CmdOrCtrl+Plus"),
                                                   b.item("view.zoom_out", "CmdOrCtrl+-"),
                                                   b.item("view.actual_size", "CmdOrCtrl+0"),
                                               }));
    bar.push_back(b.submenu("book_menu_title", {
                                                   b.item("book.chapters"),
                                                   b.item("book.lorebook"),
                                                   b.item("book.story_timeline"),
                                                   Builder::separator(),
                                                   b.item("book.settings"),
                                               }));
    // The slash is not a page key, so this shortcut is bound. Under lock nothing in this menu
    // stays enabled, and the menu itself is disabled.
    bar.push_back(b.submenu("help_menu_title", {
                                                   b.item("help.shortcuts", "CmdOrCtrl+/"),
                                                   b.item("help.documentation"),
                                                   Builder::separator(),
                                                   b.item("help.report_issue"),
                                               }));
    // Runs last because a submenu can be judged only once all its children are in place.
    if (locked)
        for (auto& top : bar) lock_items(top);
    return bar;
}

namespace {
// Searches depth first, an item before its children, and returns the first match. The pointer
// leads into the bar itself and is lost when the bar or the list holding the item is changed or
// destroyed.
template <class Item>
Item* find_in(std::vector<Item>& items, std::string_view id) {
    for (auto& item : items) {
        // Separators and predefined items have no id; without the empty test, a search for an
        // empty id would return the first of them.
        if (!item.id.empty() && item.id == id) return &item;
        if (auto* found = find_in(item.children, id)) return found;
    }
    return nullptr;
}
}  // namespace

MenuItem* find_item(MenuBar& bar, std::string_view id) { return find_in(bar, id); }

const MenuItem* find_item(const MenuBar& bar, std::string_view id) {
    // Casting const away is harmless because the search writes nothing, and the result is const
    // again for the caller.
    return find_item(const_cast<MenuBar&>(bar), id);
}

// Splits at the plus signs, maps every part but the last to a modifier and the last to a key name:
// "CmdOrCtrl+Shift+S" gives "<Primary><Shift>s". An unknown modifier or a missing key gives an
// empty string, not a partial accelerator.
std::string to_gtk_accelerator(std::string_view shortcut) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t plus = shortcut.find('+', start);
        parts.push_back(shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // The exit comes after the push, so the tail behind the last plus is kept and there is
        // always at least one part, even for an empty shortcut.
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // "Ctrl++" splits into "Ctrl", "", "": the key is the plus sign.
    if (parts.size() >= 3 && parts.back().empty() && parts[parts.size() - 2].empty()) {
        // Drops one empty part and turns the other into the sign: "Ctrl", "", "" becomes "Ctrl",
        // "+", and the result is "<Primary>plus". A shortcut ending in a single plus, such as
        // "Ctrl+", has only two parts and fails below for want of a key.
        parts.pop_back();
        parts.back() = "+";
    }
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto m = parts[i];
        // Names are compared with case, and modifiers come out in the order they were written.
        if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control" || m == "Cmd" || m == "Command")
            out += "<Primary>";
        else if (m == "Shift")
            out += "<Shift>";
        else if (m == "Alt" || m == "Option")
            out += "<Alt>";
        else if (m == "Super")
            out += "<Super>";
        else
            return {};  // not a modifier this table uses
    }
    // GTK accelerators name punctuation by word, so these signs cannot be passed on as they are.
    static const std::pair<std::string_view, std::string_view> names[] = {
        {",", "comma"},     {"-", "minus"},     {"Plus", "plus"},     {"+", "plus"},       {"/", "slash"},
        {".", "period"},    {"=", "equal"},     {"Return", "Return"}, {"Enter", "Return"}, {"Space", "space"},
        {"Tab", "Tab"},     {"Escape", "Escape"}, {"Backspace", "BackSpace"}, {"Delete", "Delete"},
    };
    std::string key(parts.back());
    if (key.empty()) return {};
    // Compares the original part, not the key being replaced, so one row's result is never
    // translated again by a later row.
    for (const auto& [from, to] : names)
        if (parts.back() == from) key = std::string(to);
    // Only single characters are lowered; Shift is expressed by its own modifier, not by a
    // capital. Longer names without a row above, such as "F5", pass unchanged.
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return out + key;
}

namespace {
const char* kind_name(ItemKind k) {
    switch (k) {
        case ItemKind::Normal: return "normal";
        case ItemKind::Check: return "check";
        case ItemKind::Separator: return "separator";
        case ItemKind::Submenu: return "submenu";
        case ItemKind::Predefined: return "predefined";
    }
    // Reached only by a value outside the cases above.
    return "normal";
}
const char* predefined_name(Predefined p) {
    switch (p) {
        case Predefined::Hide: return "hide";
        case Predefined::HideOthers: return "hide_others";
        case Predefined::ShowAll: return "show_all";
        case Predefined::Cut: return "cut";
        case Predefined::Copy: return "copy";
        case Predefined::Paste: return "paste";
        case Predefined::SelectAll: return "select_all";
        case Predefined::None: break;
    }
    return "";
}
}  // namespace

// An ordered object keeps the keys in the order they are assigned here. "predefined" and
// "children" appear only for their own kinds, so a reader has to check "kind" before expecting
// them.
nlohmann::ordered_json to_json(const MenuItem& item) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = item.id;
    j["label"] = item.label;
    j["accelerator"] = item.accelerator;
    j["bind_accelerator"] = item.bind_accelerator;
    j["kind"] = kind_name(item.kind);
    if (item.kind == ItemKind::Predefined) j["predefined"] = predefined_name(item.predefined);
    j["enabled"] = item.enabled;
    j["checked"] = item.checked;
    // Recurses through the overload for lists, which calls this one for each child.
    if (item.kind == ItemKind::Submenu) j["children"] = to_json(item.children);
    return j;
}

nlohmann::ordered_json to_json(const MenuBar& bar) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& item : bar) j.push_back(to_json(item));
    return j;
}

LabelMap MenuState::labels() const {
    std::lock_guard lock(labels_mutex_);
    // The copy is made before the guard is released, so the caller can use it without the lock.
    return labels_;
}

void MenuState::set_labels(LabelMap labels) {
    std::lock_guard lock(labels_mutex_);
    // The caller's copy was made before the lock was taken, so the lock covers only a move.
    labels_ = std::move(labels);
}

ToggleState MenuState::toggles() const {
    std::lock_guard lock(toggles_mutex_);
    return toggles_;
}

void MenuState::set_toggle(std::string_view id, bool checked) {
    std::lock_guard lock(toggles_mutex_);
    // Any other id is ignored without an error, so callers may pass the id of every check item.
    if (id == "view.typewriter_mode") toggles_.typewriter = checked;
    else if (id == "view.focus_mode") toggles_.focus = checked;
    else if (id == "view.toggle_sidebar") toggles_.sidebar = checked;
}

std::vector<RecentBook> MenuState::recent() const {
    std::lock_guard lock(recent_mutex_);
    return recent_;
}

void MenuState::set_recent(std::vector<RecentBook> recent) {
    std::lock_guard lock(recent_mutex_);
    // Replaces the whole list; its order becomes the order of the rows in the next build.
    recent_ = std::move(recent);
}

}  // namespace olvane::menu
