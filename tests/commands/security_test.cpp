/*
 * Checks the password hash, the application lock, book passwords and journal entries, from single
 * functions up to a separate harness process. Hashing is compared with fixed vectors first, and
 * later tests use derive_hash to check what the commands stored. Lockout tests call the functions
 * directly with a hand-moved clock, on the same state and counters that the dispatched commands of
 * that TestCore use. Several tests write to the tables by SQL to reach states the commands would
 * not produce, such as blobs, trashed rows or a failing trigger.
 */
#include "commands/security.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace sec = commands::security;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Opt = std::optional<std::string>;

// Gives the bytes 0, 1, 2 and so on up to n - 1, so counting(8) is 00 to 07.
std::vector<unsigned char> counting(int n) {
    std::vector<unsigned char> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(i));
    return out;
}

// The expected values below were computed once with a separate Python
// implementation of SipHash-1-3 (written from the published algorithm and
// checked against CPython's own bytes hash, which is SipHash-1-3 under the
// zero key when PYTHONHASHSEED=0) and of the password construction; they do
// not come from this code.
TEST(SipHash13, MatchesIndependentlyComputedValues) {
    struct Case {
        std::vector<unsigned char> message;
        std::uint64_t expected;
    };
    // The lengths cover the ways SipHash splits a message into 8-byte words: nothing but the final
    // block, one full word with nothing left over, and one full word with the largest possible
    // rest of 7 bytes.
    for (const auto& c : {Case{{}, 0xd1fba762150c532cull}, Case{counting(8), 0xead411e67ebe2eeaull},
                          Case{counting(15), 0xf30eb725bb91c9eaull}}) {
        EXPECT_EQ(sec::siphash13(c.message.data(), c.message.size()), c.expected) << c.message.size() << " bytes";
    }
}

TEST(DeriveHash, MatchesIndependentlyComputedVectors) {
    struct Case {
        const char* password;
        const char* salt;
        const char* expected;
    };
    // Three rows share one expected value because they differ only in how the salt is written: the
    // hash works on the decoded bytes, not on the salt's text. The changed rows show that one
    // character or one byte gives a different result.
    const Case cases[] = {
        {"correct horse", "00112233445566778899aabbccddeeff",
         "5334aedfe576f33d5ca41d0adecca42997c3c9053196b9408c89a08eb2c34eaa"},
        // One character of the password changed.
        {"correct horsf", "00112233445566778899aabbccddeeff",
         "b70643f354829e82bd3095df1a57af41318d8e3a2f17e93754a7987cd082b9ed"},
        // One byte of the salt changed.
        {"correct horse", "00112233445566778899aabbccddeefe",
         "1f0af21b107e22873bf036a66c95087e86dea5d1c6ec98ec4d4573a62822773b"},
        // Upper-case hex reads as the same salt bytes.
        {"correct horse", "00112233445566778899AABBCCDDEEFF",
         "5334aedfe576f33d5ca41d0adecca42997c3c9053196b9408c89a08eb2c34eaa"},
        // A pair that is not hex ("zz") is skipped.
        {"correct horse", "0011zz2233445566778899aabbccddeeff",
         "5334aedfe576f33d5ca41d0adecca42997c3c9053196b9408c89a08eb2c34eaa"},
        // No salt bytes at all.
        {"pw", "", "ee8c985206c487ab3b86803d6a3ce8c40006388c6a248af68ef0537e6c1fd6cc"},
        // An empty password is still defined.
        {"", "00112233445566778899aabbccddeeff", "41b55e007254ef8a011886f2fcd050855dbcf92b500e98b8b403a60b4f22b9a7"},
        // The password is taken as its UTF-8 bytes.
        {"p\xC3\xA4ssw\xC3\xB6rd\xE2\x9C\x93", "9f86d081884c7d659a2feaa0c55ad015",
         "91faea2dca306c99b1117356e5ace25c6a7446be2a16ea5a85c68b8cde77e362"},
    };
    for (const auto& c : cases) EXPECT_EQ(sec::derive_hash(c.password, c.salt), c.expected) << c.password << " / " << c.salt;
}

TEST(DeriveHash, ReadsOddAndNonAsciiSaltsInAnOrderlyWay) {
    struct Case {
        const char* salt;
        const char* same_as;
    };
    // A salt is read two bytes at a time, and a pair that is not a hex number is dropped without
    // shifting the rest. "-a0b" splits into "-a", which is dropped, and "0b". In the row where a
    // character is split, the pairs are "0" with C3 and A9 with "0", and the final "a" has no
    // partner, so no salt byte remains.
    const Case cases[] = {
        {"+a0b", "0a0b"},                   // a plus sign and one digit is that digit
        {"0a0b0", "0a0b"},                  // a last byte without a partner gives nothing
        {"\xC3\xA9" "0a0b", "0a0b"},        // a two-byte character on a pair gives nothing
        {"0\xC3\xA9" "0a", ""},             // pairs that split a character give nothing
        {"-a0b", "0b"},                     // a minus sign is no digit
        {"++0b", "0b"},
        {"\xE2\x9C\x93", ""},               // three bytes: one unreadable pair and a leftover
    };
    // Only equality between two results is checked here; the values themselves are pinned by the
    // vectors above.
    for (const auto& c : cases) EXPECT_EQ(sec::derive_hash("pw", c.salt), sec::derive_hash("pw", c.same_as)) << c.salt;
}

