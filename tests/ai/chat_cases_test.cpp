// Every provider command against its fake provider: the exact request, and
// each kind of answer turned into the writer's message without the key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ai/endpoints.h"
#include "ai/fake_provider.h"
#include "support/test_app.h"

namespace olvane::testing {
namespace {

// Distinctive enough to search for in error texts, standard error and stored files. It is 29
// characters long, which the cut positions of the echoed-key test rely on.
constexpr const char kKey[] = "sk-test-SECRET-key-0123456789";
constexpr const char kConnFailed[] = "Connection failed — check your internet connection";
// Only the fixed start of the message: the client's own description of the fault follows it, so
// tests match this with starts_with, while kConnFailed is compared whole.
constexpr const char kOllamaConnPrefix[] =
    "Could not connect to Ollama. Make sure Ollama is running on your machine. Download from "
    "https://ollama.com/download — Error: ";

// The count is of pieces, not bytes: 120 times "é" is 240 bytes in UTF-8. A count of zero or less
// gives an empty string.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Every file below `dir` that mentions `needle`.
std::vector<std::string> files_mentioning(const std::filesystem::path& dir, const std::string& needle) {
    std::vector<std::string> hits;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes as stored, so text inside a database or other non-text file
        // is found as well.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(needle) != std::string::npos) hits.push_back(entry.path().string());
    }
    return hits;
}

// Gives each test its own core and a way to send the chats to a fake. GoogleTest builds a new
// fixture object per test, so one core serves all rounds of a loop inside a test.
class ProviderFixture : public ::testing::Test {
protected:
    // The endpoints are set through a free function and do not belong to the fixture, so they are
    // put back here. GoogleTest runs this after a failed ASSERT too, so a fake's dead address does
    // not reach the next test.
    void TearDown() override { ai::set_endpoints(ai::default_endpoints()); }

    // Points every provider at `url`. Only a case that waits for the deadline
    // gets a short one; every other case gets a limit no busy machine reaches.
    static void route_to(const std::string& url, std::chrono::seconds limit = kRoomyLimit) {
        // Starts from the defaults, so fields not assigned below keep their usual values. The
        // three cloud addresses are replaced here; the Ollama address comes from the saved
        // "ollama_url" setting, which tests store separately.
        ai::Endpoints e = ai::default_endpoints();
        e.anthropic = e.openai = e.gemini = url;
        e.chat_limit = limit;
        e.probe_limit = limit;
        e.list_limit = limit;
        ai::set_endpoints(e);
    }
    // May be used as a default argument above its declaration, because default arguments are
    // looked up in the complete class.
    static constexpr std::chrono::seconds kRoomyLimit{60};
    // The "within 2 seconds" texts in the case table spell out this number, so both must change
    // together.
    static constexpr std::chrono::seconds kDeadline{2};

