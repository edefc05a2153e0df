/*
 * Routes named command calls, each with JSON arguments and a reply callback, to registered
 * handlers. A text call is first measured against the command's size limits, then checked for
 * nesting depth and parsed. After that it takes the same path as a call that arrives already
 * decoded: the application lock decides whether it waits, is refused or runs, on the calling
 * thread or as a task in the command's lane. Handlers read their arguments through a reader that
 * remembers the first error and turns later reads into defaults. Commands must be added before
 * their guard, limits or lane are set, because those setters ignore a name that is not in the
 * table.
 */
#include "dispatcher.h"

#include "app.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "utils/text.h"

namespace olvane {

namespace {

// The deepest nesting accepted: 128 open brackets pass, the 129th fails the text.
constexpr int kMaxNesting = 128;
// Keys longer than this as written (quotes aside) name no argument: the scan does not decode them.
constexpr std::size_t kMaxScannedKey = 64;

std::string invalid_args(const std::string& command, const char* key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Nesting depth of JSON text, counted outside strings, without parsing it.
bool nesting_within(std::string_view text, int limit) {
    // Braces and brackets share one count, so `[{"a":[1]}]` reaches depth 3. Whether the closers
    // match the openers is left to the parser.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char ch : text) {
        if (in_string) {
            // An escaped character never ends the string: in `"\\"` the second backslash is
            // consumed here, so the quote after it does close.
            if (escaped) escaped = false;
            else if (ch == '\\') escaped = true;
            else if (ch == '"') in_string = false;
            continue;
        }
        if (ch == '"') in_string = true;
        else if (ch == '[' || ch == '{') {
            if (++depth > limit) return false;
        } else if (ch == ']' || ch == '}') --depth;
    }
    return true;
}

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end (one past the closing quote) of the string literal at `at`; npos when it is open.
std::size_t string_end(std::string_view text, std::size_t at) {
    // Stepping over the character after a backslash keeps an escaped quote from closing the
    // literal. For `"a\"b"` at 0 the backslash at 2 skips the quote at 3, the quote at 5 closes,
    // and the answer is 6.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return std::string_view::npos;
}

// The end of the value at `at`: a string, an object or array (strings inside
// skipped), or a scalar up to the next delimiter; npos when it does not end.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    if (text[at] == '"') return string_end(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = string_end(text, i);
                if (i == std::string_view::npos) return i;
                // string_end points one past the quote and the loop adds one more, so step back or
                // the character right after the string would be missed.
                --i;
            } else if (c == '{' || c == '[') {
                // The character at `at` is an opener, so depth is at least 1 before a closer is
                // met and the unsigned count cannot wrap.
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    // Reached only for values that start with neither a quote nor a bracket. In `12,"b"` the scan
    // stops at the comma and answers 2 past the start; an empty value, as in `{"a":}`, gives npos.
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && !json_blank(text[i])) ++i;
    return i == at ? std::string_view::npos : i;
}

// The code unit of a "\uXXXX" escape at `at`; none when it is no such escape.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    // The whole escape takes six characters, so the length is tested before any of them is read.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int h = utils::hex_value(text[i]);
        if (h < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(h);
    }
    return unit;
}

}  // namespace

// Walks the members of the outermost object without building a tree, passing each value as a view
// into `text`. Members are reported as they are met, so `each` may already have run when a later
// error makes the answer false. A repeated key is reported once per occurrence, and whatever
// follows the closing brace is not looked at.
bool scan_top_level_members(std::string_view text,
                            const std::function<void(const std::string& key, std::string_view value)>& each) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && json_blank(text[i])) ++i;
    };
    skip();
    if (i >= text.size() || text[i] != '{') return false;
    ++i;
    skip();
    // Only an empty object may close here. After a comma the loop insists on another key, so
    // `{"a":1,}` answers false.
    if (i < text.size() && text[i] == '}') return true;
    for (;;) {
        skip();
        if (i >= text.size() || text[i] != '"') return false;
        const std::size_t key_end = string_end(text, i);
        if (key_end == std::string_view::npos) return false;
        std::string key;
        // The span includes both quotes, hence the 2. A longer key, or one the parser does not
        // accept, is still reported with its value, but under an empty name.
        if (key_end - i <= kMaxScannedKey + 2) {
            Json decoded = Json::parse(text.substr(i, key_end - i), nullptr, false);
            if (decoded.is_string()) key = decoded.get<std::string>();
        }
        i = key_end;
        skip();
        if (i >= text.size() || text[i] != ':') return false;
        ++i;
        skip();
        const std::size_t end = value_end(text, i);
        if (end == std::string_view::npos) return false;
        each(key, text.substr(i, end - i));
        i = end;
        skip();
        if (i >= text.size()) return false;
        if (text[i] == '}') return true;
        if (text[i] != ',') return false;
        // Past the comma; the next round skips blanks and expects a key.
        ++i;
    }
}

