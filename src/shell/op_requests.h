#pragma once
//! What each shell operation asks for, read and checked the same way for the
//! window and the test harness: both call these, and differ only in the
//! effect (a real dialog, zoom or opener versus a recorded one).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"

namespace olvane::shell {

//! Whether `op` may be called by the page at all; a refused one is answered
//! with this error.
Status check_granted(std::string_view op);

//! dialog.message, dialog.ask, dialog.confirm.
struct MessageRequest {
    std::optional<std::string> title;
    std::string message;
    std::optional<std::string> kind;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};
Result<MessageRequest> read_message_request(const Json& args);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
//! dialog.open, dialog.save.
struct FileDialogRequest {
    std::optional<std::string> title;
    bool multiple = false;   //!< open only
    bool directory = false;  //!< open only
    std::string default_path;
    std::vector<FileFilter> filters;
};
Result<FileDialogRequest> read_file_dialog_request(const Json& args, bool save);
//! Where a file dialog (open, save or folder) starts: a bare file name from the page, or none,
//! goes into the folder last used in a file dialog, else the user's documents folder, else the
//! home folder, never into the process's working folder or the toolkit's recent files; a path
//! that names its folder is kept. An empty `last_folder` means none.
std::string file_dialog_start(const std::string& default_path, const std::string& last_folder,
                              const std::string& documents, const std::string& home);

//! opener.openUrl: the address, when the page may have it opened.
Result<std::string> read_open_url_request(const Json& args);
//! opener.revealItemInDir: the folder to show (the path's own folder for a file).
Result<std::filesystem::path> read_reveal_request(const Json& args);
//! window.setZoom: a factor above 0 and at most 10.
Result<double> read_zoom_request(const Json& args);
//! window.setFullscreen.
Result<bool> read_fullscreen_request(const Json& args);
//! app.exit, app.restart: the exit status, 0 to 255.
Result<int> read_exit_request(const Json& args);

//! spelling.setLanguage: the dictionary (hunspell's name, "de_DE") for a book's or the
//! interface's language ("de", "pt-BR", "de-AT"); a bare language takes the region its
//! interface language is written for.
Result<std::string> read_spelling_language_request(const Json& args);
//! spelling.suggest: the word asked about (1 to 100 bytes, no spaces or control characters).
Result<std::string> read_spelling_word_request(const Json& args);
//! The most words one "spelling.check" takes.
inline constexpr std::size_t kMaxSpellingWords = 5000;
//! "spelling.check" {words}: a list of words, each as "spelling.suggest" takes one.
Result<std::vector<std::string>> read_spelling_words_request(const Json& args);

//! secret.get, secret.set, secret.delete. The stored provider keys are the
//! writer's own: while the application is locked every request is refused.
struct SecretRequest {
    std::string key;
    std::optional<std::string> value;  //!< secret.set only
};
Result<SecretRequest> read_secret_request(std::string_view op, const Json& args, bool app_locked);

}  // namespace olvane::shell
