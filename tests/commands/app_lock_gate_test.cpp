// The application lock as the command table applies it, and the locks of
// single books on the commands that hand out their contents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "commands/book_gate.h"
#include "commands/security.h"
#include "menu/menu_model.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse";
constexpr const char* kLocked = "The application is locked";

// The commands the lock screen and the start-up need, with a call of each as
// the page makes it; every other command of the table must be refused while
// the application is locked.
const std::map<std::string, Json> kAllowedWhileLocked = {
    {"get_app_lock_status", Json::object()},
    {"verify_app_password", {{"password", "not it"}}},
    {"is_db_ready", Json::object()},
    {"get_os_language", Json::object()},
    {"set_menu_locale", {{"labels", Json::object()}}},
    {"set_menu_checkbox", {{"id", "view.typewriter_mode"}, {"checked", true}}},
    {"get_setting", {{"key", "typewriter_mode"}}},
    // answered from the first moment of a start: they reach no book
    {"update_cursor_state", {{"bookId", "b"}, {"nodeId", "n"}, {"offset", 3}}},
    {"get_export_log_path", Json::object()},
    {"get_export_formats", Json::object()},
};

// Compares ids and not titles or counts, so other books in the list, such as those of a fresh
// store, do not disturb the check.
bool lists_book(const Json& books, const std::string& id) {
    for (const auto& b : books)
        if (b["id"] == id) return true;
    return false;
}

// A data folder holding the password, a book with one written section that
// was opened before, and a few settings.
void prepare_locked_store(const fs::path& dir) {
    // Closed again when the function returns. A TestCore built on the same folder afterwards
    // starts like a new process and finds the password in the store.
    testing::TestCore setup(dir, true);
    testing::add_stored_book(setup, "b", "Private Memoir", "Ann",
                             {{"n", "section", "Secret chapter", std::nullopt, 0, "<p>the hidden text</p>"}});
    setup.ok("update_cursor_state", {{"bookId", "b"}, {"nodeId", "n"}, {"offset", 0}});
    // The call before this one sets the cursor in the running process alone; this one writes it to
    // the store, where the next core finds which book was open last.
    setup.ok("persist_cursor_state");
    setup.ok("save_setting", {{"key", "typewriter_mode"}, {"value", "1"}});
    setup.ok("save_setting", {{"key", "ollama_url"}, {"value", "http://127.0.0.1:1"}});
    setup.ok("set_app_password", {{"password", kPassword}});
    // Set from an unlocked process, the password does not lock that process.
    EXPECT_EQ(setup.ok("get_app_lock_status")["locked"], false);
    EXPECT_EQ(setup.ok("get_app_lock_status")["has_password"], true);
    EXPECT_TRUE(lists_book(setup.ok("get_books"), "b"));
}

// Every row of every table, as text, to see that nothing was written.
std::string store_dump(testing::TestCore& t) {
    // Builds one text from all tables in the order of their names, so two dumps can be compared as
    // strings. A blob is shown by its size, and a value that is neither text, integer nor blob,
    // such as null, leaves just its separator.
    std::string out;
    auto tables = t.pool().query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(tables.ok());
    for (const auto& table : *tables) {
        const std::string name = *table.text("name");
        auto rows = t.pool().query("SELECT * FROM \"" + name + "\"");
        EXPECT_TRUE(rows.ok()) << name;
        out += "# " + name + "\n";
        for (const auto& row : *rows) {
            for (const auto& value : row.values()) {
                if (const auto* s = std::get_if<std::string>(&value)) out += *s;
                else if (const auto* n = std::get_if<std::int64_t>(&value)) out += std::to_string(*n);
                else if (const auto* b = std::get_if<db::Blob>(&value)) out += "blob:" + std::to_string(b->bytes.size());
                out += "|";
            }
            out += "\n";
        }
    }
    return out;
}

// Collects relative paths of files and folders. It compares names and not contents, so it shows
// what was created or removed.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        // The store's own journal files come and go with any read.
        if (name.find("-wal") != std::string::npos || name.find("-shm") != std::string::npos) continue;
        out.insert(fs::relative(entry.path(), dir).string());
    }
    return out;
}

std::vector<std::string> recent_ids(const menu::MenuBar& bar) {
    std::vector<std::string> out;
    const auto* recent = menu::find_item(bar, "file.open_recent");
    // A menu without the item gives an empty list, which differs from a menu whose list of recent
    // books is empty: that one holds a single placeholder row.
    if (!recent) return out;
    for (const auto& row : recent->children) out.push_back(row.id);
    return out;
}

TEST(AppLockGate, EveryCommandIsAllowedOrRefusedWhileLocked) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    ASSERT_EQ(t.core().state().app_lock(), AppLock::Locked);
    // Both snapshots are taken after the second core has opened the store, so what opening does to
    // the folder is not blamed on the calls that follow.
    const auto before = store_dump(t);
    const auto files_before = files_under(dir.path());

    // Taken from the table itself and not from a list in the test, so a new command is covered
    // from the start: unless it is added to the allowed calls above, it must be refused.
    auto names = t.core().dispatcher().names();
    // Keeps the loop from passing without checking anything if the table came back empty or nearly
    // so.
    ASSERT_GT(names.size(), 90u);
    for (const auto& name : names) {
        auto allowed = kAllowedWhileLocked.find(name);
        if (allowed != kAllowedWhileLocked.end()) {
            auto r = t.call(name, allowed->second);
            EXPECT_TRUE(r.ok()) << name << " fails under the lock screen: " << r.error();
        } else {
            // Empty arguments: a refused call is answered before its arguments
            // are read, so any other answer means the command was reached.
            auto r = t.call(name, Json::object());
            ASSERT_FALSE(r.ok()) << name << " answered while locked: " << to_wire(*r);
            EXPECT_EQ(r.error(), kLocked) << name;
        }
    }
    // The other direction: a name in the allowed list that the table no longer has would never
    // come up in the loop above.
    for (const auto& [name, args] : kAllowedWhileLocked) EXPECT_TRUE(t.core().dispatcher().has(name)) << name;
    // Covers the allowed calls too. The failed password try, the menu changes and the cursor
    // update have all succeeded by now, and none of them may have written to the store.
    EXPECT_EQ(store_dump(t), before);
    EXPECT_EQ(files_under(dir.path()), files_before);
}

