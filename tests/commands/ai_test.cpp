// The model listing, the connection test, the chat arguments and the
// harness's routing of the assistant to fake providers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/endpoints.h"
#include "ai/fake_provider.h"
#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane::testing {
namespace {

// Distinctive enough to be searched for in an error text: the connection test has the fake send it
// back and then checks that the reported error no longer holds it.
constexpr const char kKey[] = "sk-test-SECRET-key-0123456789";
// One wording for several causes: a closed port gives it, and so does a key or model that holds a
// line break.
constexpr const char kConnFailed[] = "Connection failed — check your internet connection";

class AiCommands : public ::testing::Test {
protected:
    // The endpoints are state of the whole process, not of `core`. Without this reset the next
    // test would inherit the address of a fake server that no longer exists and the limits set for
    // it.
    void TearDown() override { ai::set_endpoints(ai::default_endpoints()); }
    // Only a case that waits for the deadline gets a short one; every other
    // case gets a limit no busy machine reaches.
    static void route_to(const std::string& url, std::chrono::seconds limit = std::chrono::seconds(60)) {
        ai::Endpoints e = ai::default_endpoints();
        // The three hosted providers share one address, so whichever the command picks, its
        // request reaches the fake. Ollama has no entry here because its address comes with the
        // call as `baseUrl`; for it, this helper matters through the limits.
        e.anthropic = e.openai = e.gemini = url;
        e.chat_limit = limit;
        e.probe_limit = limit;
        e.list_limit = limit;
        ai::set_endpoints(e);
    }
    TestCore core;
};

TEST_F(AiCommands, ListingReadsEveryElementOfTheModelsArray) {
    struct Row {
        const char* body;
        Json expected;
    };
    // The first row mixes good and odd elements. A size that is missing, negative or fractional
    // becomes 0, a name that is missing or not a string becomes "", and even the bare string
    // "text" keeps its place as an empty entry. 4661224676 does not fit in 32 bits, so it also
    // checks the width of the size. A body without a `models` array lists nothing and is no error.
    const std::vector<Row> rows = {
        {R"({"models":[{"name":"llama3:8b","size":4661224676},{"name":"tiny"},{"name":"neg","size":-3},)"
         R"({"name":"frac","size":1.5},"text",{"name":7,"size":12}]})",
         Json::array({Json{{"name", "llama3:8b"}, {"size", 4661224676ull}}, Json{{"name", "tiny"}, {"size", 0}},
                      Json{{"name", "neg"}, {"size", 0}}, Json{{"name", "frac"}, {"size", 0}},
                      Json{{"name", ""}, {"size", 0}}, Json{{"name", ""}, {"size", 12}}})},
        {R"({"models":[]})", Json::array()},
        {R"({"other":1})", Json::array()},
        {R"({"models":"text"})", Json::array()},
        {R"([1,2])", Json::array()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // A new fake for each row starts with no recorded requests, so the count of one below
        // belongs to this row alone.
        FakeProvider fake(Protocol::Ollama);
        fake.set_models_answer(row.body);
        route_to(fake.url());
        // The two slashes added to the address must be dropped before the path is joined: the
        // request arrives at "/api/tags", not at "///api/tags".
        EXPECT_EQ(core.ok("list_ollama_models", {{"baseUrl", fake.url() + "//"}}), row.expected);
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].target, "/api/tags");
        EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
    }
}

