// Where the command table runs each command: slow work apart from the
// store's short commands, so that no number of waiting chats holds up a save.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ai/endpoints.h"
#include "ai/fake_provider.h"
#include "support/test_app.h"

namespace olvane {
namespace {

TEST(CommandLanes, SlowWorkRunsApartFromTheStore) {
    testing::TestCore t(false);
    Dispatcher& d = t.core().dispatcher();
    struct Row {
        const char* command;
        Lane lane;
    };
    const Row rows[] = {
        {"save_content", Lane::Store},       {"get_content", Lane::Store},        {"get_nodes", Lane::Store},
        {"save_setting", Lane::Store},       {"get_books", Lane::Store},          {"touch_book", Lane::Store},
        {"chat_claude", Lane::Slow},         {"chat_openai", Lane::Slow},         {"chat_gemini", Lane::Slow},
        {"chat_ollama", Lane::Slow},         {"list_ollama_models", Lane::Slow},  {"test_ai_connection", Lane::Slow},
        {"preview_import", Lane::Slow},      {"confirm_import", Lane::Slow},      {"import_section_content", Lane::Slow},
        {"create_backup", Lane::Slow},       {"restore_from_backup", Lane::Slow}, {"validate_backup_path", Lane::Slow},
        {"fetch_changelog", Lane::Slow},     {"track_event", Lane::Slow},         {"export_book", Lane::Export},
        {"export_document", Lane::Export},   {"export_full_book", Lane::Export},  {"export_with_preset", Lane::Export},
        {"export_chapter", Lane::Export},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // ASSERT, not EXPECT: asking for the lane of a command the table does not hold would tell
        // nothing. The trace names the row that failed.
        ASSERT_TRUE(d.has(row.command));
        EXPECT_EQ(d.lane_of(row.command), row.lane);
    }
}

TEST(CommandLanes, ASaveAnswersWhileManyChatsWaitOnAProvider) {
    testing::TestCore t;
    // Held in an optional so that the test can destroy the provider halfway through and break the
    // waiting connections.
    std::optional<testing::FakeProvider> fake(std::in_place, testing::Protocol::OpenAi);
    fake->answer(testing::Reply::Silent);
    ai::Endpoints e = ai::default_endpoints();
    e.openai = fake->url();
    ai::set_endpoints(e);
    t.ok("create_book", {{"id", "b"}, {"title", "B"}, {"author", "A"}, {"now", "n"}, {"coverColor", "#000"}});
    t.ok("add_node", {{"id", "s"}, {"nodeType", "section"}, {"title", "S"}, {"parentId", nullptr}, {"position", 0},
                      {"bookId", "b"}, {"now", "n"}});

    // More waiting chats than the machine has threads.
    const int chats = static_cast<int>(2 * std::max(4u, std::thread::hardware_concurrency()));
    std::mutex mutex;
    std::condition_variable changed;
    int answered = 0;
    for (int i = 0; i < chats; ++i) {
        const Json args = {{"apiKey", "sk-test"}, {"system", "s"},
                           {"messages", Json::array({Json{{"role", "user"}, {"content", "Hi"}}})}};
        // dispatch returns before the chat is answered. The callback refers to locals of this
        // test, so the wait at the end also keeps them alive until the last answer. Notifying
        // under the lock stops the test from waking and leaving while the call is still running.
        ASSERT_TRUE(t.core().dispatcher().dispatch("chat_openai", args, [&](Result<Json>) {
            std::lock_guard lock(mutex);
            ++answered;
            changed.notify_all();
        }));
    }
    // This waits for the save's own answer. If chats and saves shared their threads, it would be
    // stuck behind the silent provider.
    t.ok("save_content", {{"nodeId", "s"}, {"content", "<p>saved</p>"}, {"wordCount", 1}, {"now", "n"}, {"today", "2026-01-01"}});
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "s"}}), "<p>saved</p>");
    {
        // The block releases the mutex before it is locked again below; a second lock in the same
        // scope would deadlock. A count above 0 would mean that the save may have succeeded only
        // because chats had ended.
        std::lock_guard lock(mutex);
        EXPECT_EQ(answered, 0) << "the save waited for chats to end";
    }
    // The provider goes away; every chat is answered.
    fake.reset();
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping, so answers that came in before the lock was taken
    // are not missed. Failed chats count as well, since the callback ignores the result.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered == chats; }));
    // The endpoints are not tied to this TestCore, so they are put back for tests that run later
    // in the same process.
    ai::set_endpoints(ai::default_endpoints());
}

}  // namespace
}  // namespace olvane
