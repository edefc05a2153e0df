// The pure parts of the provider requests: error messages, cuts, encoding
// and reply extraction.
#include <gtest/gtest.h>

#include "ai/providers.h"

namespace olvane::ai {
namespace {

TEST(MapApiError, EveryStatusGivesItsMessage) {
    const std::string long_text(200, 'x');
    struct Row {
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {401, "ignored", "Invalid API key"},
        {403, "ignored", "Access denied — check your API key permissions"},
        {404, "ignored", "Model not found"},
        {500, "ignored", "Server error (500) — try again later"},
        {503, "", "Server error (503) — try again later"},
        {599, "", "Server error (599) — try again later"},
        {400, "bad request", "Error 400: bad request"},
        {400, "", "Error 400: "},
        {402, long_text, "Error 402: " + std::string(120, 'x')},
        {302, "moved", "Error 302: moved"},
        {428, "a", "Error 428: a"},
        {430, "b", "Error 430: b"},
    };
    for (const auto& row : rows) EXPECT_EQ(map_api_error(row.status, row.body), row.expected) << row.status;
    EXPECT_TRUE(map_api_error(429, "").starts_with("Rate limit or quota exceeded. Note: Consumer subscriptions"));
    EXPECT_TRUE(map_api_error(429, "").ends_with("add funds/credits."));
}

TEST(FirstChars, CountsCharactersNotBytes) {
    std::string three_byte;
    for (int i = 0; i < 300; ++i) three_byte += "語";
    EXPECT_EQ(first_chars(three_byte, 120).size(), 360u);
    EXPECT_EQ(first_chars("a😀b", 2), "a😀");
    EXPECT_EQ(first_chars("short", 120), "short");
    EXPECT_EQ(first_chars("", 120), "");
    // A broken sequence is replaced, never cut in half.
    EXPECT_EQ(first_chars("ab\xC3", 3), "ab\xEF\xBF\xBD");
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percent_encode("gemini-3.5-flash_v~1"), "gemini-3.5-flash_v~1");
    EXPECT_EQ(percent_encode("a/b?c#d&e=f g:h"), "a%2Fb%3Fc%23d%26e%3Df%20g%3Ah");
    EXPECT_EQ(percent_encode("é"), "%C3%A9");
    EXPECT_EQ(percent_encode(std::string("\r\n\0", 3)), "%0D%0A%00");
}

TEST(ControlCharacters, AreFoundAnywhere) {
    for (const std::string& bad : std::vector<std::string>{"a\nb", "\r", "x\t", std::string("\0", 1), "\x1f", "\x7f"})
        EXPECT_TRUE(has_control_char(bad)) << ::testing::PrintToString(bad);
    for (const std::string& good : std::vector<std::string>{"sk-ant-api03-AbC_123", "", "é ü 語", "with space"})
        EXPECT_FALSE(has_control_char(good));
}

TEST(TrailingSlashes, AllAreRemoved) {
    EXPECT_EQ(trim_trailing_slashes("http://h:1///"), "http://h:1");
    EXPECT_EQ(trim_trailing_slashes("http://h:1"), "http://h:1");
    EXPECT_EQ(trim_trailing_slashes("/"), "");
}

TEST(CloudReply, OnlyTheFirstTextOfTheRightPlaceCounts) {
    struct Row {
        Cloud provider;
        const char* answer;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {Cloud::Claude, R"({"content":[{"text":"one"},{"text":"two"}]})", "one"},
        {Cloud::Claude, R"({"content":[]})", ""},
        {Cloud::Claude, R"({"content":[{"text":5}]})", ""},
        {Cloud::Claude, R"({})", ""},
        {Cloud::Claude, R"([])", ""},
        {Cloud::OpenAi, R"({"choices":[{"message":{"content":" keep spaces "}}]})", " keep spaces "},
        {Cloud::OpenAi, R"({"choices":[{"message":{}}]})", ""},
        {Cloud::OpenAi, R"({"choices":"x"})", ""},
        {Cloud::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"g"},{"text":"h"}]}}]})", "g"},
        {Cloud::Gemini, R"({"candidates":[{"content":{"parts":[]}}]})", ""},
        {Cloud::Gemini, R"({"candidates":[{}]})", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(cloud_reply(row.provider, Json::parse(row.answer)), row.expected) << row.answer;
}

TEST(CloudRequests, NeverFollowRedirectsAndHaveATotalDeadlineAndACappedBody) {
    Endpoints e = default_endpoints();
    for (Cloud c : {Cloud::Claude, Cloud::OpenAi, Cloud::Gemini}) {
        auto r = cloud_chat_request(c, e, "k", "m", "", {});
        EXPECT_FALSE(r.follow_redirects);
        EXPECT_EQ(r.timeout, std::chrono::seconds(120));
        EXPECT_EQ(r.connect_timeout, std::chrono::seconds(10));
        EXPECT_EQ(r.max_body, 8u * 1024 * 1024);
        EXPECT_TRUE(r.url.starts_with("https://"));
    }
    auto o = ollama_chat_request(e, "http://localhost:11434/", "m", "", {});
    EXPECT_EQ(o.url, "http://localhost:11434/v1/chat/completions");
    EXPECT_EQ(o.timeout, std::chrono::seconds(120));
    EXPECT_EQ(o.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(o.max_body, 8u * 1024 * 1024);
    EXPECT_EQ(e.probe_limit, std::chrono::seconds(15));
    EXPECT_EQ(e.list_limit, std::chrono::seconds(10));
}

}  // namespace
}  // namespace olvane::ai
