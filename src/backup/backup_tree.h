#pragma once
//! A book's backup as the writer makes it and the restore reads it: the
//! backup order of the nodes and their book, the folder tree of a custom
//! backup folder and its manifest (written and read here), and the texts of
//! a backup file or folder as (node, text) pairs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_file.h"
#include "doc/book.h"
#include "result.h"

namespace olvane::backup {

//! The largest backup file a restore reads.
inline constexpr std::uintmax_t kMaxBackupFileBytes = 50ull * 1024 * 1024;

//! The nodes in backup order: depth first from the top level, siblings by
//! position (stable). Nodes whose parent is not in the list are not reached
//! and left out.
std::vector<doc::NodeRow> backup_order(std::vector<doc::NodeRow> rows);

//! The book of rows in backup order, every node kept, as the model reads
//! them. Content nested too deeply to read is kept as the text it is stored
//! as: a backup drops no stored word. Pictures are carried as written.
//! Without `read_documents` each section holds only its stored text and the
//! form its first character tells: all the single-file backup writes, which
//! would otherwise spend most of its time reading documents it never uses.
doc::Book backup_book(std::vector<doc::NodeRow> ordered, bool read_documents = true);

//! Where the custom-folder tree puts one node, relative to the book folder.
struct TreeEntry {
    std::size_t index;  //!< the node's place in the ordered rows (and in their book)
    bool folder;        //!< parts and chapters; the files hold texts
    std::filesystem::path relative;
};

//! Whether a part or chapter has a text of its own in the tree, given the
//! file it would go to (relative to the book folder).
using OwnTextFile = std::function<bool(const doc::NodeRow&, const std::filesystem::path&)>;

//! The custom-folder tree of rows in backup order: one folder per part and
//! chapter (same names under one parent share a folder), one "{name}.md" per
//! section. A part or chapter with a text of its own (`own_text`) has it in
//! "{name}.md" inside its folder; that name is its own whether it has a text
//! or not, so its children's names never meet it.
//! Files whose names meet in one folder get " (2)", " (3)"… so every text
//! has a file of its own.
std::vector<TreeEntry> plan_backup_tree(const std::vector<doc::NodeRow>& ordered, const OwnTextFile& own_text);

//! Writes the tree of `plan` below `folder`, each section as
//! `section_markdown` writes it; answers the bytes written to section files,
//! or the first file-system error (files written so far stay).
Result<std::uint64_t> export_custom_backup_hierarchy(const doc::Book& book, const std::vector<TreeEntry>& plan,
                                                     const std::filesystem::path& folder);

//! The file in the book folder of a custom-folder backup that names the
//! node of every file of the tree, so that a restore finds renamed and moved
//! nodes; the section files hold nothing but their Markdown.
inline constexpr const char* kBackupManifest = ".olvane-backup.json";
//! The start of the name a custom-folder backup is written under until it
//! is whole: such a folder is never a backup.
inline constexpr const char* kUnfinishedBackupPrefix = ".olvane-partial-";

//! The manifest of the tree of `plan` (rows in backup order): for each file,
//! its path relative to the book folder and its node's id, type and title.
std::string backup_manifest(const std::vector<doc::NodeRow>& ordered, const std::vector<TreeEntry>& plan);

//! Writes the custom-folder backup of `ordered` (rows in backup order, with
//! their texts) as the folder `target`, which must not exist yet: the tree
//! and its manifest are written under a temporary name beside it and renamed
//! to `target` when whole, so a backup cut short is never taken for one.
//! Answers the bytes written to section files.
Result<std::uint64_t> write_backup_folder(std::vector<doc::NodeRow> ordered, const std::filesystem::path& target);

//! Writes `data` to `path` so that the path holds either its old content or
//! all of the new one, whatever happens meanwhile. Without `sync` only the
//! sync steps are left out: a crash of the process still never leaves a
//! partial file.
Status write_whole_file(const std::filesystem::path& path, std::string_view data, bool sync = true);

//! A regular file of at most `kMaxBackupFileBytes`, read without waiting on
//! a FIFO and never running on through a device or a growing file.
Result<std::string> read_backup_text(const std::filesystem::path& path);

//! Whether a name is that of a custom-folder backup still being written.
bool unfinished(const std::filesystem::path& name);

//! One text of a backup: the title of its node, and its text. A single-file
//! backup also tells the node's type; a folder file's node is found by place.
struct SectionPair {
    std::string title;
    std::string body;
    std::string type = "section";
    //! For a file of a folder backup: its path below the folder given.
    std::optional<std::filesystem::path> relative;
    //! The node the text was backed up from, when the backup names it.
    std::optional<std::string> id;
    //! That node's title as the folder's manifest gives it (`title` is the file's name).
    std::optional<std::string> node_title;
    //! Why the file cannot be read (its text is then empty); empty when read.
    std::string problem;
};

//! The texts of a single-file backup written without the line guard, in
//! text order: each "## " part, "### " chapter and "#### " section heading
//! opens the text of its node, which runs to the next of these headings;
//! lines before the first are dropped.
std::vector<SectionPair> parse_sections_from_markdown(std::string_view text);

//! The texts of a whole single-file backup, with the nodes' ids where its
//! header lists them.
std::vector<SectionPair> read_backup_file_sections(std::string_view file);

//! Every "{title}.md" file below `folder` (sorted by name, folders at their
//! place), or the first listing error. A file that cannot be read is given
//! with its `problem`; the manifest of a book folder gives each file its
//! node, and a file it names that is gone is given as a problem too.
//! Folders of unfinished backups are passed over.
Result<std::vector<SectionPair>> read_sections_from_dir(const std::filesystem::path& folder);

}  // namespace olvane::backup
