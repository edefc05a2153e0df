/*
 * Runs the menu commands through a test core and checks both the menu installed in the app and the
 * labels, marks and recent books held in MenuState. A change is kept in that state only if the app
 * accepts the new bar, and later rebuilds start from what was kept. The helpers read the installed
 * menu, so one must be in place first. A threaded test holds one rebuild midway to show that a
 * second change survives it, and the routing tests follow a chosen id to the close path or the
 * page's event queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "menu/menu.h"
#include "support/test_app.h"

namespace olvane::menu {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class MenuCommands : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can count on an
    // installed menu.
    void SetUp() override { ASSERT_TRUE(install_initial_menu(t.app())); }

    // Throws if no menu has been installed. The result is taken anew on each call, so a helper
    // called after a command sees that command's outcome.
    MenuBar installed() { return t.app().installed_menu().value(); }
    // The id must exist in the menu, since the pointer is not checked. The temporary bar lives
    // until the end of the return expression, long enough for the text to be copied out.
    std::string label(const char* id) { return find_item(installed(), id)->label; }
    bool checked(const char* id) { return find_item(installed(), id)->checked; }
    std::vector<std::string> recent_ids() {
        std::vector<std::string> out;
        // The bar needs a name here: a temporary inside the loop header could be gone before the
        // loop reads the children through the pointer.
        auto bar = installed();
        for (const auto& row : find_item(bar, "file.open_recent")->children) out.push_back(row.id);
        return out;
    }

    // Creates the book by command, then sets the two columns that decide whether it counts as
    // recent. Passing nullopt for opened stands for a book that was never opened.
    void add_book(const std::string& id, const std::optional<std::string>& opened, bool trashed = false) {
        t.ok("create_book", {{"id", id}, {"title", "Title " + id}, {"author", "A"}, {"now", "2030-01-01T00:00:00.000Z"},
                             {"coverColor", "#000"}});
        // A failed assertion returns from this helper only, not from the calling test. Both
        // branches are wrapped in db::Param because a string literal and nullptr have no common
        // type for the conditional.
        ASSERT_TRUE(t.pool().exec("UPDATE books SET last_opened_at = ?, deleted_at = ? WHERE id = ?",
                                  {opened, trashed ? db::Param("2030-02-01") : db::Param(nullptr), id}));
    }

    testing::TestCore t;
};

TEST_F(MenuCommands, FirstMenuIsEnglishWithoutMarksOrRecentBooks) {
    EXPECT_EQ(label("file.save"), "Save");
    EXPECT_FALSE(checked("view.focus_mode"));
    EXPECT_THAT(recent_ids(), ElementsAre("file.open_recent_empty"));
    // The stored map stays empty although the menu shows English text, since English is filled in
    // while the tree is built.
    EXPECT_TRUE(t.core().state().menu().labels().empty());
}

TEST_F(MenuCommands, LocaleMapsReplaceEachOther) {
    t.ok("set_menu_locale", {{"labels", {{"file.save", "Sichern"}, {"quit", "Beenden"}}}});
    EXPECT_EQ(label("file.save"), "Sichern");
    EXPECT_EQ(label("quit"), "Beenden");
    // This key was not sent, so its label falls back to English on its own.
    EXPECT_EQ(label("file.close"), "Close");

    // The next map has no "file.save": English comes back.
    t.ok("set_menu_locale", {{"labels", {{"quit", "Quitter"}}}});
    EXPECT_EQ(label("file.save"), "Save");
    EXPECT_EQ(label("quit"), "Quitter");
    // The state holds exactly the last map received, neither merged with the earlier one nor
    // completed with English.
    EXPECT_EQ(t.core().state().menu().labels(), (LabelMap{{"quit", "Quitter"}}));
}

TEST_F(MenuCommands, LocaleArgumentsAreChecked) {
    EXPECT_THAT(t.err("set_menu_locale", {{"labels", {{"file.save", 3}}}}),
                HasSubstr("invalid args `labels` for command `set_menu_locale`"));
    EXPECT_THAT(t.err("set_menu_locale", Json::object()), HasSubstr("missing required key labels"));
    // Arguments are rejected before anything is installed, so the earlier label is still there.
    EXPECT_EQ(label("file.save"), "Save");
}

TEST_F(MenuCommands, FailedInstallChangesNothing) {
    // Set before installs start to fail, so that the end of the test can tell a state left alone
    // from one reset to its defaults.
    t.ok("set_menu_checkbox", {{"id", "view.focus_mode"}, {"checked", true}});
    t.app().fail_menu_installs("menu bar refused");
    EXPECT_EQ(t.err("set_menu_locale", {{"labels", {{"file.save", "Sichern"}}}}), "menu bar refused");
    EXPECT_EQ(t.err("set_menu_checkbox", {{"id", "view.typewriter_mode"}, {"checked", true}}), "menu bar refused");
    // Gives the refresh a real row to offer. Without a book, the empty recent list checked below
    // would prove nothing.
    add_book("b1", "2030-01-01 10:00:00");
    EXPECT_EQ(t.err("refresh_recent_books"), "menu bar refused");

    t.app().fail_menu_installs("");
    auto& state = t.core().state().menu();
    // All three refused commands must leave no trace in the state. Otherwise the next successful
    // rebuild would bring in a change that was reported as failed.
    EXPECT_TRUE(state.labels().empty());
    EXPECT_TRUE(state.recent().empty());
    EXPECT_FALSE(state.toggles().typewriter);
    EXPECT_TRUE(state.toggles().focus);
    EXPECT_EQ(label("file.save"), "Save");
}

TEST_F(MenuCommands, ViewMarksSurviveRebuildsDropCapsDoesNot) {
    t.ok("set_menu_checkbox", {{"id", "view.focus_mode"}, {"checked", true}});
    t.ok("set_menu_checkbox", {{"id", "format.drop_caps"}, {"checked", true}});
    EXPECT_TRUE(checked("view.focus_mode"));
    // The drop caps mark lives only on the installed menu, so it shows until the next rebuild.
    EXPECT_TRUE(checked("format.drop_caps"));

    // A language change builds a new tree from the stored state, which has the focus mark but none
    // for drop caps.
    t.ok("set_menu_locale", {{"labels", {{"file.save", "Sichern"}}}});
    EXPECT_TRUE(checked("view.focus_mode"));
    EXPECT_FALSE(checked("format.drop_caps"));

    t.ok("set_menu_checkbox", {{"id", "view.toggle_sidebar"}, {"checked", true}});
    // The same must hold for the other kind of rebuild, now with two stored marks and one that was
    // never set.
    t.ok("refresh_recent_books");
    EXPECT_TRUE(checked("view.focus_mode"));
    EXPECT_TRUE(checked("view.toggle_sidebar"));
    EXPECT_FALSE(checked("view.typewriter_mode"));
}

TEST_F(MenuCommands, UnknownOrNonCheckIdsChangeNothing) {
    // The JSON form captures the whole menu, so a change to any exported property of any item
    // would show.
    auto before = to_json(installed());
    // An unknown id and an item that is not a check item both count as success with a null result,
    // not as errors.
    EXPECT_EQ(t.ok("set_menu_checkbox", {{"id", "no.such.item"}, {"checked", true}}), Json(nullptr));
    EXPECT_EQ(t.ok("set_menu_checkbox", {{"id", "file.save"}, {"checked", true}}), Json(nullptr));
    EXPECT_EQ(to_json(installed()), before);
    auto toggles = t.core().state().menu().toggles();
    EXPECT_FALSE(toggles.typewriter || toggles.focus || toggles.sidebar);
    // The number 1 is not taken for true; the argument has to be a JSON boolean.
    EXPECT_THAT(t.err("set_menu_checkbox", {{"id", "view.focus_mode"}, {"checked", 1}}),
                HasSubstr("invalid args `checked` for command `set_menu_checkbox`"));
}

TEST_F(MenuCommands, RecentBooksAreTheEightMostRecentlyOpenedLiveBooks) {
    EXPECT_EQ(t.ok("refresh_recent_books"), Json(nullptr));
    EXPECT_THAT(recent_ids(), ElementsAre("file.open_recent_empty"));

    // Books b0 to b9 are opened one second apart, from 10:00:00 to 10:00:09, so b9 is the newest.
    // With a limit of eight, b1 and b0 drop out.
    for (int i = 0; i < 10; ++i) add_book(fmt::format("b{}", i), fmt::format("2030-01-01 10:00:{:02}", i));
    add_book("never", std::nullopt);
    // Its opening time is later than all the others, so it would head the list if deleted books
    // were not left out.
    add_book("trashed", "2030-06-01 00:00:00", true);
    t.ok("refresh_recent_books");
    EXPECT_THAT(recent_ids(), ElementsAre("file.open_recent.b9", "file.open_recent.b8", "file.open_recent.b7",
                                          "file.open_recent.b6", "file.open_recent.b5", "file.open_recent.b4",
                                          "file.open_recent.b3", "file.open_recent.b2"));
    EXPECT_EQ(find_item(installed(), "file.open_recent.b9")->label, "Title b9");
    ASSERT_EQ(t.core().state().menu().recent().size(), 8u);

    // The stored list is used by a later language change.
    t.ok("set_menu_locale", {{"labels", {{"file.open_recent", "Zuletzt"}}}});
    EXPECT_EQ(recent_ids().size(), 8u);
    EXPECT_EQ(label("file.open_recent"), "Zuletzt");
}

TEST_F(MenuCommands, OnlyTrashedOrNeverOpenedBooksGiveThePlaceholder) {
    add_book("never", std::nullopt);
    add_book("trashed", "2030-06-01 00:00:00", true);
    t.ok("refresh_recent_books");
    EXPECT_THAT(recent_ids(), ElementsAre("file.open_recent_empty"));
    EXPECT_FALSE(find_item(installed(), "file.open_recent_empty")->enabled);
}

// Uses no fixture, because the fixture would install a menu first and the check for an absent one
// could not be made.
TEST(MenuCommandsWithoutDatabase, RecentBooksNeedTheDatabase) {
    testing::TestCore t(false);
    EXPECT_EQ(t.err("refresh_recent_books"), "database not initialized");
    EXPECT_FALSE(t.app().installed_menu().has_value());
    // The other two work without it.
    t.ok("set_menu_locale", {{"labels", Json::object()}});
    t.ok("set_menu_checkbox", {{"id", "view.focus_mode"}, {"checked", true}});
}

// A rebuild that stops after reading the menu's state until the test lets it go on.
class PausingApp : public harness::HarnessApp {
public:
    using HarnessApp::HarnessApp;
    Status rebuild_menu(const MenuBar& bar) override {
        // The exchange clears the flag as it reads it, so one rebuild pauses and a second one
        // running meanwhile goes straight through. The pause comes before the base call, so the
        // old menu stays installed until the release.
        if (pause_next_.exchange(false)) {
            entered_.set_value();
            release_.get_future().wait();
        }
        return HarnessApp::rebuild_menu(bar);
    }
    void pause_next_rebuild() { pause_next_ = true; }
    void wait_until_paused() { entered_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    // Atomic because the test thread sets it while rebuilds read it on other threads. Each promise
    // can be fulfilled once, so an object of this class serves for a single pause.
    std::atomic<bool> pause_next_{false};
    std::promise<void> entered_, release_;
};

TEST(MenuChanges, AChangeMadeWhileAnotherRebuildsTheMenuIsNeverLost) {
    LabelMap german = english_labels();
    german["file.save"] = "Speichern";
    const std::vector<RecentBook> books{{"b1", "Night Train"}};
    struct Case {
        const char* name;
        // Both changes act on the same app and state: slow is held inside its rebuild, and
        // meanwhile starts during that hold.
        std::function<Status(AppHandle&, MenuState&)> slow, meanwhile;
        bool typewriter_checked;
        const char* first_recent_row;
    };
    const std::vector<Case> cases{
        {"a mark set while the labels are installed",
         [&](AppHandle& app, MenuState& menu) { return apply_locale(app, menu, german); },
         [&](AppHandle& app, MenuState& menu) {
             // The labels of the page come first at start; the mark follows the stored preference.
             return set_menu_checkbox(app, menu, "view.typewriter_mode", true);
         },
         true, "file.open_recent_empty"},
        {"labels installed while the recent books are",
         [&](AppHandle& app, MenuState& menu) { return apply_recent_books(app, menu, books); },
         [&](AppHandle& app, MenuState& menu) { return apply_locale(app, menu, german); }, false,
         "file.open_recent.b1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        PausingApp app(dir.path(), {});
        MenuState menu;
        // Must come before the pause is armed, or this call would block the test thread with
        // nobody left to release it.
        ASSERT_TRUE(install_initial_menu(app));
        app.pause_next_rebuild();
        Status slow_done, meanwhile_done;
        std::thread slow([&] { slow_done = c.slow(app, menu); });
        app.wait_until_paused();
        // The other change either waits for the paused rebuild or, when the
        // two are not kept apart, lands on the menu the paused one replaces.
        std::thread meanwhile([&] { meanwhile_done = c.meanwhile(app, menu); });
        // The second thread cannot be waited for here, since it may be blocked until the release.
        // The delay gives it time to reach its own rebuild.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app.release();
        // Both threads are joined before any fatal check, because leaving the scope with a
        // joinable thread ends the process. Joining also makes the two statuses safe to read.
        slow.join();
        meanwhile.join();
        ASSERT_TRUE(slow_done);
        ASSERT_TRUE(meanwhile_done);
        const auto bar = app.installed_menu().value();
        // The final menu has to show both changes. In the first case these are the German label
        // and the mark, in the second the German label and the row for b1.
        EXPECT_EQ(find_item(bar, "file.save")->label, "Speichern");
        EXPECT_EQ(find_item(bar, "view.typewriter_mode")->checked, c.typewriter_checked);
        EXPECT_EQ(find_item(bar, "file.open_recent")->children.front().id, c.first_recent_row);
    }
}

TEST(MenuRouting, QuitRunsTheClosePathOtherIdsGoToThePage) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    int close_requests = 0;
    app.set_hooks({[&] {
                       ++close_requests;
                       return false;  // vetoed, as with a book open
                   },
                   {},
                   {}});
    // Subscribed before any routing, so the queue would also catch a quit wrongly sent to the
    // page.
    auto sub = app.events().subscribe();

    route_menu_event(app, "quit");
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(sub->queue.empty());  // never sent to the page

    // The id quitx checks that quit is matched as a whole and not as a prefix.
    for (const char* id : {"about", "settings", "file.export.pdf", "file.open_recent.b1", "quitx"})
        route_menu_event(app, id);
    ASSERT_EQ(sub->queue.size(), 5u);
    // The full server-sent event frame is compared: an event line, a data line with JSON, and the
    // blank line that ends it.
    EXPECT_EQ(sub->queue[0], "event: menu-action\ndata: {\"event\":\"menu-action\",\"payload\":\"about\"}\n\n");
    EXPECT_THAT(sub->queue[3], HasSubstr("\"payload\":\"file.open_recent.b1\""));
    EXPECT_THAT(sub->queue[4], HasSubstr("\"payload\":\"quitx\""));
    EXPECT_EQ(close_requests, 1);
}

TEST(MenuRouting, WithoutMainWindowChoicesAreDroppedAndQuitIsStillHandled) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    app.request_main_window_close();  // no hooks: the window closes and the app ends
    ASSERT_FALSE(app.has_main_window());
    EXPECT_EQ(app.exit_status(), 0);
    auto sub = app.events().subscribe();
    // The return value says whether the id was dealt with natively. For file.close it is false, so
    // routing would pass it to the page, and with no main window nothing is queued.
    EXPECT_TRUE(handle_native_only(app, "quit"));
    EXPECT_FALSE(handle_native_only(app, "file.close"));
    route_menu_event(app, "file.close");
    EXPECT_TRUE(sub->queue.empty());
}

}  // namespace
}  // namespace olvane::menu
