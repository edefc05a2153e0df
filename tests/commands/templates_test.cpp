/*
 * Checks the template commands in three steps: the list of ten book templates, the parser that
 * reads one, and the creation of a book from one. A hand-written table of expected outlines is the
 * reference for both the listing and the creation tests, so a changed title or order in a template
 * must be changed there too. Nested template JSON and flat node rows are both reduced to the same
 * indented text lines, which lets one table serve both. Listing runs on a TestCore built with
 * false, which has no database; the creation tests open one and read most of their results back
 * with direct SQL.
 */
#include "commands/templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The outline of a template as "P Title", "  C Title", "    S Title" lines in pre-order.
std::vector<std::string> outline(const Json& structure, int depth = 0) {
    std::vector<std::string> out;
    static const char* letters = "PCS";
    for (const auto& n : structure) {
        // The depth picks the letter and the indent: a section "Opening Scene" at depth 2 becomes
        // four spaces and "S Opening Scene". std::min keeps the index inside the three letters, so
        // a node nested too deep still prints as S but with a wider indent, and the comparison
        // fails on that line.
        out.push_back(std::string(2 * depth, ' ') + letters[std::min(depth, 2)] + " " + n["title"].get<std::string>());
        // The node's own line is pushed before those of its children, which gives the pre-order.
        // The temporary vector lives until the loop ends, so its strings can be moved out instead
        // of copied.
        for (auto& s : outline(n["children"], depth + 1)) out.push_back(std::move(s));
    }
    return out;
}

struct Expected {
    const char* id;
    const char* name;
    const char* category;
    // Written in the format that outline() produces, with two spaces of indent for each level.
    std::vector<std::string> outline;
};