TEST_F(AiCommands, ListingFailuresNameTheAddressOrTheStatus) {
    {
        FakeProvider fake(Protocol::Ollama);
        // The same fake serves the next calls too; each new answer() replaces what it sends, while
        // the address stays.
        fake.answer(Reply::Status, 404, "no such thing");
        route_to(fake.url());
        EXPECT_EQ(core.err("list_ollama_models", {{"baseUrl", fake.url()}}), "Ollama returned error: 404 Not Found");
        // 599 has no standard reason phrase, so the message must use the placeholder instead of
        // ending after the number.
        fake.answer(Reply::Status, 599, "");
        EXPECT_EQ(core.err("list_ollama_models", {{"baseUrl", fake.url()}}),
                  "Ollama returned error: 599 <unknown status code>");
        fake.answer(Reply::NotJson);
        std::string e = core.err("list_ollama_models", {{"baseUrl", fake.url()}});
        EXPECT_TRUE(e.starts_with("error decoding response body: ")) << e;
        // A body past 8 MiB is cut off unread, whatever it holds.
        fake.answer(Reply::Huge);
        EXPECT_EQ(core.err("list_ollama_models", {{"baseUrl", fake.url()}}), "The AI provider's answer is too large");
    }
    {
        // Unreachable: the address is repeated exactly as given.
        const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
        // The trailing slash of `url` must show up in the message, although the listing strips
        // such slashes when it builds the request path. What follows the dash is the client's own
        // text, so the check covers just the beginning.
        std::string e = core.err("list_ollama_models", {{"baseUrl", url}});
        EXPECT_TRUE(e.starts_with("Cannot reach Ollama at " + url + ". Is Ollama running? — ")) << e;
    }
    {
        FakeProvider fake(Protocol::Ollama);
        fake.answer(Reply::Silent);
        route_to(fake.url());
        // The listing has a limit of its own, shorter than the connection test's.
        auto e = ai::endpoints();
        // Two different values tell which limit was used: the expected text says 1 seconds, and a
        // listing that took the connection test's limit would say 5.
        e.list_limit = std::chrono::seconds(1);
        e.probe_limit = std::chrono::seconds(5);
        ai::set_endpoints(e);
        // Reached and silent: the limit ran out, the server was there.
        EXPECT_EQ(core.err("list_ollama_models", {{"baseUrl", fake.url()}}),
                  "Ollama at " + fake.url() + " did not answer within 1 seconds");
    }
    {
        // An address that is not a web address gets the same words as a server that is down; it is
        // neither opened as a file nor reported as a separate kind of error.
        std::string e = core.err("list_ollama_models", {{"baseUrl", "file:///etc"}});
        EXPECT_TRUE(e.starts_with("Cannot reach Ollama at file:///etc. Is Ollama running? — ")) << e;
    }
}

TEST_F(AiCommands, ConnectionTestSendsTheShortRequestOfEachProvider) {
    // Anthropic and OpenAI take the same message list, so both rows share it. Gemini nests the
    // text in `contents` and `parts` and has a body of its own.
    const Json user = Json::array({Json{{"role", "user"}, {"content", "Say hi"}}});
    struct Row {
        const char* provider;
        Protocol protocol;
        std::string target;
        Json body;
    };
    // For Gemini the model and the key travel in the request target and the body names neither.
    // For the other two rows the model is in the body, and the target is a fixed path.
    const std::vector<Row> rows = {
        {"claude", Protocol::Anthropic, "/v1/messages",
         Json{{"model", "picked-model"}, {"max_tokens", 10}, {"messages", user}}},
        {"openai", Protocol::OpenAi, "/v1/chat/completions",
         Json{{"model", "picked-model"}, {"max_tokens", 10}, {"messages", user}}},
        {"gemini", Protocol::Gemini, std::string("/v1beta/models/picked-model:generateContent?key=") + kKey,
         Json{{"contents", Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "Say hi"}}})}}})},
              {"generationConfig", Json{{"maxOutputTokens", 10}}}}},
    };
    // The stored model is not what the test uses.
    core.ok("save_setting", {{"key", "gemini_model"}, {"value", "stored-model"}});
    // Each provider gets one good call first, then the same arguments again against a series of
    // bad answers, so the outcome changes with the answer alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.provider);
        FakeProvider fake(row.protocol);
        // The fake checks the request against this key, model and token limit and collects what
        // differs in problems(), which is why the test reads that list after the call.
        fake.expect(kKey, "picked-model", 10);
        route_to(fake.url());
        const Json args = {{"provider", row.provider}, {"apiKey", kKey}, {"model", "picked-model"}, {"testMessage", "Say hi"}};
        EXPECT_EQ(core.ok("test_ai_connection", args), Json(nullptr));
        // Must stop the test on failure, as the next lines index the first request.
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].target, row.target);
        EXPECT_EQ(Json::parse(fake.requests()[0].body), row.body);
        EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());

        // A 2xx must be the provider's own answer: a captive portal's page or
        // another JSON is not; failures speak the providers' words.
        fake.answer(Reply::NotJson);
        EXPECT_EQ(core.err("test_ai_connection", args), "The AI provider sent no answer");
        fake.answer(Reply::EmptyObject);
        EXPECT_EQ(core.err("test_ai_connection", args), "The AI provider sent no answer");
        fake.answer(Reply::Huge);
        EXPECT_EQ(core.err("test_ai_connection", args), "The AI provider's answer is too large");
        fake.answer(Reply::Status, 401, "denied");
        EXPECT_EQ(core.err("test_ai_connection", args), "Invalid API key");
        fake.answer(Reply::Status, 429, "");
        EXPECT_TRUE(core.err("test_ai_connection", args).starts_with("Rate limit or quota exceeded."));
        // The provider repeats the key in its error body. The start of that body must reach the
        // user while the key is taken out, so the two checks after it belong together.
        fake.answer(Reply::Status, 400, std::string("echo ") + kKey);
        std::string e = core.err("test_ai_connection", args);
        EXPECT_TRUE(e.starts_with("Error 400: echo ")) << e;
        EXPECT_EQ(e.find(kKey), std::string::npos) << e;
    }
}

