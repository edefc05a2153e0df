#pragma once
//! Writing a backup's section texts back into a book.
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "doc/book.h"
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
    //! The node the text was backed up from, when the backup names it.
    std::optional<std::string> id;
    //! That node's title as the folder's manifest gives it (`title` is the file's name).
    std::optional<std::string> node_title;
    //! Why the file cannot be read (its text is then empty); empty when read.
    std::string problem;
};

//! The texts of a single-file backup written without the line guard, in
//! text order: each "## " part,
//! "### " chapter and "#### " section heading opens the text of its node,
//! which runs to the next of these headings; lines before the first are dropped.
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

//! Which node each text of a backup goes to.
struct RestoreMatch {
    std::string node_id;
    const SectionPair* pair;
};
struct RestorePlan {
    std::vector<RestoreMatch> matches;
    //! Texts the backup holds (of sections, or of parts and chapters with a
    //! text) whose node the book no longer has.
    std::vector<const SectionPair*> gone;
    //! The matches that write a text back (of sections, and of parts and
    //! chapters with a text).
    std::int64_t restored = 0;
};
//! Texts that carry an id go to that node, wherever it now stands and
//! whatever it is called; when the book has none of the ids (a backup of
//! another book), all go as if they had none. The others, from backups
//! written before ids, go by
//! title: a folder's files by their place in the tree the book makes now,
//! then by cleaned name; a single file's k-th text of a type and title to the
//! k-th such node. A node takes one text at most.
RestorePlan plan_restore(const std::vector<SectionPair>& pairs, const std::vector<doc::NodeRow>& nodes);

//! What a restore did: the number of texts written back (of sections, and of
//! parts and chapters with a text), the titles of those whose node the book
//! no longer has, and the backup of the texts as they were before it.
struct RestoreOutcome {
    std::int64_t restored = 0;
    std::vector<std::string> missing;
    std::string safety_backup;
};
void to_json(Json& j, const RestoreOutcome& o);

//! Writes the texts of a backup file or folder back into the nodes they
//! were backed up from (see `plan_restore`); every other node keeps its
//! text. A folder's Markdown files are stored as the HTML they read as. A
//! backup of the current state (trigger "before_restore") is written first
//! and the texts change in one transaction; when nothing matches, or a file
//! that matches cannot be read, nothing changes and the answer is an error.
Result<RestoreOutcome> restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool,
                                           const std::string& backup_path, const std::string& book_id);

void register_restore_commands(Dispatcher& d);

}  // namespace olvane::commands::backup
