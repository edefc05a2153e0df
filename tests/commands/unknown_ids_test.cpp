// Commands given an id that names nothing, or a node where it cannot go:
// each answers an error and the store is as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

// Every row of every table, as text.
std::string store_dump(testing::TestCore& t) {
    // Builds one string from the whole database, so two calls can be compared with a plain string
    // comparison. It reads through the pool directly rather than through a command, so what it
    // sees does not depend on the commands under test.
    std::string out;
    // The table list is read afresh on each call, so a table that a command created or dropped
    // would show as a difference too. Sorting by name keeps the order the same from one dump to
    // the next.
    auto tables = t.pool().query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(tables.ok());
    for (const auto& table : *tables) {
        const std::string name = *table.text("name");
        // The quotes make the name an identifier even where it would otherwise read as a keyword.
        // ORDER BY 1 sorts on the first column, so the dump does not hang on the order in which
        // rows were written.
        auto rows = t.pool().query("SELECT * FROM \"" + name + "\" ORDER BY 1");
        EXPECT_TRUE(rows.ok()) << name;
        // The heading is written even for an empty table, and it ties each row to its table: a row
        // moved from one table to another changes the dump.
        out += "# " + name + "\n";
        for (const auto& row : *rows) {
            for (const auto& value : row.values()) {
                // Text is copied as it is and integers are printed in decimal. A value of another
                // kind, such as null, adds just its bar, so a row of "b", 0 and null becomes
                // "b|0||" and the columns stay apart.
                if (const auto* s = std::get_if<std::string>(&value)) out += *s;
                else if (const auto* n = std::get_if<std::int64_t>(&value)) out += std::to_string(*n);
                out += "|";
            }
            out += "\n";
        }
    }
    return out;
}

// A book "b" with a part, a chapter, a section with text, a lore entry, and
// a second book "other".
void prepare(testing::TestCore& t) {
    // The nodes are listed parent first: "p" at the top, "c" inside it, "s" inside "c". The cases
    // lean on these ids and types, for example "s" as a section that takes no children.
    testing::add_stored_book(t, "b", "Novel", "Ann",
                             {{"p", "part", "Part", std::nullopt, 0},
                              {"c", "chapter", "Chapter", "p", 0},
                              {"s", "section", "Scene", "c", 0, "<p>words</p>"}});
    // "os" is a real node in the wrong book. It lets a case name a parent that exists and is still
    // refused for a node of "b".
    testing::add_stored_book(t, "other", "Other", "Bo", {{"os", "section", "Elsewhere", std::nullopt, 0}});
    t.ok("upsert_lore_item", {{"id", "l"}, {"bookId", "b"}, {"title", "Hero"}, {"loreType", "character"},
                              {"content", ""}, {"position", 0}});
}

// One refused call: the command, its arguments and the full error text. The text is compared
// exactly, so a change of wording in a command must be repeated here.
struct Case {
    std::string command;
    Json args;
    std::string error;
};

// Each case answers its error and leaves the prepared store as it was.
void expect_refused_unchanged(testing::TestCore& t, const std::vector<Case>& cases) {
    // The dump is taken once and every case is held against it. The cases therefore run on the
    // same store, and one that did change something would make the later ones fail as well; look
    // at the first failure.
    const auto before = store_dump(t);
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining cases run after a failure. The command and
        // its arguments are printed because the line number is the same for all cases.
        EXPECT_EQ(t.err(c.command, c.args), c.error) << c.command << " " << to_wire(c.args);
        EXPECT_EQ(store_dump(t), before) << c.command << " " << to_wire(c.args);
    }
}

