/*
 * Checks the language guess, the changelog download and the usage events, using real HTTP traffic
 * on the loopback address. LoopbackServer runs a set of routes on a thread of its own, and
 * Receiver wraps one to keep what was posted to it. The event tests switch the settings row with
 * set_flag, start a send through track, and wait for a promise that the completion callback
 * fulfils before they read the hits under the receiver's mutex. That wait has to come first,
 * because the send runs in the background and track may answer before it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/analytics.h"
#include "support/test_app.h"
#include "utils/http.h"

namespace olvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace analytics = commands::analytics;

//! An HTTP server on 127.0.0.1 with a free port, running until destroyed.
class LoopbackServer {
public:
    // Routes are registered and the port is bound before the thread starts, so no request can meet
    // a half-filled route table and origin() is valid as soon as the constructor returns.
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes the listening call return and join() then waits for the thread. Without the
    // join the thread could still use `server_` during its destruction, and destroying a joinable
    // std::thread ends the program.
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(OsLanguage, ComesFromTheLocaleVariablesInTheirOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // The language is what stands before the first `_`, `.` or `@`: "pt_BR.UTF-8" gives "pt" and
    // "sr_RS@latin" gives "sr". "C" and "POSIX" count as English. LANGUAGE is a list with colons,
    // and its first non-empty element wins: ":fr_CA:de" skips the empty start, takes "fr_CA" and
    // gives "fr".
    const std::vector<Case> cases = {
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "fr_FR"}}, "fr"},
        {{{"LANG", "pt_BR.UTF-8"}}, "pt"},
        {{{"LANG", "sr_RS@latin"}}, "sr"},
        {{{"LANG", "it"}}, "it"},
        {{{"LANG", "C"}}, "en"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "POSIX"}}, "en"},
        {{}, "en"},
        {{{"LANG", ""}}, "en"},
        // The first variable that is set decides.
        {{{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "es"},
        {{{"LC_ALL", "pl_PL.UTF-8"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "pl"},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "en"},
        {{{"LANGUAGE", "tr:de"}, {"LC_ALL", "pl_PL"}, {"LANG", "de_DE"}}, "tr"},
        {{{"LANGUAGE", ":fr_CA:de"}, {"LANG", "de_DE"}}, "fr"},
        // An empty variable or list counts as not set.
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "it_IT"}}, "it"},
        {{{"LANGUAGE", ":"}, {"LANG", "it_IT"}}, "it"},
        // No change of case and no check against the interface's languages.
        {{{"LANG", "XX_yy"}}, "XX"},
    };
    for (const auto& c : cases) {
        // Behaves like getenv, with a null pointer for an unset variable and an empty string for
        // one set to nothing, so both cases can be tested without touching the real environment.
        // The pointer stays valid because the map outlives the call.
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(analytics::os_language_from(lookup), c.expected) << shown;
    }
}

TEST(OsLanguage, CommandAnswersOnTheMainThreadWithoutTheDatabase) {
    testing::TestCore t(false);
    // Compared with the function's own answer and not with a fixed code, because the result
    // depends on the locale of the machine that runs the test.
    EXPECT_EQ(t.ok("get_os_language"), analytics::get_os_language());
}

TEST(Changelog, AnswersTheDocumentAndReplacesInvalidUtf8) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get("/changelog.md", [](const httplib::Request&, httplib::Response& res) {
            // The bytes C3 A9 are a valid "é" and must pass unchanged. FF can never occur in
            // UTF-8, so it alone turns into the replacement character, which is EF BF BD in UTF-8.
            res.set_content("# 1.2\n- caf\xC3\xA9 \xFF ok", "text/markdown");
        });
    });
    auto text = analytics::fetch_changelog_from(server.origin());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "# 1.2\n- caf\xC3\xA9 \xEF\xBF\xBD ok");
}

TEST(Changelog, StatusOutsideTwoHundredsFailsWithItsReasonPhrase) {
    struct Case {
        int status;
        std::string error;
    };
    // 599 has no standard phrase and gets the placeholder. 304 lies in the redirect range but
    // names no new place, so it must be reported as a failure and not followed.
    for (const auto& c : std::vector<Case>{{404, "Server returned status: 404 Not Found"},
                                           {500, "Server returned status: 500 Internal Server Error"},
                                           {599, "Server returned status: 599 <unknown status code>"},
                                           {304, "Server returned status: 304 Not Modified"}}) {
        // The handler refers to `c`; that holds because the server is destroyed at the end of each
        // round, before `c` moves on.
        LoopbackServer server([&](httplib::Server& s) {
            s.Get("/changelog.md", [&](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                res.set_content("nope", "text/plain");
            });
        });
        auto text = analytics::fetch_changelog_from(server.origin());
        ASSERT_FALSE(text) << c.status;
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST(Changelog, FollowsWebRedirectsButNoOtherProtocol) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get("/changelog.md", [](const httplib::Request& req, httplib::Response& res) {
            // One route serves both cases: a plain request is sent on to "/moved.md", a path on
            // the same server, and one with `x` in its query is sent to a local file.
            res.set_redirect(req.has_param("x") ? "file:///etc/hostname" : "/moved.md");
        });
        s.Get("/moved.md", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
    });
    auto moved = analytics::fetch_changelog_from(server.origin());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, "moved");

    // A redirect to a local file is refused by the client itself.
    utils::http::Request request;
    request.url = server.origin() + "/changelog.md?x=1";
    auto to_file = utils::http::perform(request);
    ASSERT_FALSE(to_file);
    // The first letter is left out so that the check holds whether the client writes "Protocol" or
    // "protocol". The same goes for "onnect" further down.
    EXPECT_THAT(to_file.error(), HasSubstr("rotocol"));

    // So is a host setting that names another protocol.
    auto ftp = analytics::fetch_changelog_from("ftp://127.0.0.1:1");
    ASSERT_FALSE(ftp);
    EXPECT_THAT(ftp.error(), HasSubstr("rotocol"));
}

TEST(Changelog, TransportFailuresCarryTheClientsText) {
    // A port that nothing listens on: bind one, then close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `addr` is still 0, which asks the system for any free one; getsockname() then
    // tells which it chose.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    auto text = analytics::fetch_changelog_from("http://127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), HasSubstr("onnect"));
}

TEST(Changelog, EmptyHostFailsWithAClearError) {
    auto text = analytics::fetch_changelog_from("");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Changelog not available: this build has no maker host configured");
    // The command uses the host built into the program. It is called here when that host is empty,
    // as otherwise the call would go out to the network and its answer would not be this error.
    if (analytics::maker_host().empty()) {
        testing::TestCore t(false);
        EXPECT_EQ(t.err("fetch_changelog"), text.error());
    }
}

//! Records the usage events a loopback receiver gets.
struct Receiver {
    struct Hit {
        std::string content_type;
        std::string body;
    };
    // Guards `hits`: the handler adds to it on the server's side while the test reads it from its
    // own thread.
    std::mutex mutex;
    std::vector<Hit> hits;
    // Declared last on purpose: the list and the mutex exist before the server can take a request,
    // and members are destroyed in reverse order, so the server has stopped before they go.
    LoopbackServer server{[this](httplib::Server& s) {
        s.Post("/app/analytics/event", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            hits.push_back({req.get_header_value("Content-Type"), req.body});
            res.status = 204;
        });
    }};
};

// An UPDATE changes a row that exists and creates none, so after a test has deleted the row this
// helper has no effect and the row must be inserted again.
void set_flag(testing::TestCore& t, const std::string& value) {
    ASSERT_TRUE(t.pool().exec("UPDATE settings SET value = ? WHERE key = 'analytics_enabled'", {value}).ok());
}

// The result has two levels: an error, or a bool that tells whether a send was started. `done` is
// fulfilled when the started send has ended, so the promise must outlive it. Without `done` the
// callback does nothing.
Result<bool> track(testing::TestCore& t, const std::string& host, const std::string& type, std::optional<Json> payload,
                   std::promise<void>* done = nullptr) {
    return analytics::track_event_to(t.core().state(), t.core().runtime(), host, type, payload, [done] {
        if (done) done->set_value();
    });
}

TEST(UsageEvents, SendsTheFiveMembersWhenSwitchedOn) {
    testing::TestCore t;
    Receiver receiver;
    set_flag(t, "1");

    std::promise<void> first, second;
    auto started = track(t, receiver.server.origin(), "export", std::nullopt, &first);
    ASSERT_TRUE(started && *started);
    // Waiting here before the second event is started fixes the order of the hits, so index 0 is
    // the export and index 1 the AI request.
    first.get_future().wait();
    started = track(t, receiver.server.origin(), "ai_request", Json{{"model", "m"}, {"mode", "chat"}}, &second);
    ASSERT_TRUE(started && *started);
    second.get_future().wait();

    std::lock_guard lock(receiver.mutex);
    ASSERT_EQ(receiver.hits.size(), 2u);
    EXPECT_EQ(receiver.hits[0].content_type, "application/json");
    // The whole text is compared, which fixes the order of the members as well, and shows that a
    // missing payload is sent as null instead of being left out.
    EXPECT_EQ(receiver.hits[0].body, std::string(R"({"app_version":")") + OLVANE_VERSION +
                                         R"(","event":"export","os":"linux","platform":"linux","properties":null})");
    EXPECT_EQ(Json::parse(receiver.hits[1].body)["properties"], (Json{{"model", "m"}, {"mode", "chat"}}));
}

TEST(UsageEvents, SendNothingUnlessOnKnownAndConfigured) {
    testing::TestCore t;
    Receiver receiver;
    const std::string host = receiver.server.origin();
    struct Case {
        std::string flag;
        std::string type;
        std::string host;
    };
    // Each row breaks one condition: the flag must be exactly "1", the type must match to the
    // letter, so "Export" and "export " fail, and the host must not be empty.
    const std::vector<Case> cases = {
        {"0", "export", host},       {"true", "export", host}, {"01", "export", host}, {"1", "Export", host},
        {"1", "export ", host},      {"1", "unknown", host},   {"1", "", host},        {"1", "export", ""},
    };
    for (const auto& c : cases) {
        set_flag(t, c.flag);
        auto started = track(t, c.host, c.type, std::nullopt);
        // Sending nothing is a normal outcome, so the result is good and holds false. An error
        // here would mean something else went wrong.
        ASSERT_TRUE(started) << started.error();
        EXPECT_FALSE(*started) << c.flag << " " << c.type << " " << c.host;
    }
    // A missing row is off too.
    ASSERT_TRUE(t.pool().exec("DELETE FROM settings WHERE key = 'analytics_enabled'").ok());
    auto started = track(t, host, "export", std::nullopt);
    ASSERT_TRUE(started);
    EXPECT_FALSE(*started);

    // Every allowed type is sent once switched on.
    ASSERT_TRUE(t.pool().exec("INSERT INTO settings (key, value) VALUES ('analytics_enabled', '1')").ok());
    for (const char* type : {"crash", "export", "app_open", "ai_request", "update_installed", "word_count_milestone"}) {
        std::promise<void> done;
        auto ok = track(t, host, type, std::nullopt, &done);
        ASSERT_TRUE(ok && *ok) << type;
        done.get_future().wait();
    }
    std::lock_guard lock(receiver.mutex);
    // Six hits for the six types of the loop: had any of the refused calls above sent something,
    // the count would be higher.
    EXPECT_EQ(receiver.hits.size(), 6u);
}

TEST(UsageEvents, CommandAnswersNullAndNeedsTheDatabase) {
    {
        testing::TestCore closed(false);
        EXPECT_EQ(closed.err("track_event", {{"eventType", "export"}}), "database not initialized");
        EXPECT_EQ(closed.err("get_analytics_enabled"), "database not initialized");
        EXPECT_EQ(closed.err("set_analytics_enabled", {{"enabled", true}}), "database not initialized");
    }
    testing::TestCore t;
    set_flag(t, "1");
    // The page gets null for an unknown type as well; it is not told that the event was dropped.
    EXPECT_EQ(t.ok("track_event", {{"eventType", "nothing_known"}}), nullptr);
    EXPECT_EQ(t.ok("track_event", {{"eventType", "export"}, {"payload", nullptr}}), nullptr);
    EXPECT_THAT(t.err("track_event", Json::object()), StartsWith("invalid args `eventType` for command `track_event`"));
}

TEST(UsageEvents, SwitchWritesOnlyTheExistingRow) {
    testing::TestCore t;
    EXPECT_EQ(t.ok("get_analytics_enabled"), false);
    EXPECT_EQ(t.ok("set_analytics_enabled", {{"enabled", true}}), nullptr);
    EXPECT_EQ(t.ok("get_analytics_enabled"), true);
    EXPECT_EQ(t.ok("get_setting", {{"key", "analytics_enabled"}}), "1");
    EXPECT_EQ(t.ok("set_analytics_enabled", {{"enabled", false}}), nullptr);
    EXPECT_EQ(t.ok("get_setting", {{"key", "analytics_enabled"}}), "0");

    for (const char* stored : {"true", "01", "", " 1"}) {
        set_flag(t, stored);
        EXPECT_EQ(t.ok("get_analytics_enabled"), false) << stored;
    }
    // x'31' is a blob with the single byte of the character "1". It looks the same when printed
    // but has another storage type, and must read as off.
    ASSERT_TRUE(t.pool().exec("UPDATE settings SET value = x'31' WHERE key = 'analytics_enabled'").ok());
    EXPECT_EQ(t.ok("get_analytics_enabled"), false) << "a blob is not the text \"1\"";

    ASSERT_TRUE(t.pool().exec("DELETE FROM settings WHERE key = 'analytics_enabled'").ok());
    // With the row gone, switching on still answers null but writes nothing, so the next two reads
    // find it off and the setting missing.
    EXPECT_EQ(t.ok("set_analytics_enabled", {{"enabled", true}}), nullptr);
    EXPECT_EQ(t.ok("get_analytics_enabled"), false);
    EXPECT_EQ(t.ok("get_setting", {{"key", "analytics_enabled"}}), nullptr);
    EXPECT_THAT(t.err("set_analytics_enabled", {{"enabled", 1}}), StartsWith("invalid args `enabled`"));
}

}  // namespace
}  // namespace olvane
