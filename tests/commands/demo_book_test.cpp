/*
 * Checks the guide book that seed_demo_book finds by its title or, when no book has that title,
 * writes in full. A new test database already holds one under the id demo_book, so tests that need
 * another outcome call remove_guides first. The seeded rows are read back by SQL and compared in
 * the order they were written. The guide's texts are also checked at their source,
 * demo_book_parts, without a database, and the last test sends book commands to a separate harness
 * process.
 */
#include "commands/demo_book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Used both to delete guides and to recognise them, so it must equal the seeded title character
// for character.
const char* kTitle = "Getting Started with Olvane Ink";

// The query has to name its one column n. On failure the result is -1, which no COUNT can give, so
// a later comparison with a count fails as well.
std::int64_t scalar(testing::TestCore& t, const std::string& sql, const db::Params& params = {}) {
    auto row = t.pool().query_one(sql, params);
    EXPECT_TRUE(row.ok() && *row) << sql;
    return row.ok() && *row ? *(*row)->i64("n") : -1;
}

// Removes every book with the guide's title, as a permanent deletion does.
void remove_guides(testing::TestCore& t) {
    // The order matters: every statement finds its rows through the book's title, so books go
    // last, and contents go while their nodes can still be looked up. Clearing parent_id first
    // means no node refers to another when the nodes are deleted.
    for (const char* sql :
         {"DELETE FROM contents WHERE node_id IN (SELECT n.id FROM nodes n JOIN books b ON b.id = n.book_id WHERE b.title = ?)",
          "UPDATE nodes SET parent_id = NULL WHERE book_id IN (SELECT id FROM books WHERE title = ?)",
          "DELETE FROM nodes WHERE book_id IN (SELECT id FROM books WHERE title = ?)", "DELETE FROM books WHERE title = ?"}) {
        auto r = t.pool().exec(sql, {kTitle});
        ASSERT_TRUE(r.ok()) << r.error();
    }
}

TEST(SeedDemoBook, TheMigrationGuideIsReturnedLiveOrTrashedAndNothingIsWritten) {
    testing::TestCore t;
    const auto books = scalar(t, "SELECT COUNT(*) AS n FROM books");
    const auto nodes = scalar(t, "SELECT COUNT(*) AS n FROM nodes");
    EXPECT_EQ(t.ok("seed_demo_book"), "demo_book");
    // This moves the book to the trash and keeps its row, which is why the next seed still finds
    // it and the counts below stay equal.
    t.ok("delete_book", {{"id", "demo_book"}});
    EXPECT_EQ(t.ok("seed_demo_book"), "demo_book");
    EXPECT_EQ(scalar(t, "SELECT COUNT(*) AS n FROM books"), books);
    EXPECT_EQ(scalar(t, "SELECT COUNT(*) AS n FROM nodes"), nodes);
}

