/*
 * Checks how requests for interface pages are answered from a table of Brotli-compressed files.
 * Small tables built in memory drive answer_ui_request through its lookup, content types, page
 * policy and error statuses. The last test then compares the table compiled into the program with
 * the folder on disk, file by file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/asset_table.h"
#include "ui_assets.h"

namespace olvane::shell {
namespace {

namespace fs = std::filesystem;

// A small table made the way the build makes the real one.
class Table {
public:
    // Sorting the pairs orders the entries by key, the order the embedded table is also held to
    // below.
    explicit Table(std::vector<std::pair<std::string, std::string>> files) {
        std::sort(files.begin(), files.end());
        for (auto& [key, raw] : files) {
            keys_.push_back(key);
            blobs_.push_back(brotli_compress(raw));
            sizes_.push_back(raw.size());
        }
        // The entries keep addresses into keys_ and blobs_, so they are made only after both
        // vectors have stopped growing; a reallocation would move the strings and leave the
        // addresses dangling. Copying a Table would likewise leave the copy's entries pointing
        // into the original.
        for (size_t i = 0; i < keys_.size(); ++i)
            entries_.push_back({keys_[i].c_str(), blobs_[i].data(), blobs_[i].size(), sizes_[i]});
    }
    // The span is valid only as long as this Table lives.
    std::span<const AssetEntry> span() const { return entries_; }

private:
    std::vector<std::string> keys_, blobs_;
    std::vector<size_t> sizes_;
    std::vector<AssetEntry> entries_;
};

// Built on the first call and kept until the program ends, so spans taken from it stay valid
// across tests.
const Table& routes() {
    static const Table t({
        {"/index.html", "<!doctype html>app"},
        {"/settings.html", "<!doctype html>shared"},
        {"/help.html", "<!doctype html>shared"},
        {"/_app/immutable/entry/start.abc.js", "export {}"},
        {"/_app/immutable/assets/app.css", "body{}"},
        {"/_app/version.json", "{\"version\":\"1\"}"},
        {"/fonts/a.woff2", std::string("wOF2\0\1\2", 7)},
        {"/empty.txt", ""},
    });
    return t;
}

struct Case {
    const char* path;
    int status;
    const char* body;
    const char* mime;
    // Whether the answer must carry a content security policy.
    bool policy;
};

TEST(AssetTable, AnswersByTheLookupRuleWithTypesAndThePolicyOnPages) {
    // An exact key wins, and "/settings" finds "/settings.html" with its query ignored. A path
    // that matches nothing gets the start page with status 200, so even "/no/such/file.js" comes
    // back as HTML with the policy.
    const Case cases[] = {
        {"/", 200, "<!doctype html>app", "text/html; charset=utf-8", true},
        {"", 200, "<!doctype html>app", "text/html; charset=utf-8", true},
        {"/index.html", 200, "<!doctype html>app", "text/html; charset=utf-8", true},
        {"/settings", 200, "<!doctype html>shared", "text/html; charset=utf-8", true},
        {"/settings?tab=about", 200, "<!doctype html>shared", "text/html; charset=utf-8", true},
        {"/help", 200, "<!doctype html>shared", "text/html; charset=utf-8", true},
        {"/editor/5b0c9a3e-1", 200, "<!doctype html>app", "text/html; charset=utf-8", true},
        {"/no/such/file.js", 200, "<!doctype html>app", "text/html; charset=utf-8", true},
        {"/_app/immutable/entry/start.abc.js", 200, "export {}", "text/javascript; charset=utf-8", false},
        {"/_app/immutable/assets/app.css", 200, "body{}", "text/css; charset=utf-8", false},
        {"/_app/version.json", 200, "{\"version\":\"1\"}", "application/json", false},
        {"/empty.txt", 200, "", "text/plain; charset=utf-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AssetAnswer a = answer_ui_request(routes().span(), c.path);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.mime, c.mime);
        // Stops the test on a mismatch, because the policy is dereferenced next.
        ASSERT_EQ(a.csp.has_value(), c.policy);
        if (c.policy) {
            EXPECT_EQ(*a.csp, ui_assets::content_security_policy());
        }
    }
}

TEST(AssetTable, BinaryFilesComeBackByteForByte) {
    AssetAnswer a = answer_ui_request(routes().span(), "/fonts/a.woff2");
    EXPECT_EQ(a.mime, "font/woff2");
    // The length is given because the bytes contain a null; without it the string would end after
    // "wOF2".
    EXPECT_EQ(a.body, std::string("wOF2\0\1\2", 7));
}

TEST(AssetTable, WithoutAStartPageNothingIsFound) {
    Table t(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
    // With no "/index.html" to fall back on the answer is 404, while an exact key is still served.
    EXPECT_EQ(answer_ui_request(t.span(), "/").status, 404);
    EXPECT_EQ(answer_ui_request(t.span(), "/app.js").body, "x");
}

TEST(AssetTable, DamagedDataIsAnErrorNotGarbage) {
    const std::string good = brotli_compress("hello");
    const std::string bad = "\xff\xff\xff";
    // The last field is the size the data must have once decompressed. "hello" has 5 bytes, so the
    // entries below that claim 4 and 9 must fail although their compressed data is intact.
    const AssetEntry damaged[] = {{"/index.html", bad.data(), bad.size(), 5}};
    EXPECT_EQ(answer_ui_request(damaged, "/").status, 500);
    const AssetEntry wrong_size[] = {{"/index.html", good.data(), good.size(), 4}};
    EXPECT_EQ(answer_ui_request(wrong_size, "/").status, 500);
    const AssetEntry longer[] = {{"/index.html", good.data(), good.size(), 9}};
    EXPECT_FALSE(decompress_asset(longer[0]).ok());
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The table compiled into this build holds exactly the files of the
// interface folder it was made from, each decompressing to its bytes.
TEST(AssetTable, TheEmbeddedTableMatchesTheInterfaceFolder) {
    const fs::path root = OLVANE_UI_DIR;
    std::vector<std::string> on_disk;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) on_disk.push_back("/" + fs::relative(e.path(), root).generic_string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared with the
    // table.
    std::sort(on_disk.begin(), on_disk.end());

    auto table = embedded_assets();
    std::vector<std::string> keys;
    for (const auto& entry : table) {
        keys.push_back(entry.key);
        auto bytes = decompress_asset(entry);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        // substr(1) drops the key's leading slash; joining an absolute path with / would discard
        // root.
        EXPECT_EQ(*bytes, read_file(root / std::string(entry.key).substr(1))) << entry.key;
    }
    // Comparing whole lists catches a missing, an extra and a repeated key alike.
    EXPECT_EQ(keys, on_disk);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(find_asset(table, "/index.html"), nullptr);
}

}  // namespace
}  // namespace olvane::shell
