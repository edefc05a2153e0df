// Every book the program can make on its own (the guide book and each built-in
// template) exports through the commands in each converter format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "convert/epub_check.h"
#include "convert/pdf_tools.h"
#include "support/test_app.h"

namespace olvane {
namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExportBooks, TheGuideBookAndEveryTemplateExportAsPdfDocxRtfAndEpub) {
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
    std::vector<std::filesystem::path> epubs;
    for (const auto& book : books) {
        SCOPED_TRACE(book);
        for (const char* format : {"pdf", "docx", "rtf", "epub"}) {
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
            } else if (std::string(format) == "epub") {
                EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
                EXPECT_EQ(testing::xmllint_parts(bytes, out / (book + "-xml")), "");
                epubs.push_back(file);
            } else {
                EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u);
            }
        }
    }
    // Reading systems accept every one of them: no error and no warning.
    const auto findings = testing::epubcheck(epubs);
    ASSERT_EQ(findings.size(), epubs.size());
    for (std::size_t i = 0; i < epubs.size(); ++i) {
        std::string all;
        for (const auto& f : findings[i]) all += f + "\n";
        EXPECT_TRUE(findings[i].empty()) << epubs[i] << ":\n" << all;
    }
}

}  // namespace
}  // namespace olvane
