#pragma once
//! Markdown backups of a book: the rows a backup reads and their book, the
//! folder tree of a custom backup folder, the writing of every backup, and
//! the backup commands of the interface.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "doc/book.h"
#include "result.h"
#include "utils/time.h"

namespace olvane::commands::backup {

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
//! `convert::markdown::section_markdown` writes it; answers the bytes written
//! to section files, or the first file-system error (files written so far stay).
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

//! Local time as RFC 3339 with the local offset (kept here for the backup
//! code and its callers; the one implementation lives in utils/time).
using utils::local_rfc3339;

//! Every node of a book (trashed ones included), by position; with
//! `with_texts` each node's stored text too (trashed ones included).
Result<std::vector<doc::NodeRow>> read_backup_rows(olvane::db::Conn& conn, const std::string& book_id,
                                                   bool with_texts);

//! The answer of a background backup while another one of the same book is
//! still being read and written.
inline constexpr const char* kBackgroundBackupRunning = "an automatic backup of this book is still being made";

//! The trigger of the backup a restore writes first: the book's texts
//! before that restore. Like "manual" it is never counted or pruned.
inline constexpr const char* kBeforeRestoreTrigger = "before_restore";

struct BackupOptions {
    //! Never replace an existing backup file or folder: a free name is
    //! chosen instead. Used for the safety backup made before a restore.
    bool keep_existing_files = false;
    //! Read the book and write the file at the lowest CPU priority, on a
    //! thread of its own: for the automatic backups, which nobody waits for,
    //! so that the writer's own commands never queue behind one for a core.
    //! The log transaction, which holds the store's write lock, keeps the
    //! caller's priority. One at a time per book: while one is read and
    //! written, another answers `kBackgroundBackupRunning` and writes nothing.
    bool background = false;
};

//! Writes one backup of a book (a Markdown file below "backups", or a folder
//! tree in the custom backup folder), records it in `backup_log`, prunes
//! automatic and shutdown backups beyond the newest 30, commits to Git when
//! the data folder is a repository, and emits "backup-complete". Answers the
//! backup's path. Blocking; safe to call from any worker thread.
Result<std::string> do_create_backup(AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& book_id,
                                     const std::string& trigger);
Result<std::string> do_create_backup(AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& book_id,
                                     const std::string& trigger, const BackupOptions& options);

//! A backup written to disk and not yet in the log: the parts of
//! `do_create_backup`, for callers that log it in a transaction of their own.
struct PendingBackup {
    std::string book_id, trigger, title, created_at;
    std::string path;
    std::int64_t size = 0;
    //! Whether the file or folder did not exist before this backup.
    bool created = false;
    bool default_layout = true;
    //! The name taken for it among backups still being written.
    std::string reserved;
    //! Folders made for it, deepest first.
    std::vector<std::filesystem::path> created_folders;
    std::vector<std::filesystem::path> roots;
    std::filesystem::path data_dir;
};
//! Reads the book and writes its backup (whole files only, never over a
//! file another log row names).
Result<PendingBackup> write_backup(AppHandle& app, db::Pool& pool, const std::string& book_id, const std::string& trigger,
                                   const BackupOptions& options);
//! Inside the caller's transaction: the log row, and for automatic and
//! shutdown backups the pruned rows. Answers the files that may go once the
//! transaction commits.
Result<std::vector<std::string>> log_backup(olvane::db::Conn& conn, const PendingBackup& backup);
//! After a failed transaction: removes what the backup created.
void discard_backup(const PendingBackup& backup);
//! After the commit: removes the pruned files, commits to Git when the data
//! folder is a repository, and emits "backup-complete".
void finish_backup(AppHandle& app, const PendingBackup& backup, const std::vector<std::string>& pruned);

//! One `backup_log` row as the interface sees it.
struct BackupMeta {
    std::string id;
    std::string file_path;
    std::string trigger;
    std::string created_at;
    std::int64_t size_bytes = 0;
};
void to_json(Json& j, const BackupMeta& m);

// Commands
Result<std::string> create_backup(AppState& state, AppHandle& app, const std::string& book_id,
                                  const std::string& triggered_by);
Result<std::vector<BackupMeta>> get_backup_list(AppState& state, const std::string& book_id);
Result<std::string> get_default_backup_path(const AppHandle& app);
Result<bool> validate_backup_path(const AppHandle& app, const std::string& path);
Status open_backup_folder(AppState& state, const AppHandle& app, const std::string& book_id);
std::string get_readable_path(const AppHandle& app, const std::string& path);

void register_backup_commands(Dispatcher& d);

}  // namespace olvane::commands::backup