TEST(SeedDemoBook, ABookOfTheWritersOwnWithTheExactTitleCounts) {
    testing::TestCore t;
    remove_guides(t);
    // Near misses that must not count as the guide: other letter case, a trailing space and a
    // doubled space. Each book's id is its title, so a wrong match would show in the returned id.
    for (const char* other : {"getting started with olvane ink", "Getting Started with Olvane Ink ", "Getting  Started with Olvane Ink"})
        t.ok("create_book", {{"id", other}, {"title", other}, {"author", ""}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#000"}});
    t.ok("create_book", {{"id", "mine"}, {"title", kTitle}, {"author", "Me"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#000"}});
    EXPECT_EQ(t.ok("seed_demo_book"), "mine");
    // A book found by title is returned as it is; the guide's parts and sections are not added to
    // it.
    EXPECT_EQ(scalar(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'mine'"), 0);
}

// Filled by position in written_nodes, so the order of the fields and of the values given there
// must change together. The optional fields are the columns that may be NULL.
struct Row {
    std::string id, type, title;
    std::optional<std::string> parent;
    std::int64_t position;
    std::string zone;
    std::optional<std::string> subtype;
    std::int64_t collapsed, word_goal;
    std::string created_at, updated_at;
};

// Sorting by rowid gives the order of insertion, and the checks of writing order rest on that.
std::vector<Row> written_nodes(testing::TestCore& t, const std::string& book) {
    auto rows = t.pool().query(
        "SELECT id, type, title, parent_id, position, zone, subtype, collapsed, word_goal, created_at, updated_at "
        "FROM nodes WHERE book_id = ? ORDER BY rowid",
        {book});
    EXPECT_TRUE(rows.ok());
    std::vector<Row> out;
    for (const auto& r : *rows)
        out.push_back({*r.text("id"), *r.text("type"), *r.text("title"), *r.opt_text("parent_id"), *r.i64("position"),
                       *r.text("zone"), *r.opt_text("subtype"), *r.i64("collapsed"), *r.i64("word_goal"),
                       *r.text("created_at"), *r.text("updated_at")});
    return out;
}

TEST(SeedDemoBook, CreatesTheWholeGuideOnceAndThenFindsIt) {
    testing::TestCore t;
    // Without this the seed would return the existing demo_book and write nothing.
    remove_guides(t);
    const std::string id = t.ok("seed_demo_book");
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

    Json book = t.ok("get_book", {{"id", id}});
    EXPECT_EQ(book["title"], kTitle);
    EXPECT_EQ(book["author"], "Olvane Ink Team");
    EXPECT_EQ(book["word_goal"], 15000);
    EXPECT_EQ(book["daily_word_goal"], 500);
    EXPECT_EQ(book["cover_color"], "#5c8fb8");
    EXPECT_EQ(book["book_type"], "novel");
    EXPECT_EQ(book["settings_json"], "{}");
    EXPECT_EQ(book["spine_color"], "#0e0e0f");
    // One timestamp serves the whole seeding: the book, each node and each text are compared with
    // this value.
    const std::string seeded = book["created_at"];
    EXPECT_EQ(book["updated_at"], seeded);
    // UTC is written as +00:00 rather than Z, and fractions of a second are optional.
    EXPECT_THAT(seeded, MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\+00:00)"));
    EXPECT_EQ(book["master_context"],
              "# Getting Started with Olvane Ink\n\nThis is a demo guide book showing how to use every feature of Olvane "
              "Ink. Delete it when you are ready to start your own project.\n\n## Purpose\nA practical user guide for "
              "writers. Warm, direct, and honest about what the app does and does not do.\n\n## AI Rules\nBe helpful and "
              "concrete. If asked about a feature, explain how it actually works. Do not speculate about features not "
              "described here.");
    EXPECT_EQ(book["master_context"].get<std::string>().size(), 425u);

    auto nodes = written_nodes(t, id);
    ASSERT_EQ(nodes.size(), 38u);
    // Holds pointers into nodes, so that vector must not grow or be reassigned while the map is in
    // use, which is until the end of the test.
    std::map<std::string, const Row*> by_id;
    std::map<std::string, int> types;
    for (const auto& n : nodes) {
        by_id[n.id] = &n;
        ++types[n.type];
        EXPECT_EQ(n.zone, "body");
        EXPECT_EQ(n.subtype, std::nullopt);
        EXPECT_EQ(n.collapsed, 0);
        EXPECT_EQ(n.word_goal, 0);
        EXPECT_EQ(n.created_at, seeded);
        EXPECT_EQ(n.updated_at, seeded);
    }
    EXPECT_EQ(types, (std::map<std::string, int>{{"chapter", 9}, {"part", 4}, {"section", 25}}));

    // The tree as "part/chapter: sections" lines, read in writing order.
    std::vector<std::string> parts, shape;
    std::map<std::string, std::vector<std::string>> sections_of;
    // Positions are checked against what has been seen so far: the third section of a chapter
    // finds two titles already listed and must have position 2. Chapter positions go into the "@"
    // suffix and are compared below.
    for (const auto& n : nodes) {
        if (n.type == "part") {
            EXPECT_EQ(n.parent, std::nullopt);
            EXPECT_EQ(n.position, static_cast<std::int64_t>(parts.size()));
            parts.push_back(n.title);
        } else if (n.type == "chapter") {
            ASSERT_TRUE(n.parent);
            // at() throws when the parent is not a node of this same book, so a stray parent fails
            // the test.
            EXPECT_EQ(by_id.at(*n.parent)->type, "part");
            shape.push_back(by_id.at(*n.parent)->title + " / " + n.title + " @" + std::to_string(n.position));
        } else {
            ASSERT_TRUE(n.parent);
            const Row* chapter = by_id.at(*n.parent);
            EXPECT_EQ(chapter->type, "chapter");
            EXPECT_EQ(n.position, static_cast<std::int64_t>(sections_of[chapter->id].size()));
            sections_of[chapter->id].push_back(n.title);
        }
    }
    EXPECT_THAT(parts, ElementsAre("Your First Book", "Writing with AI", "Working with Your Manuscript", "Tips for Long-Form Writing"));
    EXPECT_THAT(shape, ElementsAre("Your First Book / Welcome to Olvane Ink @0", "Your First Book / Setting Up Your First Book @1",
                                   "Writing with AI / Three Modes of Writing @0", "Writing with AI / Setting Up AI @1",
                                   "Working with Your Manuscript / The Editor @0",
                                   "Working with Your Manuscript / Research and Notes @1",
                                   "Working with Your Manuscript / Exporting Your Work @2",
                                   "Tips for Long-Form Writing / Workflow Suggestions @0",
                                   "Tips for Long-Form Writing / Keyboard Shortcuts @1"));
    std::map<std::string, size_t> per_chapter;
    for (const auto& n : nodes)
        if (n.type == "chapter") per_chapter[n.title] = sections_of[n.id].size();
    // Seven chapters with three sections and two with two give the 25 sections counted above.
    for (const auto& [chapter, count] : per_chapter)
        EXPECT_EQ(count, chapter == "Research and Notes" || chapter == "Keyboard Shortcuts" ? 2u : 3u) << chapter;

    // Writing order: a part, its chapters, then the sections chapter by chapter.
    std::string order;
    // Takes the first letter of each type: p for part, c for chapter, s for section. The third
    // part reads "pccc" and then eight s, for its chapters of 3, 2 and 3 sections.
    for (const auto& n : nodes) order += n.type[0];
    EXPECT_EQ(order, "pccssssss" "pccssssss" "pcccssssssss" "pccsssss");

    // Texts: one per section, in section order, with the fixed word counts.
    auto texts = t.pool().query(
        "SELECT c.node_id, c.content, c.word_count, c.updated_at FROM contents c JOIN nodes n ON n.id = c.node_id "
        "WHERE n.book_id = ? ORDER BY c.rowid",
        {id});
    ASSERT_TRUE(texts.ok());
    ASSERT_EQ(texts->size(), 25u);
    std::int64_t sum = 0;
    std::vector<std::string> section_ids;
    // Collected in writing order, so index i here must be the node of the i-th text.
    for (const auto& n : nodes)
        if (n.type == "section") section_ids.push_back(n.id);
    for (size_t i = 0; i < texts->size(); ++i) {
        const auto& r = (*texts)[i];
        EXPECT_EQ(*r.text("node_id"), section_ids[i]);
        EXPECT_EQ(*r.text("updated_at"), seeded);
        sum += *r.i64("word_count");
    }
    // The total of the stored counts. Editing a guide text changes this number along with that
    // section's own word_count.
    EXPECT_EQ(sum, 3626);

    // A second call finds the guide and writes nothing.
    const auto node_count = scalar(t, "SELECT COUNT(*) AS n FROM nodes");
    EXPECT_EQ(t.ok("seed_demo_book"), id);
    EXPECT_EQ(scalar(t, "SELECT COUNT(*) AS n FROM nodes"), node_count);
    EXPECT_EQ(scalar(t, "SELECT COUNT(*) AS n FROM books WHERE title = ?", {kTitle}), 1);

    // Once it is gone for good, a new guide with new ids is made.
    remove_guides(t);
    const std::string again = t.ok("seed_demo_book");
    EXPECT_NE(again, id);
    EXPECT_EQ(written_nodes(t, again).size(), 38u);
    // by_id still holds the first guide's ids although its rows are gone from the database, so a
    // reused id would be found.
    EXPECT_EQ(by_id.count(written_nodes(t, again)[0].id), 0u);
}

// Words as the editor counts them: runs of text between spaces and tags that
// hold a letter or digit ("--" is punctuation).
std::int64_t words_in(const std::string& html) {
    // Each closing ">" leaves a space, so "one</p><p>two" counts as two words, not one. For "<p>Hi
    // -- there</p>" the pieces are "Hi", "--" and "there", and the count is 2. A tag in the middle
    // of a word would split it too.
    std::string text;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        else if (c == '>') {
            in_tag = false;
            text += ' ';
        }
    }
    std::int64_t n = 0;
    std::istringstream in(text);
    // Characters go to isalnum as unsigned char, because a negative value would be undefined
    // behaviour.
    for (std::string w; in >> w;)
        if (std::any_of(w.begin(), w.end(), [](unsigned char c) { return std::isalnum(c); })) ++n;
    return n;
}

TEST(DemoBookTexts, AreShortAsciiHtmlWhoseStoredCountsMatchTheirWords) {
    int sections = 0;
    for (const auto& part : commands::db::demo_book_parts())
        for (const auto& chapter : part.chapters)
            for (const auto& s : chapter.sections) {
                ++sections;
                const std::string html = s.html;
                EXPECT_GE(html.size(), 661u) << s.title;
                EXPECT_LE(html.size(), 1147u) << s.title;
                // Admits only 0x20 to 0x7E, which also rules out line breaks and tabs inside a
                // text.
                EXPECT_TRUE(std::all_of(html.begin(), html.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
                    << s.title;
                // rfind with position 0 can match only at the very start, so this tests for a
                // prefix.
                EXPECT_EQ(html.rfind("<p>", 0), 0u) << s.title;
                size_t paragraphs = 0;
                for (size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at + 1)) ++paragraphs;
                EXPECT_GE(paragraphs, 2u) << s.title;
                EXPECT_LE(paragraphs, 4u) << s.title;
                // The product is always named in full.
                size_t named = 0, in_full = 0;
                // Each place the name occurs is counted, then compared over the 10 characters of
                // "Olvane Ink". If the text ends sooner, compare uses what is left and the place
                // counts as not in full.
                for (size_t at = html.find("Olvane"); at != std::string::npos; at = html.find("Olvane", at + 1)) {
                    ++named;
                    if (html.compare(at, 10, "Olvane Ink") == 0) ++in_full;
                }
                EXPECT_EQ(named, in_full) << s.title;
                // Matches the letters anywhere, so even a longer word beginning with "Mac" would
                // fail.
                EXPECT_EQ(html.find("Mac"), std::string::npos) << s.title;
                // The count is stored beside the text, not worked out from it, so the two have to
                // be edited together.
                EXPECT_EQ(words_in(html), s.word_count) << s.title;
                const bool has_list = html.find("<ul>") != std::string::npos;
                // Works both ways: "Editor shortcuts" must have a bulleted list, and no other
                // section may.
                EXPECT_EQ(has_list, std::string(s.title) == "Editor shortcuts") << s.title;
            }
    // Also proves that the loops ran, since an empty table would pass every check inside them.
    EXPECT_EQ(sections, 25);
}

TEST(SeedDemoBook, FailsLikeEveryDatabaseCommandBeforeTheDatabaseIsOpen) {
    testing::TestCore t(false);
    EXPECT_EQ(t.err("seed_demo_book"), "database not initialized");
}

TEST(BookStoreExtras, TemplatesGuideAndCoversAnswerThroughTheHarness) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    // The process opens its database on its own schedule, so the test waits for it before sending
    // commands.
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(50)));
    // Arguments travel as JSON text, and the answer wraps the result: "ok" with "value" on
    // success, "ok" with "error" on failure.
    auto list = h.ipc("list_templates", "{}");
    ASSERT_EQ(list["ok"], true);
    EXPECT_EQ(list["value"].size(), 10u);
    EXPECT_EQ(list["value"][9]["id"], "journal_diary");
    // Both word goals may be null; the template is still found and the book made.
    EXPECT_EQ(h.ipc("create_book_from_template",
                    R"({"bookId":"t1","title":"T","author":"A","now":"2026-01-01T00:00:00.000Z","coverColor":"#c8a96e",)"
                    R"("wordGoal":null,"dailyWordGoal":null,"templateId":"short_story"})"),
              (Json{{"ok", true}, {"value", nullptr}}));
    // Template ids are matched with their letter case. The goals are left out here, yet the error
    // names only the template.
    EXPECT_EQ(h.ipc("create_book_from_template",
                    R"({"bookId":"t2","title":"T","author":"A","now":"n","coverColor":"#c8a96e","templateId":"Short_Story"})"),
              (Json{{"ok", false}, {"error", "Template 'Short_Story' not found"}}));
    // The harness database starts with the guide too, so seeding returns its id instead of a new
    // UUID.
    EXPECT_EQ(h.ipc("seed_demo_book", "{}"), (Json{{"ok", true}, {"value", "demo_book"}}));
    // A null author text is accepted next to a real blurb, and the blurb is read back below.
    EXPECT_EQ(h.ipc("save_cover_text", R"({"bookId":"t1","blurb":"On the back.","authorBio":null})"),
              (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(h.ipc("get_book", R"({"id":"t1"})")["value"]["blurb"], "On the back.");
    // No step here gave t1 a front picture; clearing it succeeds all the same.
    EXPECT_EQ(h.ipc("clear_cover_image", R"({"bookId":"t1","side":"front"})"), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(h.terminate(), 0);
}

}  // namespace
}  // namespace olvane