TEST(AppLockGate, RefusedCallsWithRealArgumentsDoNothing) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    const auto before = store_dump(t);
    const auto files_before = files_under(dir.path());
    // Subscribed before the calls, so that an event sent by a refused command would be waiting in
    // this queue.
    auto events = t.app().events().subscribe();

    const std::string now = "2026-03-01T10:00:00.000Z";
    // Reads, writes, files and settings are mixed, with arguments that would work on an open
    // store. The last rows show that get_setting is decided by its key: the server address, the
    // resume flag, the last seen version and the password hash are refused, while a view
    // preference is answered further down.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"get_books", Json::object()},
        {"get_book", {{"id", "b"}}},
        {"get_nodes", {{"bookId", "b"}}},
        {"get_content", {{"nodeId", "n"}}},
        {"search_book", {{"bookId", "b"}, {"query", "hidden"}}},
        {"get_last_opened_book", Json::object()},
        {"refresh_recent_books", Json::object()},
        {"create_book", {{"id", "x"}, {"title", "T"}, {"author", ""}, {"now", now}, {"coverColor", "#000"}}},
        {"save_content", {{"nodeId", "n"}, {"content", "<p>overwritten</p>"}, {"wordCount", 1}, {"now", now}, {"today", "2026-03-01"}}},
        {"rename_node", {{"id", "n"}, {"title", "Renamed"}, {"now", now}}},
        {"delete_book", {{"id", "b"}}},
        {"save_setting", {{"key", "auto_resume"}, {"value", "0"}}},
        {"set_app_password", {{"password", ""}}},
        {"set_book_password", {{"bookId", "b"}, {"password", "mine"}}},
        {"create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}}},
        {"export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", (dir.path() / "out.md").string()}}},
        {"upsert_lore_item", {{"id", "l"}, {"bookId", "b"}, {"title", "L"}, {"loreType", "character"}, {"content", ""}, {"position", 0}}},
        {"save_cover_text", {{"bookId", "b"}, {"blurb", "x"}}},
        {"get_setting", {{"key", "ollama_url"}}},
        {"get_setting", {{"key", "auto_resume"}}},
        {"get_setting", {{"key", "last_seen_version"}}},
        {"get_setting", {{"key", "app_lock_hash"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(t.err(name, args), kLocked) << name << " " << to_wire(args);

    EXPECT_EQ(store_dump(t), before);
    EXPECT_EQ(files_under(dir.path()), files_before);
    // A refused call must tell the page nothing either: an event could reveal that a book exists
    // or has changed.
    EXPECT_TRUE(events->queue.empty());
    t.app().events().unsubscribe(events);
    // The view preferences the page reads as it starts stay readable.
    EXPECT_EQ(t.ok("get_setting", {{"key", "typewriter_mode"}}), "1");
    // This key was never stored, so null is the right answer; the point is that it is not the
    // lock's refusal.
    EXPECT_EQ(t.ok("get_setting", {{"key", "editor_background"}}), nullptr);
}

TEST(AppLockGate, TheRightPasswordUnlocksTheProcessAndRebuildsTheMenu) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    // The whole object is compared, so the status given before the unlock has these three members
    // and nothing about books.
    EXPECT_EQ(t.ok("get_app_lock_status"),
              (Json{{"locked", true}, {"has_password", true}, {"lockout_remaining_secs", 0}}));
    // Whatever the page installs meanwhile, the locked menu names no book
    // and offers no book action.
    t.ok("set_menu_locale", {{"labels", {{"new_book", "Neues Buch"}}}});
    auto locked_menu = t.app().installed_menu().value();
    // Book "b" was opened before, so an open menu would name it; the locked one has just the
    // placeholder row.
    EXPECT_EQ(recent_ids(locked_menu), std::vector<std::string>{"file.open_recent_empty"});
    // Nor anything that acts on the page beneath the lock screen, which would ignore it.
    for (const char* id : {"new_book", "file.open", "file.save", "file.save_as", "file.export", "file.export.md",
                           "file.close", "book_menu_title", "book.settings", "settings", "edit.undo", "edit.redo",
                           "edit.find", "edit.find_replace", "edit.paste_match_style", "format_menu_title",
                           "format.bold", "format.drop_caps", "insert_menu_title", "insert.toc",
                           "insert.front_matter.title_page", "insert.page_break", "view.typewriter_mode",
                           "view.focus_mode", "view.toggle_sidebar", "help_menu_title", "help.shortcuts",
                           "help.report_issue"})
        EXPECT_FALSE(menu::find_item(locked_menu, id)->enabled) << id;
    for (const char* id : {"quit", "about", "view.zoom_in", "view.zoom_out", "view.actual_size", "file.open_recent",
                           "app_menu_title", "file_menu_title", "edit_menu_title", "view_menu_title"})
        EXPECT_TRUE(menu::find_item(locked_menu, id)->enabled) << id;
    // Cut, Copy, Paste and Select All act on the password field.
    for (const auto& item : menu::find_item(locked_menu, "edit_menu_title")->children)
        if (item.kind == menu::ItemKind::Predefined) {
            EXPECT_TRUE(item.enabled);
        }

    // A wrong password is an ordinary answer with `success` false and not an error, and it leaves
    // the lock as it was.
    EXPECT_EQ(t.ok("verify_app_password", {{"password", "wrong"}})["success"], false);
    EXPECT_EQ(t.err("get_books"), kLocked);

    EXPECT_EQ(t.ok("verify_app_password", {{"password", kPassword}})["success"], true);
    EXPECT_EQ(t.core().state().app_lock(), AppLock::Open);
    EXPECT_EQ(t.ok("get_app_lock_status")["locked"], false);
    EXPECT_TRUE(lists_book(t.ok("get_books"), "b"));
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "n"}}), "<p>the hidden text</p>");
    // Read again after the unlock, because `locked_menu` is a copy and does not follow the change.
    auto open_menu = t.app().installed_menu().value();
    // A recent row's id is "file.open_recent." followed by the book's id, here "b"; the title is
    // in the label.
    EXPECT_EQ(recent_ids(open_menu), std::vector<std::string>{"file.open_recent.b"});
    EXPECT_EQ(menu::find_item(open_menu, "file.open_recent.b")->label, "Private Memoir");
    EXPECT_EQ(menu::find_item(open_menu, "new_book")->label, "Neues Buch");
    for (const char* id : {"file.export", "edit.undo", "format.bold", "insert.toc", "view.focus_mode", "help.shortcuts",
                           "settings", "format_menu_title", "help_menu_title"})
        EXPECT_TRUE(menu::find_item(open_menu, id)->enabled) << id;

    // Changing and removing the password from the unlocked process keeps it open.
    t.ok("set_app_password", {{"password", "another one"}});
    EXPECT_TRUE(lists_book(t.ok("get_books"), "b"));
    // An empty password removes the lock, so `has_password` turns false as well.
    t.ok("set_app_password", {{"password", ""}});
    EXPECT_EQ(t.ok("get_app_lock_status"),
              (Json{{"locked", false}, {"has_password", false}, {"lockout_remaining_secs", 0}}));
}

