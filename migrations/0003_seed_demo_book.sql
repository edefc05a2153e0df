INSERT OR IGNORE INTO books (id, title, author, created_at, updated_at, word_goal, cover_color)
VALUES ('demo_book', 'Getting Started with Olvane Ink', 'Olvane Team', '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 0, '#5c8fb8');

INSERT OR IGNORE INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) VALUES
    ('demo_p_1', 'part', '1. The Basics', NULL, 0, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_p_2', 'part', '2. Writing with AI', NULL, 1, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_ch_1', 'chapter', 'Core Philosophies', 'demo_p_1', 0, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_ch_2', 'chapter', 'Context System', 'demo_p_2', 0, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_sec_1', 'section', 'Privacy First & Local Data', 'demo_ch_1', 0, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_sec_2', 'section', 'Hierarchical Organization', 'demo_ch_1', 1, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book'),
    ('demo_sec_3', 'section', 'Master Context & AI Chat', 'demo_ch_2', 0, 0, 0, '2026-03-24T00:00:00.000Z', '2026-03-24T00:00:00.000Z', 'demo_book');

INSERT OR IGNORE INTO contents (node_id, content, word_count, updated_at) VALUES
    ('demo_sec_1', '<h1>Welcome to Olvane Ink</h1><p>Olvane Ink is built around one writing philosophy: <strong>Write the book first, product emerges later.</strong> Focus on your words first.</p><p>All your data stays on this computer in a local SQLite database in WAL mode. Requests to the AI providers (Claude, Gemini, GPT-4) are made by the native side and never exposed to the web view.</p>', 60, '2026-03-24T00:00:00.000Z'),
    ('demo_sec_2', '<h1>Your Book Structure</h1><ul><li><strong>Parts</strong> group the large movements of your book.</li><li><strong>Chapters</strong> live inside parts and carry the story forward.</li><li><strong>Sections</strong> hold the actual text you write.</li></ul><p>Use the sidebar to add, rename, delete and reorder parts, chapters and sections. Drag and drop any item to move it to a new place in your outline.</p>', 55, '2026-03-24T00:00:00.000Z'),
    ('demo_sec_3', '<h1>Context is King</h1><p>Every book has a Master Context: a short document describing your thesis, key concepts, tone and the rules the assistant must follow. It is sent with every request so the AI truly understands your project.</p><p>Open the AI Chat button to talk about your draft. Choose Generate mode to draft new ideas, or Critique mode to find weak claims.</p>', 62, '2026-03-24T00:00:00.000Z');
