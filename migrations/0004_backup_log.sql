CREATE TABLE IF NOT EXISTS backup_log (
    id TEXT PRIMARY KEY,
    book_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    trigger TEXT NOT NULL,
    created_at TEXT NOT NULL,
    size_bytes INTEGER DEFAULT 0
);