// The refused calls come first, against the prepared store; the accepted ones follow because they
// add nodes and would spoil the comparison.
TEST(UnknownIds, EveryCommandAnswersAnErrorAndChangesNothing) {
    const std::string now = "2026-03-01T10:00:00.000Z";
    // Builds add_node arguments that are valid apart from what the caller varies. The id "new" can
    // be shared by all the refused cases because none of them stores a node.
    auto node = [&](const char* type, const char* parent, std::int64_t position, const char* book = "b") {
        Json args = {{"id", "new"}, {"nodeType", type}, {"title", "New"}, {"position", position}, {"bookId", book},
                     {"now", now}};
        // The key is present even for a node at the top, as an explicit null. The branch is needed
        // because a null char pointer must not be turned into a string.
        args["parentId"] = parent ? Json(parent) : Json(nullptr);
        return args;
    };
    // In the batch cases the good pair comes first: with [["c", 3], ["nope", 1]], "c" must still
    // be at 0 afterwards, so a batch is applied whole or not at all. Node positions run from 0 to
    // 9007199254740991 and lore positions from 0 to 2147483647. The value 1000000000000000000 fits
    // a 64-bit integer but is over the node limit, so it is refused by range and not by parsing.
    const std::vector<Case> cases = {
        {"update_node_subtype", {{"id", "nope"}, {"subtype", "x"}}, "Node not found: nope"},
        {"delete_node", {{"id", "nope"}}, "Node not found: nope"},
        {"restore_node", {{"id", "nope"}}, "Node not found: nope"},
        {"permanent_delete_node", {{"id", "nope"}}, "Node not found: nope"},
        {"delete_book", {{"id", "nope"}}, "Book not found: nope"},
        {"restore_book", {{"id", "nope"}}, "Book not found: nope"},
        {"clear_section_content", {{"nodeId", "nope"}}, "Node not found: nope"},
        {"get_content", {{"nodeId", "nope"}}, "Node not found: nope"},
        {"set_node_positions", {{"positions", Json::parse(R"([["c", 3], ["nope", 1]])")}}, "Node not found: nope"},
        {"update_lore_positions", {{"positions", Json::parse(R"([["l", 3], ["nope", 1]])")}}, "Lore item not found: nope"},
        {"delete_lore_item", {{"id", "nope"}}, "Lore item not found: nope"},
        {"clear_cover_image", {{"bookId", "nope"}, {"side", "front"}}, "Book not found: nope"},
        {"empty_old_trash", {{"bookId", "nope"}, {"before", now}}, "Book not found: nope"},
        {"ensure_journal_today", {{"bookId", "nope"}, {"now", now}}, "Book not found: nope"},
        {"ensure_journal_today", {{"bookId", "b"}, {"now", now}}, "Not a journal: b"},
        {"add_node", node("section", nullptr, 0, "nope"), "Book not found: nope"},
        {"add_node", node("section", "s", 0), "Invalid hierarchy: a section cannot be placed here"},
        {"add_node", node("chapter", "s", 0), "Invalid hierarchy: a chapter cannot be placed here"},
        {"add_node", node("part", "c", 0), "Invalid hierarchy: a part cannot be placed here"},
        {"add_node", node("part", "p", 0), "Invalid hierarchy: a part cannot be placed here"},
        {"add_node", node("section", "c", -1), "Invalid position: -1, expected 0 to 9007199254740991"},
        {"add_node", node("section", "os", 0), "Invalid parent: the parent belongs to another book"},
        // answers that were ok for nothing
        {"set_node_positions", {{"positions", Json::parse(R"([["c", -1]])")}}, "Invalid position: -1, expected 0 to 9007199254740991"},
        {"set_node_positions", {{"positions", Json::parse(R"([["s", 1], ["c", -9223372036854775808]])")}},
         "Invalid position: -9223372036854775808, expected 0 to 9007199254740991"},
        {"set_node_positions", {{"positions", Json::parse(R"([["c", 1000000000000000000]])")}},
         "Invalid position: 1000000000000000000, expected 0 to 9007199254740991"},
        {"move_node", {{"id", "c"}, {"newParentId", "p"}, {"newPosition", -1}}, "Invalid position: -1, expected 0 to 9007199254740991"},
        {"add_front_matter_node", {{"id", "f"}, {"bookId", "b"}, {"subtype", "toc"}, {"title", "T"}, {"position", -2}, {"now", now}},
         "Invalid position: -2, expected 0 to 9007199254740991"},
        {"add_front_matter_node", {{"id", "f"}, {"bookId", "b"}, {"subtype", "<script>"}, {"title", "T"}, {"position", 0}, {"now", now}},
         "Unknown front matter kind: <script>"},
        {"add_front_matter_node", {{"id", "f"}, {"bookId", "b"}, {"subtype", "Dedication"}, {"title", "T"}, {"position", 0}, {"now", now}},
         "Unknown front matter kind: Dedication"},
        {"upsert_lore_item", {{"id", "l"}, {"bookId", "b"}, {"parentId", nullptr}, {"title", "Hero"}, {"loreType", "character"},
                              {"content", ""}, {"position", -1}},
         "Invalid position: -1, expected 0 to 2147483647"},
        {"update_lore_positions", {{"positions", Json::parse(R"([["l", -1]])")}}, "Invalid position: -1, expected 0 to 2147483647"},
        {"convert_and_move_node", {{"id", "nope"}, {"newType", "chapter"}, {"newParentId", "p"}, {"newPosition", 0}},
         "Node not found: nope"},
        {"export_book", {{"bookId", "nope"}, {"format", "md"}}, "Book not found: nope"},
        {"export_book", {{"bookId", "nope"}, {"format", "docx"}}, "Book not found: nope"},
        {"set_book_password", {{"bookId", "nope"}, {"password", "pw"}}, "Book not found: nope"},
        {"set_book_password", {{"bookId", "nope"}, {"password", ""}}, "Book not found: nope"},
        {"clear_cover_image", {{"bookId", "b"}, {"side", "../../x"}}, "Invalid cover side: ../../x"},
        {"clear_cover_image", {{"bookId", "b"}, {"side", ""}}, "Invalid cover side: "},
    };
    testing::TestCore t;
    prepare(t);
    expect_refused_unchanged(t, cases);
    // The shapes the outline makes are still accepted: a chapter at the top,
    // a section under a part, a chapter under a part.
    t.ok("add_node", node("chapter", nullptr, 0));
    // The id is replaced because "new" was taken by the call before, and a repeated node id is
    // refused. The positions 1 and 2 follow "c", which is at 0 under "p".
    t.ok("add_node", [&] { auto a = node("section", "p", 1); a["id"] = "new2"; return a; }());
    t.ok("add_node", [&] { auto a = node("chapter", "p", 2); a["id"] = "new3"; return a; }());
    // A section never saved still reads as empty, and clearing it is no error.
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "new2"}}), "");
    // This needs "new2" from above: the node exists but has no saved content, unlike "nope", for
    // which the same command answers "Node not found".
    t.ok("clear_section_content", {{"nodeId", "new2"}});
}

