// Every book the program can make on its own (the guide book and each built-in
// template) exports through the commands in each converter format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "convert/pdf_tools.h"
#include "support/test_app.h"

namespace olvane {
namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExportBooks, TheGuideBookAndEveryTemplateExportAsPdfDocxAndRtf) {
    testing::TestCore t;
    std::vector<std::string> books = {t.ok("seed_demo_book").get<std::string>()};
    for (const auto& tpl : t.ok("list_templates")) {
        const std::string id = "tpl-" + tpl["id"].get<std::string>();
        t.ok("create_book_from_template", {{"bookId", id}, {"title", tpl["name"]}, {"author", "Ann"},
                                           {"now", "2026-02-03T04:05:06.789Z"}, {"coverColor", "#c8a96e"},
                                           {"wordGoal", nullptr}, {"dailyWordGoal", nullptr}, {"templateId", tpl["id"]}});
        books.push_back(id);
    }
    ASSERT_EQ(books.size(), 11u);
    const auto out = t.data_dir() / "out";
    for (const auto& book : books) {
        SCOPED_TRACE(book);
        for (const char* format : {"pdf", "docx", "rtf"}) {
            const auto file = out / (book + "." + format);
            auto r = t.call("export_with_preset", {{"bookId", book}, {"outputPath", file.string()}, {"format", format},
                                                   {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}});
            ASSERT_TRUE(r.ok()) << format << ": " << r.error();
            EXPECT_EQ(*r, file.string());
            const std::string bytes = read_all(file);
            if (std::string(format) == "pdf") {
                EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
                EXPECT_NE(testing::pdf_info(file).find("396 x 612 pts"), std::string::npos);
            } else if (std::string(format) == "docx") {
                EXPECT_EQ(bytes.rfind("PK", 0), 0u);
            } else {
                EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u);
            }
        }
    }
    // The e-book format answers that it is not built rather than writing a file.
    auto epub = t.call("export_with_preset", {{"bookId", books[0]}, {"outputPath", (out / "guide.epub").string()},
                                              {"format", "epub"}, {"presetId", "generic-epub"}, {"typography", "fiction"}});
    ASSERT_FALSE(epub.ok());
    EXPECT_FALSE(std::filesystem::exists(out / "guide.epub"));
}

}  // namespace
}  // namespace olvane
