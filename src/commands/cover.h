#pragma once
//! A book's cover images (copied into the book's own folder) and its cover
//! texts: blurb, author biography and spine colour.
#include <cstdint>
#include <optional>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::cover {

//! The largest cover image taken in; a print cover at 300 dpi stays well below it.
inline constexpr std::uintmax_t kMaxCoverBytes = 32ull * 1024 * 1024;

//! Copies the picked image to "books/{bookId}/cover-{side}-{millis}.{ext}",
//! points the book at the copy, and then removes the side's older cover
//! files. The source must be below the data folder or picked by the user,
//! the same rule that governs reading files for the page. Only JPEG, PNG and
//! WebP files of at most `kMaxCoverBytes` that pass the full picture check
//! are taken; anything else is refused and the current cover stays.
Result<std::optional<std::string>> save_cover_image(AppHandle& app, AppState& state, const std::string& book_id,
                                                    const std::string& side, const std::string& path);
//! Removes the side's current cover file and clears the column.
Status clear_cover_image(AppState& state, const std::string& book_id, const std::string& side);
//! Writes each given text; an absent one stays as it is.
Status save_cover_text(AppState& state, const std::string& book_id, const std::optional<std::string>& blurb,
                       const std::optional<std::string>& author_bio, const std::optional<std::string>& spine_color);

void register_cover_commands(Dispatcher& d);

}  // namespace olvane::commands::cover
