#include "commands/book_gate.h"

#include <filesystem>
#include <initializer_list>
#include <optional>

#include "commands/security.h"
#include "utils/naming.h"
#include "utils/safe_path.h"

namespace olvane::commands::book_gate {

namespace fs = std::filesystem;

namespace {

// A book is locked when its hash is a non-empty text; anything else counts
// as no password, as the password check reads it.
constexpr const char* kLockedBook = "typeof(b.lock_hash) = 'text' AND b.lock_hash != ''";

// Refuses when one of the locked books in `rows` (column "book_id") was not
// opened with its password in this process.
Status refuse_closed(AppState& state, const Result<std::vector<olvane::db::Row>>& rows) {
    if (!rows) return rows.failure();
    for (const auto& row : *rows) {
        auto id = row.text("book_id");
        if (!id) return id.failure();
        if (!state.book_unlocked(*id)) return fail(security::kBookLockedMessage);
    }
    return {};
}

std::optional<std::string> text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The ids of a list of positions, in either of the forms the page may send.
std::vector<std::string> position_ids(const Json& args, const char* key) {
    std::vector<std::string> out;
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) return out;
    for (const Json& entry : *it) {
        const Json* id = nullptr;
        if (entry.is_object()) {
            if (auto i = entry.find("id"); i != entry.end()) id = &*i;
        } else if (entry.is_array() && !entry.empty()) {
            id = &entry[0];
        }
        if (id && id->is_string()) out.push_back(id->get<std::string>());
    }
    return out;
}

Status check_book(AppState& state, const std::string& book_id) {
    auto pool = state.pool();
    // Without a store there is nothing to guard; the command answers for itself.
    if (!pool || state.book_unlocked(book_id)) return {};
    return refuse_closed(state, pool->query(std::string("SELECT b.id AS book_id FROM books b WHERE b.id = ? AND ") +
                                                kLockedBook,
                                            {book_id}));
}

// The book of a row of `table` (nodes or lore entries), trashed rows included.
Status check_rows_of(AppState& state, const char* table, const std::vector<std::string>& ids) {
    auto pool = state.pool();
    if (!pool || ids.empty()) return {};
    Json list = ids;
    return refuse_closed(state, pool->query(std::string("SELECT DISTINCT b.id AS book_id FROM ") + table +
                                                " r JOIN books b ON b.id = r.book_id "
                                                "WHERE r.id IN (SELECT value FROM json_each(?)) AND " +
                                                kLockedBook,
                                            {list.dump()}));
}

// A file or folder that is, holds or lies inside a backup of a locked book:
// a logged backup, or the book's own folder of the default backup root.
Status check_backup_path(AppState& state, AppHandle& app, const std::string& path) {
    auto pool = state.pool();
    if (!pool) return {};
    auto books = pool->query(std::string("SELECT b.id AS book_id, l.file_path FROM books b "
                                         "LEFT JOIN backup_log l ON l.book_id = b.id WHERE ") +
                             kLockedBook);
    if (!books) return books.failure();
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return {};
    auto data = app.app_data_dir();
    auto touches = [&](const fs::path& backup) {
        std::error_code e;
        const fs::path p = fs::weakly_canonical(backup, e);
        if (e) return false;
        return p == target || utils::is_below(p, target) || utils::is_below(target, p);
    };
    for (const auto& row : *books) {
        auto id = row.text("book_id");
        if (!id) return id.failure();
        if (state.book_unlocked(*id)) continue;
        auto file = row.opt_text("file_path");
        if (file && *file && !(*file)->empty() && touches(**file)) return fail(security::kBookLockedMessage);
        if (data && touches(*data / "backups" / utils::sanitize_filename(*id))) return fail(security::kBookLockedMessage);
    }
    return {};
}

// What names the book of a call.
enum class By { Book, Node, Lore, NodeList, LoreList, BackupPath, Payload };
struct Names {
    By by;
    const char* key;
};

CallGuard gate(std::initializer_list<Names> names) {
    std::vector<Names> all(names);
    return [all](const Json& args, Context& c) -> Status {
        for (const Names& n : all) {
            Status open;
            switch (n.by) {
                case By::Book:
                    if (auto id = text_arg(args, n.key)) open = check_book(c.state, *id);
                    break;
                case By::Node:
                    if (auto id = text_arg(args, n.key)) open = check_rows_of(c.state, "nodes", {*id});
                    break;
                case By::Lore:
                    if (auto id = text_arg(args, n.key)) open = check_rows_of(c.state, "lore_items", {*id});
                    break;
                case By::NodeList: open = check_rows_of(c.state, "nodes", position_ids(args, n.key)); break;
                case By::LoreList: open = check_rows_of(c.state, "lore_items", position_ids(args, n.key)); break;
                case By::BackupPath:
                    if (auto path = text_arg(args, n.key)) open = check_backup_path(c.state, c.app, *path);
                    break;
                case By::Payload:
                    if (auto it = args.find(n.key); it != args.end() && it->is_object())
                        if (auto id = text_arg(*it, "book_id")) open = check_book(c.state, *id);
                    break;
            }
            if (!open) return open;
        }
        return {};
    };
}

}  // namespace