    TestCore core;
};

struct Provider {
    const char* command;
    Protocol protocol;
    const char* model;
};

// The order matters: tests pick entries by index, 0 for Anthropic up to 3 for Ollama. The cloud
// models are the ones sent while no model is stored; the Ollama model has to be saved as a setting
// first.
const Provider kProviders[] = {
    {"chat_claude", Protocol::Anthropic, "claude-sonnet-5"},
    {"chat_openai", Protocol::OpenAi, "gpt-5.5"},
    {"chat_gemini", Protocol::Gemini, "gemini-3.5-flash"},
    {"chat_ollama", Protocol::Ollama, "llama3:8b"},
};

// How EveryAnswer judges a result. Value wants success and an equal text; the other three want a
// failure. Exactly compares the whole error, StartsWith wants the given start and more text after
// it, and ClientError ignores the table's text and only rules out an empty error or a connection
// message.
enum class Want { Value, Exactly, StartsWith, ClientError };

// One provider behaviour with the two outcomes it must lead to, since the Ollama chat words its
// errors differently from the cloud chats.
struct Case {
    const char* name;
    Reply reply;
    // The fake uses the status and body only with Reply::Status. Its other replies set their own,
    // so the 0, 200 and 302 entries beside them have no effect.
    int status;
    std::string body;
    // What the three cloud chats answer, and what the Ollama chat answers.
    Want cloud_want;
    std::string cloud;
    Want ollama_want;
    std::string ollama;
};

std::vector<Case> cases() {
    // 300 two-byte characters make 600 bytes. The expected excerpt keeps 120 characters, which is
    // 240 bytes, so a cut that counted bytes would keep only 60 of them and fail the case.
    const std::string long_body = repeat("é", 300);
    const std::string cut = repeat("é", 120);
    return {
        {"ok", Reply::Ok, 200, "", Want::Value, "Hello from the fake", Want::Value, "Hello from the fake"},
        {"empty object", Reply::EmptyObject, 200, "", Want::Exactly, "The AI provider sent no answer", Want::Exactly,
         "Invalid response format from Ollama"},
        {"not json", Reply::NotJson, 200, "", Want::StartsWith, "error decoding response body: ", Want::StartsWith,
         "error decoding response body: "},
        {"401", Reply::Status, 401, "{\"error\":\"bad key\"}", Want::Exactly, "Invalid API key", Want::Exactly,
         "Ollama error 401: {\"error\":\"bad key\"}"},
        {"403", Reply::Status, 403, "no", Want::Exactly, "Access denied — check your API key permissions",
         Want::Exactly, "Ollama error 403: no"},
        {"404", Reply::Status, 404, "", Want::Exactly, "Model not found", Want::Exactly, "Ollama error 404: "},
        {"429", Reply::Status, 429, "slow down", Want::StartsWith, "Rate limit or quota exceeded. Note: Consumer",
         Want::Exactly, "Ollama error 429: slow down"},
        {"500", Reply::Status, 500, "x", Want::Exactly, "Server error (500) — try again later", Want::Exactly,
         "Ollama error 500: x"},
        {"503", Reply::Status, 503, "x", Want::Exactly, "Server error (503) — try again later", Want::Exactly,
         "Ollama error 503: x"},
        {"400 long non-ASCII", Reply::Status, 400, long_body, Want::Exactly, "Error 400: " + cut, Want::Exactly,
         "Ollama error 400: " + cut},
        // Cloud requests do not follow redirects; the local server's may.
        {"302", Reply::Redirect, 302, "", Want::Exactly, "Error 302: moved", Want::Value, "followed"},
        {"closed without answer", Reply::Close, 0, "", Want::Exactly, kConnFailed, Want::StartsWith, kOllamaConnPrefix},
        // Reached, and silent until the whole-request limit: no connection fault.
        {"never answers", Reply::Silent, 0, "", Want::Exactly, "The AI provider did not answer within 2 seconds",
         Want::Exactly, "Ollama did not answer within 2 seconds"},
        {"body never ends", Reply::StallBody, 0, "", Want::ClientError, "", Want::ClientError, ""},
        // The whole answer has a deadline, however steadily its bytes come.
        {"trickling answer", Reply::Trickle, 0, "", Want::StartsWith, "Timeout was reached", Want::StartsWith,
         "Timeout was reached"},
        {"answer over 8 MiB", Reply::Huge, 0, "", Want::Exactly, "The AI provider's answer is too large", Want::Exactly,
         "The AI provider's answer is too large"},
    };
}

Json chat_args(const Provider& p) {
    Json args = {{"system", "Be brief."}, {"messages", Json::array({Json{{"role", "user"}, {"content", "Hi"}}})}};
    // Ollama gets no key argument, and its fake reports an Authorization header as a problem.
    if (p.protocol != Protocol::Ollama) args["apiKey"] = kKey;
    return args;
}

class EveryAnswer : public ProviderFixture, public ::testing::WithParamInterface<Provider> {};

// Runs the whole case table against one provider. Each round sets up a fake, makes one chat call,
// and then checks the result, the captured standard error and what the fake recorded.
TEST_P(EveryAnswer, GivesItsMessageAndNeverTheKey) {
    const Provider& p = GetParam();
    {
        // A silent provider takes curl's low-speed check several seconds to notice.
        for (const auto& c : cases()) {
            SCOPED_TRACE(std::string(p.command) + " / " + c.name);
            // A new fake for each case, so its requests, problems and connection count start
            // empty. Its destructor also wakes handlers that are still stalling, so a silent case
            // does not hold up the next one.
            FakeProvider fake(p.protocol);
            fake.expect(kKey, p.model, 1500);
            // Has to come before fake.url() is read: the silent and closing replies are served by
            // a separate raw listener on another port, and url() picks the port from the reply set
            // here.
            fake.answer(c.reply, c.status, c.body);
            // These three replies outlast the short deadline. The trickled one sends 600 spaces at
            // 50 ms a byte, about 30 s before its JSON even starts, so 2 s pass while bytes are
            // still arriving.
            const bool waits = c.reply == Reply::Silent || c.reply == Reply::StallBody || c.reply == Reply::Trickle;
            route_to(fake.url(), waits ? kDeadline : kRoomyLimit);
            // Saved for the cloud providers as well, which keeps the setup the same for every
            // parameter; only the Ollama chat's address depends on it.
            core.ok("save_setting", {{"key", "ollama_url"}, {"value", fake.url()}});
            core.ok("save_setting", {{"key", "ollama_model"}, {"value", "llama3:8b"}});

            ::testing::internal::CaptureStderr();
            auto r = core.call(p.command, chat_args(p));
            // The capture ends before the first ASSERT. GoogleTest allows one capture of standard
            // error at a time, so returning early with it open would break the next one.
            std::string err_out = ::testing::internal::GetCapturedStderr();

            const bool ollama = p.protocol == Protocol::Ollama;
            Want want = ollama ? c.ollama_want : c.cloud_want;
            const std::string& text = ollama ? c.ollama : c.cloud;
            switch (want) {
                case Want::Value:
                    // ASSERT leaves the test at once, which keeps the next line from reading a
                    // value that is not there. It also skips the remaining cases of this provider.
                    ASSERT_TRUE(r.ok()) << r.error();
                    EXPECT_EQ(*r, Json(text));
                    break;
                case Want::Exactly:
                    ASSERT_FALSE(r.ok());
                    EXPECT_EQ(r.error(), text);
                    break;
                case Want::StartsWith:
                    ASSERT_FALSE(r.ok());
                    EXPECT_TRUE(r.error().starts_with(text)) << r.error();
                    // Strictly longer, so an error that stops right after the fixed start fails.
                    EXPECT_GT(r.error().size(), text.size()) << "the client's own text follows";
                    break;
                case Want::ClientError:
                    ASSERT_FALSE(r.ok());
                    EXPECT_FALSE(r.error().empty());
                    // The provider was reached and had sent its headers, so the error must not
                    // tell the writer that the connection failed.
                    EXPECT_NE(r.error(), kConnFailed);
                    EXPECT_FALSE(r.error().starts_with("Could not connect")) << r.error();
                    break;
            }
            if (!r.ok()) {
                EXPECT_EQ(r.error().find(kKey), std::string::npos) << r.error();
            }
            // Checked for successful calls too, unlike the error text above.
            EXPECT_EQ(err_out.find(kKey), std::string::npos);
            EXPECT_EQ(err_out.find("Hi"), std::string::npos) << "no message text on standard error";
            // Silent and closing cases have no problems to show, because the raw listener does not
            // inspect the request it reads.
            EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
            // A followed redirect would appear as a second request, to "/moved". The Ollama chat
            // may follow it, and there the fake answers "followed", the value the table expects.
            if (c.reply == Reply::Redirect && !ollama) {
                EXPECT_EQ(fake.requests().size(), 1u) << "the redirect was followed";
            }
            // The raw listener counts connections but records no requests, so these two replies
            // are checked by that count.
            if (c.reply == Reply::Close || c.reply == Reply::Silent) EXPECT_GE(fake.raw_connections(), 1);
            else EXPECT_GE(fake.requests().size(), 1u);
        }
    }
    // Searched once after all cases, so a key written to disk during any of them is found.
    EXPECT_TRUE(files_mentioning(core.data_dir(), kKey).empty());
}

// The command serves as the test name suffix. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, which a new provider entry must respect.
INSTANTIATE_TEST_SUITE_P(Providers, EveryAnswer, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<Provider>& info) { return std::string(info.param.command); });

