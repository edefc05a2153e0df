#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "db/sqlite.h"
#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Reads the harness's event stream on a thread of its own.
class EventReader {
public:
    explicit EventReader(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this] {
            client_.Get("/events", [this](const char* data, size_t n) {
                std::lock_guard lock(mutex_);
                text_.append(data, n);
                cv_.notify_all();
                return true;
            });
            std::lock_guard lock(mutex_);
            ended_ = true;
            cv_.notify_all();
        });
        EXPECT_TRUE(wait_for(": connected"));
    }
    ~EventReader() {
        client_.stop();
        thread_.join();
    }
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos || ended_; }) &&
               text_.find(needle) != std::string::npos;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
    bool ended_ = false;
};

class HarnessShell : public ::testing::Test {
protected:
    HarnessShell() : h(dir.path()), client("127.0.0.1", h.port()) {}

    Json post(const std::string& path, const Json& body) {
        auto res = client.Post(path.c_str(), to_wire(body), "application/json");
        if (!res) throw std::runtime_error("no answer for " + path);
        return Json::parse(res->body);
    }
    Json get(const std::string& path) {
        auto res = client.Get(path.c_str());
        if (!res) throw std::runtime_error("no answer for " + path);
        return Json::parse(res->body);
    }
    Json op(const std::string& name, const Json& args = Json::object()) { return post("/op/" + name, args); }
    static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }

    // Waits until the harness stops answering and answers its exit status.
    int wait_for_exit(std::chrono::milliseconds timeout = 10s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            httplib::Client probe("127.0.0.1", h.port());
            probe.set_connection_timeout(0, 200000);
            if (!probe.Get("/test/ops")) return h.terminate();
            std::this_thread::sleep_for(50ms);
        }
        return -2;
    }
    void wait_for_db() {
        for (int i = 0; i < 100 && h.ipc("is_db_ready", "{}")["value"] != true; ++i) std::this_thread::sleep_for(100ms);
    }

    testing::TempDir dir;
    testing::HarnessProcess h;
    httplib::Client client;
};

TEST_F(HarnessShell, MenuModelLabelsAndMarks) {
    auto model = get("/test/menu-model");
    ASSERT_EQ(model.size(), 8u);
    EXPECT_EQ(model[1]["label"], "File");
    EXPECT_EQ(model[1]["children"][4]["label"], "Save");

    EXPECT_EQ(op("menu.setLabels", {{"labels", {{"file.save", "Sichern"}}}}), ok(nullptr));
    EXPECT_EQ(op("menu.setChecked", {{"id", "view.focus_mode"}, {"checked", true}}), ok(nullptr));
    model = get("/test/menu-model");
    EXPECT_EQ(model[1]["children"][4]["label"], "Sichern");
    EXPECT_EQ(model[5]["children"][1]["checked"], true);

    // The page's command for the same thing keeps the mark across the rebuild.
    EXPECT_EQ(h.ipc("set_menu_locale", R"({"labels":{}})"), ok(nullptr));
    model = get("/test/menu-model");
    EXPECT_EQ(model[1]["children"][4]["label"], "Save");
    EXPECT_EQ(model[5]["children"][1]["checked"], true);

    auto bad = op("menu.setLabels", {{"labels", "x"}});
    EXPECT_EQ(bad["ok"], false);
}

