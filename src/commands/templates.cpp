/*
 * Turns the built-in JSON outlines into template values and writes a chosen one to the database as
 * a new book. Both the listing and the lookup by id go through `parse_template`, which checks the
 * top-level fields and hands each outline node to the recursive `parse_node`. Book creation looks
 * the template up first, then opens a transaction that inserts the book row and walks the outline
 * below it. The nodes take their parent links from ids generated during that walk, so a parent is
 * written before its children. Failures travel back as `Result` or `Status` values, and the first
 * one ends the work.
 */
#include "commands/templates.h"

#include <functional>

#include "commands/db.h"
#include "utils/random.h"
#include "utils/resources.h"

namespace olvane::commands::templates {

namespace {

// The built-in outlines, one JSON file each under resources/templates, in
// the order the new-book dialog shows them. Parsed on every call; nothing is cached.
std::vector<std::string_view> template_texts() { return utils::resource_texts("templates"); }

// How deep the outline walk goes: parts, chapters, sections.
constexpr int kMaxDepth = 3;

// A null counts as a wrong type here, not as a missing field, while an empty string is accepted.
Result<std::string> string_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    return it->get<std::string>();
}

// Fails on the first bad node in the subtree, so a caller gets a whole node or none. The caller
// passes 1 for a top-level node and each level of children adds one: level 64 is still read, level
// 65 is refused, which bounds the recursion.
Result<TemplateNode> parse_node(const nlohmann::json& j, int depth) {
    if (!j.is_object()) return fail("invalid type for a template node, expected an object");
    if (depth > 64) return fail("template nodes nested too deeply");
    TemplateNode n;
    auto type = string_field(j, "type");
    if (!type) return type.failure();
    auto title = string_field(j, "title");
    if (!title) return title.failure();
    n.type = std::move(*type);
    n.title = std::move(*title);
    // An explicit null reads like an absent guide. An empty string is kept as a guide and later
    // gets its own content row.
    if (auto g = j.find("guide"); g != j.end() && !g->is_null()) {
        if (!g->is_string()) return fail("invalid type for `guide`, expected a string or null");
        n.guide = g->get<std::string>();
    }
    if (auto c = j.find("children"); c != j.end() && !c->is_null()) {
        if (!c->is_array()) return fail("invalid type for `children`, expected a list");
        for (const auto& child : *c) {
            auto parsed = parse_node(child, depth + 1);
            if (!parsed) return parsed.failure();
            n.children.push_back(std::move(*parsed));
        }
    }
    return n;
}

}  // namespace

// Nested nodes are converted by this same function through `push_back`. Starting from an explicit
// array makes a leaf's children come out as an empty list instead of null.
void to_json(Json& j, const TemplateNode& n) {
    Json children = Json::array();
    for (const auto& c : n.children) children.push_back(c);
    RecordWriter(j, 4).add("type", n.type).add("title", n.title).add("guide", n.guide).add("children", std::move(children));
}

void to_json(Json& j, const BookTemplate& t) {
    Json structure = Json::array();
    for (const auto& n : t.structure) structure.push_back(n);
    RecordWriter(j, 6)
        .add("id", t.id)
        .add("name", t.name)
        .add("category", t.category)
        .add("description", t.description)
        .add("masterContext", t.master_context)
        .add("structure", std::move(structure));
}

// Only the parse itself can throw on malformed text, so only it sits in the try block. The reads
// after it test the type first and report a mismatch as a failure.
Result<BookTemplate> parse_template(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (!j.is_object()) return fail("invalid type for a template, expected an object");
    BookTemplate t;
    struct Field {
        const char* key;
        std::string* target;
    };
    // Each pair ties a JSON key to the member it fills. The order decides which error is seen: a
    // text lacking both `name` and `category` reports `name`.
    for (auto [key, target] : {Field{"id", &t.id}, Field{"name", &t.name}, Field{"category", &t.category},
                               Field{"description", &t.description}, Field{"masterContext", &t.master_context}}) {
        auto value = string_field(j, key);
        if (!value) return value.failure();
        *target = std::move(*value);
    }
    // Unlike a node's `children`, this list is required and may not be null, though it may be
    // empty.
    auto structure = j.find("structure");
    if (structure == j.end() || !structure->is_array()) return fail("missing or invalid field `structure`");
    for (const auto& node : *structure) {
        auto parsed = parse_node(node, 1);
        if (!parsed) return parsed.failure();
        t.structure.push_back(std::move(*parsed));
    }
    return t;
}

// One text that does not parse fails the whole list; no shortened list is returned.
Result<std::vector<BookTemplate>> list_templates() {
    std::vector<BookTemplate> out;
    for (std::string_view text : template_texts()) {
        auto t = parse_template(text);
        if (!t) return t.failure();
        out.push_back(std::move(*t));
    }
    return out;
}