TEST(AppLockGate, TheStoredProviderKeysWaitForTheUnlock) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    auto& state = t.core().state();
    // Opened by hand and without the password, just long enough to store a key that the locked
    // calls can then try to reach.
    state.set_app_lock(AppLock::Open);
    ASSERT_TRUE(t.app().shell_op("secret.set", {{"key", "oi_key_claude"}, {"value", "sk-1"}}, state).ok());
    state.set_app_lock(AppLock::Locked);
    for (const auto& [op, args] : std::vector<std::pair<std::string, Json>>{
             {"secret.get", {{"key", "oi_key_claude"}}},
             {"secret.set", {{"key", "oi_key_claude"}, {"value", "sk-2"}}},
             {"secret.delete", {{"key", "oi_key_claude"}}}}) {
        // These operations go through the shell and not through the command table, so the table's
        // check does not cover them and the refusal has to happen on this path as well.
        auto r = t.app().shell_op(op, args, state);
        ASSERT_FALSE(r.ok()) << op;
        EXPECT_EQ(r.error(), kLocked) << op;
    }
    t.ok("verify_app_password", {{"password", kPassword}});
    // The first value is still there, so neither the refused set to "sk-2" nor the refused delete
    // took effect.
    EXPECT_EQ(*t.app().shell_op("secret.get", {{"key", "oi_key_claude"}}, state), "sk-1");
}

TEST(AppLockGate, FiveWrongPasswordsStillLockOutWhileLocked) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    // The count of failures rises by one with each wrong try and comes back in the answer.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(t.ok("verify_app_password", {{"password", "nope"}})["failures"], i);
    // This is the right password, refused because the lockout is running. Were it accepted,
    // waiting would be pointless for whoever guesses.
    auto during = t.ok("verify_app_password", {{"password", kPassword}});
    EXPECT_EQ(during["success"], false);
    // Checked as a lower bound, since the remaining seconds go down while the test runs.
    EXPECT_GE(during["lockout_remaining_secs"].get<int>(), 29);
    EXPECT_EQ(t.ok("get_app_lock_status")["locked"], true);
    EXPECT_EQ(t.err("get_books"), kLocked);
}

TEST(AppLockGate, TheStartUpTaskLocksAProcessWhoseStoreHoldsAPassword) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    // Built with the store closed, so that start() does the opening and reads the lock, as in a
    // real start.
    testing::TestCore t(dir.path(), false);
    std::promise<bool> opened;
    t.core().start([&](bool ok) { opened.set_value(ok); });
    // The start-up runs in the background; get() waits until its callback reports whether the
    // store was opened. The checks below would otherwise race with it.
    ASSERT_TRUE(opened.get_future().get());
    EXPECT_EQ(t.core().state().app_lock(), AppLock::Locked);
    EXPECT_EQ(t.ok("is_db_ready"), true);
    EXPECT_EQ(t.err("get_books"), kLocked);
    // The menu the start-up installed is the locked one.
    EXPECT_FALSE(menu::find_item(t.app().installed_menu().value(), "new_book")->enabled);

    testing::TempDir fresh;
    testing::TestCore open(fresh.path(), false);
    std::promise<bool> fresh_opened;
    open.core().start([&](bool ok) { fresh_opened.set_value(ok); });
    ASSERT_TRUE(fresh_opened.get_future().get());
    // A fresh store has no password, so the same start-up ends with the lock open and without any
    // password being asked for.
    EXPECT_EQ(open.core().state().app_lock(), AppLock::Open);
    EXPECT_TRUE(open.ok("get_books").is_array());
}

TEST(AppLockGate, AMenuInstalledWhileTheFirstStartReadsTheLockIsReplacedOnceTheStoreIsOpen) {
    testing::TempDir fresh;
    testing::TestCore t(fresh.path(), false);
    // As the page does on a first start: its labels arrive before the store is read.
    t.core().state().set_app_lock(AppLock::Pending);
    t.ok("set_menu_locale", {{"labels", {{"new_book", "Neues Buch"}}}});
    ASSERT_FALSE(menu::find_item(t.app().installed_menu().value(), "new_book")->enabled);
    std::promise<bool> opened;
    t.core().start([&](bool ok) { opened.set_value(ok); });
    ASSERT_TRUE(opened.get_future().get());
    ASSERT_EQ(t.core().state().app_lock(), AppLock::Open);
    auto menu = t.app().installed_menu().value();
    for (const char* id : {"new_book", "file.open", "file.save", "file.export", "file.close", "edit.undo", "format.bold",
                           "book_menu_title"})
        EXPECT_TRUE(menu::find_item(menu, id)->enabled) << id;
    // The replaced menu keeps the label that was set before the lock was known; rebuilding from
    // defaults would lose the page's language.
    EXPECT_EQ(menu::find_item(menu, "new_book")->label, "Neues Buch");
}

