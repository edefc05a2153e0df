#pragma once
//! The command table: names, argument decoding, and where each command runs.
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"
#include "runtime.h"

namespace olvane {

using Json = nlohmann::ordered_json;

// The shared state a command receives (app.h); the table only passes it on.
class AppState;
struct LockoutState;

//! What a command may receive besides its page arguments.
struct Context {
    AppState& state;
    AppHandle& app;
    LockoutState& lockout;
    Runtime& runtime;
};

//! Fills a JSON record field by field in the given order. Keys must be
//! distinct; they are appended without a lookup, which keeps long lists fast.
class RecordWriter {
public:
    RecordWriter(Json& target, size_t fields) : j_(target) {
        j_ = Json::object();
        vec().reserve(fields);
    }
    template <class V>
    RecordWriter& add(const char* key, V&& value) {
        vec().emplace_back(key, Json(std::forward<V>(value)));
        return *this;
    }

private:
    Json::object_t::Container& vec() { return static_cast<Json::object_t::Container&>(*j_.get_ptr<Json::object_t*>()); }
    Json& j_;
};

//! Reads a command's page arguments in the order the command asks for them.
//! The first failure is kept; later reads return empty values, so a command
//! reads all its arguments and then checks `ok()` once.
class Args {
public:
    Args(std::string command, const Json& object) : command_(std::move(command)), object_(object) {}

    std::string text(const char* key);
    std::optional<std::string> opt_text(const char* key);
    std::int64_t i64(const char* key);
    std::optional<std::int64_t> opt_i64(const char* key);
    std::int32_t i32(const char* key);
    std::uint64_t u64(const char* key);
    bool boolean(const char* key);
    std::map<std::string, std::string> string_map(const char* key);
    //! Any JSON value, passed on unread; null or missing is absent.
    std::optional<Json> any(const char* key);
    //! A required value of any JSON type; the command decodes it itself
    //! and reports problems with `reject`.
    Json value(const char* key);

    //! Records a decoding failure of `key` (only the first one counts).
    void reject(const char* key, const std::string& reason);

    bool ok() const { return !error_.has_value(); }
    Error failure() const { return *error_; }

private:
    const Json* required(const char* key);
    const Json* optional(const char* key);

    std::string command_;
    const Json& object_;
    std::optional<Error> error_;
};

//! Describes the JSON value for mismatch messages ("integer `1`").
std::string describe_json(const Json& v);
//! "invalid type: {found}, expected {what}"
std::string type_mismatch(const Json& v, const char* what);

//! The one reader of JSON that comes from the page (command arguments, event
//! payloads, shell-operation arguments): nesting deeper than 128 levels is
//! refused before parsing, so no recursive walk can overflow the stack.
Result<Json> parse_page_json(std::string_view text);
//! Calls `each(key, value)` for the members of a JSON object text at its top
//! level, in order, with each value's raw text, without parsing the values:
//! a scan with no copies, for decisions made before a long text is parsed.
//! Keys are decoded (one longer than 64 bytes as written is passed as
//! empty). False when the text is no well-formed object as far as the scan
//! looks (the parser then says what is wrong); `each` may have run for the
//! members before the fault.
bool scan_top_level_members(std::string_view text,
                            const std::function<void(const std::string& key, std::string_view value)>& each);
//! The length in bytes of the value of a JSON string literal (the raw text
//! with its quotes) once decoded; none when it is no string literal.
std::optional<std::size_t> decoded_string_length(std::string_view literal);
//! A signed integer of `type` ("i64", "i32") within [lo, hi]; floats
//! (fractions, exponents) are refused. On failure `why` says why.
std::optional<std::int64_t> json_signed(const Json& v, std::int64_t lo, std::int64_t hi, const char* type, std::string& why);

enum class Runs { Sync, Task };

using Handler = std::function<Result<Json>(Args&, Context&)>;
using Reply = std::function<void(Result<Json>)>;

//! Whether a call may run while the application lock holds, judged from its
//! page arguments. An empty rule refuses every call: a command reaches the
//! writer's data unless its row says otherwise.
using LockRule = std::function<bool(const Json& args)>;
//! The rule of the commands the lock screen and the start-up need.
bool allowed_while_locked(const Json& args);

//! A check of a call's page arguments made on the command's own thread just
//! before it runs; a failure is the answer and the command does not run.
//! Arguments it cannot read pass: the command reports them itself.
using CallGuard = std::function<Status(const Json& args, Context& ctx)>;

//! The answer of every refused call while the application is locked.
inline constexpr const char* kAppLockedMessage = "The application is locked";

class Dispatcher {
public:
    explicit Dispatcher(Context context) : ctx_(context) {}

