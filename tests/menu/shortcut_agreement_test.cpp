// The native menu, the help's key tables and the toolbar's tooltips name keys for the same
// commands: each key has one meaning, and where the menu gives a command a key, the help and
// the tooltip name that key for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "menu/menu_model.h"

namespace olvane::menu {
namespace {

const std::string kUi = std::string(OLVANE_FIXTURES_DIR) + "/../../ui/src/lib";

std::string read(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t at = s.find(sep, start);
        out.push_back(trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) return out;
        start = at + sep.size();
    }
}

// A key as the help or a tooltip writes it ("{mod}+Shift+F", "Cmd+Enter", "{mod}++") in the
// menu's accelerator syntax; "" for a key of another form ("Ctrl+Y" stays a key of its own).
std::string accel(std::string key) {
    for (const std::string mod : {"{mod}", "Cmd"})
        if (key.rfind(mod + "+", 0) == 0) key = "CmdOrCtrl" + key.substr(mod.size());
    // The languages' own names of the Return key.
    for (const std::string name : {"Entrée", "Invio", "Intro", "Eingabe"})
        if (key.size() > name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0 &&
            key[key.size() - name.size() - 1] == '+')
            key = key.substr(0, key.size() - name.size()) + "Return";
    return to_gtk_accelerator(key);
}

// The rows of every key table of a help document, in order: {key, action}.
std::vector<std::pair<std::string, std::string>> help_rows(const std::string& doc) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(doc);
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.size() < 2 || line.front() != '|' || line.back() != '|') continue;
        auto cells = split(line.substr(1, line.size() - 2), "|");
        if (cells.size() != 2 || cells[0].find("{mod}") == std::string::npos) continue;
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
}

// The texts of a message catalogue by dotted key; the catalogues are written one entry a line.
std::map<std::string, std::string> catalogue_texts(const std::string& source) {
    std::map<std::string, std::string> out;
    std::vector<std::string> path;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        auto colon = line.find(": ");
        if (line.rfind("}", 0) == 0) {
            if (!path.empty()) path.pop_back();
            continue;
        }
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        if (name.size() > 1 && name.front() == '"') name = name.substr(1, name.size() - 2);
        std::string rest = line.substr(colon + 2);
        if (rest == "{") {
            path.push_back(name);
        } else if (rest.size() > 2 && rest.front() == '"') {
            std::string dotted;
            for (const auto& p : path) dotted += p + ".";
            out[dotted + name] = rest.substr(1, rest.rfind('"') - 1);
        }
    }
    return out;
}

// The keys a tooltip names in its parentheses: "Redo (Cmd+Shift+Z / Ctrl+Y)" gives two.
std::vector<std::string> tooltip_keys(const std::string& text) {
    auto open = text.rfind('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    auto inner = text.substr(open + 1, close - open - 1);
    if (inner.find('+') == std::string::npos) return {};
    return split(inner, " / ");
}

// Menu item id to its accelerator, for every item a Linux window shows with one.
std::map<std::string, std::string> menu_accelerators() {
    std::map<std::string, std::string> out;
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
        for (const auto& item : items) {
            if (!item.accelerator.empty() && (item.kind == ItemKind::Normal || item.kind == ItemKind::Check))
                out[item.id] = item.accelerator;
            walk(item.children);
        }
    };
    walk(build_menu({}, {}, {}));
    return out;
}

