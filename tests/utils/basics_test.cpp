/*
 * Checks the helpers for time, random ids and text against exact expected results. Most tests loop
 * over a small local table of inputs and outputs and share no state, so a new case is one more
 * row. Text is compared byte for byte, with characters outside ASCII spelled as hex escapes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "utils/random.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane {
namespace {

TEST(Time, Rfc3339KeepsTheFewestFractionDigits) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 3 / 24} + hours{13} + minutes{5} + seconds{9};
    struct Case {
        nanoseconds extra;
        const char* text;
    };
    // Fraction digits come in groups of three: 120ms prints .120 and not .12, and 1ns needs all
    // nine digits. A zero fraction drops the point as well.
    for (auto c : {Case{0ns, "2026-03-24T13:05:09+00:00"}, Case{120ms, "2026-03-24T13:05:09.120+00:00"},
                   Case{123456us, "2026-03-24T13:05:09.123456+00:00"}, Case{1ns, "2026-03-24T13:05:09.000000001+00:00"}}) {
        // The cast brings the sum to the clock's own tick. The 1ns row needs a clock that counts
        // nanoseconds, as a coarser one would cut it to zero.
        EXPECT_EQ(utils::rfc3339_utc(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
    }
}

TEST(Random, UuidsAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = utils::uuid_v4();
        // The lone 4 is the version digit; 8, 9, a or b carries the variant bits 10 at its top.
        EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        seen.insert(id);
    }
    // The set drops repeats, so a single duplicate would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
    // The argument counts bytes, and each byte gives two digits.
    EXPECT_THAT(utils::random_hex(16), ::testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST(Text, LossyUtf8ReplacesOnlyInvalidSequences) {
    struct Case {
        std::string in, out;
    };
    // ED A0 80 encodes a surrogate and C0 AF is an overlong slash; both are invalid, and each of
    // their bytes gets its own EF BF BD. The literals split before "b" because b is a hex digit
    // and would otherwise join the escape.
    for (const auto& c : {Case{"plain", "plain"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"}, Case{"\xF0\x9F\x93\x96", "\xF0\x9F\x93\x96"},
                          Case{"a\xFF" "b", "a\xEF\xBF\xBD" "b"}, Case{"\xC3", "\xEF\xBF\xBD"},
                          Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
        EXPECT_EQ(utils::lossy_utf8(c.in), c.out);
    }
}

TEST(Text, TrimTakesOnlyTheBytesOfItsSetFromEitherEnd) {
    struct Case {
        std::string_view in, set, out;
    };
    // A vertical tab is in kAsciiSpace but not in kCssSpace. The no-break space C2 A0 stays, since
    // neither of its bytes is in the set.
    for (const auto& c : {Case{" \t\v\f\r\n word \n", utils::kAsciiSpace, "word"}, Case{"   ", utils::kAsciiSpace, ""},
                          Case{"", utils::kAsciiSpace, ""}, Case{"\va b\v", utils::kCssSpace, "\va b\v"},
                          Case{"\f 1.5em\f", utils::kCssSpace, "1.5em"}, Case{"\xC2\xA0x\xC2\xA0", utils::kAsciiSpace, "\xC2\xA0x\xC2\xA0"},
                          Case{"..a.b..", ".", "a.b"}}) {
        EXPECT_EQ(utils::trim(c.in, c.set), c.out) << c.in;
    }
}

TEST(Text, LowerAsciiAndPercentDecodeLeaveOtherBytesAlone) {
    EXPECT_EQ(utils::lower_ascii("Caf\xC3\x89 IMG.PNG"), "caf\xC3\x89 img.png");
    struct Case {
        std::string_view in, out;
    };
    // A broken escape is copied and decoding goes on after it, so "%zz%41" gives "%zzA". The
    // result need not be valid UTF-8, as "%FF" shows.
    for (const auto& c : {Case{"a%20b", "a b"}, Case{"%e2%80%94", "\xE2\x80\x94"}, Case{"100%", "100%"},
                          Case{"%4", "%4"}, Case{"%zz%41", "%zzA"}, Case{"%41", "A"}, Case{"%FF", "\xFF"}}) {
        EXPECT_EQ(utils::percent_decode(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace olvane
