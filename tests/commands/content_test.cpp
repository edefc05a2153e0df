#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "commands/backup.h"
#include "commands/db_content.h"
#include "db/init_db.h"
#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::HasSubstr;

// A book "B" with one chapter and the sections s1 and s2.
void make_tree(testing::TestCore& t) {
    t.ok("create_book", {{"id", "B"}, {"title", "Book"}, {"author", "A"}, {"now", "t"}, {"coverColor", "#000"}});
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) VALUES "
                          "('ch', 'chapter', 'Ch', NULL, 0, 't', 't', 'B'), ('s1', 'section', 'One', 'ch', 0, 't', 't', 'B'), "
                          "('s2', 'section', 'Two', 'ch', 1, 't', 't', 'B')")
                    .ok());
}

Json save(const std::string& node, const std::string& content, std::int64_t words, const std::string& today = "2026-03-01") {
    return {{"nodeId", node}, {"content", content}, {"wordCount", words}, {"now", today + "T10:00:00.000Z"}, {"today", today}};
}

std::optional<std::int64_t> day_words(testing::TestCore& t, const std::string& day) {
    auto row = t.pool().query_one("SELECT word_count FROM daily_progress WHERE date = ?", {day});
    if (!row.ok() || !*row) return std::nullopt;
    return *(*row)->i64("word_count");
}

std::optional<std::string> setting(testing::TestCore& t, const std::string& key) {
    auto row = t.pool().query_one("SELECT value FROM settings WHERE key = ?", {key});
    if (!row.ok() || !*row) return std::nullopt;
    return *(*row)->text("value");
}

std::optional<std::string> stored(testing::TestCore& t, const std::string& node) {
    auto row = t.pool().query_one("SELECT content FROM contents WHERE node_id = ?", {node});
    if (!row.ok() || !*row) return std::nullopt;
    return *(*row)->text("content");
}

TEST(Content, EmptyDocumentTest) {
    struct Case {
        const char* text;
        bool empty;
    };
    const Case cases[] = {
        {R"({"type":"doc"})", true},
        {R"( {"type":"doc","content":[]} )", true},
        {R"({"type":"doc","content":"nope"})", true},
        {R"({"type":"doc","content":[{"type":"paragraph"}]})", true},
        {R"({"type":"doc","content":[{"type":"paragraph","content":[]}]})", true},
        {R"({"type":"doc","content":[{"type":"paragraph","attrs":{"x":1},"content":7}]})", true},
        {R"({"type":"doc","content":[{"type":"heading"}]})", false},
        {R"({"type":"doc","content":[{"type":"paragraph"},{"type":"paragraph"}]})", false},
        {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]})", false},
        // A paragraph's own words are its text, as every reader takes them.
        {R"({"type":"doc","content":[{"type":"paragraph","text":"word"}]})", false},
        {R"({"type":"doc","content":[{"type":"paragraph","text":""}]})", true},
        {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"hardBreak"}]}]})", false},
        {R"({"type":"doc","content":["paragraph"]})", false},
        {R"({"type":"page"})", false},
        {R"({"type":"doc"} trailing)", false},
        {R"([{"type":"doc"}])", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::db::is_empty_doc_json(c.text), c.empty) << c.text;
}

TEST(Content, DayKeys) {
    for (auto good : {"2026-03-01", "2024-02-29", "0001-01-01"}) EXPECT_TRUE(commands::db::is_day_key(good)) << good;
    for (auto bad : {"2026-3-1", "2026-13-01", "2025-02-29", "2026-03-01T10:00", "today", "", "2026/03/01", " 2026-03-01"})
        EXPECT_FALSE(commands::db::is_day_key(bad)) << bad;
}

