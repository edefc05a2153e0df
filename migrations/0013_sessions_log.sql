CREATE TABLE IF NOT EXISTS sessions_log (
    id TEXT PRIMARY KEY,
    book_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    duration_secs INTEGER DEFAULT 0,
    words_start INTEGER DEFAULT 0,
    words_end INTEGER DEFAULT 0,
    words_written INTEGER DEFAULT 0,
    pomodoros INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (book_id) REFERENCES books(id) ON DELETE CASCADE
);