Result<std::set<std::string>> closed_books(AppState& state, olvane::db::Pool& pool) {
    auto rows = pool.query(std::string("SELECT b.id AS book_id FROM books b WHERE ") + kLockedBook);
    if (!rows) return rows.failure();
    std::set<std::string> out;
    for (const auto& row : *rows) {
        auto id = row.text("book_id");
        if (!id) return id.failure();
        if (!state.book_unlocked(*id)) out.insert(std::move(*id));
    }
    return out;
}

void register_book_gate(Dispatcher& d) {
    const Names book{By::Book, "bookId"};
    const Names book_id{By::Book, "id"};
    const Names node{By::Node, "id"};
    const Names node_id{By::Node, "nodeId"};
    const Names new_parent{By::Node, "newParentId"};
    // the tree and its texts
    d.set_guard("get_nodes", gate({book}));
    d.set_guard("add_node", gate({book, {By::Node, "parentId"}}));
    d.set_guard("add_front_matter_node", gate({book}));
    for (const char* name : {"rename_node", "update_node_subtype", "set_collapsed", "duplicate_node", "delete_node",
                             "restore_node", "permanent_delete_node"})
        d.set_guard(name, gate({node}));
    d.set_guard("move_node", gate({node, new_parent}));
    d.set_guard("convert_and_move_node", gate({node, new_parent}));
    d.set_guard("set_node_positions", gate({{By::NodeList, "positions"}}));
    for (const char* name : {"get_content", "save_content", "clear_section_content"}) d.set_guard(name, gate({node_id}));
    d.set_guard("search_book", gate({book}));
    d.set_guard("get_trash", gate({book}));
    d.set_guard("empty_old_trash", gate({book}));
    d.set_guard("ensure_journal_today", gate({book}));
    // the book's own texts, its copy and its password
    d.set_guard("update_master_context", gate({book_id}));
    d.set_guard("save_book_settings", gate({book_id}));
    d.set_guard("save_cover_text", gate({book}));
    d.set_guard("duplicate_book", gate({book_id}));
    d.set_guard("set_book_password", gate({book}));
    // what destroys or changes a locked book: its password first (the trash
    // of whole books stays open, as the library shows a locked book there)
    for (const char* name : {"delete_book_permanent", "restore_book", "touch_book"}) d.set_guard(name, gate({book_id}));
    for (const char* name : {"save_cover_image", "clear_cover_image", "log_writing_session", "save_asset"})
        d.set_guard(name, gate({book}));
    // lore
    d.set_guard("get_lore_items", gate({book}));
    d.set_guard("upsert_lore_item", gate({book, {By::Lore, "id"}}));
    d.set_guard("delete_lore_item", gate({{By::Lore, "id"}}));
    d.set_guard("update_lore_positions", gate({{By::LoreList, "positions"}}));
    // exports
    for (const char* name : {"export_book", "export_full_book", "export_with_preset", "get_resolved_layout"})
        d.set_guard(name, gate({book}));
    d.set_guard("export_chapter", gate({{By::Node, "chapterId"}}));
    d.set_guard("export_document", gate({{By::Payload, "payload"}}));
    // backups and the files made from them
    for (const char* name : {"create_backup", "get_backup_list", "open_backup_folder"}) d.set_guard(name, gate({book}));
    d.set_guard("restore_from_backup", gate({book, {By::BackupPath, "backupPath"}}));
    d.set_guard("preview_import", gate({{By::BackupPath, "filePath"}}));
    d.set_guard("import_section_content", gate({{By::BackupPath, "filePath"}}));
}

const std::vector<std::string>& ungated_commands() {
    static const std::vector<std::string> names = {
        // the library card and whole books: title, author, cover, word count,
        // dates and the trash of whole books (private fields are left out of
        // the book records by the readers themselves)
        "get_books", "get_book", "get_trashed_books", "get_book_word_count", "delete_book", "refresh_recent_books",
        "get_last_opened_book",
        // housekeeping over every book's old trash: locked books are passed over
        "empty_old_book_trash", "empty_all_old_trash",
        // new books
        "create_book", "create_book_from_template", "seed_demo_book", "create_journal_book", "confirm_import",
        // passwords
        "set_app_password", "verify_app_password", "get_app_lock_status", "verify_book_password",
        "get_book_lock_status",
        // writing figures, the cursor and settings
        "get_streak", "get_today_words", "get_today_sessions_summary", "update_cursor_state",
        "persist_cursor_state", "is_db_ready", "get_setting", "save_setting",
        // what the page itself sends (the assistant, printing) and files the writer picks
        "chat_claude", "chat_openai", "chat_gemini", "chat_ollama", "list_ollama_models", "test_ai_connection",
        "get_print_data", "print_section", "read_file_as_base64",
        // the program, its folders and its menu
        "get_export_log_path", "set_menu_locale", "set_menu_checkbox", "get_os_language", "fetch_changelog",
        "track_event", "set_analytics_enabled", "get_analytics_enabled", "list_templates", "check_pandoc",
        "open_export_folder", "get_export_presets", "get_export_formats", "open_containing_folder", "get_default_backup_path",
        "validate_backup_path", "get_readable_path", "hold_close", "ready_to_close"};
    return names;
}

}  // namespace olvane::commands::book_gate