TEST(GenSalt, IsThirtyTwoLowerCaseHexCharactersAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string salt = sec::gen_salt();
        // 32 hex digits are 16 salt bytes, and the 64 digits of the hash below are 32 bytes.
        EXPECT_THAT(salt, MatchesRegex("[0-9a-f]{32}"));
        EXPECT_THAT(sec::derive_hash("x", salt), MatchesRegex("[0-9a-f]{64}"));
        seen.insert(salt);
    }
    // A set drops duplicates, so a size of 50 means that no salt came twice. With 16 random bytes
    // a chance repeat is out of the question in practice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(HashMatches, IsExactAndCaseSensitive) {
    const std::string h = sec::derive_hash("pw", "00");
    EXPECT_TRUE(sec::hash_matches(h, h));
    std::string upper = h;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Guards the next check: a hash made only of digits would not change in upper case, and the
    // comparison would then prove nothing.
    ASSERT_NE(upper, h);
    EXPECT_FALSE(sec::hash_matches(h, upper));
    // A prefix with one character missing must not match, so the lengths have to agree as well.
    EXPECT_FALSE(sec::hash_matches(h, h.substr(0, 63)));
    EXPECT_FALSE(sec::hash_matches(h, ""));
    EXPECT_FALSE(sec::hash_matches("", ""));
}

std::string setting(testing::TestCore& t, const char* key) {
    auto row = t.pool().query_one("SELECT value FROM settings WHERE key = ?", {key});
    // There are two ways to have no value: the query failed, or it found no row. Both are recorded
    // as a failure, and the marker text is returned so that the caller can go on without reading
    // an absent row.
    EXPECT_TRUE(row.ok() && *row);
    return row.ok() && *row ? *(*row)->text("value") : "<missing>";
}

// A wrong password is an ordinary answer of this command, not an error, so t.ok is right for
// failed attempts too; the outcome is in the JSON.
Json verify(testing::TestCore& t, const std::string& password) { return t.ok("verify_app_password", {{"password", password}}); }
Json verdict(bool success, std::uint64_t remaining, std::uint32_t failures) {
    return {{"success", success}, {"lockout_remaining_secs", remaining}, {"failures", failures}};
}
// A process that set its password itself is not locked by it.
Json status(bool has, std::uint64_t remaining, bool locked = false) {
    return {{"locked", locked}, {"has_password", has}, {"lockout_remaining_secs", remaining}};
}

TEST(AppLock, WithoutAPasswordEverythingPasses) {
    testing::TestCore t;
    EXPECT_EQ(t.ok("get_app_lock_status"), status(false, 0));
    // Without a password the attempts are not counted either: failures stays 0.
    for (const char* pw : {"", "anything", " "}) EXPECT_EQ(verify(t, pw), verdict(true, 0, 0)) << pw;
}

TEST(AppLock, SetVerifyAndRemove) {
    testing::TestCore t;
    EXPECT_EQ(t.ok("set_app_password", {{"password", "s3cret pass"}}), Json(nullptr));
    EXPECT_THAT(setting(t, "app_lock_salt"), MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(setting(t, "app_lock_hash"), MatchesRegex("[0-9a-f]{64}"));
    // Recomputes the hash from the stored salt, which shows that the two rows belong together and
    // that the salt is used in its stored form.
    EXPECT_EQ(setting(t, "app_lock_hash"), sec::derive_hash("s3cret pass", setting(t, "app_lock_salt")));
    EXPECT_EQ(t.ok("get_app_lock_status"), status(true, 0));
    EXPECT_EQ(verify(t, "s3cret pass"), verdict(true, 0, 0));
    // Case and trailing spaces count. The failures add up to 1 and then 2, and the correct
    // password afterwards sets the count back to 0.
    EXPECT_EQ(verify(t, "S3cret pass"), verdict(false, 0, 1));
    EXPECT_EQ(verify(t, "s3cret pass "), verdict(false, 0, 2));
    EXPECT_EQ(verify(t, "s3cret pass"), verdict(true, 0, 0));

    // A password of spaces is a password; the empty text removes it.
    EXPECT_EQ(t.ok("set_app_password", {{"password", "   "}}), Json(nullptr));
    EXPECT_EQ(verify(t, "   "), verdict(true, 0, 0));
    EXPECT_EQ(t.ok("set_app_password", {{"password", ""}}), Json(nullptr));
    // Removal keeps both rows and blanks their values; for a deleted row setting() would answer
    // "<missing>" and fail.
    EXPECT_EQ(setting(t, "app_lock_hash"), "");
    EXPECT_EQ(setting(t, "app_lock_salt"), "");
    EXPECT_EQ(t.ok("get_app_lock_status"), status(false, 0));
    EXPECT_EQ(verify(t, "whatever"), verdict(true, 0, 0));
}

TEST(AppLock, SettingTheSamePasswordTwiceStoresAFreshPairThatVerifies) {
    testing::TestCore t;
    t.ok("set_app_password", {{"password", "same"}});
    const auto salt1 = setting(t, "app_lock_salt"), hash1 = setting(t, "app_lock_hash");
    t.ok("set_app_password", {{"password", "same"}});
    // The fresh salt is what makes the second hash differ, although the password is the same.
    EXPECT_NE(setting(t, "app_lock_salt"), salt1);
    EXPECT_NE(setting(t, "app_lock_hash"), hash1);
    EXPECT_EQ(verify(t, "same"), verdict(true, 0, 0));
}

TEST(AppLock, AFailedWriteKeepsTheOldHashAndSaltTogether) {
    testing::TestCore t;
    t.ok("set_app_password", {{"password", "old"}});
    const auto salt = setting(t, "app_lock_salt"), hash = setting(t, "app_lock_hash");
    // The trigger lets the hash be written and stops only the salt, so it catches a pair that is
    // not written in one transaction: the new hash would stay beside the old salt, and no password
    // would verify any more. It fires only on an update, so a first password is set beforehand.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER refuse_salt BEFORE UPDATE ON settings WHEN NEW.key = 'app_lock_salt' "
                          "BEGIN SELECT RAISE(ABORT, 'salt write refused'); END")
                    .ok());
    // Setting a new password and removing the old one both write the pair, so both are tried.
    for (const char* next : {"new", ""}) {
        EXPECT_THAT(t.err("set_app_password", {{"password", next}}), HasSubstr("salt write refused"));
        EXPECT_EQ(setting(t, "app_lock_hash"), hash);
        EXPECT_EQ(setting(t, "app_lock_salt"), salt);
    }
    EXPECT_EQ(verify(t, "old"), verdict(true, 0, 0));
}

