#pragma once
// Files and stored books that tests set up by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace olvane::testing {

//! Writes `bytes` to `path`, creating its folders; answers the path.
inline std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

//! The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

//! One node of a book written straight into the store.
struct StoredNode {
    std::string id, type, title;
    std::optional<std::string> parent;
    std::int64_t position;
    std::optional<std::string> content = std::nullopt;
};

//! Creates the book through `create_book`, then writes its nodes (and the
//! texts of those that have one) straight into the store. Foreign keys are
//! off meanwhile, so orphans and odd links can be fed in.
inline void add_stored_book(TestCore& t, const std::string& id, const std::string& title, const std::string& author,
                            const std::vector<StoredNode>& nodes) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", author}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    auto lease = t.pool().acquire();
    ASSERT_TRUE(lease->exec("PRAGMA foreign_keys = OFF").ok());
    for (const auto& n : nodes) {
        auto r = lease->exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
            "VALUES (?, ?, ?, ?, ?, 't', 't', ?)",
            {n.id, n.type, n.title, n.parent, n.position, id});
        ASSERT_TRUE(r.ok()) << r.error();
        if (n.content) {
            auto c = lease->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                                 {n.id, *n.content});
            ASSERT_TRUE(c.ok()) << c.error();
        }
    }
    ASSERT_TRUE(lease->exec("PRAGMA foreign_keys = ON").ok());
}

}  // namespace olvane::testing