TEST_F(ProviderFixture, AClosedPortGivesTheConnectionMessages) {
    // The port was bound and then released, so a connection to it is refused at once and the roomy
    // limit does not slow the test.
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
    route_to(url);
    core.ok("save_setting", {{"key", "ollama_url"}, {"value", url}});
    core.ok("save_setting", {{"key", "ollama_model"}, {"value", "m"}});
    for (const auto& p : kProviders) {
        SCOPED_TRACE(p.command);
        std::string e = core.err(p.command, chat_args(p));
        if (p.protocol == Protocol::Ollama) EXPECT_TRUE(e.starts_with(kOllamaConnPrefix)) << e;
        else EXPECT_EQ(e, kConnFailed);
    }
}

// A provider that echoes the key in an error body: the excerpt hides it, also
// where the 120-character cut falls inside the key.
TEST_F(ProviderFixture, AnEchoedKeyIsHiddenWhereverTheCutFalls) {
    const std::string key = kKey;
    // The body is this many x's, then the 29-character key. With 0 the key fits wholly inside the
    // 120-character excerpt; with 100, 110 and 119 the cut leaves its first 20, 10 or 1
    // characters. A key hidden only after the cut would be missed there, since the whole key no
    // longer occurs.
    for (size_t before : {size_t{0}, size_t{100}, size_t{110}, size_t{119}}) {
        for (bool connection_test : {false, true}) {
            SCOPED_TRACE(::testing::Message() << before << " characters before the key, connection test " << connection_test);
            FakeProvider fake(Protocol::Anthropic);
            // The connection test asks for 10 tokens and a chat for 1500; the fake records a
            // problem for another number.
            fake.expect(kKey, "claude-sonnet-5", connection_test ? 10 : 1500);
            fake.answer(Reply::Status, 400, std::string(before, 'x') + key + " is not a valid key");
            route_to(fake.url());
            std::string e = connection_test
                                ? core.err("test_ai_connection", {{"provider", "claude"},
                                                                  {"apiKey", kKey},
                                                                  {"model", "claude-sonnet-5"},
                                                                  {"testMessage", "Hi"}})
                                : core.err("chat_claude", chat_args(kProviders[0]));
            // The x's must survive, so hiding the key may not drop the rest of the excerpt.
            EXPECT_TRUE(e.starts_with("Error 400: " + std::string(before, 'x'))) << e;
            // Not even the first characters of the key remain.
            EXPECT_EQ(e.find(key.substr(0, 8)), std::string::npos) << e;
            EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
        }
    }
}