// Built on the first call and shared by reference afterwards. The order of the rows is part of the
// expectation: the listing test compares by index, and the first creation test takes row 0 as the
// three act novel. Non-ASCII titles are spelled as UTF-8 byte escapes, so they do not depend on
// the encoding of the source. A space follows the last escape in each of them; a hex digit placed
// there would be read as part of the escape.
const std::vector<Expected>& expected_templates() {
    static const std::vector<Expected> all = {
        {"novel_three_act", "Three Act Structure", "Novel",
         {"P Part 1: Setup", "  C Hook", "    S Opening Scene", "    S Inciting Incident", "  C First Plot Point",
          "    S Decision to Act", "P Part 2: Confrontation", "  C Rising Action", "    S New World", "    S Fun and Games",
          "    S Midpoint", "  C Crisis", "    S Bad Guys Close In", "    S All Is Lost", "P Part 3: Resolution", "  C Climax",
          "    S Dark Night of the Soul", "    S Final Confrontation", "  C Denouement", "    S New Normal"}},
        {"novel_save_the_cat", "Save the Cat", "Novel",
         {"P Act One", "  C Setup Beats", "    S Opening Image", "    S Theme Stated", "    S Setup", "    S Catalyst",
          "    S Debate", "P Act Two \xE2\x80\x94 Fun Half", "  C The Fun", "    S Break Into Two", "    S B Story",
          "    S Fun and Games", "    S Midpoint", "P Act Two \xE2\x80\x94 Dark Half", "  C The Dark", "    S Bad Guys Close In",
          "    S All Is Lost", "    S Dark Night of the Soul", "P Act Three", "  C Resolution", "    S Break Into Three",
          "    S Finale", "    S Final Image"}},
        {"novel_snowflake", "Snowflake Method", "Novel",
         {"P The Snowflake Design", "  C Core Summary", "    S Step 1: One-Sentence Summary",
          "    S Step 2: One-Paragraph Summary", "  C Characters", "    S Step 3: Character Summaries",
          "    S Step 5: Character Synopses", "  C Plot Expansion", "    S Step 4: Expand to Four Paragraphs",
          "    S Step 6: Full Scene List"}},
        {"short_story", "Short Story", "Short Story",
         {"P The Story", "  C The Narrative", "    S Opening", "    S Rising Action", "    S Climax", "    S Falling Action",
          "    S Resolution"}},
        {"screenplay", "Screenplay", "Screenplay",
         {"P Act 1", "  C The Setup", "    S Scene 1 \xE2\x80\x94 Ordinary World", "    S Scene 2 \xE2\x80\x94 Inciting Incident",
          "    S Scene 3 \xE2\x80\x94 End of Act 1", "P Act 2", "  C Rising Conflict", "    S Scene 4 \xE2\x80\x94 New Situation",
          "    S Scene 5 \xE2\x80\x94 Midpoint", "    S Scene 6 \xE2\x80\x94 Complications", "    S Scene 7 \xE2\x80\x94 Crisis",
          "P Act 3", "  C Resolution", "    S Scene 8 \xE2\x80\x94 Climax", "    S Scene 9 \xE2\x80\x94 Resolution"}},
        {"stage_play", "Stage Play", "Stage Play",
         {"P Act 1", "  C Scene 1", "    S Exposition", "  C Scene 2", "    S Complication", "P Act 2", "  C Scene 1",
          "    S Rising Stakes", "  C Scene 2", "    S Crisis", "  C Scene 3", "    S Resolution"}},
        {"poetry_collection", "Poetry Collection", "Poetry",
         {"P Poems", "  C Collection", "    S Poem 1", "    S Poem 2", "    S Poem 3"}},
        {"nonfiction_academic", "Non-fiction / Academic", "Non-fiction",
         {"P The Book", "  C Introduction", "    S Background", "    S Research Questions", "    S Overview",
          "  C Literature Review", "    S Existing Research", "    S Gaps in the Literature", "  C Methodology",
          "    S Research Design", "    S Methods", "  C Findings", "    S Results", "    S Analysis", "  C Discussion",
          "    S Interpretation", "    S Limitations", "    S Implications", "  C Conclusion", "    S Summary",
          "    S Future Research"}},
        {"memoir", "Memoir / Autobiography", "Memoir",
         {"P Early Life", "  C Origins", "    S The World I Was Born Into", "    S The People Who Made Me", "P Becoming",
          "  C The Turning Point", "    S Before", "    S The Event", "    S Immediate Aftermath", "P Reckoning",
          "  C Living With It", "    S The Long Work", "    S What I Know Now", "P Arrival", "  C The Life You Have",
          "    S Today", "    S What Remains"}},
        {"journal_diary", "Journal / Diary", "Journal",
         {"P Journal", "  C Entries", "    S Entry 1", "    S Entry 2", "    S Entry 3"}},
    };
    return all;
}

Json templates_of(testing::TestCore& t) { return t.ok("list_templates"); }