    void add(std::string name, Runs runs, Handler handler, LockRule while_locked = {});
    //! Puts `guard` in front of a command; unknown names are ignored.
    void set_guard(const std::string& name, CallGuard guard);
    //! Whether a command has a guard.
    bool guarded(const std::string& name) const;
    //! A command the lock lets through that reads the store: while the start-up
    //! has not decided the lock (the store is being opened), it waits as the
    //! refused commands do, then runs.
    void set_waits_for_store(const std::string& name);
    //! Moves a task command off the store lane (see `Lane`); unknown names are ignored.
    void set_lane(const std::string& name, Lane lane);
    //! The lane a task command runs on.
    Lane lane_of(const std::string& name) const;

    //! Handles one call. Answers through `reply` exactly once and returns
    //! true, or returns false (without answering) when no command has the name.
    bool dispatch(const std::string& name, Json args, Reply reply);
    //! Refuses calls of `name` whose argument text is longer than `max_bytes`
    //! before the text is parsed, answering `refusal(size)`.
    void set_body_limit(const std::string& name, std::size_t max_bytes, std::function<std::string(std::size_t)> refusal);
    //! Refuses calls whose string argument `member` holds more than
    //! `max_bytes` once decoded, told from the argument text before it is
    //! parsed, answering `refusal(bytes)`.
    void set_member_limit(const std::string& name, std::string member, std::size_t max_bytes,
                          std::function<std::string(std::size_t)> refusal);
    //! What a call of `name` with this argument text is answered without
    //! being parsed, by its length or a member's; none when it may be parsed.
    std::optional<std::string> refusal_before_parse(const std::string& name, std::string_view body) const;
    //! The longest argument text any call may have, for the transports that
    //! must decide before they read a body.
    std::size_t max_body() const;
    //! The shortest argument text `refusal_before_parse` can refuse (a text is
    //! never shorter than what it decodes to); SIZE_MAX when no command has a
    //! limit. A message no longer than this needs no scan.
    std::size_t least_refusable() const;
    //! How long a call waits, at most, while the start-up has not yet read
    //! whether a password is stored, before it is answered as locked.
    void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
    //! The same for arguments that arrive as JSON text: malformed text,
    //! invalid UTF-8 and too deep nesting are answered with an error.
    bool dispatch_text(const std::string& name, std::string_view body, Reply reply);

    bool has(const std::string& name) const { return table_.count(name) != 0; }
    //! Whether the row of `name` lets a call with `args` run while locked.
    bool runs_while_locked(const std::string& name, const Json& args) const;
    std::vector<std::string> names() const;
    Context& context() { return ctx_; }

private:
    struct Entry {
        Runs runs;
        Handler handler;
        LockRule while_locked;
        Lane lane = Lane::Store;
        CallGuard guard;
        std::size_t max_body = 0;  // 0: no limit of its own
        std::function<std::string(std::size_t)> too_large;
        // A string argument with a bound of its own (empty: none).
        std::string member;
        std::size_t max_member = 0;
        std::function<std::string(std::size_t)> member_too_large;
        bool waits_for_store = false;
    };
    //! `held`: the call already waited for the start-up's lock decision.
    bool dispatch_known(const std::string& name, Json args, Reply reply, bool held);

    std::unordered_map<std::string, Entry> table_;
    Context ctx_;
    std::chrono::milliseconds lock_wait_{10'000};
};

//! "Command {name} not found", for the transports.
std::string command_not_found(const std::string& name);

//! Serialises a JSON answer; invalid UTF-8 in stored text is replaced.
std::string to_wire(const Json& value);

//! Turns a typed result into the JSON answer.
template <class T>
Result<Json> json_result(Result<T> r) {
    if (!r) return r.failure();
    Json j = std::move(*r);
    return j;
}
inline Result<Json> json_result(Status r) {
    if (!r) return r.failure();
    return Json(nullptr);
}

//! Registers every command the core implements, each on its lane.
void register_all_commands(Dispatcher& d);

}  // namespace olvane

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    static void to_json(ordered_json& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    static void to_json(json& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
};
}  // namespace nlohmann