TEST(AppLockGate, WhileTheStartReadsTheLockTheCursorAndTheLogPathAnswer) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    // As in the first moment of a start, before the stored password is read;
    // a call that needs the decision waits for it no longer than this.
    t.core().dispatcher().set_lock_wait(std::chrono::milliseconds(1));
    t.core().state().set_app_lock(AppLock::Pending);
    // The cursor update is answered at once because it touches only the state in memory, as the
    // next line shows. Writing the cursor to the store is another matter and is refused at the end
    // of this test.
    EXPECT_EQ(t.ok("update_cursor_state", {{"bookId", "b"}, {"nodeId", "n"}, {"offset", 7}}), nullptr);
    EXPECT_EQ(t.core().state().cursor().offset, 7u);
    EXPECT_EQ(t.ok("get_export_log_path"), (dir.path() / "logs" / "export_errors.log").string());
    // With nothing decided within the short wait, the call is answered as if the application were
    // locked, so an undecided start gives no books away.
    EXPECT_EQ(t.err("get_books"), kLocked);
    EXPECT_EQ(t.err("persist_cursor_state"), kLocked);
}

TEST(AppLockGate, RightAfterAFirstStartCommandsWaitForTheLockInsteadOfAnsweringLocked) {
    testing::TempDir fresh;
    testing::TestCore t(fresh.path(), false);
    // No callback is passed and nothing is waited for, so the calls below may arrive before the
    // store is open.
    t.core().start();
    // Called before the start-up has read the fresh store: no password is set,
    // so these are answered as soon as that is known.
    auto templates = t.call("list_templates");
    ASSERT_TRUE(templates.ok()) << templates.error();
    EXPECT_FALSE(templates->empty());
    auto books = t.call("get_books");
    ASSERT_TRUE(books.ok()) << books.error();
    // A fresh store comes with this book, so finding it shows that the answer came from the opened
    // store and is not an empty list given too early.
    EXPECT_TRUE(lists_book(*books, "demo_book"));
    EXPECT_EQ(t.core().state().app_lock(), AppLock::Open);
}

// The calls the lock lets through that read the store (the lock screen's and
// the view preferences the page reads first) wait for the store as well,
// instead of answering that it is not open yet.
TEST(AppLockGate, RightAfterTheStartTheLockScreensCallsWaitForTheStore) {
    testing::TempDir fresh;
    testing::TestCore t(fresh.path(), false);
    t.core().start();
    const std::pair<const char*, Json> calls[] = {
        {"get_app_lock_status", Json::object()},
        {"verify_app_password", {{"password", "any"}}},
        {"get_setting", {{"key", "typewriter_mode"}}},
    };
    std::vector<std::future<Result<Json>>> answers;
    for (const auto& [name, args] : calls) {
        // The promise is shared because the callback may be copied, and a std::promise can only be
        // moved. It also keeps the promise alive until the answer has come.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        answers.push_back(answer->get_future());
        // All three are sent before any answer is awaited, so that each has the chance to arrive
        // while the store is still closed.
        ASSERT_TRUE(t.core().dispatcher().dispatch(name, args, [answer](Result<Json> r) { answer->set_value(std::move(r)); }));
    }
    // The futures were added in the order of `calls`, so one index serves both lists and names the
    // failed call.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto answer = answers[i].get();
        ASSERT_TRUE(answer.ok()) << calls[i].first << ": " << answer.error();
    }
    auto status = t.ok("get_app_lock_status");
    EXPECT_EQ(status["has_password"], false);
    EXPECT_EQ(t.core().state().app_lock(), AppLock::Open);

    // Held until the lock is known, then answered by the command itself, locked or not.
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore locked(dir.path(), true);
    // The store is open here and the lock alone is undecided, which shows that the waiting depends
    // on the lock and not just on the store.
    locked.core().state().set_app_lock(AppLock::Pending);
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto held = answer->get_future();
    ASSERT_TRUE(locked.core().dispatcher().dispatch("get_app_lock_status", Json::object(),
                                                    [answer](Result<Json> r) { answer->set_value(std::move(r)); }));
    // A wait of zero seconds is a plain look at the future: timeout means that no answer has been
    // given yet.
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    locked.core().state().set_app_lock(AppLock::Locked);
    auto decided = held.get();
    ASSERT_TRUE(decided.ok()) << decided.error();
    // The command itself has run and reports the lock as its result. A refusal would have been an
    // error, and the lock screen could not have used it.
    EXPECT_EQ((*decided)["locked"], true);
}

TEST(AppLockGate, AWaitingCallIsAnsweredByTheDecisionOrAtTheBound) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    auto& state = t.core().state();
    // Sends without waiting and returns the future, so the test can change the lock while the call
    // is held.
    auto send = [&](const std::string& name) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        EXPECT_TRUE(t.core().dispatcher().dispatch(name, Json::object(), [answer](Result<Json> r) { answer->set_value(std::move(r)); }));
        return answer->get_future();
    };
    state.set_app_lock(AppLock::Pending);
    auto locked = send("get_books");
    // Held, not answered: the decision has not been made.
    EXPECT_EQ(locked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The decision itself releases the held call; the test sends nothing further to get its
    // answer.
    state.set_app_lock(AppLock::Locked);
    auto refused = locked.get();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kLocked);

    // Undecided once more in the same process, to see the same call released by the other
    // decision.
    state.set_app_lock(AppLock::Pending);
    auto opened = send("get_books");
    EXPECT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    state.set_app_lock(AppLock::Open);
    auto listed = opened.get();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_TRUE(lists_book(*listed, "b"));

    // No decision within the bound: answered as locked.
    t.core().dispatcher().set_lock_wait(std::chrono::milliseconds(1));
    // Nobody decides this time, so the answer comes from the wait of one millisecond running out.
    state.set_app_lock(AppLock::Pending);
    auto late = send("get_books").get();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), kLocked);
    state.set_app_lock(AppLock::Open);
}