TEST(ListTemplates, TenTemplatesInOrderWithTheirOutlines) {
    testing::TestCore t(false);  // needs no database
    Json list = templates_of(t);
    const auto& want = expected_templates();
    // Stops the test on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(list.size(), want.size());
    std::vector<std::string> categories;
    for (size_t i = 0; i < want.size(); ++i) {
        const Json& tpl = list[i];
        // The keys are collected in the order the object yields them and ElementsAre compares
        // positions, so the test fixes the order of the keys as well as their names.
        std::vector<std::string> keys;
        for (const auto& [k, v] : tpl.items()) keys.push_back(k);
        EXPECT_THAT(keys, ElementsAre("id", "name", "category", "description", "masterContext", "structure"));
        EXPECT_EQ(tpl["id"], want[i].id);
        EXPECT_EQ(tpl["name"], want[i].name);
        EXPECT_EQ(tpl["category"], want[i].category);
        EXPECT_THAT(outline(tpl["structure"]), ElementsAreArray(want[i].outline)) << want[i].id;
        const std::string category = tpl["category"];
        // Records a category at its first appearance only. The three novels add a single "Novel",
        // so the ten templates give the eight entries expected below, in list order.
        if (std::find(categories.begin(), categories.end(), category) == categories.end()) categories.push_back(category);
    }
    EXPECT_THAT(categories, ElementsAre("Novel", "Short Story", "Screenplay", "Stage Play", "Poetry", "Non-fiction", "Memoir", "Journal"));
    // Looked up by id, so these checks do not depend on the position in the list. Operator []
    // creates an empty string for an id that is not there, which makes a missing template fail its
    // comparison instead of throwing.
    std::map<std::string, std::string> descriptions;
    for (const auto& tpl : list) descriptions[tpl["id"]] = tpl["description"];
    EXPECT_EQ(descriptions["novel_three_act"], "Classic dramatic arc: setup, confrontation, and resolution.");
    EXPECT_EQ(descriptions["short_story"], "A classic five-section arc for tight, focused short fiction.");
    EXPECT_EQ(descriptions["screenplay"], "Three-act structure with scene-based chapters for film and TV.");
    EXPECT_EQ(descriptions["stage_play"], "Two-act dramatic structure with scenes for the stage.");
    EXPECT_EQ(descriptions["poetry_collection"], "A simple structure for a poetry collection. Each section is one poem.");
    EXPECT_EQ(descriptions["nonfiction_academic"], "Standard academic structure from introduction through conclusion.");
    EXPECT_EQ(descriptions["memoir"], "A shaped chronological narrative arc for life writing.");
    EXPECT_EQ(descriptions["journal_diary"], "Date-based sections for daily or regular journal entries.");
    for (const char* id : {"novel_save_the_cat", "novel_snowflake"}) {
        // MatchesRegex needs the whole text to match: a capital letter first, then no full stop
        // before the last character, which must be one. Two sentences, or a sentence without its
        // full stop, fail.
        EXPECT_THAT(descriptions[id], MatchesRegex("[A-Z][^.]*\\.")) << "one sentence: " << id;
    }
}

// Walks one level of a template and calls itself for the level below. The depth decides what a
// node must look like, and tpl is carried along only to name the template in a failure message.
void check_nodes(const Json& nodes, int depth, const std::string& tpl) {
    static const char* types[] = {"part", "chapter", "section"};
    for (const auto& n : nodes) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : n.items()) keys.push_back(k);
        EXPECT_THAT(keys, ElementsAre("type", "title", "guide", "children")) << tpl;
        // The recursion below is entered only while depth is under 2, so the index never passes
        // the third type.
        EXPECT_EQ(n["type"], types[depth]) << tpl;
        EXPECT_TRUE(n["children"].is_array());
        // Parts and chapters have no guide and at least one child; sections have a guide and no
        // children. Together these rules put every leaf exactly at the third level, which is what
        // the three nested loops of guides_of() count on.
        if (depth < 2) {
            EXPECT_TRUE(n["guide"].is_null()) << tpl << " " << n["title"];
            EXPECT_FALSE(n["children"].empty()) << tpl;
            check_nodes(n["children"], depth + 1, tpl);
        } else {
            EXPECT_TRUE(n["guide"].is_string()) << tpl << " " << n["title"];
            EXPECT_TRUE(n["children"].empty()) << tpl;
        }
    }
}

TEST(ListTemplates, EveryNodeCarriesAllFourKeysAndSectionsHaveGuides) {
    testing::TestCore t(false);
    for (const auto& tpl : templates_of(t)) check_nodes(tpl["structure"], 0, tpl["id"]);
}

// Maps section titles to guides. If a template used one section title twice, the later guide would
// replace the earlier one. The eleven section titles of the three act novel are all different, so
// the creation test can find the guide of a stored node by its title.
std::map<std::string, std::string> guides_of(const Json& tpl) {
    std::map<std::string, std::string> out;
    for (const auto& p : tpl["structure"])
        for (const auto& c : p["children"])
            for (const auto& s : c["children"]) out[s["title"]] = s["guide"];
    return out;
}