TEST_F(HarnessShell, DialogAnswersAndRecordedOps) {
    testing::TempDir outside;  // not below the data folder
    auto file = outside.path() / "chapter.md";
    std::ofstream(file) << "hi";
    // Not picked yet: the file outside the data folder cannot be read.
    EXPECT_EQ(h.ipc("read_file_as_base64", to_wire(Json{{"path", file.string()}}))["ok"], false);

    EXPECT_EQ(post("/test/dialog", {{"answers", {file.string(), true, nullptr}}}), ok(nullptr));
    EXPECT_EQ(op("dialog.open", {{"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}), ok(file.string()));
    EXPECT_EQ(op("dialog.confirm", {{"message", "Sure?"}}), ok(true));
    EXPECT_EQ(op("dialog.save", {{"defaultPath", "book.pdf"}}), ok(nullptr));
    EXPECT_EQ(op("dialog.ask", {{"message", "Again?"}}), ok(false));  // nothing queued: cancelled
    EXPECT_EQ(op("dialog.message", {{"message", "Done"}}), ok(nullptr));

    // The pick counts as the user's choice.
    EXPECT_EQ(h.ipc("read_file_as_base64", to_wire(Json{{"path", file.string()}})), ok("aGk="));

    post("/test/dialog", {{"answers", {"not a bool"}}});
    EXPECT_THAT(op("dialog.confirm", {{"message", "?"}})["error"].get<std::string>(), HasSubstr("expected true or false"));

    auto ops = get("/test/ops");
    ASSERT_EQ(ops.size(), 6u);
    EXPECT_EQ(ops[0]["op"], "dialog.open");
    EXPECT_EQ(ops[0]["args"]["filters"][0]["name"], "Markdown");
    EXPECT_EQ(ops[1], (Json{{"op", "dialog.confirm"}, {"args", {{"message", "Sure?"}}}}));
    EXPECT_EQ(ops[4]["op"], "dialog.message");
    EXPECT_EQ(ops[5]["op"], "dialog.confirm");
}

TEST_F(HarnessShell, OpenerSchemesWindowAppAndSecrets) {
    for (const char* url : {"https://example.org/a", "http://localhost:1", "mailto:a@b.c", "tel:+123", "HTTPS://X"})
        EXPECT_EQ(op("opener.openUrl", {{"url", url}}), ok(nullptr)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://x", "", "httpx://a",
                            "https://", "https://a b", "https://a\nb"})
        EXPECT_EQ(op("opener.openUrl", {{"url", url}})["ok"], false) << url;

    EXPECT_EQ(op("window.isFullscreen"), ok(false));
    EXPECT_EQ(op("window.setFullscreen", {{"fullscreen", true}}), ok(nullptr));
    EXPECT_EQ(op("window.isFullscreen"), ok(true));
    EXPECT_EQ(op("window.setZoom", {{"factor", 1.25}}), ok(nullptr));
    EXPECT_EQ(op("window.setZoom", {{"factor", "big"}})["ok"], false);
    EXPECT_EQ(op("app.version"), ok(OLVANE_VERSION));
    EXPECT_EQ(op("no.such")["error"], "Unknown shell operation: no.such");

    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok(nullptr));
    EXPECT_EQ(op("secret.set", {{"key", "claude"}, {"value", "sk-123"}}), ok(nullptr));
    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok("sk-123"));
    EXPECT_EQ(op("secret.delete", {{"key", "claude"}}), ok(nullptr));
    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok(nullptr));
    EXPECT_EQ(get("/test/ops").dump().find("sk-123"), std::string::npos);  // never recorded in clear

    // print_section reaches the window's print request and leaves the window open.
    EXPECT_EQ(h.ipc("print_section", "{}"), ok(nullptr));
    EXPECT_EQ(get("/test/ops").back(), (Json{{"op", "window.print"}, {"args", Json::object()}}));
    EXPECT_EQ(op("window.isFullscreen"), ok(true));
}

TEST_F(HarnessShell, MenuChoicesReachThePage) {
    EventReader events(h.port());
    EXPECT_EQ(post("/test/menu", {{"id", "file.export.pdf"}}), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: menu-action\ndata: {\"event\":\"menu-action\",\"payload\":\"file.export.pdf\"}"));
    post("/test/menu", {{"id", "file.open_recent.b7"}});
    EXPECT_TRUE(events.wait_for("\"payload\":\"file.open_recent.b7\""));
    EXPECT_EQ(post("/test/menu", {{"nope", 1}})["ok"], false);
}

