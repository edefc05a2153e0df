/*
 * Turns a chat turn, a model listing or a connection test into one HTTP request and boils its
 * outcome down to a result or a message for the writer. Chat requests come from builders that
 * touch no network. The sending functions sort the outcome in a fixed order: too large, no status,
 * unsuccessful status, broken transfer, unreadable JSON, unusable content. Null-tolerant lookups
 * walk the parsed answer, so an unexpected shape ends as an error or an empty value, not an
 * exception. Cloud errors that may quote outside text have the key scrubbed from them.
 */
#include "ai/providers.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace olvane::ai {

namespace {

using utils::http::Outcome;
using utils::http::Request;

// Goes into the Claude and OpenAI chat bodies; the Gemini and Ollama chat bodies carry no such
// cap.
constexpr int kChatMaxTokens = 1500;
constexpr int kTestMaxTokens = 10;
// Counted in characters, not bytes, because first_chars does the cutting: 120 four-byte characters
// keep 480 bytes.
constexpr size_t kBodyExcerpt = 120;

// Keeps curl from waiting for a "100 Continue" that servers seldom send
// before a long history body goes out.
constexpr const char kNoExpect[] = "Expect:";

// A redirect that was not followed counts as unsuccessful too: a cloud 302 ends in map_api_error
// as "Error 302: ...".
bool is_success(long status) { return status >= 200 && status <= 299; }

// A key too short to be a real one is not scrubbed: replacing "a" would
// wreck the message without protecting anything.
constexpr size_t kMinScrubbedKey = 4;

// The search resumes behind the inserted text, so a replacement that contains `what` cannot be
// matched again and loop forever. An empty `what` would match at every position, hence the early
// return.
void replace_all(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A provider or the transport may echo the request; the key never reaches
// the writer's screen that way.
std::string scrub(std::string text, const std::string& key) {
    // The key can appear in two spellings, since gemini_url puts it into the address encoded:
    // "ab+/" is also looked for as "ab%2B%2F". For a key of unreserved characters both spellings
    // are the same.
    if (key.size() < kMinScrubbedKey) return text;
    replace_all(text, key, "[key]");
    replace_all(text, percent_encode(key), "[key]");
    return text;
}

// The result points into `j` and lives no longer than it does, so keep the parsed answer in a
// variable while using it. Null means that `j` is no object or lacks the field.
const Json* member(const Json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

// Passing null through lets lookups be chained without a check at each level; the first missing
// level makes the whole chain null.
const Json* member(const Json* j, const char* name) { return j ? member(*j, name) : nullptr; }

// A missing value, a non-array and an empty array all give null, which keeps the element access
// below in range.
const Json* first(const Json* j) {
    if (!j || !j->is_array() || j->empty()) return nullptr;
    return &(*j)[0];
}

// A missing field, a JSON null and a value of another type all become the empty text, so callers
// cannot tell them from a real "".
std::string text_or_empty(const Json* j) { return j && j->is_string() ? j->get<std::string>() : std::string(); }

// Claude's list holds the conversation alone, because its system text travels in a field of the
// body; OpenAI and Ollama use with_system instead.
Json message_list(const std::vector<ChatMsg>& messages) {
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(Json{{"role", m.role}, {"content", m.content}});
    return list;
}

// The OpenAI-style list: the system message first, always, also when empty.
Json with_system(const std::string& system, const std::vector<ChatMsg>& messages) {
    Json list = Json::array();
    list.push_back(Json{{"role", "system"}, {"content", system}});
    for (const auto& m : messages) list.push_back(Json{{"role", m.role}, {"content", m.content}});
    return list;
}

// Gives, for example, {"role":"user","parts":[{"text":"Hi"}]}. The explicit Json::array keeps the
// single part inside a list.
Json gemini_turn(const char* role, const std::string& text) {
    return Json{{"role", role}, {"parts", Json::array({Json{{"text", text}}})}};
}

std::string gemini_url(const Endpoints& e, const std::string& model, const std::string& key) {
    // Both go into the address encoded: a crafted model name must not change
    // the path or the query.
    return trim_trailing_slashes(e.gemini) + "/v1beta/models/" + percent_encode(model) +
           ":generateContent?key=" + percent_encode(key);
}

// Sets no time or size limits; the caller must apply limits or cloud_limits to the result.
// Provider headers have to be added afterwards, since assigning the returned request replaces the
// whole of `r`.
Request post(std::string url, const Json& body) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = body.dump();
    r.headers = {"Content-Type: application/json", kNoExpect};
    return r;
}

// The answer when the provider was reached and the whole-request limit ran
// out before its answer began: it did not answer, which is no connection fault.
std::string no_answer_within(const char* provider, std::chrono::milliseconds limit) {
    // The cast drops fractions: 120000 ms reads "120 seconds", and 1500 ms would read "1 seconds".
    return fmt::format("{} did not answer within {} seconds", provider,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// Every request has a total deadline and a capped body. Cloud requests
// follow no redirect, so the key never goes to another host.
void limits(Request& r, const Endpoints& e, std::chrono::seconds total) {
    r.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(total);
    r.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(e.connect_limit);
    r.max_body = kMaxProviderBody;
}

// For requests that carry a provider key. The Ollama calls use limits directly and leave the
// redirect setting at the Request default.
void cloud_limits(Request& r, const Endpoints& e, std::chrono::seconds total) {
    limits(r, e, total);
    r.follow_redirects = false;
}

// Whether a successful connection test answered with the provider's own
// JSON: the field its replies always carry.
bool is_provider_answer(const std::string& provider, const Json& answer) {
    // Any name besides the first two is taken for OpenAI; test_connection has turned unknown names
    // away by then. The list may be empty, as its presence alone is checked.
    const char* field = provider == "claude" ? "content" : provider == "gemini" ? "candidates" : "choices";
    const Json* list = member(answer, field);
    return list && list->is_array();
}

Result<Json> parse_body(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const Json::exception& ex) {
        // The parser's message can quote a piece of the body, so cloud_chat scrubs it before
        // passing it on.
        return fail(fmt::format("error decoding response body: {}", ex.what()));
    }
}

// The body of an unsuccessful answer, or the empty text when it broke off.
std::string error_body(const Outcome& o) { return o.error ? std::string() : o.body; }

// The key leaves the body before the excerpt is cut: a cut through an echoed
// key would otherwise keep its first characters on the writer's screen.
std::string api_error(const Outcome& o, const std::string& key) {
    return scrub(map_api_error(static_cast<std::uint16_t>(o.status), scrub(error_body(o), key)), key);
}

}  // namespace

std::string map_api_error(std::uint16_t status, std::string_view body) {
    switch (status) {
        case 401: return "Invalid API key";
        case 403: return "Access denied — check your API key permissions";
        case 404: return "Model not found";
        case 429:
            return "Rate limit or quota exceeded. Note: Consumer subscriptions (like ChatGPT Plus/Pro, Claude Pro, or "
                   "Gemini Advanced) do not cover API usage. You must set up a separate developer API billing account "
                   "and add funds/credits.";
        default: break;
    }
    // The cases above ignore the body, and so does this one: 503 gives "Server error (503)". Other
    // codes quote the provider: 400 gives "Error 400: " and the start of the body.
    if (status >= 500) return fmt::format("Server error ({}) — try again later", status);
    return fmt::format("Error {}: {}", status, first_chars(body, kBodyExcerpt));
}

std::string first_chars(std::string_view text, size_t n) {
    // The length table below reads lead bytes only and relies on this repair; on broken input it
    // would step to wrong positions.
    std::string valid = utils::lossy_utf8(text);
    size_t count = 0;
    size_t i = 0;
    while (i < valid.size() && count < n) {
        auto lead = static_cast<unsigned char>(valid[i]);
        // With "aé€" and n = 2, "a" takes 1 byte and "é" (lead 0xC3) takes 2, so i stops at 3 and
        // "€" is cut off whole.
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        i += len;
        ++count;
    }
    // The minimum ensures that resize can only shorten the text, never pad it with NUL bytes.
    valid.resize(std::min(i, valid.size()));
    return valid;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Works byte by byte, so "é" (C3 A9) becomes "%C3%A9". Unsigned is needed because a
        // negative char would index outside kHex.
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            // High half first, then low: "/" is 0x2F, which gives "2" and "F", so "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool has_control_char(std::string_view text) {
    for (char ch : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass as
        // below 0x20 without this cast.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Callers append paths that begin with "/", so a base entered with or without a final slash gives
// the same address. A base of slashes alone becomes empty.
std::string trim_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Does not check `key` or `model` for control characters; cloud_chat does that before it calls
// here.
Request cloud_chat_request(Cloud provider, const Endpoints& e, const std::string& key, const std::string& model,
                           const std::string& system, const std::vector<ChatMsg>& messages) {
    Request r;
    switch (provider) {
        case Cloud::Claude: {
            Json body = Json::object();
            body["model"] = model;
            body["max_tokens"] = kChatMaxTokens;
            // The Messages API takes the system text as a top-level field, not as a message with a
            // role of its own.
            body["system"] = system;
            body["messages"] = message_list(messages);
            r = post(trim_trailing_slashes(e.anthropic) + "/v1/messages", body);
            r.headers.push_back("x-api-key: " + key);
            r.headers.push_back("anthropic-version: 2023-06-01");
            break;
        }
        case Cloud::OpenAi: {
            Json body = Json::object();
            body["model"] = model;
            body["max_tokens"] = kChatMaxTokens;
            body["messages"] = with_system(system, messages);
            r = post(trim_trailing_slashes(e.openai) + "/v1/chat/completions", body);
            r.headers.push_back("Authorization: Bearer " + key);
            break;
        }
        case Cloud::Gemini: {
            Json contents = Json::array();
            // The system text goes in as a user turn, and a ready-made model turn answers it, so
            // the roles still alternate when the history opens with the user. A history of two
            // messages therefore yields four entries.
            contents.push_back(gemini_turn("user", "[SYSTEM]\n" + system));
            contents.push_back(gemini_turn("model", "Understood. Critical partner mode active."));
            // Gemini names the answering side "model", so "assistant" and every other role that is
            // not "user" is mapped to it.
            for (const auto& m : messages) contents.push_back(gemini_turn(m.role == "user" ? "user" : "model", m.content));
            Json body = Json::object();
            body["contents"] = std::move(contents);
            r = post(gemini_url(e, model, key), body);
            break;
        }
    }
    // Has to follow the switch, because each case assigns a fresh request to `r` and would wipe
    // limits set earlier.
    cloud_limits(r, e, e.chat_limit);
    return r;
}

// Reads only the first entry at each list level. Any gap along the path gives the empty text,
// which cloud_chat turns into kNoAnswer.
std::string cloud_reply(Cloud provider, const Json& answer) {
    switch (provider) {
        case Cloud::Claude: return text_or_empty(member(first(member(answer, "content")), "text"));
        case Cloud::OpenAi: {
            const Json* message = member(first(member(answer, "choices")), "message");
            return text_or_empty(member(message, "content"));
        }
        case Cloud::Gemini: {
            const Json* content = member(first(member(answer, "candidates")), "content");
            return text_or_empty(member(first(member(content, "parts")), "text"));
        }
    }
    return {};
}

Result<std::string> cloud_chat(Cloud provider, const Endpoints& e, const std::string& key, const std::string& model,
                               const std::string& system, const std::vector<ChatMsg>& messages) {
    // A line break in a header value would start a header of its own.
    if (has_control_char(key) || has_control_char(model)) return fail(kConnectionFailed);
    // Kept in a variable because the timeout message below quotes its limit, 120 seconds by
    // default.
    const Request request = cloud_chat_request(provider, e, key, model, system, messages);
    Outcome o = utils::http::exchange(request);
    if (o.too_large) return fail(kAnswerTooLarge);
    // Status 0 means that no HTTP status arrived. The timeout has to be tested before the plain
    // status 0 check, which would otherwise report it as a connection fault.
    if (o.status == 0 && o.timed_out) return fail(no_answer_within("The AI provider", request.timeout));
    if (o.status == 0) return fail(kConnectionFailed);
    // Tested before o.error, so an error answer that broke off is still explained by its status: a
    // cut 503 stays "Server error (503)".
    if (!is_success(o.status)) return fail(api_error(o, key));
    // A successful status with an error means the transfer failed after the answer had begun; the
    // body may be incomplete and is not parsed.
    if (o.error) return fail(scrub(*o.error, key));
    auto answer = parse_body(o.body);
    if (!answer) return fail(scrub(answer.error(), key));
    std::string reply = cloud_reply(provider, *answer);
    if (reply.empty()) return fail(kNoAnswer);
    return reply;
}

Request ollama_chat_request(const Endpoints& e, const std::string& base_url, const std::string& model,
                            const std::string& system, const std::vector<ChatMsg>& messages) {
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = with_system(system, messages);
    // Asks for one complete JSON document, which parse_body needs; a streamed answer would arrive
    // as a series of events.
    body["stream"] = false;
    Request r = post(trim_trailing_slashes(base_url) + "/v1/chat/completions", body);
    limits(r, e, e.chat_limit);
    return r;
}

Result<std::string> ollama_chat(const Endpoints& e, const std::string& base_url, const std::string& model,
                                const std::string& system, const std::vector<ChatMsg>& messages) {
    // Refused before anything is built or sent, so the writer is pointed to Settings instead of
    // getting a server error.
    if (model.empty()) return fail(kNoOllamaModel);
    const Request request = ollama_chat_request(e, base_url, model, system, messages);
    Outcome o = utils::http::exchange(request);
    if (o.too_large) return fail(kAnswerTooLarge);
    if (o.status == 0 && o.timed_out) return fail(no_answer_within("Ollama", request.timeout));
    if (o.status == 0)
        return fail(fmt::format("Could not connect to Ollama. Make sure Ollama is running on your machine. Download "
                                "from {} — Error: {}",
                                kOllamaDownloadPage, o.error.value_or("no answer")));
    // No key is involved, so the excerpt needs no scrubbing. When the answer broke off, error_body
    // is empty and the message ends after the colon.
    if (!is_success(o.status)) return fail(fmt::format("Ollama error {}: {}", o.status, first_chars(error_body(o), kBodyExcerpt)));
    if (o.error) return fail(*o.error);
    auto answer = parse_body(o.body);
    if (!answer) return answer.failure();
    const Json* message = member(first(member(*answer, "choices")), "message");
    const Json* content = member(message, "content");
    // Unlike cloud_reply, this tells a missing or non-text content (wrong format) from an empty
    // one (no answer). The type check must come first, since get_ref throws on a value that is not
    // a string.
    if (!content || !content->is_string()) return fail(kInvalidOllamaFormat);
    if (content->get_ref<const std::string&>().empty()) return fail(kNoAnswer);
    return content->get<std::string>();
}

std::vector<OllamaModel> read_ollama_models(const Json& answer) {
    std::vector<OllamaModel> out;
    const Json* models = member(answer, "models");
    // An answer without a "models" array counts as an empty listing, not as an error.
    if (!models || !models->is_array()) return out;
    out.reserve(models->size());
    for (const Json& m : *models) {
        OllamaModel model;
        // A record without a usable name is kept with an empty one, so the result has as many
        // entries as the array, in the same order.
        model.name = text_or_empty(member(m, "name"));
        const Json* size = member(m, "size");
        // Unsigned is tried first, because is_number_integer also accepts unsigned values and one
        // above the int64 range would not survive the signed branch. A missing, negative or
        // fractional size, such as -5 or 3.5, stays 0.
        if (size && size->is_number_unsigned()) model.size = size->get<std::uint64_t>();
        else if (size && size->is_number_integer() && size->get<std::int64_t>() >= 0)
            model.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
        out.push_back(std::move(model));
    }
    return out;
}

Result<std::vector<OllamaModel>> list_ollama_models(const Endpoints& e, const std::string& base_url) {
    // No method, body or headers are set, so the Request defaults apply.
    Request r;
    r.url = trim_trailing_slashes(base_url) + "/api/tags";
    limits(r, e, e.list_limit);
    Outcome o = utils::http::exchange(r);
    if (o.too_large) return fail(kAnswerTooLarge);
    if (o.status == 0 && o.timed_out)
        return fail(fmt::format("Ollama at {} did not answer within {} seconds", base_url,
                                std::chrono::duration_cast<std::chrono::seconds>(r.timeout).count()));
    if (o.status == 0)
        return fail(fmt::format("Cannot reach Ollama at {}. Is Ollama running? — {}", base_url,
                                o.error.value_or("no answer")));
    // Reports the status alone; the body of the error answer is not quoted here.
    if (!is_success(o.status)) return fail("Ollama returned error: " + utils::http::status_line(o.status));
    if (o.error) return fail(*o.error);
    auto answer = parse_body(o.body);
    if (!answer) return answer.failure();
    return read_ollama_models(*answer);
}

Status test_connection(const Endpoints& e, const std::string& provider, const std::string& key,
                       const std::string& model, const std::string& test_message) {
    Request r;
    Json one_message = Json::array({Json{{"role", "user"}, {"content", test_message}}});
    if (provider == "claude") {
        Json body = Json::object();
        body["model"] = model;
        body["max_tokens"] = kTestMaxTokens;
        body["messages"] = one_message;
        r = post(trim_trailing_slashes(e.anthropic) + "/v1/messages", body);
        r.headers.push_back("x-api-key: " + key);
        r.headers.push_back("anthropic-version: 2023-06-01");
    } else if (provider == "gemini") {
        Json body = Json::object();
        // Sends the test message as the only turn, without the system and model turns that open a
        // chat.
        body["contents"] = Json::array({gemini_turn("user", test_message)});
        // Gemini takes its output cap inside generationConfig, under a name of its own, where the
        // other two use max_tokens.
        body["generationConfig"] = Json{{"maxOutputTokens", kTestMaxTokens}};
        r = post(gemini_url(e, model, key), body);
    } else if (provider == "openai") {
        Json body = Json::object();
        body["model"] = model;
        body["max_tokens"] = kTestMaxTokens;
        body["messages"] = one_message;
        r = post(trim_trailing_slashes(e.openai) + "/v1/chat/completions", body);
        r.headers.push_back("Authorization: Bearer " + key);
    } else {
        return fail(kUnknownProvider);
    }
    // The headers are already built here, but nothing has been sent, so this is the last point to
    // stop a key that would break a header line. An unknown provider was reported before this
    // check.
    if (has_control_char(key) || has_control_char(model)) return fail(kConnectionFailed);
    cloud_limits(r, e, e.probe_limit);
    Outcome o = utils::http::exchange(r);
    if (o.too_large) return fail(kAnswerTooLarge);
    if (o.status == 0 && o.timed_out) return fail(no_answer_within("The AI provider", r.timeout));
    if (o.status == 0) return fail(kConnectionFailed);
    if (!is_success(o.status)) return fail(api_error(o, key));
    if (o.error) return fail(scrub(*o.error, key));
    // The model's reply text is of no interest, but the answer must be the
    // provider's: a captive portal answers 200 with a page of its own.
    auto answer = parse_body(o.body);
    // An HTML page fails to parse, and JSON such as {"ok":true} lacks the provider's list; both
    // end in the same message, so the parser's text is dropped and needs no scrubbing.
    if (!answer || !is_provider_answer(provider, *answer)) return fail(kNoAnswer);
    return {};
}

}  // namespace olvane::ai
