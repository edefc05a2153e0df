// What every export command refuses before it writes anything: targets
// inside the application data folder that the export does not own, output
// paths holding NUL or relative ones, and unknown formats (checked first).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "convert/export_formats.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The arguments of each export command for `format` and `output`.
Json export_args(const std::string& command, const std::string& format, const Json& output) {
    // export_document alone takes its arguments nested under "payload" with snake_case keys; the
    // branches below pass flat camelCase ones. The last return serves both export_book and
    // export_full_book, so a command added to kCommands without a branch of its own would be sent
    // that shape.
    if (command == "export_document")
        return {{"payload",
                 {{"format", format}, {"book_title", "B"}, {"section_title", "S"}, {"content", {{"html", "<p>x</p>"}}},
                  {"output_path", output}, {"book_id", "b"}}}};
    if (command == "export_chapter")
        return {{"chapterId", "c1"}, {"outputPath", output}, {"format", format}, {"presetId", nullptr},
                {"typography", nullptr}};
    if (command == "export_with_preset")
        return {{"bookId", "b"}, {"outputPath", output}, {"format", format}, {"presetId", "kdp-6x9"},
                {"typography", "fiction"}};
    return {{"bookId", "b"}, {"format", format}, {"outputPath", output}};
}

// A format each command writes without the PDF worker or pandoc.
std::string own_format(const std::string& command) {
    // The || operators bind tighter than ?:, so the three named commands give "md" and the other
    // two, export_full_book and export_with_preset, give "docx".
    return command == "export_book" || command == "export_document" || command == "export_chapter" ? "md" : "docx";
}

// Both tests loop over this list, so a name added here also runs through export_args and
// own_format and must get a fitting answer from each.
const char* const kCommands[] = {"export_book", "export_document", "export_full_book", "export_with_preset",
                                 "export_chapter"};

// Section s1 hangs under chapter c1 and holds the text that the first test reads back to show that
// the store survived the refusals.
void add_book(testing::TestCore& t) {
    testing::add_stored_book(t, "b", "B", "A",
                             {{"c1", "chapter", "One", std::nullopt, 0},
                              {"s1", "section", "S", std::string("c1"), 0, std::string("<p>Kept words</p>")}});
}

TEST(ExportTargets, NoExportWritesIntoTheDataFolderOutsideExports) {
    testing::TestCore t;
    add_book(t);
    testing::TempDir outside;
    const fs::path data = t.data_dir();
    const fs::path db = data / "olvane-ink.db";
    ASSERT_TRUE(fs::exists(db));
    // The last target goes through this link. Its text lies under another temporary folder, yet it
    // resolves to the database, so a check that compares path strings alone would let it pass.
    fs::create_symlink(data, outside.path() / "data-link");
    // Made before the first snapshot, so that it counts as already present, and so that
    // "exports/.." passes through a folder that exists.
    fs::create_directories(data / "exports");
    const std::string targets[] = {
        db.string(),
        (data / "olvane-ink.db-wal").string(),
        (data / "olvane-ink.db-shm").string(),
        (data / "olvane-ink.db-journal").string(),
        (data / "books" / "b" / "x.md").string(),
        (data / "assets" / "b" / "x.png").string(),
        (data / "backups" / "x.md").string(),
        (data / "exports" / ".." / "olvane-ink.db").string(),
        (outside.path() / "data-link" / "olvane-ink.db").string(),
    };
    // What the data folder holds besides the logs (refusals are logged like every export failure).
    auto contents = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            const std::string rel = fs::relative(entry.path(), data).string();
            // rfind(x, 0) == 0 is a prefix test, so "olvane-ink.db" also drops the -wal and -shm
            // names, which SQLite may create or remove by itself between the two snapshots.
            if (rel.rfind("logs", 0) != 0 && rel.rfind("olvane-ink.db", 0) != 0) out.push_back(rel);
        }
        // Directory iteration has no set order, so the two listings can be compared only after
        // sorting.
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = contents();
    for (const std::string command : kCommands) {
        for (const auto& target : targets) {
            SCOPED_TRACE(command + " " + target);
            // The error repeats the target as it was passed, not its resolved form: the
            // "exports/.." case is answered with the ".." still in it.
            EXPECT_EQ(t.err(command, export_args(command, own_format(command), target)),
                      "Cannot export into the application data folder: " + target);
        }
    }
    // Nothing was created, and the store still reads and saves.
    EXPECT_EQ(contents(), before);
    // An SQLite database file begins with these 15 characters and a NUL, so an export written over
    // the file would show here.
    EXPECT_EQ(read_file(db).substr(0, 15), "SQLite format 3");
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "s1"}}), "<p>Kept words</p>");
    // A save followed by a read shows that the database still takes writes after 45 refusals, nine
    // targets for each of five commands.
    t.ok("save_content", {{"nodeId", "s1"}, {"content", "<p>New</p>"}, {"wordCount", 1}, {"now", "2026-02-01T00:00:00.000Z"},
                          {"today", "2026-02-01"}});
    EXPECT_EQ(t.ok("get_content", {{"nodeId", "s1"}}), "<p>New</p>");

    // Below "exports/" every command still writes.
    for (const std::string command : kCommands) {
        SCOPED_TRACE(command);
        // The command name keeps the files apart, for example export_book.md and
        // export_full_book.docx, so a file left by one command cannot satisfy the check of the
        // next.
        const fs::path file = data / "exports" / (command + "." + own_format(command));
        auto r = t.call(command, export_args(command, own_format(command), file.string()));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(fs::is_regular_file(file));
    }
}

TEST(ExportTargets, PathsAndFormatsAreRefusedBeforeAnythingIsCreated) {
    testing::TestCore t;
    add_book(t);
    testing::TempDir out;
    const fs::path kept = testing::write_file(out.path() / "report.txt", "keep me");
    struct Case {
        std::string format;  //!< empty: the command's own format
        std::string output;
        std::string error;   //!< empty: the command's unknown-format text
    };
    // The length 4 is needed: built from the literal alone, the string would stop at its leading
    // NUL and be empty. A C file call would read the joined path as report.txt, the file whose
    // text is checked at the end.
    const Case cases[] = {
        {"", kept.string() + std::string("\0.md", 4), "Output path must not contain a NUL character"},
        {"", "relative/book.md", "Output path must be absolute"},
        {"", "book.md", "Output path must be absolute"},
        {"mobi", (out.path() / "new" / "folder" / "book.mobi").string(), ""},
    };
    for (const std::string command : kCommands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + " " + c.output);
            const std::string format = c.format.empty() ? own_format(command) : c.format;
            std::string error = c.error;
            // export_book and export_document list the formats they offer, each from its own
            // ExportOffer; the other three answer with their command name and no list.
            if (error.empty())
                error = command == "export_book"       ? "Unsupported export format: \"mobi\". Expected one of: " +
                                                              convert::format_list(convert::ExportOffer::Book)
                        : command == "export_document" ? "Unsupported export format: \"mobi\". Expected one of: " +
                                                              convert::format_list(convert::ExportOffer::Section)
                                                        : command + ": unsupported format \"mobi\"";
            EXPECT_EQ(t.err(command, export_args(command, format, c.output)), error);
        }
    }
    EXPECT_EQ(read_file(kept), "keep me");
    // The "mobi" path has two missing folders, so this fails if parents are made before the format
    // is tested.
    EXPECT_FALSE(fs::exists(out.path() / "new"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
    // report.txt is the one entry expected: no output, folder or temporary file was added beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace olvane