// What the store refuses reaches the caller in plain words; where the
// command's own rules give the store's text for a case, that text stays.
TEST(UnknownIds, StoreRefusalsAnswerInPlainWords) {
    const std::string now = "2026-03-01T10:00:00.000Z";
    const std::string no_row = "no rows returned by a query that expected to return at least one row";
    // The number is SQLite's extended result code, built from the general constraint code 19 plus
    // a multiple of 256: 19 + 3 * 256 = 787 here, 19 + 6 * 256 = 1555 for the repeated node id and
    // 19 + 256 = 275 for the failed CHECK.
    const std::string foreign_key = "error returned from database: (787) FOREIGN KEY constraint failed";
    auto node = [&](const char* id, const char* type, const char* parent) {
        Json args = {{"id", id}, {"nodeType", type}, {"title", "New"}, {"position", 0}, {"bookId", "b"}, {"now", now}};
        args["parentId"] = parent ? Json(parent) : Json(nullptr);
        return args;
    };
    // Book and parent vary separately because they are answered differently: an unknown book gets
    // plain words, an unknown parent the foreign key text.
    auto lore = [&](const char* book, const char* parent) {
        Json args = {{"id", "new-lore"}, {"bookId", book}, {"title", "L"}, {"loreType", "character"}, {"content", ""}, {"position", 0}};
        args["parentId"] = parent ? Json(parent) : Json(nullptr);
        return args;
    };
    // The word counts agree with each other (0 to 5 is 5 written), which leaves the unknown book
    // as the reason for the refusal.
    const Json session = {{"bookId", "nope"}, {"startedAt", now}, {"endedAt", now}, {"durationSecs", 60},
                          {"wordsStart", 0}, {"wordsEnd", 5}, {"wordsWritten", 5}, {"pomodoros", 1}};
    // The same mistake can get different answers by command. An unknown parent gives the foreign
    // key text from add_node but the missing row text from move_node, and the type "scene" gives a
    // sentence from convert_and_move_node but the CHECK text from add_node.
    const std::vector<Case> cases = {
        {"upsert_lore_item", lore("nope", nullptr), "Book not found: nope"},
        {"log_writing_session", session, "Book not found: nope"},
        {"create_book", {{"id", "b"}, {"title", "T"}, {"author", ""}, {"now", now}, {"coverColor", "#000"}},
         "A book with this id already exists: b"},
        {"create_book_from_template", {{"templateId", "novel_three_act"}, {"bookId", "other"}, {"title", "T"}, {"author", ""}, {"now", now}, {"coverColor", "#000"}},
         "A book with this id already exists: other"},
        {"duplicate_book", {{"id", "b"}, {"newId", "other"}, {"now", now}}, "A book with this id already exists: other"},
        {"convert_and_move_node", {{"id", "s"}, {"newType", "scene"}, {"newParentId", "c"}, {"newPosition", 0}},
         "Cannot convert: \"scene\" is no node type. Choose part, chapter or section."},
        // the store's own texts, as the rules of these commands give them
        {"upsert_lore_item", lore("b", "nope"), foreign_key},
        {"add_node", node("new", "section", "nope"), foreign_key},
        {"save_content", {{"nodeId", "nope"}, {"content", "<p>x</p>"}, {"wordCount", 1}, {"now", now}, {"today", "2026-03-01"}},
         foreign_key},
        {"add_node", node("s", "section", "c"), "error returned from database: (1555) UNIQUE constraint failed: nodes.id"},
        {"add_node", node("new", "scene", nullptr),
         "error returned from database: (275) CHECK constraint failed: type IN ('part','chapter','section')"},
        {"move_node", {{"id", "nope"}, {"newParentId", "c"}, {"newPosition", 0}}, no_row},
        {"move_node", {{"id", "s"}, {"newParentId", "nope"}, {"newPosition", 0}}, no_row},
        {"create_backup", {{"bookId", "nope"}, {"triggeredBy", "manual"}}, no_row},
    };
    testing::TestCore t;
    prepare(t);
    expect_refused_unchanged(t, cases);
}

