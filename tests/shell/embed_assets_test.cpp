/*
 * Runs the build's asset generator as a separate process on small folders and inspects the C++
 * source it writes as plain text. The checks cover key order, shared storage of equal files, the
 * form of the data, an unchanged second run and a missing input folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_app.h"
#include "utils/opener.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The search moves on by one character, so overlapping matches count as well.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The build's generator: keys from the folder's relative paths, sorted;
// one stored copy for files with the same bytes; string literals only.
TEST(EmbedAssets, WritesSortedKeysAndStoresEqualFilesOnce) {
    testing::TempDir dir;
    const fs::path in = dir.path() / "build";
    const std::string shared = "<!doctype html><script>boot('./')</script>";
    write(in / "index.html", "<!doctype html>app");
    for (const char* page : {"help.html", "print.html", "settings.html", "setup.html"}) write(in / page, shared);
    // Quotes, a question mark and backslashes are characters a generator has to take care with
    // inside a string literal.
    write(in / "_app" / "immutable" / "x.js", "export const q = \"?\\\\\";\n");
    // Seven bytes are spelt out and the eighth is the literal's own terminating null, so the file
    // both starts and ends with a null byte.
    write(in / "fonts" / "f.woff2", std::string("\0\1\2\377\"\\?", 8));

    const fs::path out = dir.path() / "assets.cpp";
    auto ran = utils::run_quietly({OLVANE_EMBED_TOOL, in.string(), out.string()});
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_EQ(*ran, 0);
    const std::string text = read_file(out);

    // Seven files but four different contents, since four of the pages have the same bytes.
    EXPECT_EQ(count(text, "const char kBlob"), 4u);  // index, the shared page, the module, the font
    // Byte order puts "_" before the lowercase letters, so "/_app" leads. The quotes in each
    // search text make it match a whole key.
    const char* keys[] = {"\"/_app/immutable/x.js\"", "\"/fonts/f.woff2\"", "\"/help.html\"", "\"/index.html\"",
                          "\"/print.html\"", "\"/settings.html\"", "\"/setup.html\""};
    size_t last = 0;
    for (const char* key : keys) {
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key << " is out of order";
        last = at;
    }
    // Neither an array of hex numbers nor a list of character constants may appear.
    EXPECT_EQ(text.find("= {0x"), std::string::npos);
    EXPECT_EQ(text.find("'\\x"), std::string::npos);

    // A second run over the same files leaves the source untouched.
    const auto written = fs::last_write_time(out);
    ASSERT_EQ(*utils::run_quietly({OLVANE_EMBED_TOOL, in.string(), out.string()}), 0);
    // An equal time shows that the file was not rewritten, so a build that goes by file times need
    // not compile it again.
    EXPECT_EQ(fs::last_write_time(out), written);
}

TEST(EmbedAssets, AMissingFolderIsAnError) {
    testing::TempDir dir;
    auto ran = utils::run_quietly({OLVANE_EMBED_TOOL, (dir.path() / "none").string(), (dir.path() / "a.cpp").string()});
    // The tool did start, so its failure arrives as a nonzero exit status and not as an error of
    // run_quietly.
    ASSERT_TRUE(ran.ok());
    EXPECT_NE(*ran, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "a.cpp"));
}

}  // namespace
}  // namespace olvane
