#pragma once
// Golden files: an output compared with the exact bytes checked in under
// tests/fixtures/. One switch rewrites them all: OLVANE_UPDATE_GOLDEN=1 makes
// every golden comparison write what the code gives instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace olvane::testing {

inline bool updating_golden_files() { return std::getenv("OLVANE_UPDATE_GOLDEN") != nullptr; }

inline std::filesystem::path golden_path(const std::string& relative) {
    return std::filesystem::path(OLVANE_FIXTURES_DIR) / relative;
}

inline std::string read_golden(const std::string& relative) {
    std::ifstream in(golden_path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! Compares `actual` with tests/fixtures/{relative}, or rewrites the file.
inline void expect_golden(const std::string& actual, const std::string& relative) {
    if (updating_golden_files()) {
        const auto path = golden_path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual << std::flush;
        EXPECT_TRUE(out.good()) << "cannot write golden file tests/fixtures/" << relative;
        return;
    }
    EXPECT_EQ(actual, read_golden(relative)) << "golden file tests/fixtures/" << relative
                                             << " (OLVANE_UPDATE_GOLDEN=1 rewrites it)";
}

//! Compares every file below `actual` (hidden ones too) with the tree under
//! tests/fixtures/{relative}: the same files, each with the same bytes; or
//! rewrites that tree.
inline void expect_golden_tree(const std::filesystem::path& actual, const std::string& relative) {
    namespace fs = std::filesystem;
    auto files_below = [](const fs::path& root) {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<std::string> files = files_below(actual);
    if (updating_golden_files()) {
        std::filesystem::remove_all(golden_path(relative));
        for (const auto& f : files) expect_golden(read(actual / f), relative + "/" + f);
        return;
    }
    EXPECT_EQ(files, files_below(golden_path(relative)))
        << "golden tree tests/fixtures/" << relative << " (OLVANE_UPDATE_GOLDEN=1 rewrites it)";
    for (const auto& f : files) expect_golden(read(actual / f), relative + "/" + f);
}

//! A table of cases kept as JSON in tests/fixtures/{relative}: when
//! updating, each case's `key` is set to its output in `outputs` (by index)
//! and the file is written back with its fields in their own order.
inline void rewrite_golden_cases(const std::vector<std::string>& outputs, const std::string& relative,
                                 const char* key) {
    if (!updating_golden_files()) return;
    auto cases = nlohmann::ordered_json::parse(read_golden(relative));
    for (std::size_t i = 0; i < outputs.size() && i < cases.size(); ++i) cases[i][key] = outputs[i];
    std::ofstream(golden_path(relative), std::ios::trunc) << cases.dump(1) << "\n";
}

}  // namespace olvane::testing