TEST(ListTemplates, GuidesAreShortPromptsAndTheCollectionsHoldPlaceholders) {
    testing::TestCore t(false);
    Json list = templates_of(t);
    for (const auto& tpl : list) {
        const std::string id = tpl["id"];
        // These two hold placeholders such as "Your second poem.", which has 17 characters and
        // would fail the lower bound. Their texts are compared in full further down.
        if (id == "poetry_collection" || id == "journal_diary") continue;
        for (const auto& [title, guide] : guides_of(tpl)) {
            // size() counts bytes, not characters: a dash written as three UTF-8 bytes uses up
            // three of the 172 to 285 allowed.
            EXPECT_GE(guide.size(), 172u) << id << " / " << title;
            EXPECT_LE(guide.size(), 285u) << id << " / " << title;
            // These characters have a meaning in HTML. The creation test expects a guide to be
            // stored between its tags exactly as it is written here, which holds for plain and for
            // escaped text alike only while none of them occurs.
            EXPECT_EQ(guide.find_first_of("<>&\""), std::string::npos) << id << " / " << title;
        }
    }
    // The indexes 3, 6 and 9 are positions in the list, whose order the first test fixes.
    // Inserting a template before one of them shifts these lookups.
    auto short_story = guides_of(list[3]);
    EXPECT_EQ(short_story["Opening"],
              "Begin in action or a moment charged with tension. Establish your protagonist, their world, and what is at "
              "stake \xE2\x80\x94 quickly. You have very little runway. The first sentence must earn the second.");
    auto poems = guides_of(list[6]);
    EXPECT_EQ(poems["Poem 1"],
              "Write your first poem here. Rename each section with your poem's title. Add new sections for additional "
              "poems as you need them.");
    EXPECT_EQ(poems["Poem 2"], "Your second poem.");
    EXPECT_EQ(poems["Poem 3"], "Your third poem.");
    auto entries = guides_of(list[9]);
    EXPECT_EQ(entries["Entry 1"],
              "Begin your first entry here. Rename each section with the date or a short title that captures the day. "
              "Add new sections as needed \xE2\x80\x94 one per entry.");
    EXPECT_EQ(entries["Entry 2"], "Your second entry.");
    EXPECT_EQ(entries["Entry 3"], "Your third entry.");
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, so the
// caller has to check for a trailing newline on the text itself.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

TEST(ListTemplates, MasterContextsShareOneShape) {
    testing::TestCore t(false);
    // The headings of each template in the order they must appear. A new template needs a row
    // here, because the lookup below throws for an id it does not find.
    const std::map<std::string, std::vector<std::string>> headings = {
        {"novel_three_act", {"Structure", "Core Conflict", "Protagonist", "Tone & Style", "AI Assistant Rules"}},
        {"novel_save_the_cat", {"Structure", "Core Premise", "Genre", "Tone & Style", "AI Assistant Rules"}},
        {"novel_snowflake", {"Method", "Core Sentence", "AI Assistant Rules"}},
        {"short_story", {"Form", "Central Tension", "POV & Voice", "AI Assistant Rules"}},
        {"screenplay", {"Format", "Logline", "Genre & Tone", "AI Assistant Rules"}},
        {"stage_play", {"Constraints", "Central Conflict", "Characters", "AI Assistant Rules"}},
        {"poetry_collection", {"Collection", "Form", "AI Assistant Rules"}},
        {"nonfiction_academic", {"Central Argument", "Audience", "Method", "AI Assistant Rules"}},
        {"memoir", {"The Central Truth", "Scope", "Voice", "AI Assistant Rules"}},
        {"journal_diary", {"Purpose", "AI Assistant Rules"}},
    };
    // Text lines by template id and then by heading, filled during the walk so that single bodies
    // can be compared after the loop.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> bodies;
    for (const auto& tpl : templates_of(t)) {
        const std::string id = tpl["id"];
        const std::string text = tpl["masterContext"];
        // Calling back() on an empty string is undefined, so an empty text has to end the test
        // here.
        ASSERT_FALSE(text.empty()) << id;
        EXPECT_NE(text.back(), '\n') << id;
        auto lines = lines_of(text);
        // Makes the fixed positions below valid: the opening rule, the title and the closing rule
        // are read without further checks.
        ASSERT_GE(lines.size(), 4u) << id;
        EXPECT_EQ(lines[0], "---") << id;
        EXPECT_EQ(lines[1], "# Master Context") << id;
        EXPECT_EQ(lines.back(), "---") << id;
        // Between them: blank line, "## heading", one to three text lines, repeated.
        std::vector<std::string> seen;
        // Starts after the opening rule and the title. For the lines "---", title, blank, "##
        // Method", one text line, "---", i goes from 2 to 4 past the heading and to 5 past the
        // text. There i + 1 equals the size of 6, and the loop ends on the closing rule.
        size_t i = 2;
        while (i + 1 < lines.size()) {
            // Each round must begin on the blank line before a heading. The loop condition
            // guarantees that lines[i + 1] exists, and a blank line directly before the closing
            // rule fails the heading check that follows.
            ASSERT_EQ(lines[i], "") << id << " line " << i;
            // rfind with start position 0 can only match at the beginning, so this is a prefix
            // test. A deeper heading such as "### X" does not pass, because its third character is
            // not a space.
            ASSERT_EQ(lines[i + 1].rfind("## ", 0), 0u) << id << " line " << i + 1;
            seen.push_back(lines[i + 1].substr(3));
            i += 2;
            // The body ends at the next blank line or just before the last line. The bound i + 1
            // keeps the closing "---" from being counted as text.
            std::vector<std::string> body;
            while (i + 1 < lines.size() && !lines[i].empty()) body.push_back(lines[i++]);
            EXPECT_GE(body.size(), 1u) << id << " " << seen.back();
            EXPECT_LE(body.size(), 3u) << id << " " << seen.back();
            bodies[id][seen.back()] = body;
        }
        // Compares the whole list, so a missing, additional or moved heading fails.
        EXPECT_EQ(seen, headings.at(id)) << id;
        // A text without this heading gives an empty body here and fails with size 0.
        EXPECT_GE(bodies[id]["AI Assistant Rules"].size(), 2u) << id;
    }
    EXPECT_THAT(bodies["novel_three_act"]["Structure"], ElementsAre("Setup (Act 1), Confrontation (Act 2), Resolution (Act 3)"));
    EXPECT_THAT(bodies["short_story"]["Form"], ElementsAre("Short fiction. Every word earns its place."));
    EXPECT_THAT(bodies["journal_diary"]["Purpose"], ElementsAre("Private record. Write without audience. Honesty over craft."));
    EXPECT_THAT(bodies["nonfiction_academic"]["AI Assistant Rules"], ::testing::Contains(HasSubstr("[CITE NEEDED]")));
}

// The first node leaves out both guide and children, the second has a null for children. Both
// forms have to be accepted and must read as having no children.
TEST(ParseTemplate, MissingGuideAndChildrenReadAsNullAndEmpty) {
    auto t = commands::templates::parse_template(
        R"({"id":"x","name":"X","category":"C","description":"D","masterContext":"M",
            "structure":[{"type":"part","title":"P"},{"type":"section","title":"S","guide":"g","children":null}]})");
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_EQ(t->structure.size(), 2u);
    EXPECT_FALSE(t->structure[0].guide.has_value());
    EXPECT_TRUE(t->structure[0].children.empty());
    EXPECT_EQ(t->structure[1].guide, "g");
    // Converts the parsed template back to JSON, to show that the absent fields are written out:
    // the node that came in with two keys leaves with four, guide as null and children as an empty
    // array.
    Json j = *t;
    EXPECT_EQ(j["structure"][0], (Json{{"type", "part"}, {"title", "P"}, {"guide", nullptr}, {"children", Json::array()}}));
    // Broken JSON and an object without the other fields both come back as a failed result.
    EXPECT_FALSE(commands::templates::parse_template("{").ok());
    EXPECT_FALSE(commands::templates::parse_template(R"({"id":"x"})").ok());
}

