#pragma once
// The long book the converter benchmarks export: chapters of three sections,
// each an editor JSON document of 100-word paragraphs (the PDF benchmark's
// book), and the same book stored in a data folder's database.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "result.h"
#include "doc/book.h"
#include "utils/node_order.h"

namespace olvane::bench {

// The word of the book's running text at word `w`, place `k` of its paragraph.
inline const char* book_word(int w, int k) {
    static const char* const kWords[] = {"the",   "river", "ran",   "slowly", "past",     "a",      "quiet",
                                         "town",  "where", "nobody", "ever",  "asked",    "why",    "lanterns",
                                         "burned", "until", "morning", "came", "and",     "went"};
    return kWords[(w * 7 + k) % 20];
}

// The blocks of one 1,000-word section: ten plain paragraphs of 100 words.
// `w` counts the book's words so far.
inline nlohmann::json plain_paragraphs(int& w) {
    nlohmann::json content = nlohmann::json::array();
    for (int p = 0; p < 10; ++p) {
        std::string text;
        for (int k = 0; k < 100; ++k, ++w) {
            if (k) text += ' ';
            text += book_word(w, k);
        }
        text += '.';
        content.push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}});
    }
    return content;
}

// The book the writers take, read from the rows as an export reads it (the
// reading is part of every timed conversion: the writers used to do it).
inline doc::Book read_book(const std::vector<doc::NodeRow>& rows) {
    auto book = doc::build_book(rows);
    if (!book) {
        std::fprintf(stderr, "reading the book failed: %s\n", book.error().c_str());
        std::abort();
    }
    return std::move(*book);
}

// Sections of 1,000 words in chapters of three; `section_blocks` writes each
// section's blocks.
inline std::vector<doc::NodeRow> make_book(
    int words, const std::function<nlohmann::json(int& w)>& section_blocks = plain_paragraphs) {
    std::vector<doc::NodeRow> nodes;
    const int sections = words / 1000;
    int w = 0;
    for (int s = 0; s < sections; ++s) {
        if (s % 3 == 0) {
            doc::NodeRow chapter;
            chapter.id = "c" + std::to_string(s / 3);
            chapter.type = "chapter";
            chapter.title = "Chapter " + std::to_string(s / 3 + 1);
            chapter.zone = "body";
            chapter.position = s / 3;
            nodes.push_back(chapter);
        }
        const nlohmann::json content = section_blocks(w);
        doc::NodeRow section;
        section.id = "s" + std::to_string(s);
        section.type = "section";
        section.title = "Scene " + std::to_string(s + 1);
        section.zone = "body";
        section.parent_id = "c" + std::to_string(s / 3);
        section.position = s % 3;
        section.content = nlohmann::json{{"type", "doc"}, {"content", content}}.dump();
        nodes.push_back(section);
    }
    return nodes;
}

// Stores `nodes` as the book `book_id` in one transaction.
inline Status store_book(db::Pool& pool, const std::string& book_id, const std::string& title,
                         const std::string& author, const std::vector<doc::NodeRow>& nodes) {
    auto lease = pool.acquire();
    if (auto s = lease->exec("BEGIN"); !s) return s.failure();
    if (auto s = lease->exec("INSERT INTO books (id, title, author, created_at, updated_at, cover_color, master_context) "
                             "VALUES (?, ?, ?, 't', 't', '#000', '')",
                             {book_id, title, author});
        !s)
        return s.failure();
    for (const auto& n : nodes) {
        const std::string parent = n.parent_id.value_or("");
        if (auto s = lease->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, "
                                 "book_id, zone) VALUES (?, ?, ?, NULLIF(?, ''), ?, 't', 't', ?, ?)",
                                 {n.id, n.type, n.title, parent, n.position, book_id, n.zone});
            !s)
            return s.failure();
        if (!n.content) continue;
        if (auto s = lease->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 1000, 't')",
                                 {n.id, *n.content});
            !s)
            return s.failure();
    }
    if (auto s = lease->exec("COMMIT"); !s) return s.failure();
    return {};
}

}  // namespace olvane::bench