TEST(AppLock, UnreadableStoredValuesCountAsEmpty) {
    testing::TestCore t;
    // x'3432' is an SQL blob, not text, although its bytes are the characters 42. Such a value
    // counts as no password, and so does a missing row below.
    ASSERT_TRUE(t.pool().exec("UPDATE settings SET value = x'3432' WHERE key = 'app_lock_hash'").ok());
    EXPECT_EQ(t.ok("get_app_lock_status"), status(false, 0));
    ASSERT_TRUE(t.pool().exec("DELETE FROM settings WHERE key IN ('app_lock_hash', 'app_lock_salt')").ok());
    EXPECT_EQ(t.ok("get_app_lock_status"), status(false, 0));
    EXPECT_EQ(verify(t, "x"), verdict(true, 0, 0));
}

// A monotonic clock the test moves by hand.
struct FakeClock {
    // The starting point is arbitrary, since the lockout depends only on differences between
    // times.
    sec::Clock::time_point at = sec::Clock::time_point() + std::chrono::hours(1);
    sec::NowFn fn() {
        // The function reads the member at each call, so a change to clock.at is seen by functions
        // handed out earlier. The clock has to outlive them.
        return [this] { return at; };
    }
};

Json as_json(const Result<sec::VerifyResult>& r) {
    // A failed result is recorded and then leaves j null, so the caller's comparison fails too and
    // no absent value is read. Using the module's own to_json means that the key names are checked
    // along with the values.
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    Json j;
    if (r) sec::to_json(j, *r);
    return j;
}
Json as_json(const Result<sec::LockStatus>& r) {
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    Json j;
    if (r) sec::to_json(j, *r);
    return j;
}

TEST(AppLockLockout, FourWrongThenRightResetsTheCount) {
    testing::TestCore t;
    FakeClock clock;
    t.ok("set_app_password", {{"password", "right"}});
    auto& st = t.core().state();
    // These are the core's own objects, so the password set through the dispatcher above is the
    // one checked by the direct calls below.
    auto& lo = t.core().lockout();
    for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "wrong", clock.fn())), verdict(false, 0, n));
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "right", clock.fn())), verdict(true, 0, 0));
    // The count starts at 1 and not at 5, so the correct password really cleared it.
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "wrong", clock.fn())), verdict(false, 0, 1));
}

TEST(AppLockLockout, TheFifthWrongAnswerLocksForThirtySeconds) {
    testing::TestCore t;
    FakeClock clock;
    t.ok("set_app_password", {{"password", "right"}});
    auto& st = t.core().state();
    auto& lo = t.core().lockout();
    for (int n = 0; n < 4; ++n) (void)sec::verify_app_password(st, lo, "wrong", clock.fn());
    // The attempt that starts the lockout already reports it: the full 30 seconds and a count of
    // 5.
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "wrong", clock.fn())), verdict(false, 30, 5));
    EXPECT_EQ(as_json(sec::get_app_lock_status(st, lo, clock.fn())), status(true, 30));

    struct Step {
        std::chrono::milliseconds advance;
        const char* password;
        Json expected;
    };
    // During the lockout even the right password is refused, and the count stays.
    const Step during[] = {
        {std::chrono::milliseconds(0), "right", verdict(false, 30, 5)},
        {std::chrono::milliseconds(1500), "wrong", verdict(false, 28, 5)},
        {std::chrono::milliseconds(28000), "right", verdict(false, 0, 5)},  // 0.5 s left, fraction dropped
    };
    for (const auto& s : during) {
        clock.at += s.advance;
        EXPECT_EQ(as_json(sec::verify_app_password(st, lo, s.password, clock.fn())), s.expected) << s.password;
    }
    // Once it has run out, a wrong password counts from 1 again.
    clock.at += std::chrono::milliseconds(500);
    // Exactly 30 seconds have now passed, so the end point itself is no longer locked. The count
    // had to be cleared as well: otherwise this attempt would be the sixth failure and lock again.
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "wrong", clock.fn())), verdict(false, 0, 1));
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "right", clock.fn())), verdict(true, 0, 0));
}

TEST(AppLockLockout, TheStatusEndsAnExpiredLockout) {
    testing::TestCore t;
    FakeClock clock;
    t.ok("set_app_password", {{"password", "right"}});
    auto& st = t.core().state();
    auto& lo = t.core().lockout();
    for (int n = 0; n < 5; ++n) (void)sec::verify_app_password(st, lo, "wrong", clock.fn());
    clock.at += std::chrono::seconds(31);
    EXPECT_EQ(as_json(sec::get_app_lock_status(st, lo, clock.fn())), status(true, 0));
    // The fields are shared and guarded by this mutex. Reading them directly shows that the status
    // call cleared the stored lockout and did not merely report 0.
    std::lock_guard guard(lo.mutex);
    EXPECT_EQ(lo.failures, 0u);
    EXPECT_FALSE(lo.locked_until.has_value());
}

TEST(AppLockLockout, RemovingThePasswordDoesNotEndARunningLockout) {
    testing::TestCore t;
    FakeClock clock;
    t.ok("set_app_password", {{"password", "right"}});
    auto& st = t.core().state();
    auto& lo = t.core().lockout();
    for (int n = 0; n < 5; ++n) (void)sec::verify_app_password(st, lo, "wrong", clock.fn());
    t.ok("set_app_password", {{"password", ""}});
    clock.at += std::chrono::seconds(10);
    // The lockout is checked before the question whether a password exists. With 10 of 30 seconds
    // gone, 20 remain.
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "anything", clock.fn())), verdict(false, 20, 5));
    // The two parts of the status are independent: no password is set, yet the lockout still runs.
    EXPECT_EQ(as_json(sec::get_app_lock_status(st, lo, clock.fn())), status(false, 20));
    clock.at += std::chrono::seconds(20);
    // At 30 seconds the lockout ends, and with no password stored any text passes.
    EXPECT_EQ(as_json(sec::verify_app_password(st, lo, "anything", clock.fn())), verdict(true, 0, 0));
}