// Parses the texts in order until an id matches. A text that fails to parse is skipped here, so it
// cannot block the lookup of another template, and asking for its own id answers "not found".
Result<BookTemplate> find_template(const std::string& id) {
    for (std::string_view text : template_texts()) {
        auto t = parse_template(text);
        if (t && t->id == id) return std::move(*t);
    }
    return fail("Template '" + id + "' not found");
}

// Takes the caller's open connection, so the row belongs to the caller's transaction. `now` fills
// both the creation and the update time.
Status insert_node(olvane::db::Conn& db, const std::string& id, const std::string& type, const std::string& title,
                   const std::optional<std::string>& parent_id, std::int64_t position, const std::string& now,
                   const std::string& book_id) {
    auto r = db.exec(
        "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
        "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?)",
        {id, type, title, parent_id, position, now, now, book_id});
    if (!r) return r.failure();
    return {};
}

// A guide "Set the scene" is stored as "<p><em>Set the scene</em></p>" with a word count of 0, so
// the prompt does not count as written text.
Status insert_guide(olvane::db::Conn& db, const std::string& node_id, const std::string& guide, const std::string& now) {
    // The built-in guides hold no character that HTML would need escaped.
    auto r = db.exec("INSERT OR REPLACE INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, ?)",
                       {node_id, "<p><em>" + guide + "</em></p>", now});
    if (!r) return r.failure();
    return {};
}

Status create_book_from_template(AppState& state, const std::string& book_id, const std::string& title,
                                 const std::string& author, const std::string& now, const std::string& cover_color,
                                 std::optional<std::int64_t> word_goal, std::optional<std::int64_t> daily_word_goal,
                                 const std::string& template_id) {
    // An unknown template is reported even before the database is open.
    auto tpl = find_template(template_id);
    if (!tpl) return tpl.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // One transaction: a failure part-way never leaves a book with half its outline.
    auto done = (*pool)->transaction<bool>([&](olvane::db::Conn& db) -> Result<bool> {
        // The book row goes in before the nodes that carry its id. Goals that were not given are
        // stored as 0.
        auto book = commands::db::insert_book(db, {.id = book_id,
                                                   .title = title,
                                                   .author = author,
                                                   .now = now,
                                                   .word_goal = word_goal.value_or(0),
                                                   .daily_word_goal = daily_word_goal.value_or(0),
                                                   .cover_color = cover_color,
                                                   .master_context = tpl->master_context});
        if (!book) return book.failure();

        // Pre-order: each node before its children, positions restarting at 0
        // under every parent.
        std::function<Status(const std::vector<TemplateNode>&, const std::optional<std::string>&, int)> walk =
            [&](const std::vector<TemplateNode>& nodes, const std::optional<std::string>& parent, int depth) -> Status {
            // Deeper nodes are left out without an error: with top-level nodes at depth 1, their
            // grandchildren at depth 3 are written and anything below those is dropped, although
            // the listing still shows it.
            if (depth > kMaxDepth) return {};
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const auto& n = nodes[i];
                // The id is made before the insert because the guide row and the children's parent
                // links both need it.
                const std::string id = utils::uuid_v4();
                // The index within the sibling list is the position: two parts with two chapters
                // each give parts 0 and 1, and chapters 0 and 1 under either part.
                if (auto r = insert_node(db, id, n.type, n.title, parent, static_cast<std::int64_t>(i), now, book_id); !r) return r;
                if (n.guide) {
                    if (auto r = insert_guide(db, id, *n.guide, now); !r) return r;
                }
                if (auto r = walk(n.children, id, depth + 1); !r) return r;
            }
            return {};
        };
        if (auto r = walk(tpl->structure, std::nullopt, 1); !r) return r.failure();
        // The value carries no information; the caller looks only at whether the transaction
        // succeeded.
        return true;
    });
    if (!done) return done.failure();
    return {};
}

void register_template_commands(Dispatcher& d) {
    d.add("list_templates", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(list_templates());
    });
    d.add("create_book_from_template", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto title = a.text("title");
        auto author = a.text("author");
        auto now = a.text("now");
        auto cover_color = a.text("coverColor");
        auto word_goal = a.opt_i64("wordGoal");
        auto daily_word_goal = a.opt_i64("dailyWordGoal");
        auto template_id = a.text("templateId");
        // Checked once after all the reads, so nothing is created from a partly read argument set.
        if (!a.ok()) return a.failure();
        return json_result(
            create_book_from_template(c.state, book_id, title, author, now, cover_color, word_goal, daily_word_goal, template_id));
    });
}

}  // namespace olvane::commands::templates
