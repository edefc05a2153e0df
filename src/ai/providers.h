#pragma once
//! One chat turn to a cloud provider or an Ollama server, the Ollama model
//! list and the providers' connection test. Every request is built here
//! from the arguments alone; nothing is stored, logged or retried.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/endpoints.h"
#include "result.h"
#include "utils/http.h"

namespace olvane::ai {

using Json = nlohmann::ordered_json;

//! One message of the history the interface sends.
struct ChatMsg {
    std::string role;
    std::string content;
};

//! One model an Ollama server holds.
struct OllamaModel {
    std::string name;
    std::uint64_t size = 0;
};

enum class Cloud { Claude, OpenAi, Gemini };

inline constexpr const char kConnectionFailed[] = "Connection failed — check your internet connection";
inline constexpr const char kNoOllamaModel[] = "No Ollama model selected. Configure Ollama in Settings.";
inline constexpr const char kInvalidOllamaFormat[] = "Invalid response format from Ollama";
inline constexpr const char kUnknownProvider[] = "Unknown provider";
inline constexpr const char kAnswerTooLarge[] = "The AI provider's answer is too large";
inline constexpr const char kNoAnswer[] = "The AI provider sent no answer";
inline constexpr const char kOllamaDownloadPage[] = "https://ollama.com/download";
inline constexpr const char kDefaultOllamaUrl[] = "http://localhost:11434";

//! The writer-facing message of an unsuccessful cloud answer.
std::string map_api_error(std::uint16_t status, std::string_view body);

//! The first `n` characters (Unicode scalar values) of `text`; invalid
//! UTF-8 is replaced first, so the cut never falls inside a character.
std::string first_chars(std::string_view text, size_t n);

//! RFC 3986 percent-encoding: everything but letters, digits and "-._~".
std::string percent_encode(std::string_view text);

//! Whether `text` holds a C0 control character or DEL (a line break, for
//! one, would end a header line early).
bool has_control_char(std::string_view text);

//! `base` without its trailing "/" characters.
std::string trim_trailing_slashes(std::string base);

//! The request of one chat turn to a cloud provider.
utils::http::Request cloud_chat_request(Cloud provider, const Endpoints& e, const std::string& key,
                                        const std::string& model, const std::string& system,
                                        const std::vector<ChatMsg>& messages);
//! The reply text of a successful cloud answer; empty when it holds none
//! (which `cloud_chat` answers as "The AI provider sent no answer").
std::string cloud_reply(Cloud provider, const Json& answer);

//! Sends one chat turn to a cloud provider and answers the reply text.
Result<std::string> cloud_chat(Cloud provider, const Endpoints& e, const std::string& key, const std::string& model,
                               const std::string& system, const std::vector<ChatMsg>& messages);

//! The request of one chat turn to the Ollama server at `base_url`.
utils::http::Request ollama_chat_request(const Endpoints& e, const std::string& base_url, const std::string& model,
                                         const std::string& system, const std::vector<ChatMsg>& messages);
//! Sends one chat turn to the Ollama server at `base_url`.
Result<std::string> ollama_chat(const Endpoints& e, const std::string& base_url, const std::string& model,
                                const std::string& system, const std::vector<ChatMsg>& messages);

//! The models of the Ollama server at `base_url`, in the server's order.
Result<std::vector<OllamaModel>> list_ollama_models(const Endpoints& e, const std::string& base_url);
//! The records of a listing answer's "models" array.
std::vector<OllamaModel> read_ollama_models(const Json& answer);

//! Sends a short request to "claude", "gemini" or "openai" with `model`
//! and succeeds when the provider accepts it with an answer of its own
//! shape (a login page of a network in between is no such answer).
Status test_connection(const Endpoints& e, const std::string& provider, const std::string& key,
                       const std::string& model, const std::string& test_message);

}  // namespace olvane::ai