TEST_F(ProviderFixture, EachProviderReceivesExactlyTheRequestItExpects) {
    // Besides a normal exchange, this holds a role in the wrong case and a "system" role inside
    // the history, to show what each provider's request makes of unusual roles.
    const Json messages = Json::array({Json{{"role", "user"}, {"content", "Q1"}},
                                       Json{{"role", "assistant"}, {"content", "A1"}},
                                       Json{{"role", "User"}, {"content", "odd"}},
                                       Json{{"role", "system"}, {"content", "sys"}}});
    struct Expectation {
        Provider provider;
        std::string target;
        Json body;
    };
    // Builds one Gemini turn, whose text sits in a "parts" array instead of a "content" string.
    auto turn = [](const char* role, const char* text) {
        return Json{{"role", role}, {"parts", Json::array({Json{{"text", text}}})}};
    };
    // The system text travels in three ways: as its own field for Anthropic, as a first message
    // for OpenAI and Ollama, and as an opening user and model pair for Gemini. The history passes
    // unchanged except for Gemini, where only the exact role "user" stays "user", so "User" and
    // "system" both become "model". Four messages thus make six Gemini turns.
    const std::vector<Expectation> expectations = {
        {kProviders[0], "/v1/messages",
         Json{{"model", "claude-sonnet-5"}, {"max_tokens", 1500}, {"system", "SYS"}, {"messages", messages}}},
        {kProviders[1], "/v1/chat/completions",
         Json{{"model", "gpt-5.5"},
              {"max_tokens", 1500},
              {"messages", Json::array({Json{{"role", "system"}, {"content", "SYS"}}, messages[0], messages[1],
                                        messages[2], messages[3]})}}},
        {kProviders[2], std::string("/v1beta/models/gemini-3.5-flash:generateContent?key=") + kKey,
         Json{{"contents", Json::array({turn("user", "[SYSTEM]\nSYS"),
                                        turn("model", "Understood. Critical partner mode active."), turn("user", "Q1"),
                                        turn("model", "A1"), turn("model", "odd"), turn("model", "sys")})}}},
        {kProviders[3], "/v1/chat/completions",
         Json{{"model", "llama3:8b"},
              {"messages", Json::array({Json{{"role", "system"}, {"content", "SYS"}}, messages[0], messages[1],
                                        messages[2], messages[3]})},
              {"stream", false}}},
    };
    for (const auto& x : expectations) {
        SCOPED_TRACE(x.provider.command);
        FakeProvider fake(x.provider.protocol);
        fake.expect(kKey, x.provider.model, 1500);
        route_to(fake.url());
        // Trailing slashes of the stored address collapse into one.
        core.ok("save_setting", {{"key", "ollama_url"}, {"value", fake.url() + "///"}});
        core.ok("save_setting", {{"key", "ollama_model"}, {"value", "llama3:8b"}});
        Json args = {{"system", "SYS"}, {"messages", messages}};
        if (x.provider.protocol != Protocol::Ollama) args["apiKey"] = kKey;
        EXPECT_EQ(core.ok(x.provider.command, args), "Hello from the fake");
        auto got = fake.requests();
        // ASSERT, because the lines below index the first request.
        ASSERT_EQ(got.size(), 1u);
        // The target includes the query string, so this also covers Gemini's key parameter.
        EXPECT_EQ(got[0].target, x.target);
        // Both sides are compared as parsed JSON, so spacing does not matter, but a missing or
        // additional member fails.
        EXPECT_EQ(Json::parse(got[0].body), x.body);
        EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
    }
}