TEST(AppLockLockout, ARunningLockoutIsAnsweredWithoutTheDatabase) {
    // This core has no open database, so a query made before the lockout check would show up as an
    // error.
    testing::TestCore t(false);
    FakeClock clock;
    auto& lo = t.core().lockout();
    {
        // The lockout is set by hand because five real attempts would each need the stored hash.
        // The block ends the guard before the call below, which works on the same lockout.
        std::lock_guard guard(lo.mutex);
        lo.failures = 5;
        lo.locked_until = clock.at + std::chrono::seconds(12);
    }
    EXPECT_EQ(as_json(sec::verify_app_password(t.core().state(), lo, "x", clock.fn())), verdict(false, 12, 5));
    clock.at += std::chrono::seconds(12);
    // Once the 12 seconds are over the stored hash is needed, and the missing database is answered
    // as an error and not as a wrong password.
    auto after = sec::verify_app_password(t.core().state(), lo, "x", clock.fn());
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), "database not initialized");
}

TEST(AppLockLockout, ParallelWrongAttemptsNeverGetMoreThanFiveTries) {
    testing::TestCore t;
    FakeClock clock;
    t.ok("set_app_password", {{"password", "right"}});
    auto& st = t.core().state();
    auto& lo = t.core().lockout();
    constexpr int kThreads = 24;
    // The vector has its full size from the start and each thread writes only its own slot, so the
    // answers need no lock. It is read only after all threads have been joined.
    std::vector<sec::VerifyResult> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // The clock is never moved in this test, so the threads only read it and each refusal
            // reports the full 30 seconds.
            auto r = sec::verify_app_password(st, lo, "wrong " + std::to_string(i), clock.fn());
            if (r) answers[i] = *r;
        });
    }
    for (auto& th : threads) th.join();
    // The first four tries got counts 1 to 4; the fifth started the lockout
    // and every later attempt was refused without being tried.
    std::multiset<std::uint32_t> counted;
    int refused = 0;
    for (const auto& a : answers) {
        EXPECT_FALSE(a.success);
        // The fifth attempt and the later refusals give the same answer, so both are counted here.
        if (a.lockout_remaining_secs == 30 && a.failures == 5) ++refused;
        if (a.lockout_remaining_secs == 0) counted.insert(a.failures);
    }
    // A multiset keeps duplicates. If checking and counting were not done as one step, two threads
    // could both report 2, and that would show up here.
    EXPECT_EQ(counted, (std::multiset<std::uint32_t>{1, 2, 3, 4}));
    // 24 attempts minus the 4 counted ones leaves 20: the one that started the lockout and 19 that
    // came after it.
    EXPECT_EQ(refused, kThreads - 4);
    std::lock_guard guard(lo.mutex);
    EXPECT_EQ(lo.failures, 5u);
}

TEST(AppLock, ThroughTheDispatcherTheRealClockGivesTwentyNineOrThirty) {
    testing::TestCore t;
    t.ok("set_app_password", {{"password", "right"}});
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(verify(t, "wrong")["failures"], n);
    Json fifth = verify(t, "wrong");
    EXPECT_EQ(fifth["failures"], 5);
    // Real time passes between starting the lockout and computing the answer, and the fraction is
    // dropped, so 29.99 seconds is reported as 29.
    EXPECT_THAT(fifth["lockout_remaining_secs"].get<std::uint64_t>(), ::testing::AnyOf(29u, 30u));
    // The application lock refuses with a normal answer whose success is false. Book passwords
    // differ: during a lockout they answer an error.
    EXPECT_EQ(verify(t, "right")["success"], false);
    EXPECT_THAT(t.err("verify_app_password", Json::object()), HasSubstr("missing required key password"));
}

TEST(Security, NoPasswordSaltOrHashReachesStandardErrorOrTheLogs) {
    testing::TestCore t;
    const std::string password = "do-not-print-me-7731";
    ::testing::internal::CaptureStderr();
    t.ok("set_app_password", {{"password", password}});
    (void)verify(t, password);
    (void)verify(t, password + "x");
    // The id is used again for the journal below, which therefore fails. That brings an error path
    // with a password among its arguments into the check.
    t.ok("create_book", {{"id", "b"}, {"title", "B"}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
    t.ok("set_book_password", {{"bookId", "b"}, {"password", password}});
    (void)t.ok("verify_book_password", {{"bookId", "b"}, {"password", password}});
    (void)t.err("create_journal_book", {{"id", "b"}, {"title", "J"}, {"author", ""}, {"now", "2026-01-01T00:00:00.000Z"},
                                        {"coverColor", "#6b7c6e"}, {"password", password}});
    // Ends the capture before the comparisons start, so messages from the checks themselves cannot
    // end up in the captured text.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The stored hashes and salts are searched for along with the plain password, for the
    // application first and for the book below.
    std::vector<std::string> secrets{password, setting(t, "app_lock_hash"), setting(t, "app_lock_salt")};
    auto row = t.pool().query_one("SELECT lock_hash, lock_salt FROM books WHERE id = 'b'");
    ASSERT_TRUE(row.ok() && *row);
    secrets.push_back(*(*row)->text("lock_hash"));
    secrets.push_back(*(*row)->text("lock_salt"));
    std::string logs;
    std::error_code ec;
    // With an error_code a missing logs directory gives an empty walk where the other overload
    // would throw; no log at all is a valid outcome.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t.data_dir() / "logs", ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        logs += ss.str();
    }
    for (const auto& s : secrets) {
        // An empty search text is found at position 0 of any string, so the checks below would
        // fail without meaning anything.
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(err.find(s), std::string::npos);
        EXPECT_EQ(logs.find(s), std::string::npos);
    }
}

// ---- Book passwords ----

void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", "Book " + id}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
}