std::optional<std::size_t> decoded_string_length(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    std::size_t bytes = 0;
    // Starts after the opening quote and stops before the closing one.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] != '\\') {
            ++bytes;
            continue;
        }
        const auto unit = unicode_escape(literal, i);
        if (!unit) {
            ++bytes;  // \n, \", \\ and the like: one byte
            ++i;
            continue;
        }
        // Moves to the last hex digit; the loop's own step then leaves the escape.
        i += 5;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (const auto low = unicode_escape(literal, i + 1); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                bytes += 4;
                // Moves over the low half as well, onto its last digit.
                i += 6;
                continue;
            }
        }
        bytes += *unit < 0x80 ? 1 : *unit < 0x800 ? 2 : 3;
    }
    return bytes;
}

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        // to_wire adds the quotes and escapes, so the text appears in the message as a JSON
        // literal.
        case Json::value_t::string: return fmt::format("string {}", to_wire(v));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

Result<Json> parse_page_json(std::string_view text) {
    // Checked before parsing, so no tree deeper than the limit is ever built.
    if (!nesting_within(text, kMaxNesting)) return fail(fmt::format("JSON nested deeper than {} levels", kMaxNesting));
    try {
        // Parser exceptions stop here: callers get a failure carrying the parser's message.
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::string type_mismatch(const Json& v, const char* what) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), what);
}

// ---- Args ----

void Args::reject(const char* key, const std::string& reason) {
    // Only the first problem is kept, so the error names the argument that broke first, whatever a
    // handler goes on to read.
    if (!error_) error_ = fail(invalid_args(command_, key, reason));
}

// Answers a pointer into object_, or null once an error exists or when the key is missing. An
// explicit JSON null counts as present here, so the typed getters report it as a type mismatch.
const Json* Args::required(const char* key) {
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
        reject(key, fmt::format("command {} missing required key {}", command_, key));
        return nullptr;
    }
    return &*it;
}

// Absent and explicit null are treated alike and record no error. Null is also returned after an
// earlier error, so the caller cannot tell the cases apart from the result alone.
const Json* Args::optional(const char* key) {
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Args::text(const char* key) {
    const Json* v = required(key);
    // Here and in the other required getters, a default value is returned after an error. An empty
    // string or 0 is therefore meaningful only when no error was recorded.
    if (!v) return {};
    if (!v->is_string()) {
        reject(key, type_mismatch(*v, "a string"));
        return {};
    }
    return v->get<std::string>();
}

std::optional<std::string> Args::opt_text(const char* key) {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        reject(key, type_mismatch(*v, "a string"));
        return std::nullopt;
    }
    return v->get<std::string>();
}

// Reads an integer within lo and hi, or explains in `why` what was wrong; `why` is untouched on
// success. `hi` must not be negative, since it is compared as unsigned below.
std::optional<std::int64_t> json_signed(const Json& v, std::int64_t lo, std::int64_t hi, const char* type, std::string& why) {
    // is_number_integer is true for unsigned values too, so they are excluded here and handled
    // below. The parser stores non-negative integers as unsigned, which leaves this branch mainly
    // to negative ones.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n >= lo && n <= hi) return n;
        why = fmt::format("invalid value: integer `{}`, expected {}", n, type);
        return std::nullopt;
    }
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared before the cast, while the value is still unsigned: for i32, 3000000000 exceeds
        // 2147483647 and is refused rather than wrapped.
        if (n <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(n);
        why = fmt::format("invalid value: integer `{}`, expected {}", n, type);
        return std::nullopt;
    }
    // Floats land here as well: 1.0 is a type mismatch, not the integer 1.
    why = type_mismatch(v, type);
    return std::nullopt;
}