TEST(UnknownIds, BookIdsThatCannotNameAFolderAreRefused) {
    testing::TestCore t;
    const auto before = store_dump(t);
    // The length 3 is needed for the id with a zero byte: without it the string would end at that
    // byte and become "a". Two dots are refused even inside a name, as in "a..b".
    const std::vector<std::string> refused = {"a/b", "a\\b", "..", "a..b", std::string("a\0b", 3), "tab\there",
                                              "bell\x07", "del\x7f", ""};
    for (const auto& id : refused) {
        const Json args = {{"id", id}, {"title", "T"}, {"author", ""}, {"now", "n"}, {"coverColor", "#000"}};
        // rfind with start 0 can match only at the beginning, so this checks the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(t.err("create_book", args).rfind("Invalid book id: ", 0), 0u) << to_wire(Json(id));
        Json journal = args;
        // The journal call gets a full timestamp and a null password, the same form with which the
        // next test creates a journal, so the id is what is left to refuse.
        journal["now"] = "2026-03-01T10:00:00.000Z";
        journal["password"] = nullptr;
        EXPECT_EQ(t.err("create_journal_book", journal).rfind("Invalid book id: ", 0), 0u) << to_wire(Json(id));
    }
    EXPECT_EQ(store_dump(t), before);
    // The accepted ids mark the other side of the rule: hyphens, a space and a single dot are
    // allowed.
    t.ok("create_book", {{"id", "0b6f2c1e-7f0a-4c43-9a55-2b1c3d4e5f60"}, {"title", "T"}, {"author", ""}, {"now", "n"},
                         {"coverColor", "#000"}});
    t.ok("create_book", {{"id", "my book.v2"}, {"title", "T"}, {"author", ""}, {"now", "n"}, {"coverColor", "#000"}});
}

