/*
 * Checks that printing a section is passed on to the main window and that a failure is both
 * answered and written to app_errors.log. The command tests go through TestCore and look at the
 * operations its app recorded; the shell failure is forced by a subclass that overrides the print
 * call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/print_cmd.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::commands::print_cmd {
namespace {

using ::testing::HasSubstr;

using testing::read_file;

TEST(Print, PrintSectionAsksTheMainWindow) {
    testing::TestCore t(false);
    EXPECT_EQ(t.ok("print_section"), Json(nullptr));
    // The whole list is compared, so a second recorded operation or an unexpected argument fails
    // the test too.
    EXPECT_EQ(t.app().recorded_ops(), (Json::array({{{"op", "window.print"}, {"args", Json::object()}}})));
    EXPECT_TRUE(t.app().has_main_window());  // printing never closes the window
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "logs" / "app_errors.log"));
}

TEST(Print, WithoutMainWindowFailsAndLogs) {
    testing::TestCore t(false);
    t.app().request_main_window_close();
    ASSERT_FALSE(t.app().has_main_window());
    EXPECT_EQ(t.err("print_section"), "Main window not found");
    auto log = read_file(t.data_dir() / "logs" / "app_errors.log");
    EXPECT_THAT(log, HasSubstr("] [print_section] Main window not found\n"));
    // One newline means one log entry: the failure is not logged twice on its way up.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

struct FailingPrint : harness::HarnessApp {
    using HarnessApp::HarnessApp;
    // Makes the window's print step fail while the window still exists, which separates this case
    // from the missing-window one.
    Status print_main_window() override { return fail("print operation failed"); }
};

TEST(Print, ShellErrorIsLoggedAndAnswered) {
    testing::TempDir dir;
    FailingPrint app(dir.path(), {});
    auto r = print_section(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "print operation failed");
    EXPECT_THAT(read_file(dir.path() / "logs" / "app_errors.log"), HasSubstr("[print_section] print operation failed"));
}

TEST(Print, PrintDataIsNullInTheRunningSystem) {
    testing::TestCore t(false);
    EXPECT_EQ(t.ok("get_print_data"), Json(nullptr));
    EXPECT_EQ(t.ok("get_print_data"), Json(nullptr));
}

TEST(Print, PrintDataRecordKeysInOrder) {
    // The struct takes the title first, but the record sends content_html first. The text is
    // compared as a whole because the key order is part of what is checked.
    auto j = to_json(PrintData{"Chapter 1", "<p>Hi</p>", "My Book"});
    EXPECT_EQ(to_wire(j), R"({"content_html":"<p>Hi</p>","title":"Chapter 1","book_title":"My Book"})");
}

}  // namespace
}  // namespace olvane::commands::print_cmd