// The two commands that run on the window's main thread wait for the lock as
// the task commands do, and are then answered by the decision or by themselves.
TEST(AppLockGate, TheMainThreadCommandsWaitForTheLockLikeTheOthers) {
    testing::TempDir dir;
    prepare_locked_store(dir.path());
    testing::TestCore t(dir.path(), true);
    auto& state = t.core().state();
    // No program on the search path: each command then answers in its own words.
    testing::TempDir empty;
    // Restores the search path in its destructor, so it also happens when a failed ASSERT leaves
    // the test early. The path belongs to the whole process, and later tests need it to find
    // programs.
    struct RestorePath {
        // Asked for null first, because a std::string must not be built from a null pointer.
        std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
        ~RestorePath() { setenv("PATH", old.c_str(), 1); }
    } restore_path;
    setenv("PATH", empty.path().c_str(), 1);
    auto send = [&](const std::string& name) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        EXPECT_TRUE(t.core().dispatcher().dispatch(name, Json::object(), [answer](Result<Json> r) { answer->set_value(std::move(r)); }));
        return answer->get_future();
    };
    // The words a command gives when it runs and finds no program. Seeing them proves that it got
    // past the lock, although both outcomes here are errors.
    const std::map<std::string, std::string> own_answer = {
        {"check_pandoc", "Pandoc not found"},
        {"open_export_folder", "No such file or directory"},
    };
    for (const auto& [name, words] : own_answer) {
        // The lock goes back to undecided before each send; otherwise the second round of a
        // command would meet the decision of the first and never wait.
        state.set_app_lock(AppLock::Pending);
        auto open = send(name);
        EXPECT_EQ(open.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << name;
        state.set_app_lock(AppLock::Open);
        auto answered = open.get();
        ASSERT_FALSE(answered.ok()) << name;
        EXPECT_THAT(answered.error(), ::testing::HasSubstr(words)) << name;

        state.set_app_lock(AppLock::Pending);
        auto locked = send(name);
        EXPECT_EQ(locked.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << name;
        state.set_app_lock(AppLock::Locked);
        auto refused = locked.get();
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), kLocked) << name;
    }
}

// ---- books with their own password ----

constexpr const char* kBookLocked = "This book is locked";

// The date in `now` also names the first entry of the journal, which is why a later test expects
// "2026-03-01" as that entry's title.
void add_journal(testing::TestCore& t, const std::string& id, const std::optional<std::string>& password) {
    Json args = {{"id", id}, {"title", "Diary " + id}, {"author", ""}, {"now", "2026-03-01T08:00:00.000Z"},
                 {"coverColor", "#6b7c6e"}};
    // Written as an explicit null when there is no password, so the member is present in both
    // cases.
    args["password"] = password ? Json(*password) : Json(nullptr);
    t.ok("create_journal_book", args);
}

std::string first_entry(testing::TestCore& t, const std::string& book) {
    // A new journal already has an entry, and it is the first node. The call lists the book's
    // nodes, so it works only while the book is open to this process.
    return t.ok("get_nodes", {{"bookId", book}})[0]["id"].get<std::string>();
}

TEST(BookLockGate, ContentSearchAndExportsWaitForTheBooksPassword) {
    testing::TempDir dir;
    std::string entry;
    {
        // Ends with its block. The next core on the folder has not been given the password and so
        // finds the journal locked, while this one counts as having it.
        testing::TestCore setup(dir.path(), true);
        add_journal(setup, "j", "diary pw");
        add_journal(setup, "open", std::nullopt);
        entry = first_entry(setup, "j");
        setup.ok("save_content", {{"nodeId", entry}, {"content", "<p>dear diary</p>"}, {"wordCount", 2},
                                  {"now", "2026-03-01T09:00:00.000Z"}, {"today", "2026-03-01"}});
        // Created with its password in this process: readable here.
        EXPECT_EQ(setup.ok("get_content", {{"nodeId", entry}}), "<p>dear diary</p>");
        EXPECT_EQ(setup.ok("search_book", {{"bookId", "j"}, {"query", "diary"}}).size(), 1u);
    }
    testing::TestCore t(dir.path(), true);
    const auto out = (dir.path() / "exports").string();
    fs::create_directories(out);
    // The book is reached in different ways: by its own id, through a node's id as in get_content
    // and export_chapter, and through the `book_id` inside the payload of export_document, even
    // though that call brings its own text.
    const std::vector<std::pair<std::string, Json>> readers = {
        {"get_content", {{"nodeId", entry}}},
        {"search_book", {{"bookId", "j"}, {"query", "diary"}}},
        {"export_book", {{"bookId", "j"}, {"format", "md"}, {"outputPath", out + "/j.md"}}},
        {"export_full_book", {{"bookId", "j"}, {"format", "docx"}, {"outputPath", out + "/j.docx"}}},
        {"export_with_preset",
         {{"bookId", "j"}, {"outputPath", out + "/j.epub"}, {"format", "epub"}, {"presetId", "kdp"}, {"typography", "classic"}}},
        {"export_chapter", {{"chapterId", entry}, {"outputPath", out + "/c.md"}, {"format", "md"}}},
        {"export_document",
         {{"payload",
           {{"format", "md"}, {"book_title", "Diary"}, {"section_title", "S"}, {"content", {{"html", "<p>x</p>"}}},
            {"output_path", out + "/d.md"}, {"book_id", "j"}}}}},
    };
    for (const auto& [name, args] : readers) EXPECT_EQ(t.err(name, args), kBookLocked) << name;
    // The refusal must come before the output is opened, or an empty or partial file would be left
    // behind.
    EXPECT_TRUE(fs::is_empty(out));

    // A book without a password reads as before.
    EXPECT_EQ(t.ok("get_content", {{"nodeId", first_entry(t, "open")}}), "");

    // A wrong book password answers false and is no error; the next line makes sure it opened
    // nothing.
    EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "wrong"}}), false);
    EXPECT_EQ(t.err("get_content", {{"nodeId", entry}}), kBookLocked);
    EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), true);
    EXPECT_EQ(t.ok("get_content", {{"nodeId", entry}}), "<p>dear diary</p>");
    EXPECT_EQ(t.ok("search_book", {{"bookId", "j"}, {"query", "diary"}}).size(), 1u);
    t.ok("export_book", {{"bookId", "j"}, {"format", "md"}, {"outputPath", out + "/j.md"}});
    // A good answer is not enough here: the exported file must hold the words that were refused
    // before.
    EXPECT_NE(testing::read_file(out + "/j.md").find("dear diary"), std::string::npos);
}

