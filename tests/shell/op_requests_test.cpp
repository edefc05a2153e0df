#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "shell/op_requests.h"

namespace olvane::shell {
namespace {

struct StartCase {
    std::string default_path, last_folder, documents, home, expected;
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << '"' << c.default_path << "\" after \"" << c.last_folder << "\" in \"" << c.documents << '"';
}

class FileDialogStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FileDialogStart, PutsABareNameOrNoneIntoTheLastFolderElseTheDocumentsFolder) {
    const auto& c = GetParam();
    EXPECT_EQ(file_dialog_start(c.default_path, c.last_folder, c.documents, c.home), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDialogStart,
                         ::testing::Values(
                             // The page's file name alone: the documents folder, else home.
                             StartCase{"Night_Train.pdf", "", "/home/w/Documents", "/home/w", "/home/w/Documents/Night_Train.pdf"},
                             StartCase{"Night_Train.pdf", "", "/home/w/Documents/", "/home/w", "/home/w/Documents/Night_Train.pdf"},
                             StartCase{"Night_Train.pdf", "", "", "/home/w", "/home/w/Night_Train.pdf"},
                             // No name (an open or a folder dialog): the folder itself.
                             StartCase{"", "", "/home/w/Documents", "/home/w", "/home/w/Documents/"},
                             StartCase{"", "", "", "/home/w", "/home/w/"},
                             // The folder of the last file or folder chosen comes first.
                             StartCase{"", "/home/w/drafts", "/home/w/Documents", "/home/w", "/home/w/drafts/"},
                             StartCase{"Night_Train.pdf", "/home/w/drafts", "/home/w/Documents", "/home/w", "/home/w/drafts/Night_Train.pdf"},
                             // The last export's folder, as the page passes it, is kept.
                             StartCase{"/srv/out/Night_Train.epub", "/home/w/drafts", "/home/w/Documents", "/home/w", "/srv/out/Night_Train.epub"},
                             // Nothing known: the name as it came.
                             StartCase{"Night_Train.pdf", "", "", "", "Night_Train.pdf"}));

TEST(SpellingRequest, NamesTheDictionaryOfALanguage) {
    const std::pair<const char*, const char*> cases[] = {
        // The eight interface languages, and the book settings' "pt".
        {"en", "en_US"}, {"de", "de_DE"}, {"fr", "fr_FR"}, {"es", "es_ES"}, {"it", "it_IT"},
        {"pl", "pl_PL"}, {"pt-BR", "pt_BR"}, {"pt", "pt_BR"}, {"tr", "tr_TR"},
        // A region the writer chose is kept; letter case follows hunspell's names.
        {"de-AT", "de_AT"}, {"EN_gb", "en_GB"},
        // A language without a region of its own stays bare.
        {"ja", "ja"}, {"zh", "zh"},
    };
    for (auto [language, dictionary] : cases) {
        auto r = read_spelling_language_request(Json{{"language", language}});
        ASSERT_TRUE(r) << language << ": " << r.error();
        EXPECT_EQ(*r, dictionary) << language;
    }
    for (const char* bad : {"", "e", "english", "de-", "de-DEU", "d3", "../en", "en US", "de-A1"})
        EXPECT_FALSE(read_spelling_language_request(Json{{"language", bad}})) << bad;
    EXPECT_FALSE(read_spelling_language_request(Json::object()));
    EXPECT_FALSE(read_spelling_language_request(Json{{"language", 7}}));
}

TEST(SpellingRequest, AsksAboutOneWord) {
    EXPECT_EQ(*read_spelling_word_request(Json{{"word", "Fahrad"}}), "Fahrad");
    EXPECT_EQ(*read_spelling_word_request(Json{{"word", "l’été"}}), "l’été");
    for (const std::string& bad : {std::string(), std::string("two words"), std::string("tab\t"), std::string(101, 'a')})
        EXPECT_FALSE(read_spelling_word_request(Json{{"word", bad}})) << bad;
    EXPECT_FALSE(read_spelling_word_request(Json::object()));
}

TEST(SpellingRequest, AsksAboutAListOfWords) {
    EXPECT_EQ(*read_spelling_words_request(Json{{"words", {"Fahrad", "l’été"}}}), (std::vector<std::string>{"Fahrad", "l’été"}));
    EXPECT_TRUE(read_spelling_words_request(Json{{"words", Json::array()}})->empty());
    for (const Json& bad : {Json::object(), Json{{"words", "Fahrad"}}, Json{{"words", {"two words"}}},
                            Json{{"words", {"ok", 3}}}, Json{{"words", {""}}}})
        EXPECT_FALSE(read_spelling_words_request(bad)) << bad.dump();
    EXPECT_TRUE(read_spelling_words_request(Json{{"words", std::vector<std::string>(kMaxSpellingWords, "w")}}));
    EXPECT_FALSE(read_spelling_words_request(Json{{"words", std::vector<std::string>(kMaxSpellingWords + 1, "w")}}));
}

}  // namespace
}  // namespace olvane::shell