TEST_F(ProviderFixture, EmptySystemAndHistoryAreSentAsTheyAre) {
    // Neither the empty system text nor the empty history may be dropped or replaced by the cloud
    // chats.
    const Json args = {{"apiKey", kKey}, {"system", ""}, {"messages", Json::array()}};
    struct Row {
        Provider provider;
        Json body;
    };
    // For Gemini the opening pair is still sent, with nothing after the "[SYSTEM]" line.
    const std::vector<Row> rows = {
        {kProviders[0],
         Json{{"model", "claude-sonnet-5"}, {"max_tokens", 1500}, {"system", ""}, {"messages", Json::array()}}},
        {kProviders[1], Json{{"model", "gpt-5.5"},
                             {"max_tokens", 1500},
                             {"messages", Json::array({Json{{"role", "system"}, {"content", ""}}})}}},
        {kProviders[2],
         Json{{"contents",
               Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "[SYSTEM]\n"}}})}},
                            Json{{"role", "model"},
                                 {"parts", Json::array({Json{{"text", "Understood. Critical partner mode active."}}})}}})}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.provider.command);
        FakeProvider fake(row.provider.protocol);
        fake.expect(kKey, row.provider.model, 1500);
        route_to(fake.url());
        core.ok(row.provider.command, args);
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(Json::parse(fake.requests()[0].body), row.body);
    }
}

TEST_F(ProviderFixture, StoredModelsApplyToTheNextRequest) {
    const std::vector<std::pair<Provider, const char*>> rows = {
        {kProviders[0], "claude_model"}, {kProviders[1], "openai_model"}, {kProviders[2], "gemini_model"}};
    // Each round sends one chat with the default model and one after saving another, on the same
    // core and fake, so a model read only once at start would fail the second.
    for (const auto& [p, key] : rows) {
        SCOPED_TRACE(p.command);
        FakeProvider fake(p.protocol);
        route_to(fake.url());
        fake.expect(kKey, p.model, 1500);
        core.ok(p.command, chat_args(p));
        core.ok("save_setting", {{"key", key}, {"value", "custom-model-7"}});
        // Replaces the expectation between the two calls. The fake checks each request as it
        // arrives, so the first was already judged against the old model.
        fake.expect(kKey, "custom-model-7", 1500);
        core.ok(p.command, chat_args(p));
        EXPECT_EQ(fake.requests().size(), 2u);
        EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
    }
}