TEST(Content, FirstSaveThenDeltasAcrossDays) {
    testing::TestCore t;
    make_tree(t);
    EXPECT_EQ(t.ok("save_content", save("s1", "<p>first</p>", 120)), nullptr);
    EXPECT_EQ(stored(t, "s1"), "<p>first</p>");
    EXPECT_EQ(day_words(t, "2026-03-01"), 120);
    EXPECT_EQ(setting(t, "save_counter_B"), "1");
    auto row = t.pool().query_one("SELECT word_count, updated_at FROM contents WHERE node_id = 's1'");
    EXPECT_EQ(*(*row)->i64("word_count"), 120);
    EXPECT_EQ(*(*row)->text("updated_at"), "2026-03-01T10:00:00.000Z");

    // Same count: the day is left alone, the counter still moves.
    EXPECT_EQ(t.ok("save_content", save("s1", "<p>First</p>", 120, "2026-03-02")), nullptr);
    EXPECT_EQ(day_words(t, "2026-03-02"), std::nullopt);
    EXPECT_EQ(setting(t, "save_counter_B"), "2");

    // A new day that lowers the count starts at 0.
    EXPECT_EQ(t.ok("save_content", save("s1", "<p>shorter</p>", 100, "2026-03-03")), nullptr);
    EXPECT_EQ(day_words(t, "2026-03-03"), 0);

    // Stored 500, saved 450 on a day at 30: the day goes to 0, not -20.
    EXPECT_EQ(t.ok("save_content", save("s2", "<p>long</p>", 500, "2026-03-04")), nullptr);
    ASSERT_TRUE(t.pool().exec("UPDATE daily_progress SET word_count = 30 WHERE date = '2026-03-04'").ok());
    EXPECT_EQ(t.ok("save_content", save("s2", "<p>less</p>", 450, "2026-03-04")), nullptr);
    EXPECT_EQ(day_words(t, "2026-03-04"), 0);
    EXPECT_EQ(t.ok("save_content", save("s2", "<p>more</p>", 470, "2026-03-04")), nullptr);
    EXPECT_EQ(day_words(t, "2026-03-04"), 20);
}

TEST(Content, EmptySaveGuard) {
    struct Case {
        const char* name;
        std::string stored;
        std::string incoming;
        bool blocked;
    };
    const std::string eleven = "<p>abcd</p>";  // 11 characters
    const std::string ten = "<p>abc</p>";
    const std::string eleven_chars_more_bytes = "<p>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</p>";  // 11 characters, 15 bytes
    const std::vector<Case> cases = {
        {"paragraph over 11", eleven, "  <p></p>\n", true},
        {"paragraph over exactly 10", ten, "  <p></p>\n", false},
        {"characters, not bytes", "<p>\xC3\xA9\xC3\xA9\xC3\xA9</p>", "", false},
        {"eleven characters", eleven_chars_more_bytes, "", true},
        {"null", eleven, "null", true},
        {"NULL is text", eleven, "NULL", false},
        {"Null is text", eleven, "Null", false},
        {"undefined", eleven, "\tundefined\r\n", true},
        {"unicode blanks", eleven, "\xE3\x80\x80<p></p>\xC2\xA0", true},
        {"zero width space is not blank", eleven, "\xE2\x80\x8B", false},
        {"empty doc", eleven, R"({"type":"doc","content":[{"type":"paragraph"}]})", true},
        {"heading doc", eleven, R"({"type":"doc","content":[{"type":"heading"}]})", false},
        {"a paragraph's own words", eleven, R"({"type":"doc","content":[{"type":"paragraph","text":"word"}]})", false},
    };
    for (const auto& c : cases) {
        testing::TestCore t;
        make_tree(t);
        ASSERT_TRUE(t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s1', ?, 9, 'old')",
                                  {c.stored})
                        .ok());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(t.ok("save_content", save("s1", c.incoming, 0)), nullptr) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.blocked) {
            EXPECT_EQ(stored(t, "s1"), c.stored) << c.name;
            EXPECT_EQ(err, "WARNING: blocked empty save over 11 bytes of content for node s1\n") << c.name;
            EXPECT_EQ(setting(t, "save_counter_B"), std::nullopt) << c.name;
            EXPECT_EQ(day_words(t, "2026-03-01"), std::nullopt) << c.name;
        } else {
            EXPECT_EQ(stored(t, "s1"), c.incoming) << c.name;
            EXPECT_EQ(err, "") << c.name;
            EXPECT_EQ(setting(t, "save_counter_B"), "1") << c.name;
        }
    }
}

