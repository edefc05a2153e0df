/*
 * Checks how request paths turn into interface files and how the harness serves them. The first
 * test runs the lookup rule against a set of keys in memory, with no process or disk. The other
 * two write a small interface folder into a temporary directory, start a harness on it with
 * --ui-dir and compare the HTTP answers with the files written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/harness_process.h"
#include "support/test_app.h"
#include "ui_assets.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;

TEST(UiAssets, LookupRuleFindsExactThenHtmlThenIndexThenTheAppPage) {
    const std::set<std::string> keys = {"/index.html", "/settings.html", "/docs/index.html", "/_app/immutable/a.js", "/help.html"};
    // Stands in for the disk: the harness passes a check for regular files inside its interface
    // folder here.
    auto exists = [&](const std::string& k) { return keys.count(k) != 0; };
    struct Case {
        const char* path;
        const char* key;
    };
    // The query plays no part in the lookup, so "/settings?tab=about" finds "/settings.html".
    // "/docs" has no "/docs.html" among the keys and goes on to "/docs/index.html". A path that
    // matches nothing gets the app page, even one that looks like an image.
    for (auto c : {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/settings", "/settings.html"},
                   Case{"/settings?tab=about", "/settings.html"}, Case{"/help", "/help.html"}, Case{"/docs", "/docs/index.html"},
                   Case{"/_app/immutable/a.js", "/_app/immutable/a.js"}, Case{"/editor/1234-abcd", "/index.html"},
                   Case{"/nothing/here.png", "/index.html"}}) {
        EXPECT_EQ(ui_assets::resolve_key(c.path, exists), std::optional<std::string>(c.key)) << c.path;
    }
    // With no keys at all the app page is missing too, so there is no answer; the harness turns
    // this into a 404.
    EXPECT_EQ(ui_assets::resolve_key("/x", [](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(ui_assets::mime_type("/_app/immutable/entry.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(ui_assets::mime_type("/fonts/a.woff2"), "font/woff2");
}

TEST(HarnessUi, ServesTheBuiltInterfaceWithThePolicyAndNothingOutsideIt) {
    testing::TempDir dir;
    auto ui = dir.path() / "ui";
    fs::create_directories(ui / "_app" / "immutable");
    std::ofstream(ui / "index.html") << "<html>app</html>";
    std::ofstream(ui / "settings.html") << "<html>shared</html>";
    std::ofstream(ui / "_app" / "immutable" / "start.js") << "export {}";
    // Lies one level above the served root, exactly where "/../secret.txt" would lead if it were
    // joined to that root unchecked.
    std::ofstream(dir.path() / "secret.txt") << "outside";
    testing::HarnessProcess h(dir.path() / "data", {"--ui-dir", ui.string()});
    httplib::Client client("127.0.0.1", h.port());

    auto page = client.Get("/editor/0b5c");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<html>app</html>");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), ui_assets::content_security_policy());
    auto shared = client.Get("/settings?tab=about");
    EXPECT_EQ(shared->body, "<html>shared</html>");
    auto module = client.Get("/_app/immutable/start.js");
    EXPECT_EQ(module->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // The policy header goes out with HTML keys only.
    EXPECT_FALSE(module->has_header("Content-Security-Policy"));
    // A plain climb, a percent-encoded one, and one that starts inside a real subfolder. Only the
    // body is compared, since falling back to the app page is an acceptable answer.
    for (const char* escape : {"/../secret.txt", "/%2e%2e/secret.txt", "/_app/../../secret.txt"}) {
        auto res = client.Get(escape);
        ASSERT_TRUE(res) << escape;
        EXPECT_NE(res->body, "outside") << escape;
    }
    // The command channel and the event stream still take precedence.
    EXPECT_EQ(h.ipc("is_db_ready", "{}")["ok"], true);
}

// A browser accepts brotli; compressing every script and answer at brotli's slowest setting
// took longer than drawing the page, so bodies go out plain as the shell sends them.
TEST(HarnessUi, SendsScriptsAndAnswersUncompressedWhateverTheClientAccepts) {
    testing::TempDir dir;
    auto ui = dir.path() / "ui";
    fs::create_directories(ui / "_app" / "immutable");
    const std::string script = "export const words = \"" + std::string(20000, 'w') + "\";\n";
    std::ofstream(ui / "index.html") << "<html>app</html>";
    std::ofstream(ui / "_app" / "immutable" / "big.js") << script;
    testing::HarnessProcess h(dir.path() / "data", {"--ui-dir", ui.string()});
    httplib::Client client("127.0.0.1", h.port());
    // Without this header a plain answer would prove nothing, as the client would not have asked
    // for compression.
    const httplib::Headers accepts = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};

    auto module = client.Get("/_app/immutable/big.js", accepts);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->status, 200);
    EXPECT_FALSE(module->has_header("Content-Encoding"));
    // The full script size here shows that the length announced is that of the plain text.
    EXPECT_EQ(module->get_header_value("Content-Length"), std::to_string(script.size()));
    EXPECT_EQ(module->body, script);
    EXPECT_EQ(module->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(50)));
    auto answer = client.Post("/ipc/get_books", accepts, "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_header("Content-Encoding"));
    // Parsing without exceptions makes an unreadable body a discarded value, so the next check
    // fails and prints it.
    auto parsed = Json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << answer->body;
    EXPECT_EQ(parsed["ok"], true);
    EXPECT_TRUE(parsed["value"].is_array());

    auto page = client.Get("/editor/0b5c", accepts);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    EXPECT_EQ(page->body, "<html>app</html>");
}

}  // namespace
}  // namespace olvane
