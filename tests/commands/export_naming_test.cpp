/*
 * Checks the rules that make file names out of titles (slugs, dated stems, cleaned names and names
 * cut to length) and the folder that exports go to. The slug and cleaning rules run as tables of
 * input and expected output through parameterised tests that share one pair type. Dated stems
 * depend on the process time zone, so their test sets a zone and restores the old one afterwards.
 * The folder test uses real temporary folders and an app handle whose lookups fail. Text outside
 * ASCII is mostly written as UTF-8 byte escapes, and lengths count bytes, not characters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "commands/export_naming.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using commands::fit_name;
using commands::make_stem;
using commands::sanitize_filename;
using commands::slugify;
using ::testing::StartsWith;

struct Pair {
    std::string in;
    std::string out;
};
// GoogleTest finds this function by the argument's type and uses it to show the parameter of a
// case. The input alone is enough, since a failed EXPECT_EQ prints the expected output anyway.
void PrintTo(const Pair& p, std::ostream* os) { *os << ::testing::PrintToString(p.in); }

class Slugify : public ::testing::TestWithParam<Pair> {};
TEST_P(Slugify, FollowsTheSlugRule) { EXPECT_EQ(slugify(GetParam().in), GetParam().out); }

// A hex escape in C++ takes every hex digit after it, so "\x87" followed by "ay" has to be split
// into two literals or the "a" would join the number. The rows show that a run of separators
// becomes one dash, that dashes at the ends go, and that an invalid byte counts as a separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, Slugify,
    ::testing::Values(Pair{"Chapter 1: The Beginning", "chapter-1-the-beginning"},
                      Pair{"  --Hello__World--  ", "hello-world"},
                      Pair{"\xC3\x87" "ay Saati", "\xC3\x87" "ay-saati"},        // Çay Saati: only ASCII is lowered
                      Pair{"\xC2\xBD Moon", "\xC2\xBD-moon"},                      // ½ (No) is kept
                      Pair{"\xC3\x9Cn\xC3\xAF" "code", "\xC3\x9Cn\xC3\xAF" "code"},  // Ünïcode
                      Pair{"\xE2\x85\xA2 Acts", "\xE2\x85\xA2-acts"},              // Ⅲ (Nl) is kept
                      Pair{"\xD9\xA3 Arabic-Indic", "\xD9\xA3-arabic-indic"},      // ٣ (Nd) is kept
                      Pair{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},  // 日本語
                      Pair{"Rock \xF0\x9F\x8E\xB8 Roll", "rock-roll"},             // emoji is a separator
                      Pair{"a\xE2\x80\x94" "b\xC2\xA0" "c\td\n", "a-b-c-d"},       // dash, NBSP, tab, line feed
                      Pair{"\xE2\x82\xAC" "5 \xC2\xA9 \xE2\x84\xA2", "5"},         // € © ™ are symbols
                      Pair{"???", ""}, Pair{"   ", ""}, Pair{"", ""},
                      Pair{"bad\xFF" "byte", "bad-byte"}));

TEST(Slugify, IsNeverShortened) {
    std::string title;
    // 150 times "A " makes 150 letters with 149 dashes between them, 299 bytes in all, because the
    // last blank leaves no dash.
    for (int i = 0; i < 150; ++i) title += "A ";
    std::string slug = slugify(title);
    EXPECT_EQ(slug.size(), 299u);
    EXPECT_THAT(slug, StartsWith("a-a-a"));
}

// Sets the process time zone for one test and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz) {
        // The value is copied because setenv may invalidate the pointer getenv returned. had_
        // tells an unset TZ from an empty one, so the destructor can put back either state.
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        // The C library takes up the changed TZ for local time through tzset, so it is called
        // after each change.
        tzset();
    }
    ~ZoneScope() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min);
}

TEST(MakeStem, UsesTheLocalDate) {
    // POSIX zone strings count the other way round: "UTC-3" means that local time is UTC plus
    // three hours.
    ZoneScope zone("UTC-3");  // three hours east of UTC
    // 22:30 UTC on the 8th is already the 9th locally.
    EXPECT_EQ(make_stem("My Book", utc(2026, 3, 8, 22, 30)), "my-book-2026-03-09");
    // A title without any usable character leaves an empty slug, and the stem is then the dash and
    // the date.
    EXPECT_EQ(make_stem("???", utc(2026, 3, 8, 12, 0)), "-2026-03-08");
    // 20:59 UTC is 23:59 local time, the last minute of the year. One minute later the stem would
    // carry 2027-01-01.
    EXPECT_EQ(make_stem("", utc(2026, 12, 31, 20, 59)), "-2026-12-31");
}

// An app whose folder lookups all fail. Only the message of app_data_dir matters to the test; the
// other overrides complete the interface.
class FailingApp : public AppHandle {
public:
    Result<std::filesystem::path> app_data_dir() const override { return fail("no data folder"); }
    Result<std::filesystem::path> resource_dir() const override { return fail("none"); }
    Result<std::filesystem::path> home_dir() const override { return fail("none"); }
    Status emit(const std::string&, const nlohmann::ordered_json&) override { return {}; }
    bool has_main_window() const override { return false; }
};

TEST(ResolveExportDir, CreatesTheFolderAndReportsFailures) {
    testing::TempDir dir;
    // Neither "deep" nor "data" exists yet, so the missing parent folders have to be made too.
    harness::HarnessApp app(dir.path() / "deep" / "data", {});
    auto made = commands::resolve_export_dir(app);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, dir.path() / "deep" / "data" / "exports");
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    EXPECT_TRUE(commands::resolve_export_dir(app).ok());  // an existing folder is fine

    // Here a plain file already has the name "exports", so the folder cannot be created.
    harness::HarnessApp blocked(dir.path() / "blocked", {});
    std::filesystem::create_directories(dir.path() / "blocked");
    std::ofstream(dir.path() / "blocked" / "exports") << "in the way";
    auto error = commands::resolve_export_dir(blocked);
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.error(), StartsWith("Cannot create exports directory: "));
    // The message must be longer than its prefix, meaning that a reason follows it.
    EXPECT_GT(error.error().size(), std::string("Cannot create exports directory: ").size());

    FailingApp failing;
    auto unresolved = commands::resolve_export_dir(failing);
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error(), "Cannot resolve app data directory: no data folder");
}

class Sanitize : public ::testing::TestWithParam<Pair> {};
TEST_P(Sanitize, CleansNames) { EXPECT_EQ(sanitize_filename(GetParam().in), GetParam().out); }

// Each forbidden character becomes a dash of its own, so five give "-----", where a slug would
// merge them. Dots are dropped at the end but kept at the front, as ".hidden" shows. A name with
// nothing left becomes "untitled", and an invalid byte turns into U+FFFD.
INSTANTIATE_TEST_SUITE_P(Cases, Sanitize,
                         ::testing::Values(Pair{"Chapter 1: Arrival?", "Chapter 1- Arrival-"},
                                           Pair{"   ", "untitled"}, Pair{"...", "untitled"}, Pair{". . .", "untitled"},
                                           Pair{" . .\xE2\x80\x83. ", "untitled"}, Pair{"", "untitled"}, Pair{".", "untitled"},
                                           Pair{"..", "untitled"}, Pair{" Notes. ", "Notes"}, Pair{"Notes...", "Notes"},
                                           Pair{"a/b\\c", "a-b-c"}, Pair{"../../etc", "..-..-etc"},
                                           Pair{".hidden", ".hidden"}, Pair{"*\"<>|", "-----"},
                                           Pair{"tab\there\x7F" "del", "tab-here-del"},
                                           Pair{"c1\xC2\x85" "x", "c1-x"},          // U+0085 is a control character
                                           Pair{"\xC2\xA0Wide\xE2\x80\x83", "Wide"},  // Unicode white space trimmed
                                           Pair{"Caf\xC3\xA9 #1 & more", "Caf\xC3\xA9 #1 & more"},
                                           Pair{"bad\xFF", "bad\xEF\xBF\xBD"}));

TEST(Sanitize, ShortensLongNamesAtACharacterBoundary) {
    std::string title;
    for (int i = 0; i < 200; ++i) title += "\xC3\xA9";  // 400 bytes of é
    std::string name = sanitize_filename(title);
    // The limit is 255 bytes and each é takes two, so the cut falls back to 254 and does not split
    // a character.
    EXPECT_EQ(name.size(), 254u);  // 127 whole characters
    EXPECT_EQ(name, title.substr(0, 254));

    // A cut that lands before blanks and dots leaves none at the end.
    std::string padded = std::string(250, 'x') + "   ....  yy";
    // The first 255 bytes are 250 x, three blanks and two dots; trimming after the cut leaves the
    // 250 x. In the next check the cut removes the only x, and 255 dots trim down to nothing.
    EXPECT_EQ(sanitize_filename(padded), std::string(250, 'x'));
    EXPECT_EQ(sanitize_filename(std::string(300, '.') + "x"), "untitled");
}

TEST(FitName, KeepsTheSuffixWhole) {
    EXPECT_EQ(fit_name("short", ".md"), "short.md");
    std::string stem(300, 'a');
    // The suffix takes 3 of the 255 bytes, which leaves 252 for the stem.
    EXPECT_EQ(fit_name(stem, ".md"), std::string(252, 'a') + ".md");
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";  // 300 bytes of €
    auto fitted = fit_name(wide, " (2).md");
    EXPECT_LE(fitted.size(), 255u);
    // The suffix takes 7 bytes and leaves 248. Only 82 whole three-byte characters fit in that,
    // 246 bytes, so the name ends at 253.
    EXPECT_EQ(fitted, wide.substr(0, 246) + " (2).md");
}

}  // namespace
}  // namespace olvane