TEST_F(AiCommands, ConnectionTestRefusesOtherProvidersAndBadKeys) {
    FakeProvider fake(Protocol::Anthropic);
    route_to(fake.url());
    // Names are matched exactly: "Claude" fails for its capital letter, and "anthropic" fails
    // because the provider goes by "claude" here. "ollama" is a provider for the chat and the
    // listing but not for this test.
    for (const char* provider : {"ollama", "Claude", "", "anthropic"}) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(core.err("test_ai_connection",
                           {{"provider", provider}, {"apiKey", kKey}, {"model", "m"}, {"testMessage", "t"}}),
                  "Unknown provider");
    }
    // A line break in the key would end the HTTP header that carries it. The call must fail before
    // anything is sent, which the empty request list below confirms for this call, the next one
    // and the unknown names.
    EXPECT_EQ(core.err("test_ai_connection",
                       {{"provider", "claude"}, {"apiKey", "a\nb"}, {"model", "m"}, {"testMessage", "t"}}),
              kConnFailed);
    EXPECT_EQ(core.err("test_ai_connection",
                       {{"provider", "claude"}, {"apiKey", kKey}, {"model", "m\r\n"}, {"testMessage", "t"}}),
              kConnFailed);
    EXPECT_TRUE(fake.requests().empty());

    // From here on the calls go to a port where nothing listens, so the same text now comes from a
    // real connection failure.
    route_to("http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(core.err("test_ai_connection",
                       {{"provider", "openai"}, {"apiKey", kKey}, {"model", "m"}, {"testMessage", "t"}}),
              kConnFailed);
}

