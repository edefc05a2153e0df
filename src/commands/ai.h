#pragma once
//! The assistant's commands: one chat turn per provider, the Ollama model
//! list and the providers' connection test. The interface composes every
//! prompt and holds the keys; this side reads only the model settings.
#include <memory>
#include <string>
#include <vector>

#include "ai/providers.h"
#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::ai {

using olvane::ai::ChatMsg;
using olvane::ai::OllamaModel;

//! The stored value of `key`, or `fallback` when there is no row, the value
//! is empty or the read fails. Never fails and logs nothing.
std::string read_setting_async(const std::shared_ptr<db::Pool>& pool, const std::string& key,
                               const std::string& fallback);

Result<std::string> chat_claude(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages);
Result<std::string> chat_openai(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages);
Result<std::string> chat_gemini(AppState& state, const std::string& api_key, const std::string& system,
                                const std::vector<ChatMsg>& messages);
Result<std::string> chat_ollama(AppState& state, const std::string& system, const std::vector<ChatMsg>& messages);

Result<std::vector<OllamaModel>> list_ollama_models(const std::string& base_url);
Status test_ai_connection(const std::string& provider, const std::string& api_key, const std::string& model,
                          const std::string& test_message);

//! Reads a `ChatMsg`[] argument: objects {role, content} or pairs of two
//! texts; anything else rejects the call.
std::vector<ChatMsg> read_chat_messages(Args& a, const char* key);

void register_ai_commands(Dispatcher& d);

}  // namespace olvane::commands::ai
