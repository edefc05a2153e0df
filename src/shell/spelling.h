#pragma once
//! Spell checking of the page's editable areas: WebKit marks the misspelt
//! words itself; the page's own right-click menu asks here for suggestions,
//! from the same hunspell dictionaries (through enchant) that WebKit uses.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

typedef struct str_enchant_broker EnchantBroker;
typedef struct str_enchant_dict EnchantDict;

namespace olvane::shell {

class Spelling {
public:
    //! Turns the context's spell checking on, with no language until one is chosen.
    explicit Spelling(WebKitWebContext* context);
    ~Spelling();
    Spelling(const Spelling&) = delete;
    Spelling& operator=(const Spelling&) = delete;

    //! Checks with `dictionary` ("de_DE") from now on, when it is installed: answers its
    //! name then, else nothing (and nothing is marked).
    std::optional<std::string> set_dictionary(const std::string& dictionary);

    struct Verdict {
        bool correct = true;
        std::vector<std::string> suggestions;
    };
    //! Whether `word` is spelt right in the current dictionary, and if not what it could be.
    Verdict check(const std::string& word) const;
    //! Whether `word` is spelt right (true without a dictionary); no suggestions are looked for.
    bool correct(const std::string& word) const;

private:
    WebKitWebContext* context_;
    EnchantBroker* broker_ = nullptr;
    EnchantDict* dict_ = nullptr;
};

}  // namespace olvane::shell
