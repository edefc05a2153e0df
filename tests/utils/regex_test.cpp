/*
 * Checks the regex wrapper: searching, replacing through a callback, and faults in a pattern.
 * replace_all hands each match to the callback, puts the returned text in its place and copies
 * everything else unchanged, including bytes that are not valid UTF-8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "utils/regex.h"

namespace olvane::utils {
namespace {

// Takes whichever of the first two groups matched, so one callback serves patterns with either one
// or two alternatives.
std::string bracket(const RegexMatch& m) {
    auto g = m.group(1);
    if (!g) g = m.group(2);
    return "[" + std::string(g ? *g : "-") + "]";
}

TEST(Regex, ReplacesLeftToRightWithoutOverlap) {
    Regex r(R"(\*(.+?)\*|_(.+?)_)");
    // The last star has no partner, so "*d" is copied as it stands.
    EXPECT_EQ(r.replace_all("a *b* _c_ *d", bracket), "a [b] [c] *d");
    EXPECT_EQ(r.replace_all("", bracket), "");
    EXPECT_EQ(r.replace_all("no markers", bracket), "no markers");
    EXPECT_EQ(r.replace_all("*a\nb*", bracket), "*a\nb*");  // "." stops at a line break
}

TEST(Regex, GroupsThatTookNoPartAreAbsent) {
    Regex r(R"((x)|(y))");
    std::string seen;
    (void)r.replace_all("xy", [&](const RegexMatch& m) {
        // The match on "x" adds "1--" and the one on "y" adds "-2-". Group 7 is not in the pattern
        // and reads as absent, not as an error.
        seen += m.group(1) ? "1" : "-";
        seen += m.group(2) ? "2" : "-";
        seen += m.group(7) ? "7" : "-";
        return std::string();
    });
    EXPECT_EQ(seen, "1---2-");
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters) {
    Regex r("x*");
    // An empty match is found before each character and at the end. The two bytes of C3 A9 are
    // stepped over together, so no bar lands between them.
    EXPECT_EQ(r.replace_all("a\xC3\xA9" "b", [](const RegexMatch&) { return std::string("|"); }), "|a|\xC3\xA9|b|");
}

TEST(Regex, InvalidUtf8IsSearchedAround) {
    Regex r(R"(\*(.+?)\*)");
    EXPECT_EQ(r.replace_all("\xFF *a* \xC3", bracket), "\xFF [a] \xC3");
    EXPECT_TRUE(r.search("x *y* z"));
    EXPECT_FALSE(r.search("x y z"));
}

TEST(Regex, CompileReportsFaults) {
    auto bad = Regex::compile("(unclosed");
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error(), ::testing::HasSubstr("at offset"));
    EXPECT_TRUE(Regex::compile("a+").ok());
}

}  // namespace
}  // namespace olvane::utils