Json book_verify(testing::TestCore& t, const std::string& id, const std::string& pw) {
    // The answer is a plain true or false. A refusal by the lockout is an error, so t.ok would
    // record a failure in that case.
    return t.ok("verify_book_password", {{"bookId", id}, {"password", pw}});
}
Json book_locked(testing::TestCore& t, const std::string& id) { return t.ok("get_book_lock_status", {{"bookId", id}}); }

std::pair<Opt, Opt> lock_columns(testing::TestCore& t, const std::string& id) {
    auto row = t.pool().query_one("SELECT lock_hash, lock_salt FROM books WHERE id = ?", {id});
    EXPECT_TRUE(row.ok() && *row);
    // opt_text keeps a NULL column apart from stored text, which matters because clearing a
    // password is expected to leave NULL.
    return {*(*row)->opt_text("lock_hash"), *(*row)->opt_text("lock_salt")};
}

TEST(BookPassword, SetVerifyAndClear) {
    testing::TestCore t;
    make_book(t, "b");
    EXPECT_EQ(book_locked(t, "b"), false);
    // A book without a password accepts any text, so a true here does not mean that a password was
    // checked.
    EXPECT_EQ(book_verify(t, "b", "anything"), true);

    EXPECT_EQ(t.ok("set_book_password", {{"bookId", "b"}, {"password", "open sesame"}}), Json(nullptr));
    EXPECT_EQ(book_locked(t, "b"), true);
    EXPECT_EQ(book_verify(t, "b", "open sesame"), true);
    // Four wrong attempts stay just below the limit of five, so each one is still answered with
    // false and not refused.
    for (const char* wrong : {"Open sesame", "open sesame ", "", "x"}) EXPECT_EQ(book_verify(t, "b", wrong), false) << wrong;
    auto [hash, salt] = lock_columns(t, "b");
    ASSERT_TRUE(hash && salt);
    EXPECT_THAT(*salt, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(*hash, sec::derive_hash("open sesame", *salt));
    // is_locked in the book record means that the book has a password. It says nothing about a
    // running lockout or about whether the password was given.
    EXPECT_EQ(t.ok("get_book", {{"id", "b"}})["is_locked"], true);

    // Four wrong ones in a row, then the right one: no lockout.
    EXPECT_EQ(book_verify(t, "b", "open sesame"), true);

    EXPECT_EQ(t.ok("set_book_password", {{"bookId", "b"}, {"password", ""}}), Json(nullptr));
    // Clearing sets both columns to NULL, unlike the application lock, which keeps its settings
    // rows and blanks them.
    EXPECT_EQ(lock_columns(t, "b"), (std::pair<Opt, Opt>{std::nullopt, std::nullopt}));
    EXPECT_EQ(book_locked(t, "b"), false);
    EXPECT_EQ(book_verify(t, "b", "whatever"), true);
    EXPECT_EQ(t.ok("get_book", {{"id", "b"}})["is_locked"], false);
}

TEST(BookPassword, FiveWrongPasswordsLockTheBookForThirtySeconds) {
    testing::TestCore t;
    FakeClock clock;
    // The last check goes through the command table on the real clock: the
    // lockout has to be the one it sees.
    clock.at = sec::Clock::now();
    make_book(t, "b");
    make_book(t, "other");
    t.ok("set_book_password", {{"bookId", "b"}, {"password", "right"}});
    t.ok("set_book_password", {{"bookId", "other"}, {"password", "right"}});
    auto& st = t.core().state();
    auto check = [&](const std::string& book, const std::string& pw) { return sec::verify_book_password(st, book, pw, clock.fn()); };
    // The full error is the shared message, this text, the seconds left and the word "seconds";
    // the steps below put it together from these parts.
    const std::string refused = std::string(sec::kBookLockoutMessage) + ": try again in ";
    for (int n = 0; n < 4; ++n) EXPECT_EQ(*check("b", "wrong"), false);
    EXPECT_EQ(*check("b", "right"), true);  // the count starts again
    // All five answers are false, the fifth included: the attempt that starts the lockout is still
    // checked, and only the next one is refused.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(*check("b", "wrong"), false) << n;

    struct Step {
        std::chrono::milliseconds advance;
        const char* password;
        std::optional<bool> answer;  // none: refused by the lockout
        int seconds_left = 0;
    };
    // The total runs to 0.4, 29.4 and 30 seconds. With 29.6 s left the message says 29, so
    // fractions are dropped, yet with 0.6 s left it says 1, so it never tells the user to wait 0
    // seconds. At exactly 30 seconds the next wrong password is tried and answered again.
    const Step steps[] = {
        {std::chrono::milliseconds(0), "right", std::nullopt, 30},
        {std::chrono::milliseconds(400), "wrong", std::nullopt, 29},
        {std::chrono::milliseconds(29'000), "right", std::nullopt, 1},
        {std::chrono::milliseconds(600), "wrong", false},  // over: counting from one again
        {std::chrono::milliseconds(0), "right", true},
    };
    for (const auto& step : steps) {
        clock.at += step.advance;
        auto r = check("b", step.password);
        if (step.answer) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *step.answer) << step.password;
        } else {
            ASSERT_FALSE(r.ok()) << step.password;
            EXPECT_THAT(r.error(), ::testing::StartsWith(refused)) << r.error();
            EXPECT_EQ(r.error(), refused + std::to_string(step.seconds_left) + " seconds");
        }
    }
    // One book's lockout leaves the others and the application's alone.
    for (int n = 0; n < 5; ++n) (void)check("b", "wrong");
    // The last step above was a correct password, so the count was 0 and five new failures were
    // needed for this second lockout.
    EXPECT_FALSE(check("b", "right").ok());
    EXPECT_EQ(*check("other", "right"), true);
    // The steps moved the fake clock 30 seconds ahead, so the second lockout ends about 60 seconds
    // after the real start and still runs on the real clock. The seconds left depend on the speed
    // of the test, so only the start of the message is compared below.
    EXPECT_EQ(t.core().lockout().failures, 0u);
    // Through the command table as the page calls it.
    EXPECT_THAT(t.err("verify_book_password", {{"bookId", "b"}, {"password", "right"}}), ::testing::StartsWith(refused));
}

TEST(BookPassword, UnknownBooksAndEmptyOrUnreadableHashes) {
    testing::TestCore t;
    // An answer of success for nothing: refused (the book list names no such book).
    EXPECT_EQ(t.err("set_book_password", {{"bookId", "nobody"}, {"password", "x"}}), "Book not found: nobody");
    // Asking about an unknown book is not an error, unlike setting its password. It has no lock,
    // yet verifying answers false, where an existing book without a password would answer true.
    EXPECT_EQ(book_locked(t, "nobody"), false);
    EXPECT_EQ(book_verify(t, "nobody", "x"), false);

    make_book(t, "b");
    // Only a readable hash makes a book protected. A salt left without one does not lock the book,
    // and neither does a blob in the hash column.
    for (const char* sql : {"UPDATE books SET lock_hash = '', lock_salt = 'abcd' WHERE id = 'b'",
                            "UPDATE books SET lock_hash = x'3432', lock_salt = NULL WHERE id = 'b'",
                            "UPDATE books SET lock_hash = NULL, lock_salt = 'abcd' WHERE id = 'b'"}) {
        ASSERT_TRUE(t.pool().exec(sql).ok()) << sql;
        EXPECT_EQ(book_locked(t, "b"), false) << sql;
        EXPECT_EQ(book_verify(t, "b", "any"), true) << sql;
    }
    // A trashed book keeps its password.
    t.ok("set_book_password", {{"bookId", "b"}, {"password", "pw"}});
    t.ok("delete_book", {{"id", "b"}});
    // Deleting the book here keeps its row with the hash and salt, so its lock can still be
    // checked.
    EXPECT_EQ(book_locked(t, "b"), true);
    EXPECT_EQ(book_verify(t, "b", "pw"), true);
    EXPECT_EQ(book_verify(t, "b", "pW"), false);
}

TEST(BookPassword, AStoredSaltOfOddLengthStillVerifies) {
    testing::TestCore t;
    make_book(t, "b");
    // Read in pairs this is "ab", "c" with C3, and A9 with "d", so only the first pair gives a
    // salt byte. The literal is split because the d would otherwise be taken as another digit of
    // the hex escape.
    const std::string salt = "abc\xC3\xA9" "d";
    ASSERT_TRUE(t.pool().exec("UPDATE books SET lock_hash = ?, lock_salt = ? WHERE id = 'b'", {sec::derive_hash("pw", salt), salt}).ok());
    EXPECT_EQ(book_verify(t, "b", "pw"), true);
    EXPECT_EQ(book_verify(t, "b", "px"), false);
}

// ---- Journals ----

struct Entry {
    std::string id;
    std::string type;
    std::string title;
    Opt parent;
    std::int64_t position;
    std::string created_at;
};

std::vector<Entry> nodes_of(testing::TestCore& t, const std::string& book) {
    // Trashed nodes are included, since there is no filter on deleted_at. Equal positions are
    // listed in the order of their rowids.
    auto rows = t.pool().query(
        "SELECT id, type, title, parent_id, position, created_at FROM nodes WHERE book_id = ? ORDER BY position, rowid", {book});
    EXPECT_TRUE(rows.ok());
    std::vector<Entry> out;
    for (const auto& r : *rows)
        out.push_back({*r.text("id"), *r.text("type"), *r.text("title"), *r.opt_text("parent_id"), *r.i64("position"),
                       *r.text("created_at")});
    return out;
}

std::int64_t count(testing::TestCore& t, const std::string& sql, const std::string& param) {
    // The statement has to take exactly one parameter and name its result column n.
    auto row = t.pool().query_one(sql, {param});
    EXPECT_TRUE(row.ok() && *row);
    return *(*row)->i64("n");
}

Json journal_args(const std::string& id, const std::string& now, Json password) {
    // The password is a Json value so that a caller can pass null as well as text.
    return {{"id", id}, {"title", "My Days"}, {"author", "Me"}, {"now", now}, {"coverColor", "#6b7c6e"}, {"password", password}};
}

TEST(Journal, CreateStoresTheBookAndOneEntry) {
    testing::TestCore t;
    const std::string now = "2026-03-05T22:10:00.000Z";
    EXPECT_EQ(t.ok("create_journal_book", journal_args("j", now, nullptr)), Json(nullptr));
    Json book = t.ok("get_book", {{"id", "j"}});
    EXPECT_EQ(book["title"], "My Days");
    EXPECT_EQ(book["author"], "Me");
    EXPECT_EQ(book["book_type"], "journal");
    EXPECT_EQ(book["word_goal"], 0);
    EXPECT_EQ(book["daily_word_goal"], 0);
    EXPECT_EQ(book["cover_color"], "#6b7c6e");
    EXPECT_EQ(book["created_at"], now);
    EXPECT_EQ(book["updated_at"], now);
    EXPECT_EQ(book["is_locked"], false);
    // The master context is built from a fixed text with the journal's title in the heading; the
    // three escaped bytes are a dash in UTF-8.
    EXPECT_EQ(book["master_context"],
              "---\n# My Days \xE2\x80\x94 Journal\n\n## About This Journal\nPersonal diary and reflections.\n\n"
              "## AI Assistant Hints\nWhen analyzing entries, focus on patterns, emotions, and growth.\n"
              "Be empathetic. Never judge.\n---");
    auto nodes = nodes_of(t, "j");
    ASSERT_EQ(nodes.size(), 1u);
    // The form of a random UUID: the third group starts with 4, and the fourth with 8, 9, a or b.
    EXPECT_THAT(nodes[0].id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(nodes[0].type, "section");
    EXPECT_EQ(nodes[0].title, "2026-03-05");
    EXPECT_EQ(nodes[0].parent, std::nullopt);
    EXPECT_EQ(nodes[0].position, 0);
    EXPECT_EQ(nodes[0].created_at, now);
    // The new entry has no row in contents yet; only the node is created.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM contents WHERE node_id = ?", nodes[0].id), 0);
    // A later time on the same day finds the entry just made. The day is the date part of the text
    // as it stands, so one millisecond before midnight still belongs to it.
    EXPECT_EQ(t.ok("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-03-05T23:59:59.999Z"}}), nodes[0].id);
}