TEST_F(HarnessShell, QuitWithoutBookEndsAtOnce) {
    EXPECT_EQ(post("/test/menu", {{"id", "quit"}}), ok(nullptr));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(HarnessShell, CloseWithoutBookEndsAtOnce) {
    EXPECT_EQ(post("/test/close", Json::object()), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(HarnessShell, InterruptLetsThePageSaveThenEnds) {
    wait_for_db();
    EventReader events(h.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/test/interrupt", Json::object()), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\ndata: {\"event\":\"force-save-before-close\",\"payload\":null}"));
    // The page can still save while the process waits.
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"k","value":"v"})"), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

}  // namespace
}  // namespace olvane

namespace olvane {
namespace {

// With a book open the paths let the page save first; these run with the
// real waits of the shell (2 s for a close, 3 s for an exit).
class HarnessShellWithBook : public HarnessShell {
protected:
    void open_book() {
        wait_for_db();
        ASSERT_EQ(h.ipc("create_book", R"({"id":"b1","title":"Night Train","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})"),
                  ok(nullptr));
        ASSERT_EQ(h.ipc("get_nodes", R"({"bookId":"b1"})")["ok"], true);  // the editor opens the book
        ASSERT_EQ(h.ipc("update_cursor_state", R"({"bookId":"b1","nodeId":"n1","offset":5})"), ok(nullptr));
    }
    // Reads the data folder's database after the harness has ended.
    std::vector<db::Row> query(const std::string& sql) {
        auto pool = db::Pool::open(dir.path() / "olvane-ink.db", 1);
        EXPECT_TRUE(pool) << (pool ? "" : pool.error());
        if (!pool) return {};
        auto rows = (*pool)->query(sql);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<db::Row>{};
    }
};

TEST_F(HarnessShellWithBook, CloseSavesBacksUpAndThenEnds) {
    open_book();
    EventReader events(h.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/test/close", Json::object()), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\n"));
    // The page's last save still gets through while the close waits.
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"last_words","value":"kept"})"), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: backup-complete\n"));
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);

    auto backups = query("SELECT trigger FROM backup_log WHERE book_id = 'b1'");
    ASSERT_EQ(backups.size(), 1u);  // one backup, none for the exit that followed
    EXPECT_EQ(*backups[0].text("trigger"), "shutdown");
    auto book = query("SELECT last_active_node_id, last_cursor_offset FROM books WHERE id = 'b1'");
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(*book[0].text("last_active_node_id"), "n1");
    EXPECT_EQ(*book[0].i64("last_cursor_offset"), 5);
    EXPECT_EQ(*query("SELECT value FROM settings WHERE key = 'last_words'").at(0).text("value"), "kept");
}

TEST_F(HarnessShellWithBook, QuitFromTheMenuTakesTheSameClosePath) {
    open_book();
    EventReader events(h.port());
    EXPECT_EQ(post("/test/menu", {{"id", "quit"}}), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\n"));
    EXPECT_EQ(events.text().find("menu-action"), std::string::npos);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(query("SELECT id FROM backup_log WHERE book_id = 'b1' AND trigger = 'shutdown'").size(), 1u);
}

TEST_F(HarnessShellWithBook, ExitKeepsAnsweringUntilTheDeadline) {
    open_book();
    EventReader events(h.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op("app.exit", {{"code", 3}}), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\n"));
    // Still serving: a save sent now is not lost.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"late","value":"saved"})"), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);  // a vetoed exit always ends with status 0
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_EQ(*query("SELECT value FROM settings WHERE key = 'late'").at(0).text("value"), "saved");
    EXPECT_EQ(query("SELECT id FROM backup_log WHERE book_id = 'b1' AND trigger = 'shutdown'").size(), 1u);
}

TEST_F(HarnessShell, ExitWithoutBookEndsWithTheRequestedStatus) {
    EXPECT_EQ(op("app.exit", {{"code", 3}}), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 3);
}

}  // namespace
}  // namespace olvane
