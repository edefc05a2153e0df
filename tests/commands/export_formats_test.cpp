// The writer table is the one list of formats: every row exports a small book
// in every scope it offers and is refused in the others, and the command the
// interface reads, the error texts and the File menu are made from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/export_formats.h"
#include "convert/export_job.h"
#include "menu/menu_model.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using convert::ExportFormat;
using convert::ExportOffer;
using ::testing::HasSubstr;

// A stand-in "pandoc" first on PATH: it writes its "--to" name into the
// "--output" file, so the whole-book export's Pandoc rows need no PDF engine.
class StandInPandoc {
public:
    StandInPandoc() {
        const fs::path program = dir_.path() / "pandoc";
        std::ofstream(program) << "#!/bin/sh\nto=; out=\nwhile [ $# -gt 0 ]; do\n"
                                  "  case \"$1\" in --to) to=$2; shift;; --output) out=$2; shift;; esac; shift\n"
                                  "done\nprintf 'pandoc %s' \"$to\" > \"$out\"\n";
        fs::permissions(program, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~StandInPandoc() { setenv("PATH", old_path_.c_str(), 1); }

private:
    testing::TempDir dir_;
    std::string old_path_;
};

constexpr const char* kDocument =
    R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Kilo zqrow lima."}]}]})";

void add_book(testing::TestCore& t) {
    testing::add_stored_book(t, "b", "Small", "Ann",
                             {{"c", "chapter", "One", std::nullopt, 0},
                              {"s", "section", "Scene", std::string("c"), 0, std::string(kDocument)}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
}

struct Call {
    std::string command;
    Json args;
    fs::path file;
};

// The calls that export the book in `scope` as `row`'s format into files of `dir`.
std::vector<Call> calls(ExportOffer scope, const ExportFormat& row, const fs::path& dir) {
    const std::string format(row.format);
    auto file = [&](const char* name) { return dir / (format + "-" + name + "." + std::string(row.extension)); };
    switch (scope) {
        case ExportOffer::Book: {
            const fs::path f = file("book");
            return {{"export_book", {{"bookId", "b"}, {"format", format}, {"outputPath", f.string()}}, f}};
        }
        case ExportOffer::Chapter: {
            const fs::path f = file("chapter");
            return {{"export_chapter", {{"chapterId", "c"}, {"outputPath", f.string()}, {"format", format}}, f}};
        }
        case ExportOffer::Section: {
            const fs::path f = file("section");
            return {{"export_document",
                     {{"payload",
                       {{"format", format},
                        {"book_title", "Small"},
                        {"section_title", "Scene"},
                        {"content", {{"json", Json::parse(kDocument)}, {"html", "<p>Kilo zqrow lima.</p>"}}},
                        {"output_path", f.string()},
                        {"book_id", "b"}}}},
                     f}};
        }
        case ExportOffer::Preset: {
            const fs::path preset = file("preset");
            const fs::path own = file("book-layout");
            return {{"export_with_preset",
                     {{"bookId", "b"}, {"outputPath", preset.string()}, {"format", format}, {"presetId", "kdp-5.5x8.5"},
                      {"typography", "fiction"}},
                     preset},
                    {"export_full_book", {{"bookId", "b"}, {"format", format}, {"outputPath", own.string()}}, own}};
        }
    }
    return {};
}

constexpr ExportOffer kScopes[] = {ExportOffer::Book, ExportOffer::Chapter, ExportOffer::Section, ExportOffer::Preset};

TEST(ExportFormats, EveryRowExportsASmallBookInEveryScopeItOffersAndNoOther) {
    testing::TestCore t;
    add_book(t);
    StandInPandoc pandoc;
    testing::TempDir out;
    ASSERT_FALSE(convert::export_formats().empty());
    for (const ExportFormat& row : convert::export_formats()) {
        for (ExportOffer scope : kScopes) {
            for (const Call& call : calls(scope, row, out.path())) {
                SCOPED_TRACE(call.command + " " + std::string(row.format));
                if (row.offered(scope)) {
                    t.ok(call.command, call.args);
                    ASSERT_TRUE(fs::exists(call.file));
                    const std::string bytes = testing::read_file(call.file);
                    EXPECT_FALSE(bytes.empty());
                    // The program's own text formats carry the section's words as they stand.
                    if (row.format == "md" || row.format == "html") {
                        EXPECT_THAT(bytes, HasSubstr("zqrow"));
                    }
                    if (scope == ExportOffer::Book && !row.pandoc_target.empty()) {
                        EXPECT_EQ(bytes, "pandoc " + std::string(row.pandoc_target));
                    }
                } else {
                    EXPECT_FALSE(t.err(call.command, call.args).empty());
                    EXPECT_FALSE(fs::exists(call.file));
                }
            }
        }
    }
}

// A file name the export makes itself takes the row's extension.
TEST(ExportFormats, DefaultFileNamesTakeTheRowsExtension) {
    testing::TestCore t;
    add_book(t);
    StandInPandoc pandoc;
    for (const ExportFormat& row : convert::export_formats()) {
        if (!row.offered(ExportOffer::Book)) continue;
        const Json r = t.ok("export_book", {{"bookId", "b"}, {"format", row.format}, {"outputPath", nullptr}});
        EXPECT_EQ(fs::path(r["path"].get<std::string>()).extension().string(), "." + std::string(row.extension))
            << row.format;
        EXPECT_EQ(r["format"], row.format);
    }
}

TEST(ExportFormats, TheInterfaceReadsTheTableAsItStands) {
    testing::TestCore t;
    const Json rows = t.ok("get_export_formats");
    ASSERT_TRUE(rows.is_array());
    const auto formats = convert::export_formats();
    ASSERT_EQ(rows.size(), formats.size());
    const char* names[] = {"book", "chapter", "section", "preset"};
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const ExportFormat& f = formats[i];
        const Json& r = rows[i];
        EXPECT_EQ(r["format"], f.format);
        EXPECT_EQ(r["extension"], f.extension);
        EXPECT_EQ(r["label_key"], f.label_key);
        EXPECT_EQ(r["label"], f.label);
        EXPECT_EQ(r["filter_name"], f.filter_name);
        EXPECT_EQ(r["paged"], f.paged);
        Json scopes = Json::array();
        for (std::size_t s = 0; s < std::size(kScopes); ++s)
            if (f.offered(kScopes[s])) scopes.push_back(names[s]);
        EXPECT_EQ(r["scopes"], scopes) << f.format;
        const convert::SectionInput in = convert::find_writer(f.format)->section_input;
        EXPECT_EQ(r["section_input"], in == convert::SectionInput::Html             ? "html"
                                      : in == convert::SectionInput::MarkdownOrHtml ? "md"
                                                                                    : "json")
            << f.format;
        // Every row names a file of its own and a label the catalogues hold under the menu's key.
        EXPECT_FALSE(f.extension.empty()) << f.format;
        EXPECT_EQ(std::string(f.label_key), "menu." + f.menu_id()) << f.format;
    }
}

TEST(ExportFormats, ErrorTextsAndTheMenuNameTheTablesFormats) {
    testing::TestCore t;
    add_book(t);
    const Json payload = {{"format", "mobi"}, {"book_title", "B"}, {"section_title", "S"},
                          {"content", {{"html", "<p>x</p>"}}}};
    EXPECT_EQ(t.err("export_document", {{"payload", payload}}),
              "Unsupported export format: \"mobi\". Expected one of: " + convert::format_list(ExportOffer::Section));
    EXPECT_EQ(convert::format_list(ExportOffer::Section), "pdf, epub, docx, rtf, md, html");
    EXPECT_EQ(convert::format_list(ExportOffer::Preset, "|"), "pdf|epub|docx|rtf");

    const menu::MenuBar bar = menu::build_menu({}, {}, {});
    const menu::MenuItem* exports = menu::find_item(bar, "file.export");
    ASSERT_NE(exports, nullptr);
    std::vector<std::string> items;
    for (const menu::MenuItem& item : exports->children)
        if (item.id.rfind("file.export.", 0) == 0) items.push_back(item.id + " " + item.label);
    std::vector<std::string> expected = {"file.export.kdp KDP (Paperback)", "file.export.ingramspark IngramSpark",
                                         "file.export.apple_books Apple Books (EPUB)"};
    for (const ExportFormat& f : convert::export_formats())
        if (f.offered(ExportOffer::Book)) expected.push_back(f.menu_id() + " " + std::string(f.label));
    EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace olvane