TEST(Content, SaveCounterValues) {
    struct Case {
        const char* before;
        const char* after;
    };
    for (auto c : {Case{"9", "10"}, Case{"abc", "1"}, Case{"", "1"}, Case{"19", "20"}, Case{"+5", "6"}, Case{"-3", "-2"},
                   Case{" 5", "1"}, Case{"5 ", "1"}, Case{"+-5", "1"}, Case{"99999999999999999999", "1"}}) {
        testing::TestCore t;
        make_tree(t);
        ASSERT_TRUE(t.pool().exec("INSERT INTO settings (key, value) VALUES ('save_counter_B', ?)", {c.before}).ok());
        EXPECT_EQ(t.ok("save_content", save("s1", "<p>x</p>", 1)), nullptr);
        EXPECT_EQ(setting(t, "save_counter_B"), c.after) << c.before;
    }
}

TEST(Content, EveryTenthSaveWritesAnAutomaticBackup) {
    testing::TestCore t;
    make_tree(t);
    auto backups = [&] {
        auto row = t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log WHERE book_id = 'B' AND trigger = 'auto'");
        return *(*row)->i64("n");
    };
    auto wait_for = [&](std::int64_t n) {
        // The backup runs at idle priority: on a busy machine it may wait
        // long for a core.
        for (int i = 0; i < 2400 && backups() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return backups();
    };
    for (int i = 1; i <= 9; ++i) t.ok("save_content", save(i % 2 ? "s1" : "s2", "<p>save " + std::to_string(i) + "</p>", i));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(backups(), 0);
    t.ok("save_content", save("s1", "<p>save 10</p>", 10));
    EXPECT_EQ(wait_for(1), 1);
    for (int i = 11; i <= 20; ++i) t.ok("save_content", save("s2", "<p>save " + std::to_string(i) + "</p>", i));
    EXPECT_EQ(wait_for(2), 2);
    EXPECT_EQ(setting(t, "save_counter_B"), "20");
}

// The store of `core`, opened on `app`'s data folder, with a book "B" of one
// section "s1"; null (and a failure noted) when it cannot be made.
std::shared_ptr<db::Pool> one_section_store(harness::HarnessApp& app, Core& core) {
    auto pool = db::init_db(app);
    if (!pool) pool = db::init_db(app);
    if (!pool) {
        ADD_FAILURE() << pool.error();
        return nullptr;
    }
    core.state().set_pool(*pool);
    if (!core.call("create_book", {{"id", "B"}, {"title", "Book"}, {"author", "A"}, {"now", "t"}, {"coverColor", "#000"}}) ||
        !(*pool)->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                       "VALUES ('s1', 'section', 'One', NULL, 0, 't', 't', 'B')")) {
        ADD_FAILURE() << "the book could not be made";
        return nullptr;
    }
    return *pool;
}

// A data folder that notes the scheduling policy of every thread that asks
// for it (the backup does, between reading the book and writing the file),
// and of the thread that announces a finished backup (after its log row).
class PolicyNotingApp : public harness::HarnessApp {
public:
    using harness::HarnessApp::HarnessApp;

    Result<std::filesystem::path> app_data_dir() const override {
        {
            std::lock_guard lock(mutex_);
            asked_at_.insert(::sched_getscheduler(0));
        }
        return HarnessApp::app_data_dir();
    }
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        if (event == "backup-complete") {
            std::lock_guard lock(mutex_);
            announced_at_ = ::sched_getscheduler(0);
            announced_.notify_all();
        }
        return HarnessApp::emit(event, payload);
    }
    std::set<int> asked_at() const {
        std::lock_guard lock(mutex_);
        return asked_at_;
    }
    //! The policy of the thread that announced the first backup, once one is.
    std::optional<int> wait_for_backup() {
        std::unique_lock lock(mutex_);
        announced_.wait_for(lock, std::chrono::seconds(60), [&] { return announced_at_.has_value(); });
        return announced_at_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable announced_;
    mutable std::set<int> asked_at_;
    std::optional<int> announced_at_;
};

