/*
 * Follows a command call from its text to its answer: the scan that can refuse a text by length
 * before parsing, the decoding of arguments, the running of the command, and the writing of the
 * result. A table of bodies goes through call_text on one shared core, while other tests use the
 * argument reader, the dispatcher and the scan functions directly. Tests that add commands or
 * limits make a core of their own, so the additions do not reach the table's rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the table. The members are bare pointers that own nothing, so the texts behind them
// must live until the tests have run.
struct Case {
    // Also becomes part of the test's name, so labels must stay distinct after the name function
    // has replaced their spaces and punctuation.
    const char* label;
    const char* command;
    const char* body;      // arguments as JSON text
    const char* expected;  // nullptr: must succeed; otherwise a prefix of the error
};

class DispatcherDecoding : public ::testing::TestWithParam<Case> {
protected:
    // One core serves all rows, so a row sees what earlier ones stored. That is why the
    // create_book rows each use an id of their own.
    static void SetUpTestSuite() { core_ = new testing::TestCore(); }
    static void TearDownTestSuite() {
        delete core_;
        core_ = nullptr;
    }
    static testing::TestCore* core_;
};
// Null until the suite's set-up runs; no core is built while static objects are being initialised.
testing::TestCore* DispatcherDecoding::core_ = nullptr;

TEST_P(DispatcherDecoding, AnswersAsSpecified) {
    const Case& c = GetParam();
    // The body goes in as text, so parsing, the depth check and decoding are all part of what is
    // tested.
    auto r = core_->core().call_text(c.command, c.body);
    if (!c.expected) {
        EXPECT_TRUE(r.ok()) << c.label << ": " << (r ? "" : r.error());
    } else {
        ASSERT_FALSE(r.ok()) << c.label << " succeeded with " << (r ? to_wire(*r) : "");
        // Only a prefix is compared, so a row can stop before wording that it does not want to
        // fix, such as the details of a parse error.
        EXPECT_THAT(r.error(), StartsWith(c.expected)) << c.label;
    }
}

// These bodies are computed, and the table keeps only their c_str(), so they are objects at
// namespace scope instead of temporaries. 129 arrays are already more than the 128 levels allowed,
// before the object around them is counted.
const std::string kDeep = std::string(129, '[') + std::string(129, ']');
const std::string kDeepBody = "{\"id\":" + kDeep + "}";
// A plain count of brackets would see 300 levels here, but they are characters of a string.
const std::string kBracketsInString = "{\"id\":\"" + std::string(300, '[') + "\"}";
// The object and 100 arrays stay below 128 levels, and get_book ignores the key "extra", so the
// call succeeds.
const std::string kShallowBody = "{\"id\":\"x\",\"extra\":" + std::string(100, '[') + std::string(100, ']') + "}";

// Arguments are decoded in the command's own order and the first failure is the one reported:
// {"offset":-1,"nodeId":7,"bookId":"b"} fails at nodeId although offset stands first. An unsigned
// argument takes 18446744073709551615, but not 1e3 or 2.0, whole as they are. An optional one may
// be null or absent, yet a value of the wrong type still fails. Rows that call get_book with an id
// no book has succeed, because an unknown id is not an error there.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherDecoding,
    ::testing::Values(
        Case{"unknown name", "no_such_command", "{}", "Command no_such_command not found"},
        Case{"differs only in case", "Get_Books", "{}", "Command Get_Books not found"},
        Case{"prefix of a name", "get_book", "{}", "invalid args `id` for command `get_book`: command get_book missing required key id"},
        Case{"prefix is no alias", "get_boo", "{}", "Command get_boo not found"},
        Case{"missing key", "get_book", "{}", "invalid args `id` for command `get_book`: command get_book missing required key id"},
        Case{"text given a number", "get_book", R"({"id": 5})", "invalid args `id` for command `get_book`: invalid type: integer `5`, expected a string"},
        Case{"extra keys ignored", "get_book", R"({"id": "x", "unused": [1,2,3]})", nullptr},
        Case{"u64 negative", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":-1})", "invalid args `offset` for command `update_cursor_state`: invalid value: integer `-1`"},
        Case{"u64 fraction", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":1.5})", "invalid args `offset` for command `update_cursor_state`: invalid type: floating point"},
        Case{"u64 exponent", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":1e3})", "invalid args `offset` for command `update_cursor_state`"},
        Case{"u64 whole float", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":2.0})", "invalid args `offset` for command `update_cursor_state`"},
        Case{"u64 maximum", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":18446744073709551615})", nullptr},
        Case{"beyond 64 bits", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":18446744073709551616})", "invalid args `offset` for command `update_cursor_state`"},
        Case{"u64 as string", "update_cursor_state", R"({"bookId":"b","nodeId":"n","offset":"3"})", "invalid args `offset` for command `update_cursor_state`: invalid type: string \"3\""},
        Case{"first failure wins", "update_cursor_state", R"({"nodeId":7,"offset":-1})", "invalid args `bookId` for command `update_cursor_state`: command update_cursor_state missing required key bookId"},
        Case{"table order, not body order", "update_cursor_state", R"({"offset":-1,"nodeId":7,"bookId":"b"})", "invalid args `nodeId`"},
        Case{"i64 optional null", "create_book", R"({"id":"n1","title":"T","author":"A","now":"t","coverColor":"#fff","wordGoal":null})", nullptr},
        Case{"i64 optional missing", "create_book", R"({"id":"n2","title":"T","author":"A","now":"t","coverColor":"#fff"})", nullptr},
        Case{"i64 minimum", "create_book", R"({"id":"n3","title":"T","author":"A","now":"t","coverColor":"#fff","wordGoal":-9223372036854775808})", nullptr},
        Case{"i64 overflow", "create_book", R"({"id":"n4","title":"T","author":"A","now":"t","coverColor":"#fff","wordGoal":9223372036854775808})", "invalid args `wordGoal` for command `create_book`: invalid value: integer `9223372036854775808`, expected i64"},
        Case{"i64 fraction", "create_book", R"({"id":"n5","title":"T","author":"A","now":"t","coverColor":"#fff","dailyWordGoal":0.5})", "invalid args `dailyWordGoal` for command `create_book`"},
        Case{"optional text wrong type", "save_book_settings", R"({"id":"x","title":false})", "invalid args `title` for command `save_book_settings`: invalid type: boolean `false`, expected a string"},
        Case{"empty body means no arguments", "get_books", "", nullptr},
        Case{"null body means no arguments", "get_books", "null", nullptr},
        Case{"body not an object", "get_books", "[1]", "invalid args for command `get_books`"},
        Case{"malformed body", "get_books", "{\"a\":", "invalid args for command `get_books`"},
        Case{"invalid UTF-8 in body", "get_book", "{\"id\":\"\xff\xfe\"}", "invalid args for command `get_book`"},
        Case{"nesting deeper than 128", "get_book", kDeepBody.c_str(), "invalid args for command `get_book`: arguments nested deeper than 128 levels"},
        Case{"nesting of 100 is fine", "get_book", kShallowBody.c_str(), nullptr},
        Case{"brackets inside strings do not nest", "get_book", kBracketsInString.c_str(), nullptr}),
    [](const auto& info) {
        // GoogleTest wants names of letters, digits and underscores, each used once: "u64 as
        // string" becomes "u64_as_string".
        std::string name;
        // The cast is needed because isalnum is undefined for a negative char.
        for (char ch : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(Args, ReadsEveryTypeWithItsRules) {
    Json body = Json::parse(R"({"i32ok": 2147483647, "i32big": 2147483648, "i32neg": -2147483649,
                                 "flag": true, "flagnum": 1, "labels": {"a": "A", "b": "B"}, "badmap": {"a": 1},
                                 "anything": [1, {"x": null}], "nothing": null})");
    // Each check reads from a new Args, since a failure stays with the object and would spoil the
    // reads after it.
    auto check = [&](auto read, bool ok) {
        Args a("cmd", body);
        read(a);
        EXPECT_EQ(a.ok(), ok) << (a.ok() ? "" : a.failure().message);
    };
    // 2147483647 is the largest 32-bit value; the next two checks lie one above the largest and
    // one below the smallest.
    check([](Args& a) { EXPECT_EQ(a.i32("i32ok"), 2147483647); }, true);
    check([](Args& a) { (void)a.i32("i32big"); }, false);
    check([](Args& a) { (void)a.i32("i32neg"); }, false);
    check([](Args& a) { EXPECT_TRUE(a.boolean("flag")); }, true);
    // The number 1 is not taken for true.
    check([](Args& a) { (void)a.boolean("flagnum"); }, false);
    check([](Args& a) { EXPECT_EQ(a.string_map("labels").at("b"), "B"); }, true);
    // One value that is not a string makes the whole map fail.
    check([](Args& a) { (void)a.string_map("badmap"); }, false);
    check([](Args& a) { EXPECT_EQ(a.any("anything")->size(), 2u); }, true);
    // A null and an absent key both read as no value, and neither counts as a failure.
    check([](Args& a) { EXPECT_FALSE(a.any("nothing").has_value()); }, true);
    check([](Args& a) { EXPECT_FALSE(a.any("absent").has_value()); }, true);

    Args a("cmd", body);
    (void)a.boolean("flagnum");
    (void)a.i32("i32big");
    // Two reads failed, and the message is still that of the first one, flagnum.
    EXPECT_EQ(a.failure().message, "invalid args `flagnum` for command `cmd`: invalid type: integer `1`, expected a boolean");
}

TEST(Dispatcher, AnswersEveryCallOnceEvenWhenACommandThrows) {
    testing::TestCore t;
    t.core().dispatcher().add("throws", Runs::Task, [](Args&, Context&) -> Result<Json> { throw std::runtime_error("boom"); });
    // An int is not a std::exception and carries no message, so the caller gets the general text
    // checked below instead of the thrown one.
    t.core().dispatcher().add("throws_sync", Runs::Sync, [](Args&, Context&) -> Result<Json> { throw 42; });
    int answers = 0;
    // A Task command may answer after dispatch has returned, so the test has to wait for it before
    // it reads the counter.
    std::promise<void> done;
    bool handled = t.core().dispatcher().dispatch("throws", Json::object(), [&](Result<Json> r) {
        ++answers;
        EXPECT_THAT(r.error(), HasSubstr("boom"));
        done.set_value();
    });
    EXPECT_TRUE(handled);
    done.get_future().wait();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(t.err("throws_sync"), "command throws_sync failed");
    // For an unknown name dispatch returns false and leaves the callback alone; FAIL() would
    // report a call to it.
    EXPECT_FALSE(t.core().dispatcher().dispatch("absent", Json::object(), [](Result<Json>) { FAIL(); }));
}

TEST(Dispatcher, SyncCommandsAnswerBeforeDispatchReturns) {
    testing::TestCore t;
    bool answered = false;
    // The callback may use locals by reference because a Sync command has answered by the time
    // dispatch returns.
    ASSERT_TRUE(t.core().dispatcher().dispatch("get_export_log_path", Json::object(), [&](Result<Json> r) {
        // Set before the assertions, since a failing ASSERT leaves only the lambda and would
        // otherwise make the check at the end fail too.
        answered = true;
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->get<std::string>(), (t.data_dir() / "logs" / "export_errors.log").string());
    }));
    // Checked without any waiting, which is the point: an answer that came later would find this
    // still false.
    EXPECT_TRUE(answered);
}

// The scan that decides before a text is parsed reads the members the parser
// would, and the lengths their strings have once decoded.
TEST(ArgumentScan, ReadsTheTopLevelMembersAsTheParserWould) {
    struct Case {
        std::string text;
        // What the scan must return. It is false for "[1]" as well, which is valid JSON but not an
        // object.
        bool well_formed;
        // Keys come decoded, values as the raw text between the separators, so a string keeps its
        // quotes and escapes.
        std::vector<std::pair<std::string, std::string>> members;
    };
    // Commas and braces inside a string do not end a value, as "x,}" shows. The text {"a":1,}
    // reports its member a and only then turns out malformed, so members seen along the way count
    // only once the scan has returned true.
    const std::vector<Case> cases = {
        {"{}", true, {}},
        {" { \"a\" : 1 , \"b\":\"x,}\"} ", true, {{"a", "1"}, {"b", "\"x,}\""}}},
        {R"({"n":{"c":"}]","d":[1,{"e":"\""}]},"content":"w\"w","t":true})", true,
         {{"n", R"({"c":"}]","d":[1,{"e":"\""}]})"}, {"content", R"("w\"w")"}, {"t", "true"}}},
        // Keys are decoded, as the parser decodes them.
        {R"({"\u0063ontent":"x"})", true, {{"content", "\"x\""}}},
        {R"({"a":1,})", false, {{"a", "1"}}},
        {R"({"a" 1})", false, {}},
        {R"({"a":"open)", false, {}},
        {"[1]", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> seen;
        const bool ok = scan_top_level_members(c.text, [&](const std::string& key, std::string_view value) {
            seen.emplace_back(key, std::string(value));
        });
        EXPECT_EQ(ok, c.well_formed) << c.text;
        EXPECT_EQ(seen, c.members) << c.text;
        if (ok) {
            // What the parser makes of the same text.
            const Json parsed = Json::parse(c.text);
            // The same number of members and an equal value for each key mean that neither the
            // scan nor the parser saw one the other missed.
            ASSERT_EQ(parsed.size(), c.members.size()) << c.text;
            for (const auto& [key, value] : c.members) EXPECT_EQ(parsed.at(key), Json::parse(value)) << c.text;
        }
    }
}

TEST(ArgumentScan, TellsTheLengthOfAStringOnceDecoded) {
    // The explicit length of 12 keeps the text behind the nul character; built from the bare
    // literal, the string would end after "nul ".
    const std::vector<std::string> strings = {
        "", "plain", "quote \" and \\ and / and \b\f\n\r\t", "\x01\x1f control", "é ü ß", "€ ∑ 中文",
        "😀 \U0001F600 outside the first plane", std::string("nul \0 inside", 12),
    };
    for (const std::string& text : strings) {
        const std::string written = Json(text).dump();                   // as the page writes it
        const std::string ascii = Json(text).dump(-1, ' ', true);        // every non-ASCII character escaped
        // The length is in bytes of UTF-8, not in characters, and does not depend on the writing:
        // é counts 2 whether it stands as itself or as a six-character escape.
        EXPECT_EQ(decoded_string_length(written), text.size()) << written;
        EXPECT_EQ(decoded_string_length(ascii), text.size()) << ascii;
    }
    // The first escape decodes to two bytes; the other two are a surrogate pair for one character
    // of four bytes, which makes 6.
    EXPECT_EQ(decoded_string_length(R"("\u00e9\uD83D\uDE00")"), 6u);
    // Only a complete string with both quotes has a length. A number, a lone quote and an object
    // give none.
    EXPECT_EQ(decoded_string_length("12"), std::nullopt);
    EXPECT_EQ(decoded_string_length("\""), std::nullopt);
    EXPECT_EQ(decoded_string_length("{\"a\":1}"), std::nullopt);
}

// No text shorter than the least refusable length is refused, and one of that
// length can be: the transports skip their scan below it.
TEST(ArgumentScan, NoTextShorterThanTheLeastRefusableLengthIsRefused) {
    testing::TestCore t;
    Dispatcher& d = t.core().dispatcher();
    // The program's own limits (a section's text) are far above this command's.
    EXPECT_GT(d.least_refusable(), 1000u);
    // The command itself does nothing, as the refusals are asked for directly and it is not run.
    d.add("keep", Runs::Task, [](Args&, Context&) -> Result<Json> { return Json(nullptr); });
    d.set_member_limit("keep", "text", 8, [](std::size_t n) { return "member " + std::to_string(n); });
    d.set_body_limit("keep", 40, [](std::size_t n) { return "body " + std::to_string(n); });
    // The member limit of 8 first refuses 9 bytes and the body limit of 40 first refuses 41, so
    // the smaller, 9, is the bound. It drops as soon as a command with a tighter limit is added.
    ASSERT_EQ(d.least_refusable(), 9u);
    // The shortest refused text: a member of nine bytes needs more than nine bytes of text,
    // so none of fewer bytes than the bound says is refused.
    for (std::size_t bytes = 0; bytes <= 12; ++bytes) {
        // The frame around the text takes 11 bytes, so even 12 letters make a body of 23, well
        // under the body limit of 40. A refusal in this loop can therefore only come from the
        // member limit, first at 9 letters and 20 bytes.
        const std::string body = "{\"text\":\"" + std::string(bytes, 'a') + "\"}";
        const bool refused = d.refusal_before_parse("keep", body).has_value();
        EXPECT_EQ(refused, bytes > 8) << body;
        if (refused) {
            EXPECT_GE(body.size(), d.least_refusable()) << body;
        }
    }
    // Forty-one blanks hold no member and are not even JSON; the body limit goes by length alone.
    EXPECT_EQ(d.refusal_before_parse("keep", std::string(41, ' ')), "body 41");
}

TEST(Wire, InvalidUtf8InStoredTextIsReplacedNotThrown) {
    Json v = {{"title", std::string("ok \xC3\x28 end")}};
    // The byte C3 announces a two-byte character, but 28, an opening bracket, cannot continue it.
    // So C3 alone becomes the replacement character, EF BF BD, and the bracket and the rest of the
    // text are kept.
    EXPECT_EQ(to_wire(v), "{\"title\":\"ok \xEF\xBF\xBD( end\"}");
}

}  // namespace
}  // namespace olvane
