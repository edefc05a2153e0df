// The writer table is the one list of formats: every row exports a small book
// in every scope it offers and is refused in the others, and the command the
// interface reads, the error texts and the File menu are made from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/export_formats.h"
#include "convert/export_job.h"
#include "menu/menu_model.h"
#include "support/export_calls.h"
#include "support/files.h"
#include "support/golden.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using convert::ExportFormat;
using convert::ExportOffer;
using ::testing::HasSubstr;

constexpr const char* kDocument =
    R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Kilo zqrow lima."}]}]})";

void add_book(testing::TestCore& t) {
    testing::add_stored_book(t, "b", "Small", "Ann",
                             {{"c", "chapter", "One", std::nullopt, 0},
                              {"s", "section", "Scene", std::string("c"), 0, std::string(kDocument)}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
}

// The small book's chapter and section, as the export calls name them.
testing::ExportSubject subject() {
    testing::ExportSubject s;
    s.section_json = Json::parse(kDocument);
    s.section_html = "<p>Kilo zqrow lima.</p>";
    return s;
}

using testing::kExportScopes;

TEST(ExportFormats, EveryRowExportsASmallBookInEveryScopeItOffersAndNoOther) {
    testing::TestCore t;
    add_book(t);
    testing::StandInPandoc pandoc(testing::StandInPandoc::kNamesItsTarget);
    testing::TempDir out;
    ASSERT_FALSE(convert::export_formats().empty());
    for (const ExportFormat& row : convert::export_formats()) {
        for (ExportOffer scope : kExportScopes) {
            for (const testing::ExportCall& call : testing::export_calls(scope, row, subject(), out.path())) {
                SCOPED_TRACE(call.command + " " + std::string(row.format));
                if (row.offered(scope)) {
                    t.ok(call.command, call.args);
                    ASSERT_TRUE(fs::exists(call.file));
                    const std::string bytes = testing::read_file(call.file);
                    EXPECT_FALSE(bytes.empty());
                    // Each file, read by its format's own reader, carries the section's words.
                    if (call.through_pandoc) EXPECT_EQ(bytes, "pandoc " + std::string(row.pandoc_target));
                    else EXPECT_THAT(testing::export_text(call.file, row.format), HasSubstr("zqrow"));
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
    testing::StandInPandoc pandoc(testing::StandInPandoc::kNamesItsTarget);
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
        for (ExportOffer scope : kExportScopes)
            if (f.offered(scope)) scopes.push_back(testing::scope_name(scope));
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
    // The interface's tests run on a copy of this answer; OLVANE_UPDATE_GOLDEN=1 makes it again.
    testing::expect_golden(rows.dump(2) + "\n", "../../ui/src/lib/testing/exportFormats.json");
}

TEST(ExportFormats, ErrorTextsAndTheMenuNameTheTablesFormats) {
    testing::TestCore t;
    add_book(t);
    const Json payload = {{"format", "mobi"}, {"book_title", "B"}, {"section_title", "S"},
                          {"content", {{"html", "<p>x</p>"}}}};
    EXPECT_EQ(t.err("export_document", {{"payload", payload}}),
              "Unsupported export format: \"mobi\". Expected one of: " + convert::format_list(ExportOffer::Section));
    // Every format a scope offers, in table order, between the separators.
    for (ExportOffer scope : kExportScopes) {
        std::string listed;
        for (const ExportFormat& f : convert::export_formats())
            if (f.offered(scope)) listed += (listed.empty() ? "" : "|") + std::string(f.format);
        EXPECT_EQ(convert::format_list(scope, "|"), listed) << testing::scope_name(scope);
        EXPECT_FALSE(listed.empty()) << testing::scope_name(scope);
    }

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
