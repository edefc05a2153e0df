/*
 * Checks the error logs and the lines written to standard error. A harness app is given a
 * temporary data folder, the log functions are called on it, and the tests then read the files
 * under its "logs" folder or the captured standard error. The cases cover the line format, the
 * size limit with its single older generation, a folder that cannot be made, and several threads
 * writing at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_app.h"
#include "utils/logger.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file is closed on return, so its size is final before the logger looks at it.
void write_size(const fs::path& p, std::uintmax_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, 'x');
}

TEST(Logger, FirstFailureCreatesTheFolderAndWritesOneLine) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path() / "data", {});
    utils::log_app_error(app, "create_book", "UNIQUE constraint failed: books.id — ünïcode");
    auto text = read_all(dir.path() / "data" / "logs" / "app_errors.log");
    // The pattern must match the whole text, so a second line would fail. The raw string runs on
    // to the next line to hold the closing line break.
    EXPECT_THAT(text, MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] \[create_book\] UNIQUE constraint failed: books.id — ünïcode
)"));
    // A line break inside the message is written as it is, so one entry may span several lines.
    utils::log_export_error(app, "export_book", "line one\nline two");
    EXPECT_THAT(read_all(dir.path() / "data" / "logs" / "export_errors.log"), ::testing::EndsWith("[export_book] line one\nline two\n"));
}

TEST(Logger, RollsOverOnlyAboveFiveMebibytes) {
    struct Case {
        std::uintmax_t size;
        bool rolled;
    };
    // The limit is 5 * 1024 * 1024 = 5242880 bytes. A log of exactly that size is still appended
    // to; one byte more moves it aside.
    for (auto c : {Case{5242880, false}, Case{5242881, true}}) {
        testing::TempDir dir;
        harness::HarnessApp app(dir.path(), {});
        auto log = dir.path() / "logs" / "app_errors.log";
        auto old = dir.path() / "logs" / "app_errors.log.old";
        write_size(old, 3);  // an older generation is replaced by the roll-over
        write_size(log, c.size);
        utils::log_app_error(app, "ctx", "msg");
        if (c.rolled) {
            // The old log is moved before the new entry is written, so its size is unchanged and
            // the fresh log holds just that entry.
            EXPECT_EQ(fs::file_size(old), c.size);
            EXPECT_THAT(read_all(log), MatchesRegex(R"(\[[^]]+\] \[ctx\] msg
)"));
        } else {
            // Without a roll-over the older generation keeps its three bytes and the entry is
            // added to the large log.
            EXPECT_EQ(fs::file_size(old), 3u);
            EXPECT_GT(fs::file_size(log), c.size);
        }
    }
}

TEST(Logger, UnwritableFolderPrintsOneLineAndNeverThrows) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    // A file in the folder's place makes creation fail even for root, which missing permissions
    // would not.
    std::ofstream(dir.path() / "logs") << "a file where the folder should be";
    ::testing::internal::CaptureStderr();
    utils::log_app_error(app, "rename_node", "boom");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, MatchesRegex(R"(\[logger\] could not write to .*/logs/app_errors.log: [^\n]+
)"));
}

TEST(Logger, ExportLogPathIsKnownBeforeAnyExportFailed) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    auto path = utils::get_export_log_path(app);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, (dir.path() / "logs" / "export_errors.log").string());
    // Asking for the path must not create the file.
    EXPECT_FALSE(fs::exists(*path));
}

TEST(Logger, StandardErrorLinesOfConcurrentCallersNeverMix) {
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread writes its own letter, so a line that mixes two callers differs from 200
            // copies of its first character.
            for (int i = 0; i < 50; ++i) utils::log_stderr(std::string(200, char('a' + t)));
        });
    for (auto& t : threads) t.join();
    const std::string out = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(out);
    int count = 0;
    // An empty line is compared with question marks and so fails as well. The count should reach 4
    // * 50 = 200.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(line, std::string(200, line.empty() ? '?' : line[0])) << "line " << count;
    EXPECT_EQ(count, 200);
    // getline also accepts a last line without a line break, so the end is checked on its own.
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace olvane