TEST(Journal, PasswordGivenOrNot) {
    testing::TestCore t;
    struct Case {
        const char* id;
        Json password;
        bool locked;
    };
    const Case cases[] = {{"j-null", nullptr, false}, {"j-empty", "", false}, {"j-pw", "diary pw", true}};
    for (const auto& c : cases) {
        t.ok("create_journal_book", journal_args(c.id, "2026-03-05T10:00:00.000Z", c.password));
        EXPECT_EQ(book_locked(t, c.id), c.locked) << c.id;
        EXPECT_EQ(t.ok("get_book", {{"id", c.id}})["is_locked"], c.locked) << c.id;
    }
    // No password was set, so both columns are NULL and hold no hash of a blank text.
    EXPECT_EQ(lock_columns(t, "j-empty"), (std::pair<Opt, Opt>{std::nullopt, std::nullopt}));
    EXPECT_EQ(book_verify(t, "j-pw", "diary pw"), true);
    EXPECT_EQ(book_verify(t, "j-pw", "diary"), false);
    // The password key may also be left out.
    Json no_key = journal_args("j-none", "2026-03-05T10:00:00.000Z", nullptr);
    no_key.erase("password");
    t.ok("create_journal_book", no_key);
    EXPECT_EQ(book_locked(t, "j-none"), false);
}

