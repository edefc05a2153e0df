/*
 * Connects the chat commands with the AI providers. A command handler reads and checks its
 * arguments, then calls a chat function, which looks up the model in the settings table and passes
 * the request to the provider layer. The cloud chats share one helper and one handler factory,
 * while Ollama has its own path because it takes no key and also reads its address from the
 * settings. Listing models and testing a connection work from their arguments alone, without the
 * database.
 */
#include "commands/ai.h"

#include <fmt/format.h>

#include <utility>

namespace olvane::commands::ai {

namespace {

namespace provider = olvane::ai;

// These model names apply when the matching setting is missing, empty or can't be read.
constexpr const char kClaudeModel[] = "claude-sonnet-5";
constexpr const char kOpenAiModel[] = "gpt-5.5";
constexpr const char kGeminiModel[] = "gemini-3.5-flash";

// The shared path of the cloud chats. The model is looked up anew for each call, so a changed
// setting counts from the next message on, while the key comes from the caller. Without a database
// pool the call fails before anything is sent.
Result<std::string> cloud(AppState& state, provider::Cloud which, const char* model_key, const char* fallback,
                          const std::string& api_key, const std::string& system, const std::vector<ChatMsg>& messages) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::string model = read_setting_async(*pool, model_key, fallback);
    return provider::cloud_chat(which, provider::endpoints(), api_key, model, system, messages);
}

}  // namespace

// Returns the stored value, or the fallback if there is no pool, the query fails, the row is
// missing, or the value is null or empty. A database error is therefore not reported: callers
// can't tell it from a setting that was never made.
std::string read_setting_async(const std::shared_ptr<db::Pool>& pool, const std::string& key,
                               const std::string& fallback) {
    if (!pool) return fallback;
    auto row = pool->query_one("SELECT value FROM settings WHERE key = ?", {key});
    // Two layers are tested in order: first whether the query succeeded, then whether it found a
    // row. The value below has the same two layers, and then the test for empty text.
    if (!row || !*row) return fallback;
    auto value = (*row)->opt_text("value");
    if (!value || !*value || (*value)->empty()) return fallback;
    return std::move(**value);
}

Result<std::string> chat_claude(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages) {
    return cloud(state, provider::Cloud::Claude, "claude_model", kClaudeModel, api_key, system, messages);
}

Result<std::string> chat_openai(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages) {
    return cloud(state, provider::Cloud::OpenAi, "openai_model", kOpenAiModel, api_key, system, messages);
}

Result<std::string> chat_gemini(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages) {
    return cloud(state, provider::Cloud::Gemini, "gemini_model", kGeminiModel, api_key, system, messages);
}

Result<std::string> chat_ollama(AppState& state, const std::string& system, const std::vector<ChatMsg>& messages) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::string base_url = read_setting_async(*pool, "ollama_url", provider::kDefaultOllamaUrl);
    // There is no built-in model for Ollama, so without the setting an empty name is passed on.
    std::string model = read_setting_async(*pool, "ollama_model", "");
    return provider::ollama_chat(provider::endpoints(), base_url, model, system, messages);
}

// The address comes from the caller, not from the ollama_url setting that chat_ollama reads, so it
// need not be stored yet.
Result<std::vector<OllamaModel>> list_ollama_models(const std::string& base_url) {
    return provider::list_ollama_models(provider::endpoints(), base_url);
}

Status test_ai_connection(const std::string& provider_name, const std::string& api_key, const std::string& model,
                          const std::string& test_message) {
    return provider::test_connection(provider::endpoints(), provider_name, api_key, model, test_message);
}