TEST(BookLockGate, TheLockedBooksAutomaticBackupsGoOn) {
    testing::TempDir dir;
    std::string entry;
    {
        testing::TestCore setup(dir.path(), true);
        add_journal(setup, "j", "diary pw");
        entry = first_entry(setup, "j");
    }
    testing::TestCore t(dir.path(), true);
    // Saves wait for the password; once given, every tenth save of a book
    // writes its automatic backup, password or not.
    EXPECT_EQ(t.err("save_content", {{"nodeId", entry}, {"content", "<p>early</p>"}, {"wordCount", 1},
                                     {"now", "2026-03-01T09:00:00.000Z"}, {"today", "2026-03-01"}}),
              kBookLocked);
    EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), true);
    // Ten saves, so the last of them is the tenth and starts one backup.
    for (int i = 1; i <= 10; ++i)
        t.ok("save_content", {{"nodeId", entry}, {"content", "<p>entry " + std::to_string(i) + "</p>"}, {"wordCount", 2},
                              {"now", "2026-03-01T09:00:00.000Z"}, {"today", "2026-03-01"}});
    bool backed_up = false;
    // At idle priority: on a busy machine the backup may wait long for a core.
    for (int i = 0; i < 2400 && !backed_up; ++i) {
        auto row = t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log WHERE book_id = 'j' AND trigger = 'auto'");
        // Three things are checked in turn before the number is read: the query worked, it gave a
        // row, and the count in it is exactly one.
        backed_up = row.ok() && *row && *(*row)->i64("n") == 1;
        if (!backed_up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(backed_up);
}

TEST(BookLockGate, EveryCommandIsGatedOrNamedAsReachingNoBooksInside) {
    testing::TestCore t;
    const auto& outside = commands::book_gate::ungated_commands();
    // A set drops repeated names, so a difference in size on the next line reveals a name listed
    // twice.
    const std::set<std::string> named(outside.begin(), outside.end());
    EXPECT_EQ(named.size(), outside.size()) << "a name is listed twice";
    for (const auto& name : t.core().dispatcher().names()) {
        const bool gated = t.core().dispatcher().guarded(name);
        // Both sides are bools, so "not equal" means that exactly one holds: a command is either
        // guarded or listed. A new command that is neither fails here, which forces a decision
        // about it.
        EXPECT_NE(gated, named.count(name) == 1) << name << (gated ? " is gated and listed as outside" : " is neither gated nor listed");
    }
    // A listed name that has left the table would not come up in the loop above.
    for (const auto& name : outside) EXPECT_TRUE(t.core().dispatcher().has(name)) << name;
}

// A journal "j" with a password, written, with lore, texts of its own, a
// backup and the last cursor; a book "open" without one. Answers the
// journal's entry, its lore entry and its backup's path.
struct LockedJournal {
    // Ids and a path that exist only after the journal has been made; the tests use them to reach
    // the locked book without naming it.
    std::string entry, lore, backup;
};

LockedJournal prepare_locked_journal(const fs::path& dir) {
    testing::TestCore setup(dir, true);
    add_journal(setup, "j", "diary pw");
    // The node "os" gives the tests something in an unlocked book that they can try to move into
    // the locked one.
    testing::add_stored_book(setup, "open", "Open book", "Bo", {{"os", "section", "2026-03-01", std::nullopt, 0}});
    LockedJournal j;
    j.entry = first_entry(setup, "j");
    setup.ok("save_content", {{"nodeId", j.entry}, {"content", "<p>dear diary</p>"}, {"wordCount", 2},
                              {"now", "2026-03-01T09:00:00.000Z"}, {"today", "2026-03-01"}});
    j.lore = "lore-1";
    setup.ok("upsert_lore_item", {{"id", j.lore}, {"bookId", "j"}, {"title", "Aunt May"}, {"loreType", "character"},
                                  {"content", "knows everything"}, {"position", 0}});
    // The texts set here and in the next two calls begin with "private", so that one search for
    // that word finds a leak in any field.
    setup.ok("update_master_context", {{"id", "j"}, {"context", "private context"}});
    setup.ok("save_cover_text", {{"bookId", "j"}, {"blurb", "private blurb"}, {"authorBio", "private bio"}, {"spineColor", "#123456"}});
    setup.ok("save_book_settings", {{"id", "j"}, {"dailyWordGoal", 321}, {"language", "de"},
                                    {"settingsJson", R"({"subtitle":"private subtitle","isbn":"978-0","deadline":"2027-01-01","description":"private description"})"}});
    // The command answers the path of the backup it wrote, which the tests later offer to the
    // import and restore commands.
    j.backup = setup.ok("create_backup", {{"bookId", "j"}, {"triggeredBy", "manual"}}).get<std::string>();
    setup.ok("update_cursor_state", {{"bookId", "j"}, {"nodeId", j.entry}, {"offset", 4}});
    setup.ok("persist_cursor_state");
    return j;
}

TEST(BookLockGate, ALockedBooksCardAnswersAndItsPrivateFieldsWait) {
    testing::TempDir dir;
    const auto j = prepare_locked_journal(dir.path());
    testing::TestCore t(dir.path(), true);
    // Used for the list and for the single book, since both must hide the same fields. The title,
    // cover colour, type and time of change stay visible, as the library needs them to show the
    // card.
    auto card = [&](const Json& book) {
        EXPECT_EQ(book["title"], "Diary j");
        EXPECT_EQ(book["is_locked"], true);
        EXPECT_EQ(book["cover_color"], "#6b7c6e");
        EXPECT_EQ(book["master_context"], nullptr);
        EXPECT_EQ(book["blurb"], nullptr);
        EXPECT_EQ(book["author_bio"], nullptr);
        // the card shows no more than this
        for (const char* hidden : {"settings_json", "language", "daily_word_goal", "spine_color", "cover_back_path"})
            EXPECT_EQ(book[hidden], nullptr) << hidden;
        // Searches the whole answer, so a private text is also found in a member that is not named
        // above.
        EXPECT_EQ(to_wire(book).find("private"), std::string::npos) << to_wire(book);
        EXPECT_EQ(book["book_type"], "journal");
        EXPECT_TRUE(book["updated_at"].is_string());
    };
    Json listed;
    for (const auto& b : t.ok("get_books"))
        if (b["id"] == "j") listed = b;
    card(listed);
    card(t.ok("get_book", {{"id", "j"}}));
    // Two words were saved. The count is given out while the book is locked; it tells the size and
    // no content.
    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "j"}}), 2);
    auto last = t.ok("get_last_opened_book");
    EXPECT_EQ(last["book_id"], "j");
    EXPECT_EQ(last["node_id"], j.entry);
    // The entry's id is answered so the page can return to it, but its title belongs to the book's
    // inside and is left empty until the password is given.
    EXPECT_EQ(last["node_title"], "");
    EXPECT_EQ(t.ok("get_book", {{"id", "open"}})["master_context"].is_string(), true);

    EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), true);
    auto book = t.ok("get_book", {{"id", "j"}});
    EXPECT_EQ(book["master_context"], "private context");
    EXPECT_EQ(book["blurb"], "private blurb");
    EXPECT_EQ(book["author_bio"], "private bio");
    EXPECT_EQ(book["language"], "de");
    EXPECT_EQ(book["daily_word_goal"], 321);
    EXPECT_EQ(book["spine_color"], "#123456");
    EXPECT_NE(book["settings_json"].get<std::string>().find("private subtitle"), std::string::npos);
    // The same call now gives the title that was empty before, so it was held back and not lost.
    EXPECT_EQ(t.ok("get_last_opened_book")["node_title"], "2026-03-01");
}

