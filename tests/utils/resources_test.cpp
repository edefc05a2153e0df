// The shipped data files: how they are found, and that the templates, the
// presets and the guide book read from them are the ones the program shipped
// before they became files (one digest over every text, in order).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "commands/demo_book.h"
#include "commands/export_presets.h"
#include "utils/resources.h"

namespace olvane {
namespace {

// Writes the high half of each byte first, so 0x0f becomes "0f". The 32 bytes of the digest give
// 64 lowercase digits.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

TEST(Resources, FoldersListTheirOwnFilesInNameOrder) {
    const auto& all = utils::embedded_resources();
    ASSERT_FALSE(all.empty());
    // The strict comparison also rules out two resources with the same path.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].path, all[i].path);
    EXPECT_EQ(utils::resource_texts("templates").size(), 10u);
    EXPECT_EQ(utils::resource_texts("export_presets").size(), 7u);
    // A folder must be named in full: a mere prefix of its name finds nothing, and neither does
    // the path of a file.
    EXPECT_TRUE(utils::resource_texts("templ").empty());
    EXPECT_TRUE(utils::resource_texts("guide_book/guide_book.json").empty());
    ASSERT_TRUE(utils::resource_text("templates/01_novel_three_act.json"));
    // The 25 characters run from the opening brace to the comma after the id, enough to show that
    // the path leads to the right file.
    EXPECT_EQ(utils::resource_text("templates/01_novel_three_act.json")->substr(0, 25), R"({"id": "novel_three_act",)");
    // The numbered file name puts this template first, so the list by folder and the lookup by
    // path must agree on it.
    EXPECT_EQ(utils::resource_texts("templates").front(), *utils::resource_text("templates/01_novel_three_act.json"));
    EXPECT_FALSE(utils::resource_text("templates/none.json"));
}

TEST(Resources, TemplatesPresetsAndGuideAreTheShippedTextsByteForByte) {
    std::string all;
    // The NUL after each text keeps the borders between texts in the digest. Without it "ab" and
    // "c" would hash the same as "a" and "bc".
    auto add = [&](std::string_view text) {
        all.append(text);
        all.push_back('\0');
    };
    for (auto text : utils::resource_texts("templates")) add(text);
    for (auto text : commands::export_presets::builtin_preset_texts()) add(text);
    add(commands::db::demo_book_master_context());
    // The walk follows the book from part to chapter to section, and the digest depends on that
    // order as much as on the texts. A new field in the book is not covered until it is added
    // here.
    for (const auto& part : commands::db::demo_book_parts()) {
        add(part.title);
        for (const auto& chapter : part.chapters) {
            add(chapter.title);
            for (const auto& s : chapter.sections) {
                add(s.title);
                add(std::to_string(s.word_count));
                add(s.html);
            }
        }
    }
    // One changed byte, text or position gives another digest. It tells that something differs but
    // not where, and a deliberate change to the shipped texts needs a new value here.
    EXPECT_EQ(sha256_hex(all), "0f54d2623dce6904b3bcd4886d6ffd1cd72dc5ff2a59b7d4d0526c24772bd8f3");
}

}  // namespace
}  // namespace olvane
