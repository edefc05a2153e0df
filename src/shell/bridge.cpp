#include "shell/bridge.h"

#include <atomic>
#include <cctype>

#include "shell/main_thread.h"
#include "shell/shell_app.h"

namespace olvane::shell {

namespace {

// A reply that the main thread owns until it is answered.
struct MainReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void send(bool ok, const std::string& text) {
        if (ok) {
            // The JSON text goes as one string, which the page parses (kBridgeStart): a value
            // built here crosses to the page object by object, and a 2,000-node tree took
            // 300 ms that way against 10 ms as text.
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
    }
    ~MainReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Shared by every copy of one Answer; posts the reply to the main thread once.
class Once {
public:
    explicit Once(MainReply* reply) : reply_(reply) {}
    ~Once() {
        if (MainReply* r = reply_) {
            post_to_main([r] {
                r->send(false, "The call ended without an answer");
                delete r;
            });
        }
    }
    void answer(Result<Json> result) {
        if (used_.exchange(true)) return;
        MainReply* r = reply_;
        reply_ = nullptr;
        bool ok = result.ok();
        // Serialise here, off the main thread for task commands.
        std::string text = ok ? to_wire(*result) : result.error();
        post_to_main([r, ok, text = std::move(text)] {
            r->send(ok, text);
            delete r;
        });
    }

private:
    MainReply* reply_;
    std::atomic<bool> used_{false};
};

Answer make_answer(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto* main = new MainReply{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    auto once = std::make_shared<Once>(main);
    return [once](Result<Json> r) { once->answer(std::move(r)); };
}

// The text of a string field of the message; empty when it is missing or not a string.
std::string string_field(const Json& message, const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/' || c == '.')) return false;
    }
    return true;
}

// A call the command table refuses by the length of its arguments (or of one
// of them) is answered from a scan of the message, before it is parsed.
std::optional<std::string> refusal_before_parse(const Dispatcher& dispatcher, std::string_view message) {
    // Every save passes here on the main thread: a message too short for any limit is not scanned.
    if (message.size() < dispatcher.least_refusable()) return std::nullopt;
    std::string kind, cmd;
    std::optional<std::string_view> args;
    auto short_text = [](std::string_view value) {
        if (value.size() > 256) return std::string();
        Json v = Json::parse(value, nullptr, false);
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    scan_top_level_members(message, [&](const std::string& key, std::string_view value) {
        if (key == "kind") kind = short_text(value);
        else if (key == "cmd") cmd = short_text(value);
        else if (key == "args") args = value;
    });
    if (kind != "invoke" || cmd.empty() || !args) return std::nullopt;
    return dispatcher.refusal_before_parse(cmd, *args);
}

// A message is the JSON text of {kind, cmd, args}, {kind, op, args} or {kind, event, payload}
// (kBridgeStart turns an object into that text). Whatever cannot be read is answered with
// an error: the page's promise always settles.
void handle(ShellApp& app, JSCValue* message, Answer answer) {
    if (!jsc_value_is_string(message)) return answer(fail("The message must be JSON text"));
    char* raw = jsc_value_to_string(message);
    if (auto refused = refusal_before_parse(app.core().dispatcher(), raw)) {
        g_free(raw);
        return answer(fail(*refused));
    }
    auto parsed = parse_page_json(raw);
    g_free(raw);
    if (!parsed) return answer(fail("The message is not JSON: " + parsed.error()));
    if (!parsed->is_object()) return answer(fail("The message must be an object"));
    Json& m = *parsed;
    auto field = [&m](const char* name) -> Json {
        auto it = m.find(name);
        return it == m.end() ? Json(nullptr) : std::move(*it);
    };
    const std::string kind = string_field(m, "kind");
    if (kind == "invoke") {
        const std::string cmd = string_field(m, "cmd");
        Json args = field("args");
        if (args.is_null()) args = Json::object();
        if (!app.core().dispatcher().dispatch(cmd, std::move(args), answer)) answer(fail(command_not_found(cmd)));
        return;
    }
    if (kind == "emit") {
        const std::string event = string_field(m, "event");
        if (!valid_event_name(event)) return answer(fail("Invalid event name"));
        (void)app.emit(event, field("payload"));
        return answer(Json(nullptr));
    }
    if (kind == "op") {
        const std::string op = string_field(m, "op");
        Json args = field("args");
        if (args.is_null()) args = Json::object();
        if (!args.is_object()) return answer(fail("The arguments must be an object"));
        return run_op(app, op, args, std::move(answer));
    }
    answer(fail("Unknown message kind: " + kind));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
    handle(*static_cast<ShellApp*>(self), message, make_answer(reply, message));
    return TRUE;
}

}  // namespace

// Runs before the page's own scripts. A message crosses as JSON text: WebKit drops a message
// it cannot copy (one holding a Proxy, such as Svelte state, or a function) without ever
// settling its promise, so an object is turned into its text here and what JSON cannot carry
// is refused at once. A reply is the answer's JSON text, and the page gets the value it
// stands for. WebKit rejects a reply's promise with an Error object; the page expects the
// error text itself, as the harness channel gives it. Events that arrive before the page's
// bridge module has taken over window.__olvaneEvent wait in window.__olvaneEarlyEvents.
constexpr const char* kBridgeStart = R"JS((() => {
  // Keys that reached this document, against the shell's count of keys it handed the view:
  // the engine queues keys and clicks apart, so a click can arrive before keys typed ahead
  // of it. `atClick` is the shell's count as the last click came (see keys_at_click_script).
  const keys = { seen: 0, atClick: -1 };
  Object.defineProperty(window, '__olvaneKeys', { value: keys, writable: false, configurable: false });
  // Modifier keys are not counted, on either side.
  const modifiers = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'CapsLock',
    'NumLock', 'ScrollLock', 'ModeChange', 'Fn', 'FnLock', 'Symbol', 'SymbolLock']);
  window.addEventListener('keydown', (e) => { if (!modifiers.has(e.key)) keys.seen++; }, true);
  window.__olvaneEarlyEvents = [];
  window.__olvaneEvent = (name, payload) => { window.__olvaneEarlyEvents?.push([name, payload]); };
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.olvane;
  if (!handler) return;
  const post = handler.postMessage;
  Object.defineProperty(handler, 'postMessage', {
    value: (message) => {
      let text = message;
      if (typeof message !== 'string') {
        try { text = JSON.stringify(message); } catch (e) {
          return Promise.reject('The message cannot be sent: ' + (e instanceof Error ? e.message : String(e)));
        }
      }
      return post.call(handler, text).then(
      (reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply),
      (e) => { throw e instanceof Error ? e.message : e; });
    },
    writable: false, configurable: false,
  });
})();)JS";

void install_bridge(WebKitUserContentManager* manager, ShellApp& app) {
    g_signal_connect(manager, "script-message-with-reply-received::olvane", G_CALLBACK(on_message), &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "olvane", nullptr);
    WebKitUserScript* script = webkit_user_script_new(kBridgeStart, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

std::string keys_at_click_script(std::uint64_t keys) {
    return "window.__olvaneKeys&&(window.__olvaneKeys.atClick=" + std::to_string(keys) + ");";
}

std::string event_script(const std::string& event, const std::string& payload_json) {
    return "window.__olvaneEvent&&window.__olvaneEvent(" + to_wire(Json(event)) + "," + payload_json + ");";
}

}  // namespace olvane::shell
