#pragma once
// Nodes and editor documents as the converter tests build them.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "convert/layout_settings.h"
#include "doc/book.h"
#include "doc/json_reader.h"

namespace olvane::testing {

//! A node of the export list with the given type, title and zone.
inline doc::NodeRow node(std::string type, std::string title, std::string zone,
                                 std::optional<std::string> subtype = {}, std::optional<std::string> content = {}) {
    doc::NodeRow n;
    n.type = std::move(type);
    n.title = std::move(title);
    n.zone = std::move(zone);
    n.subtype = std::move(subtype);
    n.content = std::move(content);
    return n;
}

//! The book the exports read from `rows` (a reading failure fails the test).
inline doc::Book book_of(std::vector<doc::NodeRow> rows) {
    auto book = doc::build_book(std::move(rows));
    EXPECT_TRUE(book.ok()) << book.error();
    return book.ok() ? std::move(*book) : doc::Book{};
}

//! The model of a section's editor document as the single-section export
//! reads it, pictures checked (a reading failure fails the test).
inline doc::Document document_of(const nlohmann::json& editor_document) {
    auto document = doc::read_editor_json(editor_document);
    EXPECT_TRUE(document.ok()) << document.error();
    if (!document.ok()) return {};
    doc::check_pictures(*document);
    return std::move(*document);
}

//! `layout` framed as a single document under `book_title`: a section exported on its own.
inline convert::BookLayoutSettings single_document(std::string book_title,
                                                   convert::BookLayoutSettings layout = {}) {
    layout.frame = {convert::FrameKind::SingleDocument, std::move(book_title)};
    return layout;
}

//! The book of one section on its own: `editor_document` under `title`.
inline doc::Book section_book(std::string title, const nlohmann::json& editor_document) {
    return book_of({node("section", std::move(title), "body", {}, editor_document.dump())});
}

//! An editor document with the given blocks, as stored.
inline std::string doc_of(const nlohmann::json& blocks) {
    return nlohmann::json{{"type", "doc"}, {"content", blocks}}.dump();
}

}  // namespace olvane::testing