// One row of the nodes table as the creation tests need it. An empty parent marks a top-level
// node, and an empty subtype stands for NULL.
struct NodeRow {
    std::string id;
    std::string type;
    std::string title;
    std::optional<std::string> parent;
    std::int64_t position;
    std::string zone;
    std::optional<std::string> subtype;
    std::int64_t collapsed;
    std::int64_t word_goal;
    std::string created_at;
    std::string updated_at;
};

// Nodes of a book in the order they were written.
std::vector<NodeRow> written_nodes(testing::TestCore& t, const std::string& book) {
    // Sorting by rowid gives the order of insertion here, because SQLite hands out rising rowids
    // while rows are only added. Sorting by position would not do, since positions start again
    // under each parent.
    auto rows = t.pool().query(
        "SELECT id, type, title, parent_id, position, zone, subtype, collapsed, word_goal, created_at, updated_at "
        "FROM nodes WHERE book_id = ? ORDER BY rowid",
        {book});
    EXPECT_TRUE(rows.ok());
    std::vector<NodeRow> out;
    // The star on each column unwraps the result of reading it. For the two opt_text columns an
    // optional is left, which keeps NULL apart from an empty text.
    for (const auto& r : *rows)
        out.push_back({*r.text("id"), *r.text("type"), *r.text("title"), *r.opt_text("parent_id"), *r.i64("position"),
                       *r.text("zone"), *r.opt_text("subtype"), *r.i64("collapsed"), *r.i64("word_goal"),
                       *r.text("created_at"), *r.text("updated_at")});
    return out;
}

