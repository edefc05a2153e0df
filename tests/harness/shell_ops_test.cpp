/*
 * Runs a harness process on its own data folder for each test and drives it over HTTP: page
 * commands through h.ipc, shell operations under /op/, and test hooks under /test/. Replies are
 * compared as whole JSON objects, while events for the page arrive on a separate connection read
 * by a background thread. Tests about ending trigger the end, act as the page would during the
 * wait, poll for the exit status, and then open the database file to see what was kept. The
 * updater tests also serve a signed manifest locally and must post its address before a check can
 * offer anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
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
    // The thread starts in the body, not in the initializer list: thread_ is declared before
    // mutex_, cv_, text_ and ended_, so an earlier start could touch them before they are
    // constructed.
    explicit EventReader(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this] {
            // A chunk may end in the middle of an event, so the pieces are joined in text_ and
            // searches run over the whole. Returning true keeps the stream open.
            client_.Get("/events", [this](const char* data, size_t n) {
                std::lock_guard lock(mutex_);
                text_.append(data, n);
                cv_.notify_all();
                return true;
            });
            // Reached when the stream closes, fails or stays silent for the 30 s read timeout.
            // Setting ended_ wakes waiters at once instead of letting them sit out their timeout.
            std::lock_guard lock(mutex_);
            ended_ = true;
            cv_.notify_all();
        });
        // Waiting for the greeting ensures the stream is up before a test triggers anything; an
        // event sent earlier could be missed.
        EXPECT_TRUE(wait_for(": connected"));
    }
    // stop() makes the blocked Get return, without which join() could hang for as long as the
    // stream lives. The join must finish before the members used by the thread are destroyed.
    ~EventReader() {
        client_.stop();
        thread_.join();
    }
    // Searches everything received since construction, so an event that came before the call still
    // counts, and so does an older copy of a repeated one. The second find decides the result: a
    // wake-up caused by ended_ alone gives false.
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos || ended_; }) &&
               text_.find(needle) != std::string::npos;
    }
    // Returns a copy made under the lock, because the reader thread may still be appending.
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

    // The HTTP status is dropped and the body parsed either way, so a refusal comes back as JSON
    // with ok false. A missing response throws, which fails the running test.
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
    // The comparison covers the whole object: ok(nullptr) stands for {"ok":true,"value":null}, and
    // a reply without the value key would not match it.
    static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }

    // Waits until the harness stops answering and answers its exit status.
    int wait_for_exit(std::chrono::milliseconds timeout = 10s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // A new client for each probe makes the result depend on whether a connection can be
            // opened now. The connection timeout is 200000 microseconds, or 0.2 s.
            httplib::Client probe("127.0.0.1", h.port());
            probe.set_connection_timeout(0, 200000);
            // The first probe without a response counts as the end; terminate() then supplies the
            // status.
            if (!probe.Get("/test/ops")) return h.terminate();
            std::this_thread::sleep_for(50ms);
        }
        // Still answering at the deadline. The callers expect 0 or 3, so -2 fails their check.
        return -2;
    }
    // Polls up to 100 times with 100 ms pauses, roughly 10 s. Running out is not reported here;
    // the test goes on and fails at its first command that needs the database.
    void wait_for_db() {
        for (int i = 0; i < 100 && h.ipc("is_db_ready", "{}")["value"] != true; ++i) std::this_thread::sleep_for(100ms);
    }

    // The order of these three matters: h starts from dir.path() and client needs h.port().
    // Destruction runs backwards, so the folder object outlives the process that works in it.
    testing::TempDir dir;
    testing::HarnessProcess h;
    httplib::Client client;
};

TEST_F(HarnessShell, MenuModelLabelsAndMarks) {
    auto model = get("/test/menu-model");
    ASSERT_EQ(model.size(), 8u);
    EXPECT_EQ(model[1]["label"], "File");
    EXPECT_EQ(model[1]["children"][4]["label"], "Save");

    // Labels are keyed by menu id, here file.save, which is the entry read at model[1], child 4.
    EXPECT_EQ(op("menu.setLabels", {{"labels", {{"file.save", "Sichern"}}}}), ok(nullptr));
    EXPECT_EQ(op("menu.setChecked", {{"id", "view.focus_mode"}, {"checked", true}}), ok(nullptr));
    model = get("/test/menu-model");
    EXPECT_EQ(model[1]["children"][4]["label"], "Sichern");
    EXPECT_EQ(model[5]["children"][1]["checked"], true);

    // The page's command for the same thing keeps the mark across the rebuild.
    EXPECT_EQ(h.ipc("set_menu_locale", R"({"labels":{}})"), ok(nullptr));
    // An empty label set is expected to bring "Save" back, so labels from an earlier call are
    // replaced and not merged.
    model = get("/test/menu-model");
    EXPECT_EQ(model[1]["children"][4]["label"], "Save");
    EXPECT_EQ(model[5]["children"][1]["checked"], true);

    auto bad = op("menu.setLabels", {{"labels", "x"}});
    EXPECT_EQ(bad["ok"], false);
}

TEST_F(HarnessShell, DialogAnswersAndRecordedOps) {
    // Until the start-up has read the app lock, only the lock screen's commands answer.
    wait_for_db();
    testing::TempDir outside;  // not below the data folder
    auto file = outside.path() / "chapter.md";
    // The temporary stream closes at the end of this statement, so the harness sees the complete
    // file. Its two bytes "hi" are the "aGk=" expected further down.
    std::ofstream(file) << "hi";
    // Not picked yet: the file outside the data folder cannot be read.
    EXPECT_EQ(h.ipc("read_file_as_base64", to_wire(Json{{"path", file.string()}}))["ok"], false);

    // Answers are used up in order: the path goes to dialog.open, true to dialog.confirm, and null
    // to dialog.save, where it means cancelled.
    EXPECT_EQ(post("/test/dialog", {{"answers", {file.string(), true, nullptr}}}), ok(nullptr));
    // The extra level of braces makes filters a list holding one object; with one level less it
    // would be the object itself.
    EXPECT_EQ(op("dialog.open", {{"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}), ok(file.string()));
    EXPECT_EQ(op("dialog.confirm", {{"message", "Sure?"}}), ok(true));
    EXPECT_EQ(op("dialog.save", {{"defaultPath", "book.pdf"}}), ok(nullptr));
    EXPECT_EQ(op("dialog.ask", {{"message", "Again?"}}), ok(false));  // nothing queued: cancelled
    EXPECT_EQ(op("dialog.message", {{"message", "Done"}}), ok(nullptr));

    // The pick counts as the user's choice.
    EXPECT_EQ(h.ipc("read_file_as_base64", to_wire(Json{{"path", file.string()}})), ok("aGk="));

    // A queued answer must fit the kind of dialog: a string given to a yes/no question produces an
    // error, not a guess.
    post("/test/dialog", {{"answers", {"not a bool"}}});
    EXPECT_THAT(op("dialog.confirm", {{"message", "?"}})["error"].get<std::string>(), HasSubstr("expected true or false"));

    auto ops = get("/test/ops");
    // Six entries: open, confirm, save, ask, message and the second confirm. An operation that
    // failed on its answer is recorded too, while h.ipc commands and the /test/dialog posts add
    // nothing.
    ASSERT_EQ(ops.size(), 6u);
    EXPECT_EQ(ops[0]["op"], "dialog.open");
    EXPECT_EQ(ops[0]["args"]["filters"][0]["name"], "Markdown");
    EXPECT_EQ(ops[1], (Json{{"op", "dialog.confirm"}, {"args", {{"message", "Sure?"}}}}));
    EXPECT_EQ(ops[4]["op"], "dialog.message");
    EXPECT_EQ(ops[5]["op"], "dialog.confirm");
}

TEST_F(HarnessShell, OpenerSchemesWindowAppAndSecrets) {
    // Until the start-up has read the app lock, only the lock screen's commands answer.
    wait_for_db();
    // The last address shows that the scheme is matched without regard to case.
    for (const char* url : {"https://example.org/a", "http://localhost:1", "mailto:a@b.c", "tel:+123", "HTTPS://X"})
        EXPECT_EQ(op("opener.openUrl", {{"url", url}}), ok(nullptr)) << url;
    // Besides foreign schemes, this covers the near misses: an empty string, a scheme that merely
    // starts with http, an address with nothing after the slashes, and ones containing a space or
    // a line break.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://x", "", "httpx://a",
                            "https://", "https://a b", "https://a\nb"})
        EXPECT_EQ(op("opener.openUrl", {{"url", url}})["ok"], false) << url;

    EXPECT_EQ(op("window.isFullscreen"), ok(false));
    EXPECT_EQ(op("window.setFullscreen", {{"fullscreen", true}}), ok(nullptr));
    EXPECT_EQ(op("window.isFullscreen"), ok(true));
    EXPECT_EQ(op("window.setZoom", {{"factor", 1.25}}), ok(nullptr));
    EXPECT_EQ(op("window.setZoom", {{"factor", "big"}})["ok"], false);
    EXPECT_EQ(op("app.version"), ok(OLVANE_VERSION));
    // An unknown name gets an ordinary error reply that repeats the name.
    EXPECT_EQ(op("no.such")["error"], "Operation not permitted: no.such");

    // A key that was never stored yields null with ok true, not an error; the same holds again
    // after the delete.
    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok(nullptr));
    EXPECT_EQ(op("secret.set", {{"key", "claude"}, {"value", "sk-123"}}), ok(nullptr));
    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok("sk-123"));
    EXPECT_EQ(op("secret.delete", {{"key", "claude"}}), ok(nullptr));
    EXPECT_EQ(op("secret.get", {{"key", "claude"}}), ok(nullptr));
    // Searches the text of the complete record, so the secret would be found in whichever
    // operation or argument it appeared.
    EXPECT_EQ(get("/test/ops").dump().find("sk-123"), std::string::npos);  // never recorded in clear

    // print_section reaches the window's print request and leaves the window open.
    EXPECT_EQ(h.ipc("print_section", "{}"), ok(nullptr));
    // The page command leaves a window.print entry as the newest operation, with empty arguments.
    EXPECT_EQ(get("/test/ops").back(), (Json{{"op", "window.print"}, {"args", Json::object()}}));
    // Fullscreen was switched on earlier in this test, so true also shows that printing left that
    // state alone.
    EXPECT_EQ(op("window.isFullscreen"), ok(true));
}

// The harness answers with the window's own rules, so a browser test that
// passes against it passes against the window.
TEST_F(HarnessShell, OperationsAreCheckedByTheWindowsRules) {
    // Until the start-up has read the app lock, only the lock screen's commands answer.
    wait_for_db();
    struct Case {
        const char* op;
        Json args;
        const char* error;
    };
    // Each row pairs one faulty call with its exact error text. The rows cover missing arguments,
    // wrong types, bad list elements, values out of range and a name that is not permitted.
    const std::vector<Case> refused = {
        {"window.setZoom", {{"factor", 11}}, "The zoom factor must be a number between 0 and 10"},
        {"window.setZoom", {{"factor", 0}}, "The zoom factor must be a number between 0 and 10"},
        {"window.setZoom", Json::object(), "The zoom factor must be a number between 0 and 10"},
        {"window.setFullscreen", Json::object(), "missing `fullscreen`"},
        {"opener.openUrl", {{"url", "file:///etc/passwd"}}, "Only mailto:, tel:, http:// and https:// addresses can be opened"},
        {"opener.openUrl", Json::object(), "missing `url`"},
        {"opener.revealItemInDir", {{"path", "relative/file.txt"}}, "Path not found: relative/file.txt"},
        {"dialog.message", Json::object(), "missing `message`"},
        {"dialog.confirm", {{"message", 3}}, "`message` must be a string"},
        {"dialog.open", {{"filters", "md"}}, "`filters` must be a list"},
        {"dialog.save", {{"filters", {{{"name", "x"}}}}}, "each filter needs `name` and `extensions`"},
        {"dialog.open", {{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}, "filter extensions must be strings"},
        {"secret.set", {{"key", "a b"}, {"value", "v"}}, "Invalid credential key"},
        {"secret.set", {{"key", "claude"}}, "missing `value`"},
        {"app.exit", {{"code", "one"}}, "`code` must be a number"},
        {"fs.readFile", Json::object(), "Operation not permitted: fs.readFile"},
    };
    // The trace names the operation and its arguments, since a failure inside the loop would
    // otherwise not tell which row caused it.
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
        EXPECT_EQ(op(c.op, c.args), (Json{{"ok", false}, {"error", c.error}}));
    }
    // The upper bound is included: 10 passes here, while 11 and 0 are refused above.
    EXPECT_EQ(op("window.setZoom", {{"factor", 10}}), ok(nullptr));
    EXPECT_EQ(op("opener.revealItemInDir", {{"path", dir.path().string()}}), ok(nullptr));
}

TEST_F(HarnessShell, MenuChoicesReachThePage) {
    EventReader events(h.port());
    EXPECT_EQ(post("/test/menu", {{"id", "file.export.pdf"}}), ok(nullptr));
    // Matches the event line and the data line together, which pins the framing as well as the
    // payload.
    EXPECT_TRUE(events.wait_for("event: menu-action\ndata: {\"event\":\"menu-action\",\"payload\":\"file.export.pdf\"}"));
    // The id reaches the page whole, including its last part b7. The payload differs from the
    // first one, so the earlier event cannot satisfy this wait.
    post("/test/menu", {{"id", "file.open_recent.b7"}});
    EXPECT_TRUE(events.wait_for("\"payload\":\"file.open_recent.b7\""));
    EXPECT_EQ(post("/test/menu", {{"nope", 1}})["ok"], false);
}

TEST_F(HarnessShell, QuitWithoutBookEndsAtOnce) {
    EXPECT_EQ(post("/test/menu", {{"id", "quit"}}), ok(nullptr));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_exit(), 0);
    // The limit is half of the 3 s that an exit waits with a book open, so falling into that wait
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(HarnessShell, CloseWithoutBookEndsAtOnce) {
    EXPECT_EQ(post("/test/close", Json::object()), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(HarnessShell, InterruptLetsThePageSaveThenEnds) {
    // The save_setting call below needs the database, so the start-up must be over before the
    // interrupt is sent.
    wait_for_db();
    EventReader events(h.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/test/interrupt", Json::object()), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\ndata: {\"event\":\"force-save-before-close\",\"payload\":null}"));
    // The page can still save while the process waits.
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"k","value":"v"})"), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);
    // No book is open and the page never reports that it is ready, yet the process must stay up
    // for at least 1.9 s after the interrupt.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

}  // namespace
}  // namespace olvane

namespace olvane {
namespace {

// With a book open the paths let the page save first; these run with the
// real waits of the shell (a close until the page answers, 3 s for an exit).
class HarnessShellWithBook : public HarnessShell {
protected:
    // A failing ASSERT returns from this helper only, not from the test that called it, so the
    // test would carry on without its book.
    void open_book() {
        wait_for_db();
        ASSERT_EQ(h.ipc("create_book", R"({"id":"b1","title":"Night Train","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})"),
                  ok(nullptr));
        ASSERT_EQ(h.ipc("add_node", R"({"id":"n1","nodeType":"section","title":"S","parentId":null,"position":0,"bookId":"b1","now":"n"})"),
                  ok(nullptr));
        ASSERT_EQ(h.ipc("get_nodes", R"({"bookId":"b1"})")["ok"], true);  // the editor opens the book
        // Node n1 and offset 5 are the position that the close test later expects in the books
        // row.
        ASSERT_EQ(h.ipc("update_cursor_state", R"({"bookId":"b1","nodeId":"n1","offset":5})"), ok(nullptr));
    }
    // Reads the data folder's database after the harness has ended.
    std::vector<db::Row> query(const std::string& sql) {
        // Opens the file directly with a pool of one connection, so call it after wait_for_exit().
        // On failure it records the error and returns no rows; callers then stop at a size check
        // or at the exception from at(0).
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
    EXPECT_EQ(post("/test/close", Json::object()), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: force-save-before-close\n"));
    // The page's last save gets through while the close waits, and then the page says so.
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"last_words","value":"kept"})"), ok(nullptr));
    // The backup belongs after the page's answer, so its event must not have arrived before
    // ready_to_close is sent.
    EXPECT_EQ(events.text().find("backup-complete"), std::string::npos);
    EXPECT_EQ(h.ipc("ready_to_close", "{}"), ok(nullptr));
    EXPECT_TRUE(events.wait_for("event: backup-complete\n"));
    EXPECT_EQ(wait_for_exit(), 0);

    auto backups = query("SELECT trigger FROM backup_log WHERE book_id = 'b1'");
    ASSERT_EQ(backups.size(), 1u);  // one backup, none for the exit that followed
    EXPECT_EQ(*backups[0].text("trigger"), "shutdown");
    // The cursor position sent in open_book() must have reached the book's row by the time the
    // process ended.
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
    // Other menu ids are passed on to the page as menu-action; quit is handled by the shell and
    // must not show up there.
    EXPECT_EQ(events.text().find("menu-action"), std::string::npos);
    // The page may answer without saving anything; the answer alone lets the close continue.
    EXPECT_EQ(h.ipc("ready_to_close", "{}"), ok(nullptr));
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
    // Sent about 1.5 s into the 3 s wait, so it must be both answered and stored.
    EXPECT_EQ(h.ipc("save_setting", R"({"key":"late","value":"saved"})"), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 0);  // a vetoed exit always ends with status 0
    // ready_to_close is never sent here, so the deadline is what ends the process. The bound of
    // 2.9 s leaves a little slack below 3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_EQ(*query("SELECT value FROM settings WHERE key = 'late'").at(0).text("value"), "saved");
    EXPECT_EQ(query("SELECT id FROM backup_log WHERE book_id = 'b1' AND trigger = 'shutdown'").size(), 1u);
}

// Counterpart to the test above: with no book there is nothing to hold the exit back, so the
// requested 3 becomes the status.
TEST_F(HarnessShell, ExitWithoutBookEndsWithTheRequestedStatus) {
    EXPECT_EQ(op("app.exit", {{"code", 3}}), ok(nullptr));
    EXPECT_EQ(wait_for_exit(), 3);
}

}  // namespace
}  // namespace olvane

namespace olvane {
namespace {

// A minisign key made with libsodium, and signatures in minisign's
// prehashed form, so that the harness's updater has something to verify.
struct TestSigner {
    // Eight random bytes written into both the public key and the signatures, so a verifier can
    // tell that the two belong together.
    unsigned char key_id[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    // sodium_init() has to come before the other libsodium calls. It returns 1 when the library is
    // already initialised, hence the check for at least 0.
    TestSigner() {
        EXPECT_GE(sodium_init(), 0);
        randombytes_buf(key_id, sizeof key_id);
        crypto_sign_keypair(pk, sk);
    }
    static std::string b64(const std::string& bytes) {
        std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        // The encoded length includes the terminating zero byte, which is cut off here: for "hi"
        // the buffer holds 5 bytes and the result is the 4 characters "aGk=".
        out.resize(out.size() - 1);
        return out;
    }
    std::string id() const { return std::string(reinterpret_cast<const char*>(key_id), sizeof key_id); }
    // The encoded part is the algorithm mark "Ed", the 8-byte id and the 32-byte key: 42 bytes,
    // which become 56 base64 characters.
    std::string public_key() const {
        return "untrusted comment: test key\n" +
               b64("Ed" + id() + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    }
    // Signs the 64-byte BLAKE2b hash of the data rather than the data itself; the mark "ED" in the
    // output tells a verifier so. The signature line encodes 2 + 8 + 64 = 74 bytes.
    std::string sign(const std::string& data) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
        const std::string trusted = "timestamp:0";
        std::string both(reinterpret_cast<const char*>(sig), sizeof sig);
        // The second signature covers the first one followed by the trusted comment, without its
        // "trusted comment: " prefix. The text signed here and the text written below must stay
        // identical, or verification fails.
        both += trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(both.data()), both.size(), sk);
        return "untrusted comment: test signature\n" +
               b64("ED" + id() + std::string(reinterpret_cast<const char*>(sig), sizeof sig)) + "\ntrusted comment: " +
               trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    }
};

// Serves one manifest and one package on 127.0.0.1.
class ManifestServer {
public:
    // Binding comes first because the manifest's package URL contains the port. Manifest and
    // routes are then complete before the thread starts serving.
    ManifestServer(std::string package, std::string signature) : package_(std::move(package)) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The signature is already a text with base64 lines in it; the whole text is encoded once
        // more to fit into one JSON string.
        manifest_ = to_wire(Json{{"version", "2.0.0"},
                                 {"notes", "Faster"},
                                 {"pub_date", "2031-02-03T04:05:06Z"},
                                 {"url", origin() + "/pkg/olvane.zip"},
                                 {"signature", TestSigner::b64(signature)}});
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.Get("/pkg/olvane.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads;
            res.set_content(package_, "application/zip");
        });
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // listen_after_bind() blocks its thread until stop() is called, so joining first would never
    // return.
    ~ManifestServer() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string manifest_url() const { return origin() + "/latest.json"; }
    // Counts requests for the package, not for the manifest. Atomic because the server's threads
    // write it while the test reads it.
    std::atomic<int> downloads{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::string package_;
    std::string manifest_;
};

TEST_F(HarnessShell, UpdaterFindsNothingUntilATestConfiguresIt) {
    EXPECT_EQ(op("updater.check"), ok(nullptr));
    EXPECT_EQ(op("updater.downloadAndInstall")["error"], "No update available");

    testing::TempDir install;
    struct Bad {
        Json body;
        std::string error;
    };
    // The first three rows are each wrong in one respect, and the expected text names that key or
    // rule. An empty list as the body is treated like an object without an endpoint.
    const std::vector<Bad> bad = {
        {Json{{"publicKey", "k"}, {"installDir", install.path().string()}}, "missing required key endpoint"},
        {Json{{"endpoint", "file:///etc/passwd"}, {"publicKey", "k"}, {"installDir", install.path().string()}},
         "must be an http:// or https:// URL"},
        {Json{{"endpoint", "http://127.0.0.1:1/x"}, {"publicKey", "k"}}, "missing required key installDir"},
        {Json::array(), "missing required key endpoint"},
    };
    for (const auto& b : bad) {
        // Uses the client directly because post() would discard the status, which has to be 400
        // here.
        auto res = client.Post("/test/updater", to_wire(b.body), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << b.body.dump();
        EXPECT_THAT(Json::parse(res->body)["error"].get<std::string>(), HasSubstr(b.error)) << b.body.dump();
    }
    EXPECT_EQ(op("updater.check"), ok(nullptr));  // still the default
}

TEST_F(HarnessShell, ConfiguredUpdaterOffersDownloadsAndRefusesABadSignature) {
    TestSigner signer;
    // 300 * 1024 is 307200 bytes, the number expected for both downloaded and total in the last
    // progress event.
    const std::string package(300 * 1024, 'p');
    // The signature is well formed and made with the right key, but over other data, so the
    // refusal must come from comparing it with the package.
    ManifestServer server(package, signer.sign("some other package"));
    testing::TempDir install;
    std::ofstream(install.path() / "olvane-ink") << "old";
    // Can be called again to replace the configuration; only the version that the harness takes
    // for its own changes between calls.
    auto configure = [&](const std::string& version) {
        return post("/test/updater", {{"endpoint", server.manifest_url()},
                                      {"publicKey", TestSigner::b64(signer.public_key())},
                                      {"installDir", install.path().string()},
                                      {"currentVersion", version}});
    };

    ASSERT_EQ(configure("2.0.0"), ok(nullptr));
    EXPECT_EQ(op("updater.check"), ok(nullptr));  // nothing newer than the running version

    ASSERT_EQ(configure("1.0.0"), ok(nullptr));
    // pub_date is returned as date and notes as body; the package URL and the signature are not
    // part of the answer.
    EXPECT_EQ(op("updater.check"),
              ok(Json{{"version", "2.0.0"}, {"date", "2031-02-03T04:05:06Z"}, {"body", "Faster"}}));

    // Opened before the download starts, so that no progress event is missed.
    EventReader events(h.port());
    auto refused = op("updater.downloadAndInstall");
    EXPECT_EQ(refused["error"], "The update's signature does not match the downloaded package");
    // The two checks fetched the manifest only; the package was requested once, by the install.
    EXPECT_EQ(server.downloads, 1);
    // The progress reached the page; the end of the download did too, but no finish.
    const std::string last = "\"payload\":{\"downloaded\":" + std::to_string(package.size()) +
                             ",\"total\":" + std::to_string(package.size()) + "}";
    EXPECT_TRUE(events.wait_for(last));
    EXPECT_THAT(events.text(), HasSubstr("event: updater-progress\n"));
    EXPECT_EQ(events.text().find("updater-finished"), std::string::npos);
    // The refused package must not have touched the installed file, which still holds the text
    // written at the start.
    std::ifstream in(install.path() / "olvane-ink");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "old");

    auto ops = get("/test/ops");
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.back()["op"], "updater.downloadAndInstall");
}

}  // namespace
}  // namespace olvane
