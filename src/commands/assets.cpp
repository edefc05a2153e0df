/*
 * Decides which files the page may read, returns them as Base64 and copies images into a book's
 * folder. `resolve_readable` is the gate for both commands: it turns the given path into one
 * without links, judges that location, and its callers then open or copy the resolved path instead
 * of the original text. `save_asset` additionally checks the book id and the book's row before it
 * creates anything on disk.
 */
#include "commands/assets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "db/init_db.h"
#include "utils/file_io.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/text.h"

namespace olvane::commands::assets {

namespace fs = std::filesystem;

namespace {

// The prefix that callers of `resolve_readable` and `read_file_as_base64` can expect on each
// refusal.
std::string cannot_read(const std::string& why) { return "Cannot read file: " + why; }

// The size is written out by hand, so a change to `kMaxReadBytes` needs one here as well.
std::string too_large(const std::string& path) { return cannot_read(utils::lossy_utf8(path) + " is larger than 50 MiB"); }

// The folders of the data folder whose files the page may read: the stored
// covers ("books/{id}") and the stored images ("assets/{id}").
constexpr const char* kReadableFolders[] = {"books", "assets"};

// The database with its side files and the logs hold what the page must
// never see (the lock hashes and salts among them), even when picked.
bool is_private_file(const fs::path& data_root, const fs::path& resolved) {
    // Both paths must already be canonical: they are compared as written, and a link in either
    // would hide a match.
    if (utils::is_below(data_root / "logs", resolved)) return true;
    // The database files are looked for directly in the data folder only; a file of the same name
    // in a subfolder is not matched here.
    if (resolved.parent_path() != data_root) return false;
    const std::string name = resolved.filename().string();
    const std::string db = db::kDatabaseFile;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (name == db + suffix) return true;
    return false;
}

}  // namespace

Result<fs::path> resolve_readable(const AppHandle& app, const std::string& path) {
    std::error_code ec;
    // Needs an existing file, so a missing one fails here with the system's message. Links and
    // ".." are gone afterwards, so a path like "books/../x" is judged by where it really leads.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(cannot_read(ec.message()));
    std::optional<fs::path> data_root;
    // When the data folder is unknown or cannot be resolved, `data_root` stays empty and only
    // files picked by the user can pass.
    if (auto data = app.app_data_dir()) {
        fs::path root = fs::canonical(*data, ec);
        if (!ec) data_root = std::move(root);
    }
    if (data_root && is_private_file(*data_root, resolved))
        return fail(cannot_read(utils::lossy_utf8(path) + " belongs to the application's own records"));
    // Asked for both spellings, since the pick may have been recorded as the link or as the file
    // it leads to.
    bool allowed = app.was_picked_by_user(path) || app.was_picked_by_user(resolved);
    if (!allowed && data_root) {
        for (const char* folder : kReadableFolders) allowed = allowed || utils::is_below(*data_root / folder, resolved);
    }
    if (!allowed)
        return fail(cannot_read(utils::lossy_utf8(path) +
                                " is neither a stored cover or image nor a file chosen in a file dialog"));
    auto st = fs::status(resolved, ec);
    if (ec) return fail(cannot_read(ec.message()));
    // Folders, pipes and devices are refused even when they lie in a readable folder.
    if (!fs::is_regular_file(st)) return fail(cannot_read(utils::lossy_utf8(path) + " is not a regular file"));
    return resolved;
}

Result<std::string> read_file_as_base64(const AppHandle& app, const std::string& path) {
    auto resolved = resolve_readable(app, path);
    // `resolved` held no links when it was checked, so a link met on opening was put there since
    // and is refused.
    if (!resolved) return resolved.failure();
    // The checks above looked at a path; these look at the file actually opened.
    auto read = utils::read_regular_file(*resolved, kMaxReadBytes, utils::Links::refuse);
    if (!read) {
        using Kind = utils::FileError::Kind;
        // Without a default case the compiler can point out a new kind that is not handled. The
        // three that break share the system's text for the stored error code.
        switch (read.error().kind) {
            case Kind::not_regular: return fail(cannot_read(utils::lossy_utf8(path) + " is not a regular file"));
            case Kind::too_large: return fail(too_large(path));
            case Kind::open:
            case Kind::stat:
            case Kind::read: break;
        }
        return fail(cannot_read(std::strerror(read.error().code)));
    }
    const std::string& bytes = *read;
    if (bytes.empty()) return std::string();
    // The length macro counts the closing NUL: 4 bytes need 8 characters plus 1, so 9. The
    // `resize` below cuts the text back to 8; `strlen` finds the end because Base64 never contains
    // a NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Status check_book_exists(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Only the presence of a row matters, so a constant is selected. A failed query stays distinct
    // from an unknown id.
    auto row = (*pool)->query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
    if (!row) return row.failure();
    if (!*row) return fail("Book not found: " + utils::lossy_utf8(book_id));
    return {};
}

Result<std::string> save_asset(AppState& state, const AppHandle& app, const std::string& book_id,
                               const std::string& source_path) {
    // The id becomes a folder name further down, so it has to pass before any path is built from
    // it.
    if (auto checked = utils::check_book_id(book_id); !checked) return checked.failure();
    // Nothing would ever remove a file stored for a book that does not exist.
    if (auto found = check_book_exists(state, book_id); !found) return found.failure();
    auto data = app.app_data_dir();
    if (!data) return data.failure();
    const fs::path folder = *data / "assets" / book_id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // Asked ahead of `resolve_readable` so that a missing source gets its own message instead of
    // the "Cannot read file" one.
    const auto source_status = fs::status(source_path, ec);
    if (ec || !fs::exists(source_status)) return fail("Source file does not exist");
    // A stored copy is readable through read_file_as_base64, so the same
    // rule about which files may be read applies to what is copied in.
    auto source = resolve_readable(app, source_path);
    if (!source) return source.failure();
    // The random name lets the same picture be saved twice as two files. The extension is taken
    // from the path as given, not from the resolved file, with "png" as the fallback.
    const fs::path dest = folder / (utils::uuid_v4() + "." + utils::extension_or(source_path, "png"));
    // Copies from the resolved path, the one the rules were applied to, not from `source_path`.
    fs::copy_file(*source, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return utils::lossy_utf8(dest.string());
}

void register_asset_commands(Dispatcher& d) {
    d.add("read_file_as_base64", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto path = a.text("path");
        if (!a.ok()) return a.failure();
        return json_result(read_file_as_base64(c.app, path));
    });
    d.add("save_asset", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto source_path = a.text("sourcePath");
        if (!a.ok()) return a.failure();
        return json_result(save_asset(c.state, c.app, book_id, source_path));
    });
}

}  // namespace olvane::commands::assets
