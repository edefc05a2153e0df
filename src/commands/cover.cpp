#include "commands/cover.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "commands/assets.h"
#include "doc/picture.h"
#include "utils/safe_path.h"
#include "utils/text.h"

namespace olvane::commands::cover {

namespace fs = std::filesystem;

namespace {

// "front" selects the front cover; every other side text the back one.
const char* column_for(const std::string& side) { return side == "front" ? "cover_front_path" : "cover_back_path"; }

std::string lower(const std::string& utf8) {
    std::string out;
    // The root locale: the user's locale must not change a file name ("I" → "ı").
    icu::UnicodeString::fromUTF8(utf8).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::int64_t millis_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

//! Refuses a file that is too large, is no JPEG, PNG or WebP picture, or does
//! not pass the same full check as a section's pictures (a whole decode under
//! the pixel budget): a stored cover is shown by the page and embedded in
//! exports, which would leave out one that does not decode.
Status check_cover_file(const fs::path& source, const std::string& picked) {
    const std::string name = utils::lossy_utf8(fs::path(picked).filename().string());
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) return fail("Cannot read file: " + ec.message());
    if (size > kMaxCoverBytes)
        return fail(fmt::format("Image too large: {} is {:.1f} MB; a cover may be at most {} MB", name,
                                static_cast<double>(size) / (1024.0 * 1024.0), kMaxCoverBytes / (1024 * 1024)));
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return fail("Cannot read file: " + name);
    const auto kind = doc::picture_kind(bytes);
    if (!kind || (*kind != "jpg" && *kind != "png" && *kind != "webp"))
        return fail("Not an image: " + name + " is no JPEG, PNG or WebP file");
    std::string why;
    if (!doc::check_picture(std::move(bytes), &why)) {
        if (!why.empty() && why.back() == ',') why.pop_back();
        if (why.empty()) return fail("Not a usable picture: " + name + " does not decode as the " +
                                     (*kind == "jpg" ? std::string("JPEG") : *kind == "png" ? "PNG" : "WebP") +
                                     " file it starts like");
        return fail("Not a usable picture: " + name + " is " + why);
    }
    return {};
}

}  // namespace

Result<std::optional<std::string>> save_cover_image(AppHandle& app, AppState& state, const std::string& book_id,
                                                    const std::string& side, const std::string& path) {
    if (auto checked = utils::check_book_id(book_id); !checked) return checked.failure();
    if (!utils::is_plain_name(side)) return fail("Invalid cover side: " + utils::lossy_utf8(side));
    // Refused before any file is written: nothing would remove it again.
    if (auto found = assets::check_book_exists(state, book_id); !found) return found.failure();
    // The stored copy becomes readable by the page, so only files the page
    // may read are copied in.
    auto source = assets::resolve_readable(app, path);
    if (!source) return source.failure();
    if (auto checked = check_cover_file(*source, path); !checked) return checked.failure();
    const std::string ext = lower(utils::extension_or(path, "jpg"));

    auto data = app.app_data_dir();
    if (!data) return data.failure();
    const fs::path folder = *data / "books" / book_id;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    const std::string prefix = "cover-" + side + "-";
    std::int64_t millis = millis_since_epoch();
    fs::path dest = folder / (prefix + std::to_string(millis) + "." + ext);
    // Two saves within one millisecond must not write over each other.
    while (fs::exists(dest, ec)) dest = folder / (prefix + std::to_string(++millis) + "." + ext);

    // Copy first: the picked file may be the current cover itself, which is
    // removed below as one of the older files.
    fs::copy_file(*source, dest, fs::copy_options::none, ec);
    if (ec) return fail(ec.message());
    const std::string stored = utils::lossy_utf8(dest.string());

    auto pool = db_pool(state);
    Result<std::int64_t> updated = pool ? (*pool)->exec(std::string("UPDATE books SET ") + column_for(side) + " = ? WHERE id = ?",
                                                        {stored, book_id})
                                        : Result<std::int64_t>(pool.failure());
    if (!updated || *updated == 0) {
        // The book still names its previous cover, which is left in place.
        fs::remove(dest, ec);
        if (!updated) return updated.failure();
        return fail("Book not found: " + utils::lossy_utf8(book_id));
    }

    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utils::lossy_utf8(it->path().filename().string());
        if (name.rfind(prefix, 0) != 0 || it->path() == dest) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
    return std::optional<std::string>(stored);
}

Status clear_cover_image(AppState& state, const std::string& book_id, const std::string& side) {
    // The same sides as a saved cover's: a side that could name no cover file is no side.
    if (!utils::is_plain_name(side)) return fail("Invalid cover side: " + utils::lossy_utf8(side));
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    const char* column = column_for(side);
    // The column is cleared first and the file removed only after: a failed
    // write must never leave the book naming a file that is gone.
    auto current = (*pool)->transaction<std::optional<std::string>>(
        [&](olvane::db::Conn& conn) -> Result<std::optional<std::string>> {
            auto row = conn.query_one(std::string("SELECT ") + column + " AS path FROM books WHERE id = ?", {book_id});
            if (!row) return row.failure();
            if (!*row) return fail("Book not found: " + utils::lossy_utf8(book_id));
            std::optional<std::string> path;
            if (*row) {
                auto stored = (*row)->opt_text("path");
                if (stored) path = std::move(*stored);
            }
            auto cleared = conn.exec(std::string("UPDATE books SET ") + column + " = NULL WHERE id = ?", {book_id});
            if (!cleared) return cleared.failure();
            return path;
        });
    if (!current) return current.failure();
    if (*current) {
        std::error_code ignored;
        fs::remove(fs::path(**current), ignored);
    }
    return {};
}

Status save_cover_text(AppState& state, const std::string& book_id, const std::optional<std::string>& blurb,
                       const std::optional<std::string>& author_bio, const std::optional<std::string>& spine_color) {
    if (!blurb && !author_bio && !spine_color) return {};
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    struct Field {
        const char* statement;
        const std::optional<std::string>& value;
    };
    const Field fields[] = {
        {"UPDATE books SET blurb = ? WHERE id = ?", blurb},
        {"UPDATE books SET author_bio = ? WHERE id = ?", author_bio},
        {"UPDATE books SET spine_color = ? WHERE id = ?", spine_color},
    };
    // All given texts or none of them.
    return (*pool)->transaction<void>([&](olvane::db::Conn& conn) -> Status {
        auto found = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
        if (!found) return found.failure();
        if (!*found) return fail("Book not found: " + utils::lossy_utf8(book_id));
        for (const auto& field : fields) {
            if (!field.value) continue;
            auto updated = conn.exec(field.statement, {*field.value, book_id});
            if (!updated) return updated.failure();
        }
        return {};
    });
}

void register_cover_commands(Dispatcher& d) {
    d.add("save_cover_image", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto side = a.text("side");
        auto path = a.text("path");
        if (!a.ok()) return a.failure();
        return json_result(save_cover_image(c.app, c.state, book_id, side, path));
    });
    d.add("clear_cover_image", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto side = a.text("side");
        if (!a.ok()) return a.failure();
        return json_result(clear_cover_image(c.state, book_id, side));
    });
    d.add("save_cover_text", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto blurb = a.opt_text("blurb");
        auto author_bio = a.opt_text("authorBio");
        auto spine_color = a.opt_text("spineColor");
        if (!a.ok()) return a.failure();
        return json_result(save_cover_text(c.state, book_id, blurb, author_bio, spine_color));
    });
}

}  // namespace olvane::commands::cover