TEST(Journal, AFailedCreateWritesNothing) {
    testing::TestCore t;
    make_book(t, "taken");
    // An id another book has: the uniqueness failure, and no entry is left behind.
    EXPECT_THAT(t.err("create_journal_book", journal_args("taken", "2026-03-05T10:00:00.000Z", "pw")), HasSubstr("UNIQUE"));
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = ?", "taken"), 0);
    // The failed command carried a password for an id that exists, and it must not end up on the
    // other book.
    EXPECT_EQ(book_locked(t, "taken"), false);

    // A failure after the book row: the protected journal is not kept without its entry.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER refuse_entry BEFORE INSERT ON nodes BEGIN SELECT RAISE(ABORT, 'entry refused'); END")
                    .ok());
    EXPECT_THAT(t.err("create_journal_book", journal_args("j", "2026-03-05T10:00:00.000Z", "pw")), HasSubstr("entry refused"));
    // The trigger stops the insert into nodes, after the book row was written. Without a common
    // transaction the book would remain, locked and without an entry.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM books WHERE id = ?", "j"), 0);
}

TEST(Journal, ATimestampWithoutADayIsRefusedBeforeAnyWrite) {
    testing::TestCore t;
    // Ten bytes are needed for the day. "2026-03-0" has nine; the last text has eleven, but the
    // tenth byte is the first half of a two-byte character, so cutting there would leave broken
    // UTF-8.
    for (const char* now : {"", "2026-03-0", "2026", "2026-03-0\xC3\xA9"}) {
        EXPECT_THAT(t.err("create_journal_book", journal_args("j", now, "pw")), HasSubstr("Invalid timestamp")) << now;
        EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM books WHERE id = ?", "j"), 0) << now;
        // No book "j" exists at this point, yet the error is about the timestamp, so the timestamp
        // is checked first.
        EXPECT_THAT(t.err("ensure_journal_today", {{"bookId", "j"}, {"now", now}}), HasSubstr("Invalid timestamp")) << now;
        EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = ?", "j"), 0) << now;
    }
    // A bare date of exactly ten characters is a whole day.
    t.ok("create_journal_book", journal_args("j", "2026-03-05", nullptr));
    ASSERT_EQ(nodes_of(t, "j").size(), 1u);
    EXPECT_EQ(nodes_of(t, "j")[0].title, "2026-03-05");
    // Ten bytes that end on a character boundary are a day, whatever they hold.
    std::string odd = t.ok("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-03-\xC3\xA9zz"}});
    // Eight characters of one byte and one of two make exactly ten bytes, so the title ends there
    // and the "zz" is cut off. The text is not checked to be a real date.
    EXPECT_EQ(nodes_of(t, "j").back().title, "2026-03-\xC3\xA9");
    EXPECT_EQ(nodes_of(t, "j").back().id, odd);
}

