/*
 * Turns a backup, given as a folder of section files or as a single file, into new rows of
 * `contents` for one book. Control runs in two halves: the first reads the backup, matches it to
 * the book's nodes and refuses whatever cannot be restored, without writing anything. The second
 * writes a safety backup to disk, then logs it and replaces the texts in one transaction. The
 * order matters, since files cannot be rolled back with the store: a failed transaction is
 * followed by discarding the new backup, and pruned files go only after a commit.
 */
#include "commands/backup_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "app.h"
#include "commands/backup.h"
#include "commands/export_naming.h"
#include "backup/backup_tree.h"
#include "backup/restore_match.h"
#include "backup/section_text.h"
#include "doc/reader_text.h"
#include "utils/file_io.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::commands::backup {

namespace fs = std::filesystem;
using olvane::backup::unfinished;

void to_json(Json& j, const RestoreOutcome& o) {
    RecordWriter(j, 3).add("restored", o.restored).add("missing", o.missing).add("safety_backup", o.safety_backup);
}

Result<RestoreOutcome> restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool,
                                           const std::string& backup_path, const std::string& book_id) {
    if (!pool) return fail("database not initialized");

    // Each component of the path is tested, so a file or folder inside an unfinished backup folder
    // is refused as well.
    for (const fs::path& part : fs::path(backup_path))
        if (unfinished(part)) return fail("Not a backup: an unfinished backup folder: " + utils::lossy_utf8(backup_path));
    std::vector<olvane::backup::SectionPair> pairs;
    std::error_code ec;
    // With an error code this does not throw: a path that is missing or cannot be examined gives
    // false and goes to the file reader below.
    const bool folder = fs::is_directory(backup_path, ec);
    if (folder) {
        auto read = olvane::backup::read_sections_from_dir(backup_path);
        if (!read) return read.failure();
        pairs = std::move(*read);
    } else {
        auto text = olvane::backup::read_backup_text(backup_path);
        if (!text) return text.failure();
        // The lossy conversion changes a text only where its bytes are not valid UTF-8, so any
        // difference means a damaged or foreign file; a single stray 0xFF byte is enough.
        if (utils::lossy_utf8(*text) != *text) return fail("Backup file is not UTF-8 text: " + utils::lossy_utf8(backup_path));
        pairs = olvane::backup::read_backup_file_sections(*text);
    }

    auto book = pool->query_one("SELECT id FROM books WHERE id = ?", {book_id});
    if (!book) return book.failure();
    if (!*book) return fail("Book not found: " + book_id);
    // The texts are left out because matching needs only the node rows. Trashed nodes are among
    // them, so they can be matched too.
    auto nodes = read_backup_rows(*pool->acquire(), book_id, false);
    if (!nodes) return nodes.failure();
    // The plan points into `pairs` instead of owning the texts, so `pairs` must stay alive and
    // unchanged for as long as the plan is used.
    const olvane::backup::RestorePlan plan = olvane::backup::plan_restore(pairs, *nodes);
    // Only matched entries count here: an unreadable file that matches no node does not stop the
    // restore.
    for (const olvane::backup::RestoreMatch& m : plan.matches)
        if (!m.pair->problem.empty()) return fail(m.pair->problem);
    if (!plan.repeated.empty()) {
        const auto& [id, count] = plan.repeated.front();
        return fail(fmt::format("Not a backup that can be restored: it holds {} texts for one node ({}); nothing was changed: {}",
                                count, id, utils::lossy_utf8(backup_path)));
    }
    if (plan.matches.empty()) {
        if (folder) return fail("No file of the backup matches a section of the book: " + utils::lossy_utf8(backup_path));
        return fail("No section of the book matches the backup: " + utils::lossy_utf8(backup_path));
    }

    RestoreOutcome outcome;
    std::vector<std::string> bodies;
    // `bodies[i]` belongs to `plan.matches[i]`; the write loop below relies on both having the
    // same order and length.
    bodies.reserve(plan.matches.size());
    for (const olvane::backup::RestoreMatch& m : plan.matches) {
        // The files hold each text as Markdown: stored as the HTML it reads
        // as, so the section shows and prints its marks, not their markup.
        bodies.push_back(folder ? olvane::backup::restored_text(m.pair->body) : m.pair->body);
    }
    outcome.restored = plan.restored;
    for (const olvane::backup::SectionPair* pair : plan.gone) outcome.missing.push_back(pair->node_title.value_or(pair->title));

    // The texts about to be replaced are kept in a backup of their own
    // first; its log row commits with the restored texts, so a failed
    // restore leaves no backup behind either.
    BackupOptions keep;
    // A free name is taken, so this backup cannot overwrite the one being restored from.
    keep.keep_existing_files = true;
    auto safety = write_backup(app, *pool, book_id, kBeforeRestoreTrigger, keep);
    if (!safety) return fail("Cannot back up the current texts before restoring: " + safety.error());

    // Taken once, so all texts of one restore carry the same `updated_at`.
    const std::string now = local_rfc3339(std::chrono::system_clock::now());
    auto written = pool->transaction<std::vector<std::string>>([&](db::Conn& conn) -> Result<std::vector<std::string>> {
        auto pruned = log_backup(conn, *safety);
        if (!pruned) return fail("Cannot back up the current texts before restoring: " + pruned.error());
        for (std::size_t i = 0; i < plan.matches.size(); ++i) {
            const olvane::backup::RestoreMatch& m = plan.matches[i];
            // A node the backup holds no text for has none afterwards, as in the backup.
            if (bodies[i].empty()) {
                if (auto cleared = conn.exec("DELETE FROM contents WHERE node_id = ?", {m.node_id}); !cleared)
                    return cleared.failure();
                // Without this the insert below would put an empty row back in place of the
                // deleted one.
                continue;
            }
            // A restored text of a trashed node stays in the trash with it.
            auto stored = conn.exec(
                "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) "
                "SELECT id, ?, ?, ?, deleted_at FROM nodes WHERE id = ? "
                "ON CONFLICT(node_id) DO UPDATE SET content = excluded.content, word_count = excluded.word_count, "
                "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
                {bodies[i], static_cast<std::int64_t>(doc::reader_word_count(bodies[i])), now, m.node_id});
            if (!stored) return stored.failure();
        }
        // The pruned paths are handed out instead of being deleted here, because their log rows
        // come back if the commit fails.
        return pruned;
    });
    if (!written) {
        discard_backup(*safety);
        return written.failure();
    }
    finish_backup(app, *safety, *written);
    outcome.safety_backup = safety->path;
    return outcome;
}

void register_restore_commands(Dispatcher& d) {
    d.add("restore_from_backup", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto backup_path = a.text("backupPath");
        auto book_id = a.text("bookId");
        // Checked once after both reads, before either value is used.
        if (!a.ok()) return a.failure();
        auto pool = db_pool(c.state);
        if (!pool) return pool.failure();
        return json_result(restore_from_backup(c.app, *pool, backup_path, book_id));
    });
}

}  // namespace olvane::commands::backup
