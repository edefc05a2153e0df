#pragma once
//! The rules the shell applies to the page's requests, kept free of GTK so
//! they can be tested on their own.
#include <filesystem>
#include <string>
#include <string_view>

namespace olvane::shell {

//! The scheme and the start page of the program's own page.
inline constexpr const char* kPageScheme = "olvane";
inline constexpr const char* kStartUri = "olvane://localhost/";

//! Whether `uri` is a page of the program's own origin ("olvane://localhost", scheme and
//! host in any letter case, no port, no user): the only page that may notify the writer.
bool is_own_page(std::string_view uri);

//! Whether the page may have `url` opened by the system: only "mailto:",
//! "tel:", "http://" and "https://" addresses (scheme in any letter case)
//! with something after the scheme, and no control characters or spaces.
bool is_openable_url(std::string_view url);

//! Whether `key` may name an item of the credential store: 1 to 128
//! letters, digits, "_", "-" and ".".
bool is_valid_secret_key(std::string_view key);

//! Whether `op` is one of the shell operations granted to the page.
bool is_granted_op(std::string_view op);

//! The name the window registers on the session bus for `data_dir`: one for
//! each folder (however its path is spelt), so that a second start on a
//! folder finds the window that has it and another folder runs beside it.
std::string application_id(const std::filesystem::path& data_dir);

}  // namespace olvane::shell