TEST(BookLockGate, EveryCommandThatReachesALockedBooksInsideIsRefused) {
    testing::TempDir dir;
    const auto j = prepare_locked_journal(dir.path());
    // An ordinary file in the same data folder, to tell the refusal of the journal's backups apart
    // from a refusal of files in general.
    const auto loose = testing::write_file(dir.path() / "incoming" / "notes.md", "# Notes\n\nplain words\n");
    {
        testing::TestCore t(dir.path(), true);
        const auto before = store_dump(t);
        const auto files_before = files_under(dir.path());
        const std::string now = "2026-03-02T10:00:00.000Z";
        const std::string out = (dir.path() / "out").string();
        const Json at_entry = Json::array({Json::array({j.entry, 3})});
        // Several rows reach the journal from the side: adding a node to "open" under a parent in
        // "j", moving "os" into "j", saving j's lore entry under another book, or restoring j's
        // backup into "open". The row with the format "nope" shows that the lock is checked before
        // the format.
        const std::vector<std::pair<std::string, Json>> calls = {
            {"get_nodes", {{"bookId", "j"}}},
            {"add_node", {{"id", "x"}, {"nodeType", "section"}, {"title", "X"}, {"position", 1}, {"bookId", "j"}, {"now", now}}},
            {"add_node", {{"id", "x"}, {"nodeType", "section"}, {"title", "X"}, {"parentId", j.entry}, {"position", 1},
                          {"bookId", "open"}, {"now", now}}},
            {"add_front_matter_node", {{"id", "x"}, {"bookId", "j"}, {"subtype", "toc"}, {"title", "X"}, {"position", 0}, {"now", now}}},
            {"rename_node", {{"id", j.entry}, {"title", "Renamed"}, {"now", now}}},
            {"update_node_subtype", {{"id", j.entry}, {"subtype", "x"}}},
            {"set_collapsed", {{"id", j.entry}, {"collapsed", true}}},
            {"move_node", {{"id", j.entry}, {"newParentId", nullptr}, {"newPosition", 2}}},
            {"move_node", {{"id", "os"}, {"newParentId", j.entry}, {"newPosition", 0}}},
            {"convert_and_move_node", {{"id", j.entry}, {"newType", "chapter"}, {"newParentId", nullptr}, {"newPosition", 0}}},
            {"duplicate_node", {{"id", j.entry}}},
            {"delete_node", {{"id", j.entry}}},
            {"restore_node", {{"id", j.entry}}},
            {"permanent_delete_node", {{"id", j.entry}}},
            {"set_node_positions", {{"positions", at_entry}}},
            {"save_content", {{"nodeId", j.entry}, {"content", "<p>overwritten</p>"}, {"wordCount", 1}, {"now", now}, {"today", "2026-03-02"}}},
            {"get_content", {{"nodeId", j.entry}}},
            {"clear_section_content", {{"nodeId", j.entry}}},
            {"search_book", {{"bookId", "j"}, {"query", "diary"}}},
            {"get_trash", {{"bookId", "j"}}},
            {"empty_old_trash", {{"bookId", "j"}, {"before", now}}},
            {"ensure_journal_today", {{"bookId", "j"}, {"now", now}}},
            {"update_master_context", {{"id", "j"}, {"context", "gone"}}},
            {"save_book_settings", {{"id", "j"}, {"title", "Renamed"}}},
            {"save_cover_text", {{"bookId", "j"}, {"blurb", "gone"}}},
            {"duplicate_book", {{"id", "j"}, {"newId", "copy"}, {"now", now}}},
            {"set_book_password", {{"bookId", "j"}, {"password", ""}}},
            {"set_book_password", {{"bookId", "j"}, {"password", "mine now"}}},
            {"get_lore_items", {{"bookId", "j"}}},
            {"upsert_lore_item", {{"id", "new-lore"}, {"bookId", "j"}, {"title", "L"}, {"loreType", "character"}, {"content", ""}, {"position", 0}}},
            {"upsert_lore_item", {{"id", j.lore}, {"bookId", "open"}, {"title", "L"}, {"loreType", "character"}, {"content", ""}, {"position", 0}}},
            {"delete_lore_item", {{"id", j.lore}}},
            {"update_lore_positions", {{"positions", Json::array({Json::array({j.lore, 3})})}}},
            {"create_backup", {{"bookId", "j"}, {"triggeredBy", "manual"}}},
            {"get_backup_list", {{"bookId", "j"}}},
            {"open_backup_folder", {{"bookId", "j"}}},
            {"restore_from_backup", {{"backupPath", j.backup}, {"bookId", "open"}}},
            {"restore_from_backup", {{"backupPath", (dir.path() / "backups").string()}, {"bookId", "open"}}},
            {"restore_from_backup", {{"backupPath", loose.string()}, {"bookId", "j"}}},
            {"preview_import", {{"filePath", j.backup}}},
            {"preview_import", {{"filePath", fs::path(j.backup).parent_path().string()}}},
            {"import_section_content", {{"filePath", j.backup}}},
            {"export_book", {{"bookId", "j"}, {"format", "nope"}, {"outputPath", out + "/j.md"}}},
        };
        for (const auto& [name, args] : calls) EXPECT_EQ(t.err(name, args), kBookLocked) << name << " " << to_wire(args);
        // One comparison after all the calls is enough: a write by any of them would leave the
        // store different from the first dump.
        EXPECT_EQ(store_dump(t), before);
        EXPECT_EQ(files_under(dir.path()), files_before);

        // Other books and other files are not held up.
        EXPECT_EQ(t.ok("get_nodes", {{"bookId", "open"}}).size(), 1u);
        // The same command was refused above for the journal's backup, so what decides is the file
        // it is given.
        t.ok("preview_import", {{"filePath", loose.string()}});

        // The password opens all of it in this process; changing it needs it first.
        EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), true);
        EXPECT_EQ(t.ok("get_lore_items", {{"bookId", "j"}})[0]["content"], "knows everything");
        EXPECT_NE(t.ok("preview_import", {{"filePath", j.backup}})["word_count"], 0);
        // The one backup made in the preparation; the refused create_backup calls added none.
        EXPECT_EQ(t.ok("get_backup_list", {{"bookId", "j"}}).size(), 1u);
        t.ok("set_book_password", {{"bookId", "j"}, {"password", "new pw"}});
        // The writer who set it keeps the book open.
        EXPECT_EQ(t.ok("get_content", {{"nodeId", j.entry}}), "<p>dear diary</p>");
    }
    // Again a new process, which has not been given the password. The change made in the last one
    // is judged by what is in the store.
    testing::TestCore later(dir.path(), true);
    EXPECT_EQ(later.err("get_content", {{"nodeId", j.entry}}), kBookLocked);
    // The old password no longer opens the book, so it was replaced and not added to.
    EXPECT_EQ(later.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), false);
    EXPECT_EQ(later.ok("verify_book_password", {{"bookId", "j"}, {"password", "new pw"}}), true);
    // Allowed because the password was given just before; the same call with an empty password was
    // refused while the book was locked.
    later.ok("set_book_password", {{"bookId", "j"}, {"password", ""}});
    EXPECT_EQ(later.ok("get_book_lock_status", {{"bookId", "j"}}), false);
}