TEST(Content, TheAutomaticBackupIsMadeAtIdlePriorityAndLoggedAtTheWritersOwn) {
    testing::TempDir dir;
    PolicyNotingApp app(dir.path(), dir.path() / "resources");
    Core core(app);
    auto pool = one_section_store(app, core);
    ASSERT_TRUE(pool);
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(core.call("save_content", save("s1", "<p>save " + std::to_string(i) + "</p>", i)));
    EXPECT_EQ(app.asked_at(), std::set<int>{SCHED_OTHER});
    // The tenth save starts the backup: the book is read and the file
    // written at idle priority, so a writer's command never waits for that
    // work to leave a core; the log row, under the store's write lock, at the
    // priority of the writer's own commands.
    ASSERT_TRUE(core.call("save_content", save("s1", "<p>save 10</p>", 10)));
    EXPECT_EQ(app.wait_for_backup(), std::optional<int>(SCHED_OTHER));
    EXPECT_EQ(app.asked_at(), (std::set<int>{SCHED_OTHER, SCHED_IDLE}));
    auto logged = pool->query_one("SELECT COUNT(*) AS n FROM backup_log WHERE book_id = 'B' AND trigger = 'auto'");
    ASSERT_TRUE(logged.ok() && *logged);
    EXPECT_EQ(*(**logged).i64("n"), 1);
}

// A data folder whose background backups stop, between reading the book
// and writing its file, until the test lets them go on.
class HoldingApp : public harness::HarnessApp {
public:
    using harness::HarnessApp::HarnessApp;

    Result<std::filesystem::path> app_data_dir() const override {
        if (::sched_getscheduler(0) == SCHED_IDLE) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return HarnessApp::app_data_dir();
    }
    bool wait_until_held(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ >= n; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int held_ = 0;
    bool released_ = false;
};

// While a book's automatic backup is still being made, another one of the
// same book writes nothing and says why: on a machine too busy to give the
// idle-priority backup a core, every tenth save would otherwise add one more
// waiting backup, each holding one of the store's connections. A backup the
// writer asks for is never held back, and once the first is done the next
// automatic one is made.
TEST(Content, AnAutomaticBackupWaitsForTheBooksLastOneToBeDone) {
    testing::TempDir dir;
    HoldingApp app(dir.path(), dir.path() / "resources");
    Core core(app);
    // Let a held backup go before the core waits for its work, also when
    // the test stops early.
    struct ReleaseOnExit {
        HoldingApp& app;
        ~ReleaseOnExit() { app.release(); }
    } release_on_exit{app};
    auto pool = one_section_store(app, core);
    ASSERT_TRUE(pool);
    auto logged = [&](const char* trigger) {
        auto row = pool->query_one("SELECT COUNT(*) AS n FROM backup_log WHERE book_id = 'B' AND trigger = ?",
                                      {std::string(trigger)});
        return row.ok() && *row ? *(**row).i64("n") : -1;
    };
    auto background = [&] {
        commands::backup::BackupOptions options;
        options.background = true;
        return commands::backup::do_create_backup(app, pool, "B", "auto", options);
    };
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(core.call("save_content", save("s1", "<p>save " + std::to_string(i) + "</p>", i)));
    ASSERT_TRUE(app.wait_until_held(1));

    auto second = background();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), commands::backup::kBackgroundBackupRunning);
    auto manual = commands::backup::do_create_backup(app, pool, "B", "manual");
    ASSERT_TRUE(manual.ok()) << manual.error();
    EXPECT_EQ(logged("manual"), 1);
    EXPECT_EQ(logged("auto"), 0);

    app.release();
    for (int i = 0; i < 2400 && logged("auto") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(logged("auto"), 1);
    auto third = background();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(logged("auto"), 2);
}

