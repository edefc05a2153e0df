/*
 * Checks the yes-or-no rules of the shell: which addresses may be opened outside the program,
 * which operations a page may call and which pages count as the program's own. It also checks the
 * application id derived from a data folder. The rules are plain functions of a string, tested
 * with lists of accepted and refused values; only the id test needs folders on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "shell/shell_policy.h"
#include "support/test_app.h"

namespace olvane::shell {
namespace {

TEST(Opener, OpensOnlyMailTelephoneAndWebAddresses) {
    // The scheme is matched without regard to letter case.
    const char* allowed[] = {"https://olvane.app/changelog", "http://example.com", "mailto:ada@example.com",
                             "tel:+441234567", "HTTPS://EXAMPLE.COM", "Mailto:x@y.z"};
    for (const char* url : allowed) EXPECT_TRUE(is_openable_url(url)) << url;
    // Besides other schemes, this covers a scheme with nothing after it, one slash or none where
    // two belong, and a space or line break anywhere, even in front.
    const char* refused[] = {"file:///etc/passwd", "/home/ada/book.docx", "javascript:alert(1)", "ftp://example.com",
                             "https://", "mailto:", "tel:", "", "http:/example.com", "https:example.com",
                             "https://exa mple.com", "https://example.com/\n--help", "smb://server/share",
                             "olvane://localhost/", "data:text/html,hi", " https://example.com"};
    for (const char* url : refused) EXPECT_FALSE(is_openable_url(url)) << url;
}

TEST(Permissions, GrantsTheListedOperationsOnly) {
    for (const char* op : {"dialog.message", "dialog.ask", "dialog.confirm", "dialog.open", "dialog.save",
                           "opener.openUrl", "opener.revealItemInDir", "window.setZoom", "window.setFullscreen",
                           "window.isFullscreen", "window.print", "window.close", "app.version", "app.exit",
                           "app.restart", "updater.check", "updater.downloadAndInstall", "menu.setLabels",
                           "menu.setChecked", "secret.get", "secret.set", "secret.delete",
                           "spelling.setLanguage", "spelling.suggest", "spelling.check"})
        EXPECT_TRUE(is_granted_op(op)) << op;
    // Names must match in full and in case: "dialog" alone, "DIALOG.OPEN" and an unlisted name of
    // a known group such as "secret.list" are all refused.
    for (const char* op : {"", "fs.readFile", "shell.execute", "opener.openPath", "dialog", "DIALOG.OPEN",
                           "secret.list", "window.destroy"})
        EXPECT_FALSE(is_granted_op(op)) << op;
}

// One name per data folder, however the path is spelt, and another for
// another folder; each a valid bus name element (no digit first, no path).
TEST(ApplicationId, NamesEachDataFolderOnceAndOtherFoldersApart) {
    testing::TempDir dir;
    const auto data = dir.path() / "data";
    // The folders are created first so that "inner/.." and the link can be resolved on disk.
    std::filesystem::create_directories(data / "inner");
    std::filesystem::create_directories(dir.path() / "other");
    std::filesystem::create_directory_symlink(data, dir.path() / "link");
    const std::string id = application_id(data);
    // The last element starts with "data_", so it never begins with a digit even when the hex part
    // does.
    constexpr std::string_view prefix = "ink.olvane.OlvaneInk.data_";
    // The prefix is followed by exactly 32 lowercase hex digits. A wrong length ends the test
    // here, before the parts are looked at.
    ASSERT_EQ(id.size(), prefix.size() + 32) << id;
    EXPECT_EQ(id.substr(0, prefix.size()), prefix);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << id;
    // The same folder with a trailing slash, through "inner/..", through the link and with a "."
    // in the middle.
    for (const auto& same : {data / "", data / "inner" / "..", dir.path() / "link", dir.path() / "." / "data"})
        EXPECT_EQ(application_id(same), id) << same;
    EXPECT_NE(application_id(dir.path() / "other"), id);
    // A folder inside the data folder is a data folder of its own and gets its own id.
    EXPECT_NE(application_id(data / "inner"), id);
}

TEST(Notifications, ComeOnlyFromTheProgramsOwnPage) {
    // Scheme and host ignore letter case, and the host may be followed by a path, a query, a
    // fragment or nothing.
    for (const char* uri : {"olvane://localhost/", "olvane://localhost/editor/b1", "OLVANE://LocalHost/",
                            "olvane://localhost", "olvane://localhost?x=1", "olvane://localhost#top"})
        EXPECT_TRUE(is_own_page(uri)) << uri;
    for (const char* uri : {"", "about:blank", "https://localhost/", "http://example.com/", "asset://localhost/x.png",
                            "olvane://localhost.example/", "olvane://localhost:8080/", "olvane://evil/",
                            "olvane://user@localhost/", "olvane:/localhost/", "data:text/html,hi",
                            "file:///home/ada/page.html", "olvane"})
        EXPECT_FALSE(is_own_page(uri)) << uri;
}

}  // namespace
}  // namespace olvane::shell
