#include "db/init_db.h"

#include "app_handle.h"

#include <fmt/format.h>

#include <system_error>

#include "db/folder_lock.h"
#include "db/migrations.h"

namespace olvane::db {

namespace {

struct EnsuredColumn {
    const char* table;
    const char* column;
    const char* statement;
};

// Columns added to older databases before the migrations run. This check is
// the only place these columns come from; the migrations never add them.
constexpr EnsuredColumn kEnsuredColumns[] = {
    {"nodes", "book_id", "ALTER TABLE nodes ADD COLUMN book_id TEXT"},
    {"books", "master_context", "ALTER TABLE books ADD COLUMN master_context TEXT DEFAULT ''"},
    {"books", "daily_word_goal", "ALTER TABLE books ADD COLUMN daily_word_goal INTEGER NOT NULL DEFAULT 0"},
    {"books", "settings_json", "ALTER TABLE books ADD COLUMN settings_json TEXT NOT NULL DEFAULT '{}'"},
    {"books", "cover_front_path", "ALTER TABLE books ADD COLUMN cover_front_path TEXT"},
    {"books", "cover_back_path", "ALTER TABLE books ADD COLUMN cover_back_path TEXT"},
    {"books", "blurb", "ALTER TABLE books ADD COLUMN blurb TEXT NOT NULL DEFAULT ''"},
    {"books", "author_bio", "ALTER TABLE books ADD COLUMN author_bio TEXT NOT NULL DEFAULT ''"},
    {"books", "spine_color", "ALTER TABLE books ADD COLUMN spine_color TEXT NOT NULL DEFAULT '#0e0e0f'"},
    {"nodes", "deleted_at", "ALTER TABLE nodes ADD COLUMN deleted_at TEXT DEFAULT NULL"},
    {"nodes", "zone", "ALTER TABLE nodes ADD COLUMN zone TEXT NOT NULL DEFAULT 'body'"},
    {"nodes", "subtype", "ALTER TABLE nodes ADD COLUMN subtype TEXT DEFAULT NULL"},
    {"contents", "deleted_at", "ALTER TABLE contents ADD COLUMN deleted_at TEXT DEFAULT NULL"},
    {"books", "last_active_node_id", "ALTER TABLE books ADD COLUMN last_active_node_id TEXT"},
    {"books", "last_cursor_offset", "ALTER TABLE books ADD COLUMN last_cursor_offset INTEGER DEFAULT 0"},
    {"books", "last_opened_at", "ALTER TABLE books ADD COLUMN last_opened_at TEXT"},
    {"books", "lock_hash", "ALTER TABLE books ADD COLUMN lock_hash TEXT DEFAULT NULL"},
    {"books", "lock_salt", "ALTER TABLE books ADD COLUMN lock_salt TEXT DEFAULT NULL"},
    {"books", "book_type", "ALTER TABLE books ADD COLUMN book_type TEXT NOT NULL DEFAULT 'novel'"},
    {"books", "deleted_at", "ALTER TABLE books ADD COLUMN deleted_at TEXT DEFAULT NULL"},
};

constexpr const char* kDefaultSettings[] = {
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('last_opened_book', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('auto_resume', '1')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('claude_model', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('gemini_model', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('openai_model', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('ollama_url', 'http://localhost:11434')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('ollama_model', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('app_lock_hash', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('app_lock_salt', '')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_work_duration', '25')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_break_duration', '5')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_long_break', '15')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_auto_start_break', '1')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_sound_notification', '1')",
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('pomodoro_system_notification', '1')",
};

// Indexes the tree walks and the per-book reads need. Kept out of the
// migrations (whose recorded rows stay as they are); created on every open,
// a no-op once they exist.
constexpr const char* kEnsuredIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_nodes_parent_id ON nodes(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_nodes_book_id ON nodes(book_id)",
    // The book's word count reads every section's count after each save;
    // from this index it reads a few pages instead of every text's page.
    "CREATE INDEX IF NOT EXISTS idx_contents_word_count ON contents(node_id, word_count)",
};

bool has_column(Pool& pool, const char* table, const char* column) {
    auto rows = pool.query(fmt::format("PRAGMA table_info({})", table));
    if (!rows) return false;
    for (const auto& row : *rows) {
        auto name = row.opt_text("name");
        if (name && *name && **name == column) return true;
    }
    return false;
}

}  // namespace

Result<std::shared_ptr<Pool>> init_db(const AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return dir.failure();
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(fmt::format("{}: {}", dir->string(), ec.message()));

    // Before anything is opened or written: another process's store stays untouched.
    auto hold = hold_data_folder(*dir);
    if (!hold) return hold.failure();

    auto pool = Pool::open(*dir / kDatabaseFile);
    if (!pool) return pool.failure();
    (*pool)->keep_until_closed(std::move(*hold));

    for (const auto& entry : kEnsuredColumns) {
        if (!has_column(**pool, entry.table, entry.column)) (void)(*pool)->exec(entry.statement);
    }

    // Versions 10 and 12 are re-applied at every start; their recorded
    // checksums are never compared.
    (void)(*pool)->exec(fmt::format("DELETE FROM {} WHERE version = 10", kMigrationsTable));
    (void)(*pool)->exec(fmt::format("DELETE FROM {} WHERE version = 12", kMigrationsTable));

    {
        auto lease = (*pool)->acquire();
        if (auto migrated = run_migrations(*lease, embedded_migrations()); !migrated) return migrated.failure();
    }

    // Like the column check, a failure here leaves the store usable, only slower.
    for (const char* statement : kEnsuredIndexes) (void)(*pool)->exec(statement);

    for (const char* statement : kDefaultSettings) (void)(*pool)->exec(statement);

    return *pool;
}

}  // namespace olvane::db
