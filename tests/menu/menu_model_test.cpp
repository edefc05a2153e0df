/*
 * Builds menu trees with build_menu from a label map, view marks and a list of recent books, and
 * checks them as plain data without an app or a window. Rules that span the tree go through walk,
 * while ids_of flattens a single level so that order and separators can be compared as one list.
 * Several tests reach items by position, so a moved item breaks them along with the order test.
 * The rest covers the shortcut converter, the label fallback, the stored marks and the JSON form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "menu/menu_model.h"

namespace olvane::menu {
namespace {

using ::testing::ElementsAre;

// Every item of the tree, depth first.
void walk(const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& f) {
    for (const auto& item : items) {
        // The parent is passed before its children, so a callback sees items in the order a reader
        // meets them. Recursion ends at items whose children list is empty.
        f(item);
        walk(item.children, f);
    }
}

std::vector<std::string> ids_of(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (item.kind == ItemKind::Separator) out.push_back("-");
        else if (item.kind == ItemKind::Predefined) out.push_back("(predefined)");
        else out.push_back(item.id);
    }
    return out;
}

// The two sizes and the lookup together prove that the key sets are equal: 65 distinct ids in the
// tree, each present in a table of 65 keys, leave no key unused. A new labelled item needs its
// table entry and both counts raised.
TEST(MenuModel, EnglishTableHasTheSixtyFiveLabelKeysOfTheTree) {
    EXPECT_EQ(english_labels().size(), 65u);
    // Every key of the table labels something in the tree built with an
    // empty recent list (the placeholder row included), and every labelled
    // item of that tree has its key in the table.
    std::set<std::string> used;
    // The recent list must be empty here. With a book in it, the tree would hold a row such as
    // file.open_recent.b1, whose id has no entry in the English table.
    walk(build_menu({}, {}, {}), [&](const MenuItem& item) {
        if (item.kind == ItemKind::Separator || item.kind == ItemKind::Predefined) return;
        used.insert(item.id);
        EXPECT_EQ(english_labels().count(item.id), 1u) << item.id;
    });
    // The set drops repeated ids, so two items sharing one id would make this count fall short.
    EXPECT_EQ(used.size(), 65u);
}

TEST(MenuModel, EllipsisLabelsUseTheSingleCharacter) {
    for (const char* key : {"file.open", "file.save_as", "edit.find", "edit.find_replace", "format.paragraph_settings",
                            "insert.image", "book.settings"}) {
        const auto& label = english_labels().at(key);
        // The ellipsis character takes three bytes in UTF-8, hence the last three bytes of the
        // label. A label shorter than that would make the subtraction wrap around and substr
        // throw.
        EXPECT_EQ(label.substr(label.size() - 3), "\u2026") << key;
        EXPECT_EQ(label.find("..."), std::string::npos) << key;
    }
}

TEST(MenuModel, BarAndSubmenusInTableOrder) {
    // One tree serves all checks below. The indexes count separators too: in the File menu,
    // file.export is the eighth entry and so children[7].
    auto bar = build_menu({}, {}, {});
    EXPECT_THAT(ids_of(bar), ElementsAre("app_menu_title", "file_menu_title", "edit_menu_title", "format_menu_title",
                                         "insert_menu_title", "view_menu_title", "book_menu_title", "help_menu_title"));
    std::vector<std::string> titles;
    for (const auto& sub : bar) titles.push_back(sub.label);
    EXPECT_THAT(titles, ElementsAre("Olvane Ink", "File", "Edit", "Format", "Insert", "View", "Book", "Help"));

    EXPECT_THAT(ids_of(bar[0].children), ElementsAre("about", "-", "settings", "-", "(predefined)", "(predefined)",
                                                     "(predefined)", "-", "quit"));
    EXPECT_THAT(ids_of(bar[1].children), ElementsAre("new_book", "file.open", "file.open_recent", "-", "file.save",
                                                     "file.save_as", "-", "file.export", "-", "file.close"));
    EXPECT_THAT(ids_of(bar[1].children[7].children),
                ElementsAre("file.export.kdp", "file.export.ingramspark", "file.export.apple_books", "-",
                            "file.export.pdf", "file.export.epub", "file.export.docx", "file.export.rtf",
                            "file.export.md", "file.export.html"));
    EXPECT_THAT(ids_of(bar[2].children),
                ElementsAre("edit.undo", "edit.redo", "-", "(predefined)", "(predefined)", "(predefined)",
                            "edit.paste_match_style", "(predefined)", "-", "edit.find", "edit.find_replace"));
    EXPECT_EQ(bar[2].children[3].predefined, Predefined::Cut);
    EXPECT_EQ(bar[2].children[7].predefined, Predefined::SelectAll);
    EXPECT_THAT(ids_of(bar[3].children),
                ElementsAre("format.bold", "format.italic", "format.underline", "-", "format.heading_1",
                            "format.heading_2", "format.heading_3", "format.body_text", "-", "format.drop_caps",
                            "format.paragraph_settings"));
    EXPECT_THAT(ids_of(bar[4].children),
                ElementsAre("insert.toc", "insert.front_matter_page", "-", "insert.image", "insert.page_break"));
    // The front matter pages hang under the second Insert entry, insert.front_matter_page, which
    // makes this a third level below the bar.
    EXPECT_THAT(ids_of(bar[4].children[1].children),
                ElementsAre("insert.front_matter.title_page", "insert.front_matter.copyright",
                            "insert.front_matter.dedication", "insert.front_matter.epigraph",
                            "insert.front_matter.foreword", "insert.front_matter.preface"));
    EXPECT_THAT(ids_of(bar[5].children), ElementsAre("view.typewriter_mode", "view.focus_mode", "-",
                                                     "view.toggle_sidebar", "-", "view.zoom_in", "view.zoom_out",
                                                     "view.actual_size"));
    EXPECT_THAT(ids_of(bar[6].children),
                ElementsAre("book.chapters", "book.lorebook", "book.story_timeline", "-", "book.settings"));
    EXPECT_THAT(ids_of(bar[7].children), ElementsAre("help.shortcuts", "help.documentation", "-", "help.report_issue"));
}

TEST(MenuModel, AcceleratorsAndWhichOnesAreBound) {
    auto bar = build_menu({}, {}, {});
    struct Case {
        const char* id;
        const char* accelerator;
        // Tells whether the toolkit may register the key itself. An item can have accelerator text
        // and still be false here.
        bool bound;
    };
    // Keys the page needs for editing, search and saving are shown but not
    // bound, so the toolkit does not take them from the editor.
    const Case cases[] = {
        {"settings", "<Primary>comma", true},
        {"quit", "<Primary>q", true},
        {"new_book", "<Primary>n", true},
        {"file.open", "<Primary>o", true},
        {"file.save", "<Primary>s", false},
        {"file.save_as", "<Primary><Shift>s", false},
        {"file.close", "<Primary>w", true},
        {"edit.undo", "<Primary>z", false},
        {"edit.redo", "<Primary><Shift>z", false},
        {"edit.paste_match_style", "<Primary><Shift>v", false},
        {"edit.find", "<Primary>f", false},
        {"edit.find_replace", "<Primary><Shift>f", false},
        {"format.bold", "<Primary>b", false},
        {"format.italic", "<Primary>i", false},
        {"format.underline", "<Primary>u", false},
        {"insert.page_break", "<Primary>Return", false},
        {"view.zoom_in", "<Primary>plus", true},
        {"view.zoom_out", "<Primary>minus", true},
        {"view.actual_size", "<Primary>0", true},
        {"help.shortcuts", "<Primary>slash", true},
    };
    // Collects the ids from the table so that the walk below can tell listed items from the
    // others.
    std::set<std::string> with_accelerator;
    for (const auto& c : cases) {
        const MenuItem* item = find_item(bar, c.id);
        // A fatal check, because the next lines dereference the pointer.
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_EQ(item->accelerator, c.accelerator) << c.id;
        EXPECT_EQ(item->bind_accelerator, c.bound) << c.id;
        with_accelerator.insert(c.id);
    }
    // No other item has one, and no predefined item is bound.
    walk(bar, [&](const MenuItem& item) {
        // Predefined items leave the callback here, so nothing is required of their accelerator
        // text, only that it is not bound.
        if (item.kind == ItemKind::Predefined) {
            EXPECT_FALSE(item.bind_accelerator);
            return;
        }
        if (!with_accelerator.count(item.id)) {
            EXPECT_EQ(item.accelerator, "") << item.id;
        }
    });
}

// Covers modifier mapping, key names and rejection. Single letters become lower case with Shift
// kept as a modifier, so CmdOrCtrl+Shift+S gives <Primary><Shift>s. A plus sign can be the key
// itself, as in CmdOrCtrl++. A missing key or an unknown modifier gives an empty string rather
// than a partial accelerator.
TEST(MenuModel, ShortcutSyntax) {
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+Shift+S", "<Primary><Shift>s"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"CmdOrCtrl+Plus", "<Primary>plus"},
        {"CmdOrCtrl++", "<Primary>plus"},
        {"CmdOrCtrl+-", "<Primary>minus"},
        {"CmdOrCtrl+Return", "<Primary>Return"},
        {"Alt+F4", "<Alt>F4"},
        {"Q", "q"},
        {"CmdOrCtrl+", ""},
        {"Hyper+Q", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_gtk_accelerator(in), out) << in;
}

TEST(MenuModel, LabelsFallBackToEnglishKeyByKey) {
    // The map mixes two translations, a key that belongs to no item and an empty text, so each way
    // of looking up a label is met once.
    LabelMap labels = {{"file.save", "Speichern"}, {"file_menu_title", "Ablage"}, {"no.such.key", "x"},
                       {"edit.undo", ""}};
    auto bar = build_menu(labels, {}, {});
    EXPECT_EQ(find_item(bar, "file.save")->label, "Speichern");
    EXPECT_EQ(find_item(bar, "file_menu_title")->label, "Ablage");
    EXPECT_EQ(find_item(bar, "edit.undo")->label, "");  // empty texts are taken as they are
    EXPECT_EQ(find_item(bar, "file.save_as")->label, "Save As\u2026");
    // An extra key in the map creates no item, yet label_for still returns its text. A key found
    // in neither the map nor the English table gives an empty string.
    EXPECT_EQ(find_item(bar, "no.such.key"), nullptr);
    EXPECT_EQ(label_for("no.such.key", labels), "x");
    EXPECT_EQ(label_for("unknown", {}), "");
}

TEST(MenuModel, OpenRecentRowsOrPlaceholder) {
    auto empty = build_menu({}, {}, {});
    // The pointer leads into the tree it was searched in, so that tree is kept in a named variable
    // for as long as the pointer is used.
    const MenuItem* recent = find_item(empty, "file.open_recent");
    ASSERT_EQ(recent->children.size(), 1u);
    EXPECT_EQ(recent->children[0].id, "file.open_recent_empty");
    EXPECT_EQ(recent->children[0].label, "No Recent Books");
    // The placeholder only informs, so it must not be selectable.
    EXPECT_FALSE(recent->children[0].enabled);

    // The map deliberately has a text under b1, the id of the first book. If titles were looked up
    // like other labels, the row would read "not a title".
    auto translated = build_menu({{"file.open_recent_empty", "Keine"}, {"b1", "not a title"}}, {},
                                 {{"b1", "Erstes Buch"}, {"b2", "Second"}});
    // From here the pointer refers to the second tree. Real rows replace the placeholder instead
    // of joining it.
    recent = find_item(translated, "file.open_recent");
    ASSERT_EQ(recent->children.size(), 2u);
    EXPECT_EQ(recent->children[0].id, "file.open_recent.b1");
    EXPECT_EQ(recent->children[0].label, "Erstes Buch");  // titles are never translated
    EXPECT_TRUE(recent->children[0].enabled);
    EXPECT_EQ(recent->children[1].id, "file.open_recent.b2");
    EXPECT_EQ(find_item(translated, "file.open_recent_empty"), nullptr);
}

TEST(MenuModel, CheckItemsTakeTheirMarks) {
    // The marks are given in the order typewriter, focus, sidebar, so the middle one is the one
    // left off.
    auto bar = build_menu({}, ToggleState{true, false, true}, {});
    EXPECT_EQ(find_item(bar, "view.typewriter_mode")->kind, ItemKind::Check);
    EXPECT_TRUE(find_item(bar, "view.typewriter_mode")->checked);
    EXPECT_FALSE(find_item(bar, "view.focus_mode")->checked);
    EXPECT_TRUE(find_item(bar, "view.toggle_sidebar")->checked);
    EXPECT_EQ(find_item(bar, "format.drop_caps")->kind, ItemKind::Check);
    // Drop caps is a check item too, but no mark for it is passed in, so a newly built tree shows
    // it unchecked.
    EXPECT_FALSE(find_item(bar, "format.drop_caps")->checked);
    int checks = 0;
    // The comparison adds 1 or 0. The total of 4 is the three view items plus format.drop_caps.
    walk(bar, [&](const MenuItem& item) { checks += item.kind == ItemKind::Check; });
    EXPECT_EQ(checks, 4);
}

TEST(MenuModel, StateKeepsOnlyTheThreeViewMarks) {
    MenuState state;
    state.set_toggle("view.focus_mode", true);
    // This id is accepted without effect: the state has no place for it, and the three marks read
    // below must not be disturbed by it.
    state.set_toggle("format.drop_caps", true);
    state.set_toggle("view.toggle_sidebar", true);
    // The later call for the same id wins, so the sidebar mark ends up off.
    state.set_toggle("view.toggle_sidebar", false);
    auto t = state.toggles();
    EXPECT_FALSE(t.typewriter);
    EXPECT_TRUE(t.focus);
    EXPECT_FALSE(t.sidebar);
}

TEST(MenuModel, JsonForm) {
    auto bar = build_menu({}, {}, {});
    auto j = to_json(bar);
    ASSERT_EQ(j.size(), 8u);
    EXPECT_EQ(j[0]["id"], "app_menu_title");
    EXPECT_EQ(j[0]["kind"], "submenu");
    EXPECT_EQ(j[0]["children"][1]["kind"], "separator");
    // Index 4 is the first predefined item of the app menu, after about, a separator, settings and
    // another separator.
    EXPECT_EQ(j[0]["children"][4]["predefined"], "hide");
    auto quit = j[0]["children"][8];
    // Comparing the whole object also rules out extra keys, such as children on a normal item.
    // Objects of type ordered_json keep insertion order and compare by it, so the order of the
    // keys matters as well.
    EXPECT_EQ(quit, (nlohmann::ordered_json{{"id", "quit"},
                                            {"label", "Quit Olvane Ink"},
                                            {"accelerator", "<Primary>q"},
                                            {"bind_accelerator", true},
                                            {"kind", "normal"},
                                            {"enabled", true},
                                            {"checked", false}}));
    EXPECT_EQ(j[5]["children"][0]["kind"], "check");
}

}  // namespace
}  // namespace olvane::menu