// Accepts each message as an object or as a pair, so {"role": "user", "content": "Hi"} and
// ["user", "Hi"] give the same result. The first bad entry rejects the whole argument and yields
// an empty list. An empty list is also valid input, so callers must check a.ok() to tell the two
// apart.
std::vector<ChatMsg> read_chat_messages(Args& a, const char* key) {
    Json list = a.value(key);
    if (!a.ok()) return {};
    if (!list.is_array()) {
        a.reject(key, type_mismatch(list, "a sequence"));
        return {};
    }
    std::vector<ChatMsg> out;
    out.reserve(list.size());
    for (const Json& entry : list) {
        // Both forms of entry set these pointers, so the type check below is written once. They
        // point into list, which must stay alive and unchanged until the strings are copied out.
        const Json* role = nullptr;
        const Json* content = nullptr;
        if (entry.is_object()) {
            auto r = entry.find("role");
            auto c = entry.find("content");
            if (r == entry.end() || c == entry.end()) {
                // The role is looked at first: an entry with neither field is reported as missing
                // its role. Other keys in the object are ignored.
                a.reject(key, r == entry.end() ? "missing field `role`" : "missing field `content`");
                return {};
            }
            role = &*r;
            content = &*c;
        } else if (entry.is_array()) {
            // A pair must have exactly two elements; ["user"] is rejected with invalid length 1.
            if (entry.size() != 2) {
                a.reject(key, fmt::format("invalid length {}, expected struct ChatMsg with 2 elements", entry.size()));
                return {};
            }
            role = &entry[0];
            content = &entry[1];
        } else {
            a.reject(key, type_mismatch(entry, "struct ChatMsg"));
            return {};
        }
        // Only the type is named: the text is the writer's and stays out of messages.
        for (const Json* field : {role, content}) {
            if (!field->is_string()) {
                a.reject(key, type_mismatch(*field, "a string"));
                return {};
            }
        }
        out.push_back({role->get<std::string>(), content->get<std::string>()});
    }
    return out;
}

namespace {

// The three cloud providers take the same arguments: a key, the system text and the talk.
using CloudChat = Result<std::string> (*)(AppState&, const std::string&, const std::string&,
                                          const std::vector<ChatMsg>&);

// Makes the handler for one cloud provider. The function pointer is captured by value, so the
// handler stays valid after this call returns.
auto cloud_chat_command(CloudChat chat) {
    return [chat](Args& a, Context& c) -> Result<Json> {
        auto api_key = a.text("apiKey");
        auto system = a.text("system");
        auto messages = read_chat_messages(a, "messages");
        // One check covers the three reads above, so nothing is sent when an argument was
        // rejected.
        if (!a.ok()) return a.failure();
        return json_result(chat(c.state, api_key, system, messages));
    };
}

}  // namespace

void register_ai_commands(Dispatcher& d) {
    // Each command is named where it is registered, like every other command of the table.
    d.add("chat_claude", Runs::Task, cloud_chat_command(&chat_claude));
    d.add("chat_openai", Runs::Task, cloud_chat_command(&chat_openai));
    d.add("chat_gemini", Runs::Task, cloud_chat_command(&chat_gemini));
    d.add("chat_ollama", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto system = a.text("system");
        auto messages = read_chat_messages(a, "messages");
        if (!a.ok()) return a.failure();
        return json_result(chat_ollama(c.state, system, messages));
    });
    d.add("list_ollama_models", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        auto base_url = a.text("baseUrl");
        if (!a.ok()) return a.failure();
        auto models = list_ollama_models(base_url);
        if (!models) return models.failure();
        Json out = Json::array();
        for (const auto& m : *models) {
            Json record;
            // The writer is a temporary that ends with this statement, before the record is moved
            // into the list.
            RecordWriter(record, 2).add("name", m.name).add("size", m.size);
            out.push_back(std::move(record));
        }
        return out;
    });
    // Provider, key and model all come from the arguments, so values can be tried before they are
    // stored.
    d.add("test_ai_connection", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        auto provider_name = a.text("provider");
        auto api_key = a.text("apiKey");
        auto model = a.text("model");
        auto test_message = a.text("testMessage");
        if (!a.ok()) return a.failure();
        return json_result(test_ai_connection(provider_name, api_key, model, test_message));
    });
}

}  // namespace olvane::commands::ai
