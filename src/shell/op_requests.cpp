/*
 * Checks what the page sent for a shell operation and turns it into a typed request, or into an
 * error text for the page. Most readers fetch their keys through OpArgs, stop at its first error,
 * and only then test the values themselves: ranges, address schemes, path existence or the shape
 * of a word. Nothing is carried out here; the caller acts on the returned request.
 */
#include "shell/op_requests.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>

#include "shell/op_args.h"
#include "shell/shell_policy.h"
#include "utils/text.h"

namespace olvane::shell {

namespace fs = std::filesystem;

Status check_granted(std::string_view op) {
    if (!is_granted_op(op)) return fail("Operation not permitted: " + std::string(op));
    return {};
}

Result<MessageRequest> read_message_request(const Json& args) {
    OpArgs a(args);
    MessageRequest r;
    r.title = a.text("title");
    r.message = a.required_text("message");
    r.kind = a.text("kind");
    r.ok_label = a.text("okLabel");
    r.cancel_label = a.text("cancelLabel");
    if (!a.ok()) return a.failure();
    return r;
}

Result<FileDialogRequest> read_file_dialog_request(const Json& args, bool save) {
    OpArgs a(args);
    FileDialogRequest r;
    r.title = a.text("title");
    auto multiple = a.flag("multiple");
    auto directory = a.flag("directory");
    r.default_path = a.text("defaultPath").value_or("");
    if (!a.ok()) return a.failure();
    // A save dialog yields one file, so both flags are dropped when saving, though a wrong type
    // has already been refused above.
    r.multiple = !save && multiple.value_or(false);
    r.directory = !save && directory.value_or(false);
    const Json& filters = a.value("filters");
    if (filters.is_null()) return r;
    if (!filters.is_array()) return fail("`filters` must be a list");
    for (const Json& f : filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
            return fail("each filter needs `name` and `extensions`");
        FileFilter filter;
        if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
        for (const Json& ext : f["extensions"]) {
            if (!ext.is_string()) return fail("filter extensions must be strings");
            filter.extensions.push_back(ext.get<std::string>());
        }
        r.filters.push_back(std::move(filter));
    }
    return r;
}

std::string file_dialog_start(const std::string& default_path, const std::string& last_folder,
                              const std::string& documents, const std::string& home) {
    // A path with a slash already names its place and is kept. Otherwise the name is put in the
    // first folder known, in the order last used, documents, home: "a.docx" with last folder
    // "/home/u/Docs" gives "/home/u/Docs/a.docx", and an empty name gives "/home/u/Docs/".
    if (default_path.find('/') != std::string::npos) return default_path;
    const std::string& folder = !last_folder.empty() ? last_folder : !documents.empty() ? documents : home;
    if (folder.empty()) return default_path;
    std::string out = folder;
    if (out.back() != '/') out += '/';
    return out + default_path;
}

Result<std::string> read_open_url_request(const Json& args) {
    OpArgs a(args);
    auto url = a.required_text("url");
    if (!a.ok()) return a.failure();
    if (!is_openable_url(url)) return fail("Only mailto:, tel:, http:// and https:// addresses can be opened");
    return url;
}

Result<fs::path> read_reveal_request(const Json& args) {
    OpArgs a(args);
    auto path = a.required_text("path");
    if (!a.ok()) return a.failure();
    std::error_code ec;
    fs::path p(path);
    // With the error code, a path that cannot be examined does not throw but counts as not found.
    if (!p.is_absolute() || !fs::exists(p, ec)) return fail("Path not found: " + path);
    // File managers have no common "select this file" call; show its folder.
    return fs::is_directory(p, ec) ? p : p.parent_path();
}

Result<double> read_zoom_request(const Json& args) {
    OpArgs a(args);
    auto factor = a.number("factor");
    if (!a.ok()) return a.failure();
    // Zero is refused and 10 allowed. The finite test is needed for NaN, for which both
    // comparisons would be false.
    if (!factor || !std::isfinite(*factor) || *factor <= 0 || *factor > 10)
        return fail("The zoom factor must be a number between 0 and 10");
    return *factor;
}

Result<bool> read_fullscreen_request(const Json& args) {
    OpArgs a(args);
    auto on = a.flag("fullscreen");
    if (!a.ok()) return a.failure();
    if (!on) return fail("missing `fullscreen`");
    return *on;
}

Result<int> read_exit_request(const Json& args) {
    OpArgs a(args);
    auto code = a.number("code");
    if (!a.ok()) return a.failure();
    // Clamped before the cast, since converting a double outside the range of int is undefined:
    // 300 gives 255, -1 gives 0 and 2.9 gives 2. No code, or one that is not finite, means 0.
    return code && std::isfinite(*code) ? static_cast<int>(std::clamp(*code, 0.0, 255.0)) : 0;
}

Result<std::string> read_spelling_language_request(const Json& args) {
    OpArgs a(args);
    auto language = a.required_text("language");
    if (!a.ok()) return a.failure();
    // A tag: a language of 2 or 3 letters, optionally a region of 2 letters ("-" or "_").
    auto letters = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
    };
    // Without a separator this is npos, so the whole text is the language. "EN-gb" is cut at 2 and
    // gives "en_GB".
    const auto cut = language.find_first_of("-_");
    const std::string lang = utils::lower_ascii(language.substr(0, cut));
    std::string region = cut == std::string::npos ? "" : language.substr(cut + 1);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A separator requires a region, so "en-" is refused just like "zh-Hant", whose second part is
    // not 2 letters.
    if (lang.size() < 2 || lang.size() > 3 || !letters(lang) || (cut != std::string::npos && (region.size() != 2 || !letters(region))))
        return fail("Not a language: " + language);
    if (!region.empty()) return lang + "_" + region;
    static constexpr std::pair<std::string_view, std::string_view> regions[] = {
        {"en", "US"}, {"de", "DE"}, {"fr", "FR"}, {"es", "ES"}, {"it", "IT"}, {"pl", "PL"}, {"pt", "BR"}, {"tr", "TR"},
    };
    // A bare language gets its region from the table, so "pt" gives "pt_BR"; one not listed, such
    // as "nl", is returned without a region.
    for (auto [l, r] : regions)
        if (l == lang) return lang + "_" + std::string(r);
    return lang;
}

