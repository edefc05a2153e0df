#pragma once
//! The built-in book outlines and creating a book from one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::templates {

//! One node of an outline; `guide` is the writing prompt a section starts with.
struct TemplateNode {
    std::string type;
    std::string title;
    std::optional<std::string> guide;
    std::vector<TemplateNode> children;
};
void to_json(Json& j, const TemplateNode& n);

//! One built-in outline as the new-book dialog lists it.
struct BookTemplate {
    std::string id;
    std::string name;
    std::string category;
    std::string description;
    std::string master_context;  //!< travels as "masterContext"
    std::vector<TemplateNode> structure;
};
void to_json(Json& j, const BookTemplate& t);

//! Reads one template text; a missing `guide` is null, missing `children` empty.
Result<BookTemplate> parse_template(std::string_view text);

//! All ten built-in templates in their fixed order, parsed afresh.
Result<std::vector<BookTemplate>> list_templates();
//! The template whose id matches exactly, or "Template '{id}' not found".
Result<BookTemplate> find_template(const std::string& id);

//! Writes one node row of a new book (body zone, no subtype).
Status insert_node(olvane::db::Conn& db, const std::string& id, const std::string& type, const std::string& title,
                   const std::optional<std::string>& parent_id, std::int64_t position, const std::string& now,
                   const std::string& book_id);
//! Writes a section's guide as its first content, in italics.
Status insert_guide(olvane::db::Conn& db, const std::string& node_id, const std::string& guide, const std::string& now);

//! Creates a book with the template's master context and its outline.
Status create_book_from_template(AppState& state, const std::string& book_id, const std::string& title,
                                 const std::string& author, const std::string& now, const std::string& cover_color,
                                 std::optional<std::int64_t> word_goal, std::optional<std::int64_t> daily_word_goal,
                                 const std::string& template_id);

void register_template_commands(Dispatcher& d);

}  // namespace olvane::commands::templates