TEST(UnknownIds, AJournalGetsItsDailyEntryAsBefore) {
    testing::TestCore t;
    t.ok("create_journal_book", {{"id", "j"}, {"title", "Diary"}, {"author", ""}, {"now", "2026-03-01T08:00:00.000Z"},
                                 {"coverColor", "#6b7c6e"}, {"password", nullptr}});
    // This is the day the journal was created, twelve hours later. The id returned must be that of
    // the first node in the book.
    const auto first = t.ok("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-03-01T20:00:00.000Z"}});
    EXPECT_EQ(t.ok("get_nodes", {{"bookId", "j"}})[0]["id"], first);
    // Again twelve hours pass, but now the date changes, so a new entry is due although a full day
    // has not gone by.
    const auto second = t.ok("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-03-02T08:00:00.000Z"}});
    EXPECT_NE(second, first);
    // Two nodes for two dates: a second entry for the first day, from the creation or from the
    // first call, would make it three.
    EXPECT_EQ(t.ok("get_nodes", {{"bookId", "j"}}).size(), 2u);
}

TEST(UnknownIds, FrontMatterPagesMayRepeatAndBeOfEveryKnownKind) {
    testing::TestCore t;
    testing::add_stored_book(t, "b", "Novel", "Ann", {});
    const std::string now = "2026-03-01T10:00:00.000Z";
    // Thirteen pages of twelve kinds, since "dedication" comes twice under different ids. They all
    // go in at position 0, so neither a repeated kind nor a shared position is refused.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"d1", "dedication"}, {"d2", "dedication"}, {"h", "half_title"}, {"t", "title_page"}, {"c", "copyright"},
        {"r", "reviews"}, {"e", "epigraph"}, {"toc", "toc"}, {"f", "foreword"}, {"p", "preface"},
        {"a", "acknowledgements"}, {"pr", "prologue"}, {"i", "introduction"}};
    for (const auto& [id, subtype] : pages)
        t.ok("add_front_matter_node",
             {{"id", id}, {"bookId", "b"}, {"subtype", subtype}, {"title", "Page"}, {"position", 0}, {"now", now}});
    auto nodes = t.ok("get_nodes", {{"bookId", "b"}});
    // ASSERT stops the test here if pages are missing; the loop below would pass on an empty list
    // without checking anything.
    ASSERT_EQ(nodes.size(), pages.size());
    for (const auto& n : nodes) EXPECT_EQ(n["zone"], "front_matter");
    // The id is unused and the kind and position are valid, so the unknown book alone causes the
    // error.
    EXPECT_EQ(t.err("add_front_matter_node", {{"id", "y"}, {"bookId", "nope"}, {"subtype", "toc"}, {"title", "Page"},
                                              {"position", 0}, {"now", now}}),
              "Book not found: nope");
}

}  // namespace
}  // namespace olvane
