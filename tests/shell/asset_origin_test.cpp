#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/asset_origin.h"
#include "support/test_app.h"

namespace olvane::shell {
namespace {

namespace fs = std::filesystem;

std::string encoded(const fs::path& p) {
    std::string out;
    // The bytes must be unsigned: a negative char is outside the range std::isalnum accepts, and
    // %02X would print it with more than two digits.
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return "asset://localhost/" + out;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class AssetOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        write(data / "assets" / "b1" / "cover image.png", "png");
        write(data / "books" / "b1" / "front.jpg", "jpg");
        write(dir.path() / "outside" / "secret.txt", "secret");
        // This folder's name begins with the data folder's name, so a bare string prefix test
        // would wrongly count its files as inside.
        write(dir.path() / "data-other" / "x.png", "x");
        // Two links lead out of the folder, one to a file and one to a directory, and the third
        // leads in from outside. The writes above must come first, as they create the folders that
        // hold the links.
        fs::create_symlink(dir.path() / "outside" / "secret.txt", data / "assets" / "link.txt");
        fs::create_directory_symlink(dir.path() / "outside", data / "assets" / "dirlink");
        fs::create_symlink(data / "books" / "b1" / "front.jpg", dir.path() / "outside" / "in.jpg");
    }
    testing::TempDir dir;
    fs::path data;
};

TEST_F(AssetOrigin, ServesFilesBelowTheDataFolder) {
    // Three spellings: fully escaped, with plain slashes, and with a query that must not become
    // part of the file name.
    for (const std::string& uri : {encoded(data / "assets" / "b1" / "cover image.png"),
                                   "asset://localhost" + (data / "books" / "b1" / "front.jpg").string(),
                                   encoded(data / "books" / "b1" / "front.jpg") + "?v=2"}) {
        SCOPED_TRACE(uri);
        auto r = resolve_asset(uri, data);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(fs::equivalent(*r, r->filename() == "front.jpg" ? data / "books" / "b1" / "front.jpg"
                                                                    : data / "assets" / "b1" / "cover image.png"));
    }
}

TEST_F(AssetOrigin, ALinkFromOutsideIntoTheFolderIsServedAsItsTarget) {
    auto r = resolve_asset(encoded(dir.path() / "outside" / "in.jpg"), data);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::equivalent(*r, data / "books" / "b1" / "front.jpg"));
}

TEST_F(AssetOrigin, RefusesEverythingElse) {
    const std::string refused[] = {
        encoded(dir.path() / "outside" / "secret.txt"),
        encoded(data / ".." / "outside" / "secret.txt"),
        "asset://localhost" + (data / "assets" / ".." / ".." / "outside" / "secret.txt").string(),
        encoded(data / "assets" / "link.txt"),
        encoded(data / "assets" / "dirlink" / "secret.txt"),
        encoded(dir.path() / "data-other" / "x.png"),
        encoded(data),
        encoded(data / "assets"),
        encoded(data / "assets" / "missing.png"),
        "asset://localhost/",
        "asset://localhost/relative/path.png",
        "asset://evil.example/" + encoded(data / "books" / "b1" / "front.jpg").substr(18),
        "file://" + (data / "books" / "b1" / "front.jpg").string(),
        encoded(data / "books" / "b1" / "front.jpg") + "%00.png",
    };
    for (const std::string& uri : refused) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(resolve_asset(uri, data).ok());
    }
}

TEST_F(AssetOrigin, ADataFolderThatIsALinkStillBoundsTheFiles) {
    fs::create_directory_symlink(data, dir.path() / "data-link");
    // The file is named by its real path and the folder by its link, so the two agree only once
    // the link is resolved.
    EXPECT_TRUE(resolve_asset(encoded(data / "books" / "b1" / "front.jpg"), dir.path() / "data-link").ok());
    EXPECT_FALSE(resolve_asset(encoded(dir.path() / "outside" / "secret.txt"), dir.path() / "data-link").ok());
}

TEST(AssetUrl, DecodesThePathPart) {
    struct {
        const char* uri;
        const char* path;
    } cases[] = {
        {"asset://localhost/%2Fhome%2Fa%20b%2Fc.png", "/home/a b/c.png"},
        {"asset://localhost/home/a/c.png", "/home/a/c.png"},
        {"asset://localhost/%2Fhome%2Fa%2Fc.png#frag", "/home/a/c.png"},
        {"asset://localhost/%2Fx%E2%80%94y.png", "/x\xE2\x80\x94y.png"},
        {"asset://localhost/%2Fa%zz", "/a%zz"},
    };
    // An escaped leading slash does not double the one after the host, a fragment is dropped,
    // "%E2%80%94" becomes three bytes, and "%zz" stays as written because it is not a hex pair.
    for (auto c : cases) {
        auto r = asset_url_path(c.uri);
        ASSERT_TRUE(r.ok()) << c.uri;
        EXPECT_EQ(r->string(), c.path);
    }
}

}  // namespace
}  // namespace olvane::shell