TEST(BookLockGate, WhatDestroysOrChangesALockedBookWaitsForItsPassword) {
    testing::TempDir dir;
    const auto j = prepare_locked_journal(dir.path());
    const auto picture = testing::write_file(dir.path() / "incoming" / "cover.png",
                                             testing::read_file(std::string(OLVANE_FIXTURES_DIR) + "/pdf/red.png"));
    std::string trashed;
    {
        testing::TestCore setup(dir.path(), true);
        setup.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}});
        setup.app().record_pick(picture);
        // The date lies after the first entry's, so a new entry is made and its id returned.
        // Deleting it puts it in the journal's trash, where the purges below could find it.
        trashed = setup.ok("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-03-05T08:00:00.000Z"}}).get<std::string>();
        setup.ok("delete_node", {{"id", trashed}});
        setup.ok("save_cover_image", {{"bookId", "j"}, {"side", "front"}, {"path", picture.string()}});
    }
    testing::TestCore t(dir.path(), true);
    // Recorded before the refused calls, and the same calls succeed with it once the password is
    // given, so their refusal is due to the book's lock and not to the picture.
    t.app().record_pick(picture);
    // The library may put a locked book into the bin: it shows it there.
    t.ok("delete_book", {{"id", "j"}});
    // Taken after the book went into the bin, because that change is allowed and must not count as
    // a difference.
    const auto before = store_dump(t);
    const auto files_before = files_under(dir.path());
    const std::string now = "2026-03-06T10:00:00.000Z";
    const std::vector<std::pair<std::string, Json>> refused = {
        {"delete_book_permanent", {{"id", "j"}, {"confirmedTitle", "Diary j"}}},
        {"restore_book", {{"id", "j"}}},
        {"touch_book", {{"id", "j"}, {"now", now}}},
        {"save_cover_image", {{"bookId", "j"}, {"side", "back"}, {"path", picture.string()}}},
        {"clear_cover_image", {{"bookId", "j"}, {"side", "front"}}},
        {"log_writing_session", {{"bookId", "j"}, {"startedAt", now}, {"endedAt", now}, {"durationSecs", 60},
                                 {"wordsStart", 0}, {"wordsEnd", 5}, {"wordsWritten", 5}, {"pomodoros", 1}}},
        {"save_asset", {{"bookId", "j"}, {"sourcePath", picture.string()}}},
    };
    for (const auto& [name, args] : refused) EXPECT_EQ(t.err(name, args), kBookLocked) << name << " " << to_wire(args);
    // The purges over every book pass the locked one over.
    t.ok("empty_all_old_trash", {{"before", "9999-01-01T00:00:00.000Z"}});
    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "9999-01-01T00:00:00.000Z"}}), 0);
    EXPECT_EQ(store_dump(t), before);
    EXPECT_EQ(files_under(dir.path()), files_before);

    // Given its password, each of them runs.
    EXPECT_EQ(t.ok("verify_book_password", {{"bookId", "j"}, {"password", "diary pw"}}), true);
    for (const auto& [name, args] : refused) {
        // Left for the end, since the other calls need the book. The first of them to run is
        // restore_book, so those after it act on a book that is out of the bin again.
        if (name == "delete_book_permanent") continue;
        auto r = t.call(name, args);
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    }
    // The loop has restored the book, so it is put into the bin once more before it is deleted for
    // good.
    t.ok("delete_book", {{"id", "j"}});
    t.ok("empty_all_old_trash", {{"before", "9999-01-01T00:00:00.000Z"}});
    // The same purge passed this entry over while the book was locked; now that the password is
    // given, the entry is gone.
    EXPECT_EQ(t.pool().query_one("SELECT id FROM nodes WHERE id = ?", {trashed})->has_value(), false);
    t.ok("delete_book_permanent", {{"id", "j"}, {"confirmedTitle", "Diary j"}});
    // A book that no longer exists is answered with null and not with an error.
    EXPECT_EQ(t.ok("get_book", {{"id", "j"}}), nullptr);
}

}  // namespace
}  // namespace olvane
