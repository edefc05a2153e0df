#pragma once
//! The native menu as plain data: its fixed tree, the built-in English
//! labels and the three parts of state every rebuild reads. Nothing here
//! touches a toolkit; the desktop shell renders a `MenuBar` into widgets
//! and the test harness serves it as JSON.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace olvane::menu {

//! Label key (item id or submenu title key) to label text.
using LabelMap = std::map<std::string, std::string>;

enum class ItemKind {
    Normal,      //!< chosen by the user; its id is routed (see menu.h)
    Check,       //!< like Normal, with a check mark
    Separator,   //!< a line; no id, no label
    Submenu,     //!< holds `children`
    Predefined,  //!< a standard platform item (`predefined` says which)
};

//! The standard platform items. Cut, Copy, Paste and Select All act on the
//! focused part of the web view; Hide, Hide Others and Show All are the
//! desktop's own window commands (a shell without them leaves them out).
enum class Predefined { None, Hide, HideOthers, ShowAll, Cut, Copy, Paste, SelectAll };

struct MenuItem {
    //! Dotted id ("file.export.pdf"); the title key for the eight top-level
    //! submenus ("file_menu_title"); empty for separators and predefined items.
    std::string id;
    std::string label;
    //! GTK accelerator syntax ("<Primary><Shift>s"), empty for none.
    std::string accelerator;
    //! Whether the shell installs `accelerator` as a key binding. False means
    //! the shortcut is only shown next to the label: the page handles that key
    //! itself, and a binding would take it away from the editor and text fields.
    bool bind_accelerator = false;
    ItemKind kind = ItemKind::Normal;
    Predefined predefined = Predefined::None;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> children;
};

//! The eight top-level submenus in bar order.
using MenuBar = std::vector<MenuItem>;

//! Check states of the three View check items.
struct ToggleState {
    bool typewriter = false;  //!< "view.typewriter_mode"
    bool focus = false;       //!< "view.focus_mode"
    bool sidebar = false;     //!< "view.toggle_sidebar"
};

struct RecentBook {
    std::string id;
    std::string title;
};

//! Id prefix of the Open Recent rows; the book id follows.
inline constexpr std::string_view kRecentPrefix = "file.open_recent.";
//! The disabled row Open Recent shows when there are no recent books.
inline constexpr std::string_view kRecentEmptyId = "file.open_recent_empty";
//! The one id handled natively: it runs the window's close path.
inline constexpr std::string_view kQuitId = "quit";

//! The built-in English labels: 65 entries, label key to label, fixed.
const LabelMap& english_labels();

//! The label of `key`: from `labels` when present there, else English.
std::string label_for(const std::string& key, const LabelMap& labels);

//! Builds the whole menu bar. The View check items take their marks from
//! `toggles`; "format.drop_caps" is always unchecked; Open Recent gets one
//! row per book in the given order, or the disabled placeholder. While the
//! application is `locked`, Open Recent shows only the placeholder and only
//! Quit, About, the zoom items and the platform's editing items stay enabled;
//! a submenu with nothing else left is disabled.
MenuBar build_menu(const LabelMap& labels, const ToggleState& toggles, const std::vector<RecentBook>& recent,
                   bool locked = false);

//! The item with `id` anywhere in the tree, nested submenus included.
const MenuItem* find_item(const MenuBar& bar, std::string_view id);
MenuItem* find_item(MenuBar& bar, std::string_view id);

//! Turns a shortcut written as "CmdOrCtrl+Shift+S" into GTK syntax.
std::string to_gtk_accelerator(std::string_view shortcut);

//! JSON form of the model (for the harness and tests): {id, label,
//! accelerator, bind_accelerator, kind, predefined?, enabled, checked, children?}.
nlohmann::ordered_json to_json(const MenuBar& bar);
nlohmann::ordered_json to_json(const MenuItem& item);

//! The shared menu state: the labels last installed by the page, the View
//! marks and the recent-book list, each under its own lock. A lock is held
//! only to copy or replace its part.
class MenuState {
public:
    //! Held by every change that marks or rebuilds the installed menu, from
    //! reading the state to installing the result, so that a rebuild never
    //! installs labels, marks or books read before another change landed.
    [[nodiscard]] std::unique_lock<std::mutex> hold_changes() const { return std::unique_lock(changes_mutex_); }

    LabelMap labels() const;
    void set_labels(LabelMap labels);

    ToggleState toggles() const;
    //! Sets the mark of one of the three View ids; other ids change nothing.
    void set_toggle(std::string_view id, bool checked);

    std::vector<RecentBook> recent() const;
    void set_recent(std::vector<RecentBook> recent);

    //! Whether rebuilds show the locked menu (follows the application lock).
    bool locked() const { return locked_.load(); }
    void set_locked(bool locked) { locked_.store(locked); }

private:
    mutable std::mutex changes_mutex_;
    mutable std::mutex labels_mutex_;
    LabelMap labels_;
    mutable std::mutex toggles_mutex_;
    ToggleState toggles_;
    mutable std::mutex recent_mutex_;
    std::vector<RecentBook> recent_;
    std::atomic<bool> locked_{false};
};

}  // namespace olvane::menu