TEST(Content, ADayKeyOfAnotherFormKeepsTheTextButCountsNoWords) {
    testing::TestCore t;
    make_tree(t);
    t.ok("save_content", save("s1", "<p>kept</p>", 2));
    int words = 2;
    for (auto day : {"2026-13-01", "yesterday", "2026-03-01T00:00:00Z", ""}) {
        words += 3;
        const std::string text = "<p>new " + std::to_string(words) + "</p>";
        t.ok("save_content", save("s1", text, words, day));
        EXPECT_EQ(stored(t, "s1"), text) << day;
        auto rows = t.pool().query_one("SELECT count(*) AS n FROM daily_progress WHERE date = ?", {std::string(day)});
        ASSERT_TRUE(rows.ok() && *rows);
        EXPECT_EQ(*(**rows).i64("n"), 0) << day;
    }
    EXPECT_EQ(day_words(t, "2026-03-01"), 2);
    EXPECT_EQ(setting(t, "save_counter_B"), "5");
}

TEST(Content, BadInputChangesNothing) {
    testing::TestCore t;
    make_tree(t);
    t.ok("save_content", save("s1", "<p>kept</p>", 2));
    EXPECT_EQ(setting(t, "save_counter_B"), "1");

    EXPECT_THAT(t.err("save_content", save("ghost", "<p>x</p>", 3)), HasSubstr("FOREIGN KEY constraint failed"));
    EXPECT_EQ(setting(t, "save_counter_B"), "1");
    EXPECT_EQ(day_words(t, "2026-03-01"), 2);
    EXPECT_THAT(t.err("save_content", {{"nodeId", "s1"}, {"content", "x"}, {"wordCount", 1.5}, {"now", "n"}, {"today", "d"}}),
                HasSubstr("invalid args `wordCount`"));

    testing::TestCore closed(false);
    EXPECT_EQ(closed.err("save_content", save("s1", "x", 1)), "database not initialized");
}

TEST(Content, TextOverTheImportLimitIsRefusedAndNothingChanges) {
    testing::TestCore t;
    make_tree(t);
    t.ok("save_content", save("s1", "<p>kept</p>", 2));
    const std::string limit(52'428'800, 'w');
    EXPECT_EQ(t.err("save_content", save("s1", limit + "w", 1)),
              "Section text is too large (50.0 MB). Maximum section size is 50 MB.");
    EXPECT_EQ(stored(t, "s1"), "<p>kept</p>");
    EXPECT_EQ(setting(t, "save_counter_B"), "1");
    EXPECT_EQ(day_words(t, "2026-03-01"), 2);
    EXPECT_EQ(t.ok("save_content", save("s1", limit, 3)), nullptr);
    EXPECT_EQ(stored(t, "s1")->size(), limit.size());
}

// Refused by its length before it is parsed: this text is no JSON at all,
// and parsing it would have answered so.
TEST(Content, ArgumentsLongerThanAnySectionAreRefusedBeforeTheyAreParsed) {
    testing::TestCore t;
    make_tree(t);
    t.ok("save_content", save("s1", "<p>kept</p>", 2));
    std::string body = R"({"nodeId":"s1","content":")";
    body.resize(commands::db::kMaxSaveArguments + 1, 'w');
    auto refused = t.core().call_text("save_content", body);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Section text is too large (101.0 MB). Maximum section size is 50 MB.");
    EXPECT_EQ(stored(t, "s1"), "<p>kept</p>");
    EXPECT_EQ(setting(t, "save_counter_B"), "1");
    // One byte less is parsed, and answered as what it is.
    body.pop_back();
    auto parsed = t.core().call_text("save_content", body);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error(), ::testing::StartsWith("invalid args for command `save_content`"));
}

// Between the section's bound and the arguments' the text's own length
// decides, told by a scan before anything is parsed: this argument text is no
// JSON past the text, and parsing it would have answered so.
TEST(Content, ATextLongerThanASectionIsRefusedBeforeItIsParsed) {
    testing::TestCore t;
    make_tree(t);
    t.ok("save_content", save("s1", "<p>kept</p>", 2));
    const std::size_t limit = 52'428'800;
    std::string body = R"({"nodeId":"s1","content":")";
    body.append(limit + 1, 'w');
    body += R"(","wordCount": not json)";
    auto refused = t.core().call_text("save_content", body);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Section text is too large (50.0 MB). Maximum section size is 50 MB.");
    EXPECT_EQ(stored(t, "s1"), "<p>kept</p>");
    EXPECT_EQ(setting(t, "save_counter_B"), "1");

    // A text within the bound whose escapes make its argument text longer than it is stored.
    const std::string quotes(limit / 2, '"');
    auto saved = t.core().call_text("save_content", save("s1", quotes, 1).dump());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(stored(t, "s1"), quotes);
}

