#pragma once
//! The backups of a book in the store: the rows a backup reads, the writing,
//! logging and pruning of every backup, and the backup commands of the
//! interface. The backup's files themselves are written in backup/.
#include <chrono>
#include <cstdint>
#include <filesystem>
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
