/*
 * Seeds the getting-started book into the database and answers its id. The outline and texts are
 * parsed once from a bundled JSON resource into a static guide that the accessors share. Seeding
 * runs in one transaction: it looks for a book by title and returns that id if there is one;
 * otherwise it inserts the book row, plans the nodes in memory with ids and parents, writes them,
 * and then writes the section texts that refer to them.
 */
#include "commands/demo_book.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "commands/db.h"
#include "utils/random.h"
#include "utils/resources.h"
#include "utils/time.h"

namespace olvane::commands::db {

namespace {

constexpr const char* kAuthor = "Olvane Ink Team";
constexpr std::int64_t kWordGoal = 15000;
constexpr std::int64_t kDailyWordGoal = 500;
constexpr const char* kCoverColor = "#5c8fb8";

// Collapsed and word goal are fixed at 0 in the SQL, which leaves eight placeholders; the bound
// list must follow this order, with the time given twice for created_at and updated_at.
constexpr const char* kInsertNode =
    "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
    "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?)";

struct Guide {
    std::string master_context;
    std::vector<DemoPart> parts;
};

// The guide as shipped in resources/guide_book; the file is checked by the
// tests, so one that does not read would only leave the guide empty.
Guide read_guide() {
    Guide g;
    try {
        const auto text = utils::resource_text("guide_book/guide_book.json");
        if (!text) return g;
        const auto j = nlohmann::json::parse(*text);
        // at() throws on a missing key and get() on a wrong type, so one bad section further down
        // rejects the whole document.
        g.master_context = j.at("masterContext").get<std::string>();
        for (const auto& p : j.at("parts")) {
            // The reference stays valid because parts does not grow again until this part's
            // chapters are done; the chapter reference below relies on the same order.
            DemoPart& part = g.parts.emplace_back(DemoPart{p.at("title").get<std::string>(), {}});
            for (const auto& c : p.at("chapters")) {
                DemoChapter& chapter = part.chapters.emplace_back(DemoChapter{c.at("title").get<std::string>(), {}});
                for (const auto& s : c.at("sections"))
                    chapter.sections.push_back({s.at("title").get<std::string>(), s.at("wordCount").get<std::int64_t>(),
                                                s.at("html").get<std::string>()});
            }
        }
    } catch (const nlohmann::json::exception&) {
        // A fresh Guide, not g, which may already hold the context and some parts: callers get the
        // whole guide or nothing.
        return Guide{};
    }
    return g;
}

const Guide& guide() {
    // Initialised once, even when first calls overlap, and kept until the program ends, so
    // references to it and pointers into its sections stay valid. An empty result is kept as well;
    // the resource is not read again.
    static const Guide g = read_guide();
    return g;
}

}  // namespace

const std::string& demo_book_master_context() { return guide().master_context; }

const std::vector<DemoPart>& demo_book_parts() { return guide().parts; }

namespace {
Result<std::string> seed_demo_book_tx(olvane::db::Conn& db);
}  // namespace

Result<std::string> seed_demo_book(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto& db = **pool;

    // One transaction: a failure part-way never leaves half a guide, and the
    // check for an existing guide cannot race with another seed.
    return db.transaction<std::string>([&](olvane::db::Conn& conn) -> Result<std::string> {
        return seed_demo_book_tx(conn);
    });
}

namespace {

Result<std::string> seed_demo_book_tx(olvane::db::Conn& db) {
    auto existing = db.query_one("SELECT id FROM books WHERE title = ?", {kDemoBookTitle});
    if (!existing) return existing.failure();
    // A found book ends the seeding before any write; its content is neither compared with the
    // resource nor refreshed.
    if (*existing) return (*existing)->text("id");

    const std::string book_id = utils::uuid_v4();
    // One time for the book, its nodes and their contents, so the rows agree.
    const std::string now = utils::utc_now_rfc3339();
    auto book = insert_book(db, {.id = book_id,
                                            .title = kDemoBookTitle,
                                            .author = kAuthor,
                                            .now = now,
                                            .word_goal = kWordGoal,
                                            .daily_word_goal = kDailyWordGoal,
                                            .cover_color = kCoverColor,
                                            .master_context = demo_book_master_context()});
    if (!book) return book.failure();

    // Every id is made before the first node is written.
    struct Planned {
        std::string id;
        const char* type;
        std::string title;
        // Empty while planning; a part keeps it empty, the other nodes get it in the linking pass.
        std::optional<std::string> parent;
        // Zero-based among siblings, so it restarts under each parent.
        std::int64_t position;
    };
    struct Text {
        // Points into nodes, which must not grow once the first Text is collected.
        const std::string* node_id;
        const DemoSection* section;
    };
    const auto& parts = demo_book_parts();
    std::vector<Planned> nodes;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        nodes.push_back({utils::uuid_v4(), "part", parts[p].title, std::nullopt, static_cast<std::int64_t>(p)});
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c)
            nodes.push_back({utils::uuid_v4(), "chapter", parts[p].chapters[c].title, std::nullopt, static_cast<std::int64_t>(c)});
        for (const auto& chapter : parts[p].chapters)
            for (std::size_t s = 0; s < chapter.sections.size(); ++s)
                nodes.push_back({utils::uuid_v4(), "section", chapter.sections[s].title, std::nullopt, static_cast<std::int64_t>(s)});
    }
    // Link parents: each part is followed by its chapters, then by the
    // sections of those chapters in chapter order.
    std::vector<Text> texts;
    // Retraces the order built above. A part with two chapters of two and one sections fills
    // indexes 0 (part), 1 and 2 (chapters), 3 to 5 (sections); first_chapter is 1, so the section
    // at 5 gets the node at 1 + 1 = 2 as parent.
    for (std::size_t at = 0, p = 0; p < parts.size(); ++p) {
        const std::string& part_id = nodes[at++].id;
        const std::size_t first_chapter = at;
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c) nodes[at++].parent = part_id;
        for (std::size_t c = 0; c < parts[p].chapters.size(); ++c) {
            for (const auto& section : parts[p].chapters[c].sections) {
                nodes[at].parent = nodes[first_chapter + c].id;
                texts.push_back({&nodes[at].id, &section});
                ++at;
            }
        }
    }

    // Planned order puts a parent before its children, so parent_id names a row that is already
    // written.
    for (const auto& n : nodes) {
        auto r = db.exec(kInsertNode, {n.id, n.type, n.title, n.parent, n.position, now, now, book_id});
        if (!r) return r.failure();
    }
    for (const auto& t : texts) {
        auto r = db.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?)",
                         {*t.node_id, t.section->html, t.section->word_count, now});
        if (!r) return r.failure();
    }
    return book_id;
}

}  // namespace

void register_demo_book_commands(Dispatcher& d) {
    d.add("seed_demo_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(seed_demo_book(c.state));
    });
}

}  // namespace olvane::commands::db
