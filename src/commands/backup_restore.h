#pragma once
//! Writing a backup's section texts back into a book.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::backup {

//! One text of a backup: the title of its node, and its text. A single-file
//! backup also tells the node's type; a folder file's node is found by place.
struct SectionPair {
    std::string title;
    std::string body;
    std::string type = "section";
    //! For a file of a folder backup: its path below the folder given.
    std::optional<std::filesystem::path> relative;
};

//! The texts of a single-file backup written without the line guard, in
//! text order: each "## " part,
//! "### " chapter and "#### " section heading opens the text of its node,
//! which runs to the next of these headings; lines before the first are dropped.
std::vector<SectionPair> parse_sections_from_markdown(std::string_view text);

//! Every "{title}.md" file below `folder` (sorted by name, folders at their
//! place), or the first listing error.
Result<std::vector<SectionPair>> read_sections_from_dir(const std::filesystem::path& folder);

//! Writes the texts of a backup file or folder back into the book's parts,
//! chapters and sections of the same type and (cleaned, for folders) title;
//! a folder's Markdown files are stored as the HTML they read as. A backup of the
//! current state is written first and the texts change in one transaction;
//! when no section matches, nothing changes and the answer is an error.
Status restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& backup_path,
                           const std::string& book_id);

void register_restore_commands(Dispatcher& d);

}  // namespace olvane::commands::backup