std::int64_t Args::i64(const char* key) {
    const Json* v = required(key);
    if (!v) return 0;
    std::string why;
    auto n = json_signed(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64", why);
    if (!n) reject(key, why);
    return n.value_or(0);
}

std::optional<std::int64_t> Args::opt_i64(const char* key) {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    std::string why;
    auto n = json_signed(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64", why);
    if (!n) reject(key, why);
    return n;
}

std::int32_t Args::i32(const char* key) {
    const Json* v = required(key);
    if (!v) return 0;
    std::string why;
    auto n = json_signed(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32", why);
    if (!n) reject(key, why);
    // The bounds passed above make this narrowing lossless.
    return static_cast<std::int32_t>(n.value_or(0));
}

std::uint64_t Args::u64(const char* key) {
    const Json* v = required(key);
    if (!v) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // Signed storage is possible for a value built in code rather than parsed, so 7 is accepted in
    // either form and -1 is refused.
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        reject(key, fmt::format("invalid value: integer `{}`, expected u64", n));
        return 0;
    }
    reject(key, type_mismatch(*v, "u64"));
    return 0;
}

bool Args::boolean(const char* key) {
    const Json* v = required(key);
    if (!v) return false;
    if (!v->is_boolean()) {
        reject(key, type_mismatch(*v, "a boolean"));
        return false;
    }
    return v->get<bool>();
}

std::map<std::string, std::string> Args::string_map(const char* key) {
    std::map<std::string, std::string> out;
    const Json* v = required(key);
    if (!v) return out;
    if (!v->is_object()) {
        reject(key, type_mismatch(*v, "a map"));
        return out;
    }
    for (auto it = v->begin(); it != v->end(); ++it) {
        // All or nothing: one non-string entry empties the result. The error names the outer key,
        // not the entry's.
        if (!it->is_string()) {
            reject(key, type_mismatch(*it, "a string"));
            return {};
        }
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

std::optional<Json> Args::any(const char* key) {
    const Json* v = optional(key);
    if (!v) return std::nullopt;
    return *v;
}

// A missing key records an error and gives null; an explicit null gives null without one.
Json Args::value(const char* key) {
    const Json* v = required(key);
    return v ? *v : Json();
}

// ---- Dispatcher ----

std::string command_not_found(const std::string& name) { return fmt::format("Command {} not found", name); }

// Compact output with non-ASCII text left as it is. The replace handler substitutes U+FFFD for
// invalid UTF-8, where the default would throw.
std::string to_wire(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool allowed_while_locked(const Json&) { return true; }

// Adding a name again replaces its whole entry, dropping any guard, limits and lane set before. No
// size limits apply until they are set.
void Dispatcher::add(std::string name, Runs runs, Handler handler, LockRule while_locked) {
    table_[std::move(name)] = Entry{runs, std::move(handler), std::move(while_locked), Lane::Store, {}, 0, {}, {}, 0, {}, false};
}

bool Dispatcher::runs_while_locked(const std::string& name, const Json& args) const {
    auto it = table_.find(name);
    // A command registered without a rule does not run while locked; the rule may also decide by
    // the arguments.
    return it != table_.end() && it->second.while_locked && it->second.while_locked(args);
}

void Dispatcher::set_guard(const std::string& name, CallGuard guard) {
    if (auto it = table_.find(name); it != table_.end()) it->second.guard = std::move(guard);
}

void Dispatcher::set_body_limit(const std::string& name, std::size_t max_bytes,
                                std::function<std::string(std::size_t)> refusal) {
    if (auto it = table_.find(name); it != table_.end()) {
        it->second.max_body = max_bytes;
        it->second.too_large = std::move(refusal);
    }
}

void Dispatcher::set_waits_for_store(const std::string& name) {
    if (auto it = table_.find(name); it != table_.end()) it->second.waits_for_store = true;
}

void Dispatcher::set_member_limit(const std::string& name, std::string member, std::size_t max_bytes,
                                  std::function<std::string(std::size_t)> refusal) {
    if (auto it = table_.find(name); it != table_.end()) {
        it->second.member = std::move(member);
        it->second.max_member = max_bytes;
        it->second.member_too_large = std::move(refusal);
    }
}

std::optional<std::string> Dispatcher::refusal_before_parse(const std::string& name, std::string_view body) const {
    auto it = table_.find(name);
    if (it == table_.end()) return std::nullopt;
    const Entry& entry = it->second;
    // Told by its length alone: parsing a text far beyond what the command
    // takes would cost many times its size in time and memory.
    if (entry.max_body > 0 && body.size() > entry.max_body)
        return entry.too_large ? entry.too_large(body.size()) : "arguments too large";
    // A member's length is told by a scan, which copies nothing: a text
    // within the bound may still hold twice what the member may.
    if (entry.member.empty() || body.size() <= entry.max_member) return std::nullopt;
    // Stays empty unless some occurrence of the member is over the limit. With a limit of 100 and
    // occurrences of 150 and 120 bytes, the refusal reports 150.
    std::optional<std::size_t> longest;
    // The scan's own answer is not used: malformed text with no oversized member found goes on to
    // the parser, which words the error.
    scan_top_level_members(body, [&](const std::string& key, std::string_view value) {
        if (key != entry.member) return;
        if (auto bytes = decoded_string_length(value); bytes && *bytes > entry.max_member && (!longest || *bytes > *longest))
            longest = bytes;
    });
    if (!longest) return std::nullopt;
    return entry.member_too_large ? entry.member_too_large(*longest) : "arguments too large";
}

// The smallest text length that some limit could refuse. With a body limit of 1000 and a member
// limit of 200 it is 201; with no limits it is the largest size_t, so no length reaches it.
std::size_t Dispatcher::least_refusable() const {
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (const auto& [_, entry] : table_) {
        if (entry.max_body > 0) least = std::min(least, entry.max_body + 1);
        if (!entry.member.empty()) least = std::min(least, entry.max_member + 1);
    }
    return least;
}

std::size_t Dispatcher::max_body() const {
    std::size_t most = 0;
    // Entries without a body limit hold 0, so they do not raise the maximum, and 0 comes back when
    // no command has one.
    for (const auto& [_, entry] : table_) most = std::max(most, entry.max_body);
    return most;
}

bool Dispatcher::guarded(const std::string& name) const {
    auto it = table_.find(name);
    return it != table_.end() && static_cast<bool>(it->second.guard);
}

void Dispatcher::set_lane(const std::string& name, Lane lane) {
    if (auto it = table_.find(name); it != table_.end()) it->second.lane = lane;
}

Lane Dispatcher::lane_of(const std::string& name) const {
    auto it = table_.find(name);
    // An unknown name gets the same lane that add() gives a new entry.
    return it == table_.end() ? Lane::Store : it->second.lane;
}

std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : table_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Makes sure a call is answered exactly once, even when a handler throws.
void run_handler(const std::string& name, const Handler& handler, const CallGuard& guard, const Json& args, Context& ctx,
                 const Reply& reply) {
    Result<Json> result = fail("command ended without an answer");
    try {
        // Null arguments stand for none at all, so guard and handler both see an object.
        Json object = args.is_null() ? Json::object() : args;
        if (!object.is_object()) {
            result = fail(fmt::format("invalid args for command `{}`: {}", name, type_mismatch(object, "a map")));
        } else if (auto allowed = guard ? guard(object, ctx) : Status(); !allowed) {
            // The guard runs first, and its failure becomes the answer without the handler being
            // entered.
            result = allowed.failure();
        } else {
            Args reader(name, object);
            result = handler(reader, ctx);
        }
    } catch (const std::exception& e) {
        result = fail(fmt::format("command {} failed: {}", name, e.what()));
    } catch (...) {
        result = fail(fmt::format("command {} failed", name));
    }
    // Outside the try block on purpose of the single answer: an exception from reply itself is not
    // caught here and turned into a second reply.
    reply(std::move(result));
}

}  // namespace

bool Dispatcher::dispatch(const std::string& name, Json args, Reply reply) {
    return dispatch_known(name, std::move(args), std::move(reply), false);
}

// `held` marks a call that has already waited, so it is not parked again. The result tells only
// whether the command exists; refusals and failures arrive through `reply`.
bool Dispatcher::dispatch_known(const std::string& name, Json args, Reply reply, bool held) {
    auto it = table_.find(name);
    if (it == table_.end()) return false;
    const Entry& entry = it->second;
    // The one gate of the application lock: a refused call does nothing at all.
    const bool refused = ctx_.state.app_locked() && !(entry.while_locked && entry.while_locked(args));
    if (refused || entry.waits_for_store) {
        // Right after the start the store has not been read yet, and most
        // stores hold no password: a call waits (bounded) for the lock to be
        // known instead of being answered as locked. A call the lock lets
        // through that reads the store waits the same way, for the store.
        if (!held && ctx_.state.app_lock() == AppLock::Pending) {
            // Shared by the timer and the lock callback; whichever comes first takes the arguments
            // and reply out of it.
            struct Waiting {
                std::atomic<bool> done{false};
                Json args;
                Reply reply;
                std::function<void()> cancel_timer;
                std::mutex mutex;  // guards cancel_timer
            };
            auto call = std::make_shared<Waiting>();
            call->args = std::move(args);
            call->reply = std::move(reply);
            auto go = [this, name, call](bool decided) {
                // The exchange lets exactly one of the two through, so the moved-out arguments are
                // not used twice.
                if (call->done.exchange(true)) return;
                if (decided) {
                    // Taking the mutex waits until the timer's cancel function has been stored.
                    // The timer's own path skips this, having nothing to cancel.
                    std::lock_guard lock(call->mutex);
                    if (call->cancel_timer) call->cancel_timer();
                }
                // Evaluates the lock again: a store found to be without a lock lets the call run,
                // while one that is still locked refuses it.
                dispatch_known(name, std::move(call->args), std::move(call->reply), true);
            };
            {
                // Released before when_lock_known, so a callback that runs at once can take the
                // mutex in `go`.
                std::lock_guard lock(call->mutex);
                call->cancel_timer = ctx_.runtime.after_unless_cancelled(lock_wait_, [go] { go(false); });
            }
            ctx_.state.when_lock_known([go] { go(true); });
            return true;
        }
        if (refused) {
            reply(fail(kAppLockedMessage));
            return true;
        }
    }
    // A main-thread command that waited for the lock runs as a task: the
    // thread that made the decision, or the timer's, must not be held by it.
    if (entry.runs == Runs::Sync && !held) {
        // Runs on the calling thread, so the reply has been called by the time dispatch returns.
        run_handler(name, entry.handler, entry.guard, args, ctx_, reply);
        return true;
    }
    // The task holds its own copies of the handler and guard, and owns the arguments and reply,
    // because the caller's are gone by the time it runs.
    ctx_.runtime.spawn(entry.lane, [this, name, handler = entry.handler, guard = entry.guard, args = std::move(args),
                                     reply = std::move(reply)] { run_handler(name, handler, guard, args, ctx_, reply); });
    return true;
}

// Answers false only for an unknown command; a refused or malformed text is answered through
// `reply` and counts as dispatched. Size limits are applied here and not in dispatch().
bool Dispatcher::dispatch_text(const std::string& name, std::string_view body, Reply reply) {
    if (!has(name)) return false;
    if (auto refused = refusal_before_parse(name, body)) {
        reply(fail(*refused));
        return true;
    }
    auto bad = [&](const std::string& why) {
        reply(fail(fmt::format("invalid args for command `{}`: {}", name, why)));
        return true;
    };
    // A blank body means no arguments, where the parser would report an error.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return dispatch(name, Json::object(), std::move(reply));
    // parse_page_json makes the same check; doing it here first gives the message that speaks of
    // arguments.
    if (!nesting_within(body, kMaxNesting)) return bad(fmt::format("arguments nested deeper than {} levels", kMaxNesting));
    auto args = parse_page_json(body);
    if (!args) return bad(args.error());
    return dispatch(name, std::move(*args), std::move(reply));
}

}  // namespace olvane