TEST_F(AiCommands, ChatMessagesDecodeAsObjectsOrPairsAndAnythingElseFailsBeforeSending) {
    FakeProvider fake(Protocol::Anthropic);
    // The chat passes no model, so the request must carry the default model and a limit of 1500
    // tokens.
    fake.expect(kKey, "claude-sonnet-5", 1500);
    route_to(fake.url());
    // Returns the raw result, because some of the calls below must succeed and others must fail
    // with a reason the test reads.
    auto call = [&](Json messages) {
        return core.call("chat_claude", {{"apiKey", kKey}, {"system", ""}, {"messages", std::move(messages)}});
    };
    // One message of each accepted form in a single list: a pair is read as role and content in
    // that order, and the unknown member `x` is dropped rather than refused or passed on.
    ASSERT_TRUE(call(Json::array({Json::array({"user", "pair"}), Json{{"role", "assistant"}, {"content", "obj"}, {"x", 1}}})).ok());
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(Json::parse(fake.requests()[0].body)["messages"],
              Json::parse(R"([{"role":"user","content":"pair"},{"role":"assistant","content":"obj"}])"));

    // The reasons are fragments of longer messages. A pair needs exactly two elements, so lists of
    // one and of three both fail, and the length is named.
    const std::vector<std::pair<Json, std::string>> bad = {
        {Json::array({Json{{"content", "no role"}}}), "missing field `role`"},
        {Json::array({Json{{"role", "user"}}}), "missing field `content`"},
        {Json::array({Json{{"role", "user"}, {"content", 5}}}), "invalid type: integer `5`, expected a string"},
        {Json::array({Json::array({"user"})}), "invalid length 1"},
        {Json::array({Json::array({"user", "a", "b"})}), "invalid length 3"},
        {Json::array({"just text"}), "expected struct ChatMsg"},
        {Json("not a list"), "expected a sequence"},
    };
    for (const auto& [messages, reason] : bad) {
        SCOPED_TRACE(messages.dump());
        auto r = call(messages);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(reason), std::string::npos) << r.error();
    }
    // Still the one request of the good call at the top: none of the malformed lists got as far as
    // the network.
    EXPECT_EQ(fake.requests().size(), 1u);
    // A missing argument is an error too: this call has no `messages`, and the next has an empty
    // list but no `apiKey`.
    EXPECT_FALSE(core.call("chat_ollama", {{"system", ""}}).ok());
    EXPECT_FALSE(core.call("chat_openai", {{"system", ""}, {"messages", Json::array()}}).ok());
}

// Three separate fakes, each with its own expected model, make a mix-up visible: a command routed
// to the wrong provider would leave one fake with no request and another with two.
TEST(AiHarness, TheHarnessRoutesTheAssistantToTheAddressesOfItsEnvironment) {
    FakeProvider anthropic(Protocol::Anthropic);
    FakeProvider openai(Protocol::OpenAi);
    FakeProvider gemini(Protocol::Gemini);
    anthropic.expect(kKey, "claude-sonnet-5", 1500);
    openai.expect(kKey, "gpt-5.5", 1500);
    gemini.expect(kKey, "gemini-3.5-flash", 1500);
    // Set before the harness process is started, since a child process gets a copy of the
    // environment as it is at that moment.
    setenv("OLVANE_TEST_ANTHROPIC_API", anthropic.url().c_str(), 1);
    setenv("OLVANE_TEST_OPENAI_API", openai.url().c_str(), 1);
    setenv("OLVANE_TEST_GEMINI_API", gemini.url().c_str(), 1);
    TempDir dir;
    {
        HarnessProcess harness(dir.path());
        ASSERT_TRUE(harness.wait_for_db(std::chrono::milliseconds(50)));
        // Built as text because ipc() takes its arguments as a string; the message uses the pair
        // form.
        const std::string args = std::string(R"({"apiKey":")") + kKey + R"(","system":"s","messages":[["user","hi"]]})";
        for (const char* command : {"chat_claude", "chat_openai", "chat_gemini"}) {
            SCOPED_TRACE(command);
            Json answer = harness.ipc(command, args);
            EXPECT_EQ(answer["ok"], true) << answer.dump();
            EXPECT_EQ(answer["value"], "Hello from the fake");
        }
    }
    // The inner block has ended the harness by now. The variables belong to this test process, so
    // they are removed before another test starts a harness with them.
    unsetenv("OLVANE_TEST_ANTHROPIC_API");
    unsetenv("OLVANE_TEST_OPENAI_API");
    unsetenv("OLVANE_TEST_GEMINI_API");
    for (auto* fake : {&anthropic, &openai, &gemini}) {
        EXPECT_EQ(fake->requests().size(), 1u);
        EXPECT_TRUE(fake->problems().empty()) << ::testing::PrintToString(fake->problems());
    }
}

}  // namespace
}  // namespace olvane::testing