TEST(Content, GetAndClear) {
    testing::TestCore t;
    make_tree(t);
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "s1"}}), "");
    EXPECT_EQ(t.ok("clear_section_content", {{"nodeId", "s1"}}), nullptr);
    EXPECT_EQ(stored(t, "s1"), std::nullopt);

    t.ok("save_content", save("s1", "<p>text</p>", 40));
    t.ok("delete_node", {{"id", "s1"}});
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "s1"}}), "<p>text</p>");  // trashed texts still load
    EXPECT_EQ(t.ok("clear_section_content", {{"nodeId", "s1"}}), nullptr);
    auto row = t.pool().query_one("SELECT content, word_count, updated_at FROM contents WHERE node_id = 's1'");
    EXPECT_EQ(*(*row)->text("content"), "");
    EXPECT_EQ(*(*row)->i64("word_count"), 0);
    EXPECT_EQ(*(*row)->text("updated_at"), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(day_words(t, "2026-03-01"), 40);
}

// The harness is killed without warning in the middle of a stream of saves:
// the database stays sound and every answered save is there.
TEST(Content, AnsweredSavesSurviveAKill) {
    testing::TempDir dir;
    std::vector<std::pair<std::string, std::string>> answered;
    {
        testing::HarnessProcess h(dir.path());
        ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
        ASSERT_EQ(h.ipc("create_book", R"({"id":"B","title":"T","author":"A","now":"n","coverColor":"#000"})")["ok"], true);
        ASSERT_EQ(h.ipc("add_node", R"({"id":"ch","nodeType":"chapter","title":"C","position":0,"bookId":"B","now":"n"})")["ok"],
                  true);
        constexpr int kSections = 40;
        for (int i = 0; i < kSections; ++i) {
            Json args = {{"id", "s" + std::to_string(i)}, {"nodeType", "section"}, {"title", "S"}, {"parentId", "ch"},
                         {"position", i}, {"bookId", "B"}, {"now", "n"}};
            ASSERT_EQ(h.ipc("add_node", args.dump())["ok"], true);
        }
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int n = 0; !stop; ++n) {
                const std::string node = "s" + std::to_string(n % kSections);
                const std::string text = "<p>save number " + std::to_string(n) + "</p>";
                Json args = {{"nodeId", node}, {"content", text}, {"wordCount", n}, {"now", "n"}, {"today", "2026-03-01"}};
                try {
                    Json reply = h.ipc("save_content", args.dump());
                    if (reply["ok"] != true) break;
                } catch (const std::exception&) {
                    break;  // the harness is gone
                }
                answered.emplace_back(node, text);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        h.kill_now();
        stop = true;
        writer.join();
    }
    ASSERT_GT(answered.size(), 5u);

    std::map<std::string, std::string> last;
    for (const auto& [node, text] : answered) last[node] = text;
    testing::TestCore t(dir.path(), true);
    auto check = t.pool().query_one("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok() && *check);
    EXPECT_EQ(*(*check)->text("integrity_check"), "ok");
    for (const auto& [node, text] : last) {
        // The save in flight at the kill may have landed after the last answer.
        auto now = stored(t, node);
        ASSERT_TRUE(now.has_value()) << node;
        if (*now != text) {
            const int stored_n = std::stoi(now->substr(std::string("<p>save number ").size()));
            const int answered_n = std::stoi(text.substr(std::string("<p>save number ").size()));
            EXPECT_GT(stored_n, answered_n) << node;
        }
    }
}

}  // namespace
}  // namespace olvane
