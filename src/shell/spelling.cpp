#include "shell/spelling.h"

#include <enchant.h>

namespace olvane::shell {

namespace {
// As many as a menu can show above its own items.
constexpr std::size_t kMaxSuggestions = 5;
}  // namespace

Spelling::Spelling(WebKitWebContext* context)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))), broker_(enchant_broker_init()) {
    webkit_web_context_set_spell_checking_enabled(context_, TRUE);
    const char* none[] = {nullptr};
    webkit_web_context_set_spell_checking_languages(context_, none);
}

Spelling::~Spelling() {
    if (dict_) enchant_broker_free_dict(broker_, dict_);
    if (broker_) enchant_broker_free(broker_);
    g_object_unref(context_);
}

std::optional<std::string> Spelling::set_dictionary(const std::string& dictionary) {
    if (dict_) enchant_broker_free_dict(broker_, dict_);
    dict_ = nullptr;
    if (broker_ && enchant_broker_dict_exists(broker_, dictionary.c_str()))
        dict_ = enchant_broker_request_dict(broker_, dictionary.c_str());
    // A language with no dictionary checks nothing: marking every word of a book in a
    // language the machine cannot check would only bury the page in red.
    const char* languages[] = {dict_ ? dictionary.c_str() : nullptr, nullptr};
    webkit_web_context_set_spell_checking_languages(context_, languages);
    if (!dict_) return std::nullopt;
    return dictionary;
}

bool Spelling::correct(const std::string& word) const {
    return !dict_ || enchant_dict_check(dict_, word.c_str(), static_cast<ssize_t>(word.size())) == 0;
}

Spelling::Verdict Spelling::check(const std::string& word) const {
    Verdict v;
    if (correct(word)) return v;
    v.correct = false;
    size_t n = 0;
    char** list = enchant_dict_suggest(dict_, word.c_str(), static_cast<ssize_t>(word.size()), &n);
    for (size_t i = 0; i < n && v.suggestions.size() < kMaxSuggestions; ++i) v.suggestions.emplace_back(list[i]);
    if (list) enchant_dict_free_string_list(dict_, list);
    return v;
}

}  // namespace olvane::shell