// Complete arguments for one creation. Both goals are null, which the first creation test expects
// to be stored as 0; the test that runs through all templates replaces them with numbers.
Json create_args(const std::string& book, const std::string& tpl) {
    return {{"bookId", book}, {"title", "My Book"}, {"author", "Ann"}, {"now", "2026-02-03T04:05:06.789Z"},
            {"coverColor", "#c8a96e"}, {"wordGoal", nullptr}, {"dailyWordGoal", nullptr}, {"templateId", tpl}};
}

TEST(CreateBookFromTemplate, WritesTheBookItsTreeAndItsGuidesInPreOrder) {
    testing::TestCore t;
    const std::string now = "2026-02-03T04:05:06.789Z";
    EXPECT_EQ(t.ok("create_book_from_template", create_args("b", "novel_three_act")), Json(nullptr));
    Json book = t.ok("get_book", {{"id", "b"}});
    EXPECT_EQ(book["title"], "My Book");
    EXPECT_EQ(book["author"], "Ann");
    EXPECT_EQ(book["created_at"], now);
    EXPECT_EQ(book["updated_at"], now);
    EXPECT_EQ(book["word_goal"], 0);
    EXPECT_EQ(book["daily_word_goal"], 0);
    EXPECT_EQ(book["cover_color"], "#c8a96e");
    EXPECT_EQ(book["book_type"], "novel");
    EXPECT_EQ(book["is_locked"], false);
    const Json tpl = templates_of(t)[0];
    EXPECT_EQ(book["master_context"], tpl["masterContext"]);

    auto nodes = written_nodes(t, "b");
    // Three parts, six chapters and eleven sections make the 20 nodes.
    ASSERT_EQ(nodes.size(), 20u);
    // Written in pre-order, so the outline read in rowid order is the template's.
    std::map<std::string, int> depth;
    // Rebuilt from the flat rows in the format of outline(), so the stored tree can be compared
    // with the same table as the template.
    std::vector<std::string> got;
    std::map<std::string, std::string> guides = guides_of(tpl);
    for (const auto& n : nodes) {
        // The form of a random (version 4) UUID in lower case: the third group starts with 4 and
        // the fourth with 8, 9, a or b.
        EXPECT_THAT(n.id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        // at() throws when the parent has not been read yet, so the loop also demands that each
        // parent was written before its children.
        const int d = n.parent ? depth.at(*n.parent) + 1 : 0;
        depth[n.id] = d;
        got.push_back(std::string(2 * d, ' ') + "PCS"[d] + " " + n.title);
        EXPECT_EQ(n.zone, "body");
        EXPECT_EQ(n.subtype, std::nullopt);
        EXPECT_EQ(n.collapsed, 0);
        EXPECT_EQ(n.word_goal, 0);
        EXPECT_EQ(n.created_at, now);
        EXPECT_EQ(n.updated_at, now);
        // Two levels are checked separately: ok() says that the query ran, and the optional inside
        // says whether a row was found. Parts and chapters must pass the first and have nothing in
        // the second.
        auto content = t.pool().query_one("SELECT content, word_count, updated_at FROM contents WHERE node_id = ?", {n.id});
        ASSERT_TRUE(content.ok());
        if (n.type == "section") {
            ASSERT_TRUE(*content) << n.title;
            EXPECT_EQ(*(*content)->text("content"), "<p><em>" + guides.at(n.title) + "</em></p>");
            // A guide is a prompt and not the writer's text, so a new section starts at zero words
            // although its content is not empty.
            EXPECT_EQ(*(*content)->i64("word_count"), 0);
            EXPECT_EQ(*(*content)->text("updated_at"), now);
        } else {
            EXPECT_FALSE(*content) << n.title;
        }
    }
    EXPECT_THAT(got, ElementsAreArray(expected_templates()[0].outline));
    // Counted over the whole book: 11 is the number of sections, one contents row for each.
    auto contents = t.pool().query_one("SELECT COUNT(*) AS n FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = 'b'");
    EXPECT_EQ(*(*contents)->i64("n"), 11);
}

TEST(CreateBookFromTemplate, PositionsRestartUnderEveryParent) {
    testing::TestCore t;
    t.ok("create_book_from_template", create_args("b", "stage_play"));
    auto nodes = written_nodes(t, "b");
    // Ids are new in each run, so the parent is shown by its title. Titles repeat, as both acts
    // have a "Scene 1", which is why the map goes from id to title and not the other way.
    std::map<std::string, std::string> title_of;
    for (const auto& n : nodes) title_of[n.id] = n.title;
    std::vector<std::string> got;
    for (const auto& n : nodes)
        got.push_back((n.parent ? title_of[*n.parent] : std::string("-")) + " / " + n.title + " @" + std::to_string(n.position));
    // "Act 2" is the second top-level node and gets 1, while its first scene starts at 0 again. A
    // counter running through the whole book or through one level would give other numbers.
    EXPECT_THAT(got, ElementsAre("- / Act 1 @0", "Act 1 / Scene 1 @0", "Scene 1 / Exposition @0", "Act 1 / Scene 2 @1",
                                 "Scene 2 / Complication @0", "- / Act 2 @1", "Act 2 / Scene 1 @0", "Scene 1 / Rising Stakes @0",
                                 "Act 2 / Scene 2 @1", "Scene 2 / Crisis @0", "Act 2 / Scene 3 @2", "Scene 3 / Resolution @0"));
}

TEST(CreateBookFromTemplate, EveryTemplateCreatesItsWholeOutline) {
    testing::TestCore t;
    for (const auto& want : expected_templates()) {
        // The books share one database, so each needs its own id, for example "book-memoir".
        const std::string book = std::string("book-") + want.id;
        Json args = create_args(book, want.id);
        args["wordGoal"] = 80000;
        args["dailyWordGoal"] = 1200;
        t.ok("create_book_from_template", args);
        Json b = t.ok("get_book", {{"id", book}});
        EXPECT_EQ(b["word_goal"], 80000);
        EXPECT_EQ(b["daily_word_goal"], 1200);
        // The type is "novel" for each template, the poetry and stage ones included; it does not
        // follow the category.
        EXPECT_EQ(b["book_type"], "novel") << want.id;
        // Only the number of nodes is compared, with one outline line standing for one node.
        EXPECT_EQ(written_nodes(t, book).size(), want.outline.size()) << want.id;
    }
}

TEST(CreateBookFromTemplate, GuideOfAPoem) {
    testing::TestCore t;
    t.ok("create_book_from_template", create_args("b", "poetry_collection"));
    auto row = t.pool().query_one(
        "SELECT c.content, c.word_count FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = 'b' AND n.title = 'Poem 2'");
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(*(*row)->text("content"), "<p><em>Your second poem.</em></p>");
    EXPECT_EQ(*(*row)->i64("word_count"), 0);
}

// Callers compare the count before and after a command, so it does not matter how many books a new
// database starts with.
std::int64_t book_count(testing::TestCore& t) { return *(*t.pool().query_one("SELECT COUNT(*) AS n FROM books"))->i64("n"); }

TEST(CreateBookFromTemplate, RefusesUnknownTemplatesBeforeTouchingTheDatabase) {
    testing::TestCore t;
    const auto before = book_count(t);
    // Ids are matched exactly: a capital letter or a trailing space is enough to miss, and the
    // message repeats the id as it was given.
    for (const char* id : {"Novel_three_act", "novel_three_act ", "", "nope"}) {
        EXPECT_EQ(t.err("create_book_from_template", create_args("b", id)), std::string("Template '") + id + "' not found");
    }
    EXPECT_EQ(book_count(t), before);

    // Without a database the two errors show the order of the checks. An unknown template is
    // reported as such, and only a known one gets as far as needing the database.
    testing::TestCore closed(false);
    EXPECT_EQ(closed.err("create_book_from_template", create_args("b", "nope")), "Template 'nope' not found");
    EXPECT_EQ(closed.err("create_book_from_template", create_args("b", "memoir")), "database not initialized");
}

TEST(CreateBookFromTemplate, AnIdThatExistsFailsAtTheBookInsertAndWritesNoNodes) {
    testing::TestCore t;
    // Takes the id first, with a title of its own, so that the last check can tell whether the
    // existing book was overwritten.
    t.ok("create_book", {{"id", "b"}, {"title", "Mine"}, {"author", ""}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#000"}});
    EXPECT_EQ(t.err("create_book_from_template", create_args("b", "memoir")), "A book with this id already exists: b");
    EXPECT_TRUE(written_nodes(t, "b").empty());
    EXPECT_EQ(t.ok("get_book", {{"id", "b"}})["title"], "Mine");
}

TEST(CreateBookFromTemplate, AFailurePartWayLeavesNoHalfBook) {
    testing::TestCore t;
    const auto before = book_count(t);
    // The third node insert fails: the book row and the first nodes must go too.
    ASSERT_TRUE(t.pool().exec("CREATE TABLE seen (n INTEGER)").ok());
    // The trigger adds a row to "seen" before each node insert and aborts once it counts three.
    // With the memoir that is the first section, after the book, its first part and its first
    // chapter. RAISE(ABORT) undoes only the statement that failed, so the earlier rows disappear
    // only if the whole creation is one transaction that rolls back.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER third_node BEFORE INSERT ON nodes BEGIN "
                          "INSERT INTO seen VALUES (1); "
                          "SELECT RAISE(ABORT, 'disk full') WHERE (SELECT count(*) FROM seen) >= 3; END")
                    .ok());
    EXPECT_THAT(t.err("create_book_from_template", create_args("half", "memoir")), HasSubstr("disk full"));
    EXPECT_EQ(book_count(t), before);
    EXPECT_TRUE(written_nodes(t, "half").empty());
}

}  // namespace
}  // namespace olvane