TEST_F(ProviderFixture, GeminiEncodesTheModelAndTheKeyInTheAddress) {
    FakeProvider fake(Protocol::Gemini);
    // Each of these characters has a meaning in an address: unencoded, "&" would start another
    // parameter and "#" would cut off what follows.
    const std::string key = "k&ey=1/2#x";
    // Unencoded, the "?" would end the path early and bring in a second key parameter.
    const std::string model = "evil:generateContent?key=stolen#";
    fake.expect(key, model, 1500);
    route_to(fake.url());
    core.ok("save_setting", {{"key", "gemini_model"}, {"value", model}});
    core.ok("chat_gemini", {{"apiKey", key}, {"system", ""}, {"messages", Json::array()}});
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1u);
    // Only the characters inside the model and the key are encoded. The ":" before generateContent
    // and the "?" and "=" around the key parameter belong to the address and stay as they are.
    EXPECT_EQ(got[0].target,
              "/v1beta/models/evil%3AgenerateContent%3Fkey%3Dstolen%23:generateContent?key=k%26ey%3D1%2F2%23x");
    // The fake decoded the path and the one query parameter back to the values sent.
    EXPECT_TRUE(fake.problems().empty()) << ::testing::PrintToString(fake.problems());
}

TEST_F(ProviderFixture, AKeyOrModelWithAControlCharacterIsRefusedBeforeAnyRequest) {
    for (const auto& p : {kProviders[0], kProviders[1], kProviders[2]}) {
        // Covers a line break that would begin a new header, a NUL, a tab, and 0x7F, which lies
        // outside the low control range. The NUL string gives its length of 4, since the plain
        // constructor would stop after "sk".
        for (const std::string& bad :
             std::vector<std::string>{"sk-1\r\nX-Injected: yes", std::string("sk\0x", 4), "sk\tx", "sk\x7fx"}) {
            SCOPED_TRACE(std::string(p.command) + " key " + ::testing::PrintToString(bad));
            FakeProvider fake(p.protocol);
            route_to(fake.url());
            EXPECT_EQ(core.err(p.command, {{"apiKey", bad}, {"system", ""}, {"messages", Json::array()}}), kConnFailed);
            // The error text alone is the same as for a failed connection; the empty list shows
            // that nothing was sent.
            EXPECT_TRUE(fake.requests().empty());
        }
    }
    const std::vector<std::pair<Provider, const char*>> models = {
        {kProviders[0], "claude_model"}, {kProviders[1], "openai_model"}, {kProviders[2], "gemini_model"}};
    // The key is valid here, so the refusal comes from the model alone. It applies to all three
    // providers, although only Gemini carries the model in the address.
    for (const auto& [p, key] : models) {
        SCOPED_TRACE(std::string(p.command) + " model");
        FakeProvider fake(p.protocol);
        route_to(fake.url());
        core.ok("save_setting", {{"key", key}, {"value", "m\nHost: elsewhere"}});
        EXPECT_EQ(core.err(p.command, chat_args(p)), kConnFailed);
        EXPECT_TRUE(fake.requests().empty());
    }
}

TEST_F(ProviderFixture, OllamaNeedsAModelAndOnlyWebAddresses) {
    FakeProvider fake(Protocol::Ollama);
    core.ok("save_setting", {{"key", "ollama_url"}, {"value", fake.url()}});
    // An empty stored model counts as none selected, and the call must stop there although the
    // address is reachable.
    core.ok("save_setting", {{"key", "ollama_model"}, {"value", ""}});
    EXPECT_EQ(core.err("chat_ollama", chat_args(kProviders[3])),
              "No Ollama model selected. Configure Ollama in Settings.");
    EXPECT_TRUE(fake.requests().empty());

    // A file address must not read local files.
    auto secret = core.data_dir() / "secret.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // chat runs.
    std::ofstream(secret) << "TOP-SECRET-CONTENT";
    // Without a model the call would end with the earlier message and not get as far as the
    // address.
    core.ok("save_setting", {{"key", "ollama_model"}, {"value", "m"}});
    core.ok("save_setting", {{"key", "ollama_url"}, {"value", "file://" + core.data_dir().string()}});
    std::string e = core.err("chat_ollama", chat_args(kProviders[3]));
    EXPECT_TRUE(e.starts_with(kOllamaConnPrefix)) << e;
    EXPECT_EQ(e.find("TOP-SECRET"), std::string::npos);
}

// Uses a second core in place of the fixture's, and no fake: all four chats must report the
// missing database, not a provider error.
TEST_F(ProviderFixture, ChatsFailWithoutTheDatabase) {
    TestCore closed(false);
    for (const auto& p : kProviders) EXPECT_EQ(closed.err(p.command, chat_args(p)), "database not initialized");
}

}  // namespace
}  // namespace olvane::testing