TEST(Journal, EnsureTodayFindsOrAddsTheDaysEntry) {
    testing::TestCore t;
    t.ok("create_journal_book", journal_args("j", "2026-03-05T08:00:00.000Z", nullptr));
    const std::string first = nodes_of(t, "j")[0].id;
    // The return type is spelled out so that the Json answer is converted to a string here and the
    // ids can be compared directly.
    auto ensure = [&](const std::string& now) -> std::string { return t.ok("ensure_journal_today", {{"bookId", "j"}, {"now", now}}); };

    // The next day gets its own entry after the last node, written with `now`.
    const std::string next = ensure("2026-03-06T07:30:00.000Z");
    EXPECT_NE(next, first);
    // A second call on the same day gives the same id, so calling the command again is harmless.
    EXPECT_EQ(ensure("2026-03-06T21:00:00.000Z"), next);
    auto nodes = nodes_of(t, "j");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].id, next);
    EXPECT_EQ(nodes[1].title, "2026-03-06");
    EXPECT_EQ(nodes[1].position, 1);
    EXPECT_EQ(nodes[1].type, "section");
    EXPECT_EQ(nodes[1].parent, std::nullopt);
    EXPECT_EQ(nodes[1].created_at, "2026-03-06T07:30:00.000Z");

    // A trashed entry does not count; a renamed one neither.
    t.ok("delete_node", {{"id", next}});
    const std::string again = ensure("2026-03-06T22:00:00.000Z");
    EXPECT_NE(again, next);
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET title = 'A good day' WHERE id = ?", {again}).ok());
    const std::string third = ensure("2026-03-06T23:00:00.000Z");
    // The day's entry is recognised by its title alone. After the rename nothing carries the title
    // 2026-03-06 except the trashed node, so a third entry is made.
    EXPECT_NE(third, again);

    // Any live node titled with the day counts, a chapter included; positions
    // follow the largest live position of any node of the book.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES ('ch', 'chapter', '2026-04-01', NULL, 40, 't', 't', 'j'), "
                          "('deep', 'section', 'x', 'ch', 70, 't', 't', 'j'), "
                          "('gone', 'section', 'y', NULL, 99, 't', 't', 'j')")
                    .ok());
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 't' WHERE id = 'gone'").ok());
    // The chapter is returned although it is not a section, because its title is the day asked
    // for; no new entry is added.
    EXPECT_EQ(ensure("2026-04-01T09:00:00.000Z"), "ch");
    const std::string later = ensure("2026-04-02T09:00:00.000Z");
    // nodes_of lists trashed nodes too, so the one at position 99 comes last, and the new entry
    // has to be looked up by its id.
    EXPECT_EQ(nodes_of(t, "j").back().id, "gone");
    auto rows = t.pool().query_one("SELECT position FROM nodes WHERE id = ?", {later});
    // The largest live position is 70, held by a node inside the chapter, so the new entry gets
    // 71. The trashed 99 is left out, or it would be 100.
    EXPECT_EQ(*(*rows)->i64("position"), 71);
}

TEST(Journal, EnsureTodayInABookWithoutLiveNodesStartsAtZero) {
    testing::TestCore t;
    // Inserted by SQL because create_journal_book would add a first entry, and this test needs a
    // book without nodes.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO books (id, title, author, created_at, updated_at, book_type) "
                          "VALUES ('empty', 'E', '', 't', 't', 'journal')")
                    .ok());
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = ?", "empty"), 0);
    const std::string id = t.ok("ensure_journal_today", {{"bookId", "empty"}, {"now", "2026-05-01T00:00:00.000Z"}});
    auto nodes = nodes_of(t, "empty");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].id, id);
    // With no live node there is no largest position to add one to, so numbering starts at 0.
    EXPECT_EQ(nodes[0].position, 0);
}

TEST(Journal, EnsureTodayRefusesToOverflowThePosition) {
    testing::TestCore t;
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO books (id, title, author, created_at, updated_at, book_type) "
                          "VALUES ('j', 'J', '', 't', 't', 'journal')")
                    .ok());
    // This is the largest value of a signed 64-bit integer. The next position would be one more,
    // which cannot be held, and signed overflow is undefined in C++.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES ('max', 'section', 'x', NULL, 9223372036854775807, 't', 't', 'j')")
                    .ok());
    EXPECT_THAT(t.err("ensure_journal_today", {{"bookId", "j"}, {"now", "2026-05-01T00:00:00.000Z"}}),
                HasSubstr("Cannot add an entry"));
    // The refusal leaves only the row inserted above, so nothing was written with a wrapped or
    // repeated position.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = ?", "j"), 1);
}

TEST(Security, CommandsAnswerThroughTheHarness) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    // The first command needs the database, so the test waits until the process has opened it.
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(50)));
    // The process wraps each answer: ok is true and value holds what the command returned. The
    // lambda builds that form, so the helpers from the tests above can be reused.
    auto value = [](Json v) { return Json{{"ok", true}, {"value", std::move(v)}}; };
    EXPECT_EQ(h.ipc("get_app_lock_status", "{}"), value(status(false, 0)));
    EXPECT_EQ(h.ipc("set_app_password", R"({"password":"pw1234"})"), value(nullptr));
    EXPECT_EQ(h.ipc("verify_app_password", R"({"password":"pw1234"})"), value(verdict(true, 0, 0)));
    EXPECT_EQ(h.ipc("verify_app_password", R"({"password":"nope"})"), value(verdict(false, 0, 1)));
    EXPECT_EQ(h.ipc("create_journal_book",
                    R"({"id":"j","title":"J","author":"","now":"2026-01-02T03:04:05.000Z","coverColor":"#6b7c6e","password":"x"})"),
              value(nullptr));
    EXPECT_EQ(h.ipc("get_book_lock_status", R"({"bookId":"j"})"), value(true));
    EXPECT_EQ(h.ipc("verify_book_password", R"({"bookId":"j","password":"x"})"), value(true));
    EXPECT_EQ(h.ipc("set_book_password", R"({"bookId":"j","password":""})"), value(nullptr));
    auto today = h.ipc("ensure_journal_today", R"({"bookId":"j","now":"2026-01-02T09:00:00.000Z"})");
    // The id is random, so only the success of the call can be compared.
    EXPECT_EQ(today["ok"], true);
    // "2026-01" is too short to hold a day, so the refusal is seen here as ok being false.
    EXPECT_EQ(h.ipc("ensure_journal_today", R"({"bookId":"j","now":"2026-01"})")["ok"], false);
    EXPECT_EQ(h.terminate(), 0);
}

}  // namespace
}  // namespace olvane