namespace {
// The limit counts bytes, not letters. Spaces and control characters are refused, while the bytes
// of non-ASCII letters pass; as signed chars those would be negative and fail the first
// comparison.
bool is_word(const std::string& word) {
    return !word.empty() && word.size() <= 100 &&
           std::none_of(word.begin(), word.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}
}  // namespace

Result<std::string> read_spelling_word_request(const Json& args) {
    OpArgs a(args);
    auto word = a.required_text("word");
    if (!a.ok()) return a.failure();
    if (!is_word(word)) return fail("Not a word");
    return word;
}

Result<std::vector<std::string>> read_spelling_words_request(const Json& args) {
    if (!args.is_object() || !args.contains("words") || !args["words"].is_array())
        return fail("Missing argument: words");
    const Json& list = args["words"];
    // Checked before space is reserved, so an overlong list costs no allocation here.
    if (list.size() > kMaxSpellingWords) return fail("Too many words");
    std::vector<std::string> words;
    words.reserve(list.size());
    for (const Json& w : list) {
        // One bad entry refuses the whole list, so the caller never gets part of it.
        if (!w.is_string() || !is_word(w.get<std::string>())) return fail("Not a word");
        words.push_back(w.get<std::string>());
    }
    return words;
}

Result<SecretRequest> read_secret_request(std::string_view op, const Json& args, bool app_locked) {
    // The lock comes first: while the app is locked, every request gets the same answer, whatever
    // its arguments.
    if (app_locked) return fail(kAppLockedMessage);
    OpArgs a(args);
    SecretRequest r;
    r.key = a.required_text("key");
    // Only setting needs a value; for other operations one that was sent is not even looked at.
    if (op == "secret.set") r.value = a.required_text("value");
    if (!a.ok()) return a.failure();
    if (!is_valid_secret_key(r.key)) return fail("Invalid credential key");
    return r;
}

}  // namespace olvane::shell
