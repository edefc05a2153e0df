/*
 * Runs the book and settings commands by name and checks both their JSON answers and the database
 * rows behind them. Each test builds its own `TestCore`; `ok` hands back a command's answer and
 * `err` its error text. Where a test needs a state it does not reach through a command, such as a
 * trashed book or a value of the wrong type, it writes SQL straight to the pool and then asks the
 * commands what they make of it. Times are passed in as arguments, so list order and stored stamps
 * can be compared exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/db.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::HasSubstr;

// `now` is stored as the text it is given, so tests that don't look at times or order may pass a
// bare "t".
Json book_args(const std::string& id, const std::string& title, const std::string& now) {
    return {{"id", id}, {"title", title}, {"author", "Ada"}, {"now", now}, {"coverColor", "#123456"}};
}

TEST(Books, CreateStoresDefaultsAndTheMasterContextTemplate) {
    testing::TestCore t;
    ASSERT_EQ(t.ok("create_book", book_args("b1", "A # Title\nwith — dash", "2026-01-01T00:00:00.000Z")), nullptr);
    Json b = t.ok("get_book", {{"id", "b1"}});
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
    // `ElementsAre` also pins the order of the keys, which isn't alphabetical: `Json` has to keep
    // the order in which the command adds them.
    EXPECT_THAT(keys, ::testing::ElementsAre("id", "title", "author", "created_at", "updated_at", "word_goal", "daily_word_goal",
                                             "cover_color", "master_context", "settings_json", "cover_front_path",
                                             "cover_back_path", "blurb", "author_bio", "spine_color", "language", "book_type",
                                             "is_locked"));
    EXPECT_EQ(b["word_goal"], 0);
    EXPECT_EQ(b["daily_word_goal"], 0);
    EXPECT_EQ(b["created_at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(b["updated_at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(b["settings_json"], "{}");
    EXPECT_EQ(b["language"], "en");
    EXPECT_EQ(b["book_type"], "novel");
    EXPECT_EQ(b["blurb"], "");
    EXPECT_EQ(b["author_bio"], "");
    EXPECT_EQ(b["spine_color"], "#0e0e0f");
    EXPECT_EQ(b["cover_front_path"], nullptr);
    EXPECT_EQ(b["cover_back_path"], nullptr);
    EXPECT_EQ(b["is_locked"], false);
    // The title goes into the heading as it stands, with its `#`, line break and dash unescaped.
    // The template's own dash is spelled as UTF-8 bytes, and the text ends at the closing `---`
    // without a newline.
    EXPECT_EQ(b["master_context"],
              "---\n# A # Title\nwith — dash \xE2\x80\x94 Master Context\n\n## Core Thesis\n[Write your book's central argument "
              "here]\n\n## Key Concepts\n[Define your terminology]\n\n## Tone & Style\n[Describe the writing style]\n\n## AI "
              "Assistant Rules\nChallenge arguments. Find logical gaps.\nDo NOT agree blindly. Do NOT invent references.\n---");
}

TEST(Books, DuplicateIdFailsIsLoggedAndKeepsTheOriginal) {
    testing::TestCore t;
    t.ok("create_book", book_args("b1", "First", "2026-01-01T00:00:00.000Z"));
    auto error = t.err("create_book", book_args("b1", "Second", "2026-01-02T00:00:00.000Z"));
    EXPECT_EQ(error, "A book with this id already exists: b1");
    EXPECT_EQ(t.ok("get_book", {{"id", "b1"}})["title"], "First");
    // Reading just the first line works because the successful create before it logs nothing.
    // `EndsWith` leaves the start of the line unchecked, and a missing file leaves `line` empty,
    // which fails the match.
    std::ifstream log(t.data_dir() / "logs" / "app_errors.log");
    std::string line;
    std::getline(log, line);
    EXPECT_THAT(line, ::testing::EndsWith("] [create_book] " + error));
}

TEST(Books, ListIsNewestFirstAndLeavesOutTrashedBooks) {
    testing::TestCore t;
    // The 2027 dates put these books ahead of `demo_book`, which a new store already holds. "gone"
    // has the latest date, so it would head the list if trashed books were let through.
    t.ok("create_book", book_args("old", "Old", "2027-01-01T00:00:00.000Z"));
    t.ok("create_book", book_args("new", "New", "2027-03-01T00:00:00.000Z"));
    t.ok("create_book", book_args("gone", "Gone", "2027-04-01T00:00:00.000Z"));
    // The list leaves a book out for having a `deleted_at` at all; the value need not be a date.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = 'x' WHERE id = 'gone'").ok());
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& b : t.ok("get_books")) out.push_back(b["id"]);
        return out;
    };
    EXPECT_THAT(ids(), ::testing::ElementsAre("new", "old", "demo_book"));
    // Fetching by id still finds a trashed book, and an unknown id answers null instead of an
    // error.
    EXPECT_EQ(t.ok("get_book", {{"id", "gone"}})["title"], "Gone");
    EXPECT_EQ(t.ok("get_book", {{"id", "nobody"}}), nullptr);

    // May is later than the March stamp of "new", so the touched book moves from second place to
    // first.
    t.ok("touch_book", {{"id", "old"}, {"now", "2027-05-01T00:00:00.000Z"}});
    EXPECT_THAT(ids(), ::testing::ElementsAre("old", "new", "demo_book"));
}

TEST(Books, IsLockedFollowsTheStoredHash) {
    testing::TestCore t;
    t.ok("create_book", book_args("b", "B", "t"));
    for (auto [hash, locked] : {std::pair<const char*, bool>{nullptr, false}, {"", false}, {"abc", true}}) {
        // A null `hash` has to be bound as SQL NULL, a different case from the empty string; both
        // count as unlocked.
        ASSERT_TRUE(t.pool().exec("UPDATE books SET lock_hash = ? WHERE id = 'b'", {hash ? db::Param(hash) : db::Param(nullptr)}).ok());
        EXPECT_EQ(t.ok("get_book", {{"id", "b"}})["is_locked"], locked) << (hash ? hash : "NULL");
    }
}

TEST(Books, SettingsAreWrittenFieldByFieldAndOnlyWhenGiven) {
    testing::TestCore t;
    t.ok("create_book", book_args("b", "B", "2026-01-01T00:00:00.000Z"));
    // A null field counts as not given. With nothing to write, `updated_at` stays put as well.
    t.ok("save_book_settings", {{"id", "b"}, {"title", nullptr}});
    EXPECT_EQ(t.ok("get_book", {{"id", "b"}})["updated_at"], "2026-01-01T00:00:00.000Z");

    t.ok("save_book_settings", {{"id", "b"}, {"settingsJson", "{\"trimSize\":\"pocket\"}"}});
    Json b = t.ok("get_book", {{"id", "b"}});
    EXPECT_EQ(b["settings_json"], "{\"trimSize\":\"pocket\"}");
    EXPECT_EQ(b["title"], "B");
    // No `now` is passed here, so the command stamps the time itself: in UTC written as `+00:00`,
    // not `Z`, with a fraction of 0, 3, 6 or 9 digits. 2026-01-01T00:00:00.123+00:00 would match.
    EXPECT_THAT(b["updated_at"].get<std::string>(), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));

    // An empty title is a given value and is stored, unlike the null above.
    t.ok("save_book_settings", {{"id", "b"}, {"title", ""}, {"author", "Zed"}, {"wordGoal", 5000}, {"dailyWordGoal", 300}, {"language", "de"}});
    b = t.ok("get_book", {{"id", "b"}});
    EXPECT_EQ(b["title"], "");
    EXPECT_EQ(b["author"], "Zed");
    EXPECT_EQ(b["word_goal"], 5000);
    EXPECT_EQ(b["daily_word_goal"], 300);
    EXPECT_EQ(b["language"], "de");
    EXPECT_EQ(b["settings_json"], "{\"trimSize\":\"pocket\"}");
}

TEST(Books, ChangesToABookThatIsNotThereOrToBrokenSettingsAreRefused) {
    testing::TestCore t;
    t.ok("create_book", book_args("b", "B", "2026-01-01T00:00:00.000Z"));
    t.ok("save_book_settings", {{"id", "b"}, {"settingsJson", "{\"a\":1}"}});
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // An unknown id is refused even when no field is given. Settings must parse to an object, so
    // valid JSON such as `[1,2]` or `null` fails too. The last case pairs a good title with bad
    // settings: neither may be written.
    const Case cases[] = {
        {"save_book_settings", {{"id", "nobody"}, {"title", "x"}}, "Book not found: nobody"},
        {"save_book_settings", {{"id", "nobody"}}, "Book not found: nobody"},
        {"update_master_context", {{"id", "nobody"}, {"context", "x"}}, "Book not found: nobody"},
        {"touch_book", {{"id", "nobody"}, {"now", "2027-01-01T00:00:00.000Z"}}, "Book not found: nobody"},
        {"save_cover_text", {{"bookId", "nobody"}, {"blurb", "x"}}, "Book not found: nobody"},
        {"save_book_settings", {{"id", "b"}, {"settingsJson", "{not json"}}, "Book settings must be a JSON object"},
        {"save_book_settings", {{"id", "b"}, {"settingsJson", "[1,2]"}}, "Book settings must be a JSON object"},
        {"save_book_settings", {{"id", "b"}, {"settingsJson", "\"text\""}}, "Book settings must be a JSON object"},
        {"save_book_settings", {{"id", "b"}, {"settingsJson", ""}}, "Book settings must be a JSON object"},
        {"save_book_settings", {{"id", "b"}, {"title", "New"}, {"settingsJson", "null"}},
         "Book settings must be a JSON object"},
    };
    // Taken after the valid settings save, so the comparison below also catches a changed
    // `updated_at` or a title written before the refusal.
    const Json before = t.ok("get_book", {{"id", "b"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(t.err(c.command, c.args), c.error);
    }
    EXPECT_EQ(t.ok("get_book", {{"id", "b"}}), before);
    EXPECT_EQ(t.ok("get_book", {{"id", "nobody"}}), nullptr);
}

TEST(Books, MasterContextUpdateKeepsTheLibraryOrder) {
    testing::TestCore t;
    t.ok("create_book", book_args("b", "B", "2026-01-01T00:00:00.000Z"));
    t.ok("update_master_context", {{"id", "b"}, {"context", "new context"}});
    Json b = t.ok("get_book", {{"id", "b"}});
    EXPECT_EQ(b["master_context"], "new context");
    // The list is sorted by this stamp, so editing the context must not move the book.
    EXPECT_EQ(b["updated_at"], "2026-01-01T00:00:00.000Z");
}

TEST(Books, ARowOfTheWrongStorageClassFailsTheWholeList) {
    testing::TestCore t;
    t.ok("create_book", book_args("b", "B", "t"));
    // SQLite keeps text that is no number as text, even in an integer column, so the update
    // succeeds and the mismatch shows up on reading. The list then fails naming the column; it
    // doesn't skip the row.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET word_goal = 'lots' WHERE id = 'b'").ok());
    EXPECT_THAT(t.err("get_books"), HasSubstr("word_goal"));
}

TEST(Settings, ReadWriteAndTheirEdges) {
    testing::TestCore t;
    EXPECT_EQ(t.ok("get_setting", {{"key", "never_written"}}), nullptr);
    EXPECT_EQ(t.ok("get_setting", {{"key", "auto_resume"}}), "1");
    EXPECT_EQ(t.ok("get_setting", {{"key", "backup_folder"}}), nullptr);
    // An empty value is stored and read back as "", distinct from the null of a key that was not
    // written.
    t.ok("save_setting", {{"key", "theme"}, {"value", ""}});
    EXPECT_EQ(t.ok("get_setting", {{"key", "theme"}}), "");
    t.ok("save_setting", {{"key", "theme"}, {"value", "dark"}});
    t.ok("save_setting", {{"key", "theme"}, {"value", "sepia"}});
    EXPECT_EQ(t.ok("get_setting", {{"key", "theme"}}), "sepia");
    EXPECT_EQ(t.ok("get_setting", {{"key", "Theme"}}), nullptr);
    // Three saves under one key must leave one row: a later save replaces the earlier one. Keys
    // are case-sensitive, as "Theme" shows.
    EXPECT_EQ(*(*t.pool().query_one("SELECT COUNT(*) AS n FROM settings WHERE key = 'theme'"))->i64("n"), 1);
    ASSERT_TRUE(t.pool().exec("INSERT INTO settings (key, value) VALUES ('blobby', x'00')").ok());
    // A blob reads as empty text here, whereas a wrong type in a book row is an error.
    EXPECT_EQ(t.ok("get_setting", {{"key", "blobby"}}), "");
    EXPECT_EQ(t.ok("is_db_ready"), true);
}

TEST(Settings, AppLockKeysAreNeitherReadNorWritten) {
    testing::TestCore t;
    ASSERT_TRUE(t.pool().exec("UPDATE settings SET value = 'secret-hash' WHERE key = 'app_lock_hash'").ok());
    for (const char* key : {"app_lock_hash", "app_lock_salt"}) {
        EXPECT_THAT(t.err("get_setting", {{"key", key}}), HasSubstr(key));
        // Even an empty value is refused, and the error names the key. The row is read through the
        // pool below because the command won't show it.
        EXPECT_THAT(t.err("save_setting", {{"key", key}, {"value", ""}}), HasSubstr(key));
    }
    auto row = t.pool().query_one("SELECT value FROM settings WHERE key = 'app_lock_hash'");
    EXPECT_EQ(*(*row)->text("value"), "secret-hash");
}

TEST(Settings, BeforeTheDatabaseIsReady) {
    // `false` leaves the core without a database. `is_db_ready` must still answer then, while
    // reads and writes fail with one fixed text.
    testing::TestCore t(false);
    EXPECT_EQ(t.ok("is_db_ready"), false);
    EXPECT_EQ(t.err("get_setting", {{"key", "auto_resume"}}), "database not initialized");
    EXPECT_EQ(t.err("save_setting", {{"key", "a"}, {"value", "b"}}), "database not initialized");
}

}  // namespace
}  // namespace olvane