// The English help action, or the tooltip's message key, of each command the menu also holds.
const std::map<std::string, std::string> kHelpAction = {
    {"Save", "file.save"},
    {"New book", "new_book"},
    {"Close / back to dashboard", "file.close"},
    {"Undo", "edit.undo"},
    {"Redo", "edit.redo"},
    {"Bold", "format.bold"},
    {"Italic", "format.italic"},
    {"Underline", "format.underline"},
    {"Find in section", "edit.find"},
    {"Find and replace", "edit.find_replace"},
    {"Zoom in", "view.zoom_in"},
    {"Zoom out", "view.zoom_out"},
    {"Reset zoom", "view.actual_size"},
    {"Focus mode", "view.focus_mode"},
    {"Keyboard shortcuts", "help.shortcuts"},
};
const std::map<std::string, std::string> kTooltip = {
    {"editor.tooltips.bold", "format.bold"},
    {"editor.tooltips.italic", "format.italic"},
    {"editor.tooltips.underline", "format.underline"},
    {"editor.tooltips.undo", "edit.undo"},
    {"editor.tooltips.redo", "edit.redo"},
    {"editor.tooltips.save", "file.save"},
    {"editor.tooltips.focus", "view.focus_mode"},
    {"toolbar.find", "edit.find"},
    {"toolbar.find_replace", "edit.find_replace"},
    {"toolbar.insert_page_break", "insert.page_break"},
};

// The menu item whose accelerator is `key`, or "".
std::string menu_owner(const std::map<std::string, std::string>& menu, const std::string& key) {
    for (const auto& [id, accelerator] : menu)
        if (accelerator == key) return id;
    return "";
}

TEST(ShortcutAgreement, HelpRowsNameTheMenuKeyOfTheirCommandAndNoOtherCommandsKey) {
    const auto menu = menu_accelerators();
    const auto rows = help_rows(read(kUi + "/help/en.md"));
    ASSERT_GE(rows.size(), 10u);
    for (const auto& [key, action] : rows) {
        auto command = kHelpAction.find(action);
        std::string expected = command == kHelpAction.end() ? "" : command->second;
        // "{mod}+Shift+Z / Ctrl+Y": the first key is the menu's.
        std::string owner = menu_owner(menu, accel(split(key, " / ")[0]));
        if (!expected.empty() && menu.count(expected)) {
            EXPECT_EQ(owner, expected) << "help row \"" << key << "\" (" << action << ")";
        } else {
            EXPECT_EQ(owner, "") << "help row \"" << key << "\" says " << action << ", the menu gives the key to "
                                 << owner;
        }
    }
}

TEST(ShortcutAgreement, EveryHelpDocumentListsTheSameKeysInTheSameOrder) {
    std::vector<std::string> english;
    for (const auto& [key, action] : help_rows(read(kUi + "/help/en.md"))) english.push_back(key);
    for (const char* code : {"de", "es", "fr", "pl", "tr"}) {
        std::vector<std::string> keys;
        for (const auto& [key, action] : help_rows(read(kUi + "/help/" + code + ".md"))) keys.push_back(key);
        EXPECT_EQ(keys, english) << code;
    }
}

TEST(ShortcutAgreement, TooltipsNameTheMenuKeyOfTheirCommandAndNoOtherCommandsKey) {
    const auto menu = menu_accelerators();
    const auto english = catalogue_texts(read(kUi + "/i18n/locales/en.ts"));
    for (const char* code : {"en", "de", "es", "fr", "it", "pl", "pt-BR", "tr"}) {
        const auto texts = catalogue_texts(read(kUi + "/i18n/locales/" + code + ".ts"));
        for (const auto& [message, command] : kTooltip) {
            auto it = texts.find(message);
            ASSERT_NE(it, texts.end()) << code << " " << message;
            std::vector<std::string> keys;
            for (const auto& key : tooltip_keys(it->second)) keys.push_back(accel(key));
            if (menu.count(command)) {
                EXPECT_NE(std::find(keys.begin(), keys.end(), menu.at(command)), keys.end())
                    << code << " " << message << " \"" << it->second << "\" does not name " << menu.at(command);
            }
            for (const auto& key : keys) {
                std::string owner = menu_owner(menu, key);
                EXPECT_TRUE(owner.empty() || owner == command)
                    << code << " " << message << " \"" << it->second << "\" names the key of " << owner;
            }
            // Every language names the keys the English text names.
            std::vector<std::string> english_keys;
            for (const auto& key : tooltip_keys(english.at(message))) english_keys.push_back(accel(key));
            EXPECT_EQ(keys, english_keys) << code << " " << message << " \"" << it->second << "\"";
        }
    }
}

}  // namespace
}  // namespace olvane::menu
