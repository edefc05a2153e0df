#pragma once
//! The interface files compiled into the program: a sorted table of
//! brotli-compressed files, and the answer the shell's scheme gives for a
//! request path. No GTK here, so tests and the generator can use it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace olvane::shell {

//! One embedded file: its request key ("/index.html"), the compressed bytes
//! and the size they decompress to.
struct AssetEntry {
    const char* key;
    const char* data;
    std::size_t size;
    std::size_t raw_size;
};

//! The table the build generated from the interface folder, sorted by key.
std::span<const AssetEntry> embedded_assets();

//! The entry with exactly `key`, or null. `table` must be sorted by key.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key);

//! The file's bytes; an error when the data is not valid brotli or does not
//! have the recorded size.
Result<std::string> decompress_asset(const AssetEntry& entry);

//! Compresses `bytes` with brotli (used by the build's generator and tests).
std::string brotli_compress(std::string_view bytes, int quality = 11);

//! What the scheme sends for one request.
struct AssetAnswer {
    int status = 200;
    std::string mime;
    std::string body;
    //! The content security policy, set on HTML answers only.
    std::optional<std::string> csp;
};

//! Answers a request for `path` (the URI path, maybe with a query) by the
//! five-step lookup rule, with the MIME type and, for HTML, the policy.
//! Only a table without "/index.html" (or a damaged entry) gives an error.
AssetAnswer answer_ui_request(std::span<const AssetEntry> table, std::string_view path);

}  // namespace olvane::shell
