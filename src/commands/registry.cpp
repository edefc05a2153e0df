#include "commands/ai.h"
#include "commands/analytics.h"
#include "commands/assets.h"
#include "commands/backup.h"
#include "commands/book_gate.h"
#include "commands/cover.h"
#include "commands/db.h"
#include "commands/db_delete.h"
#include "commands/db_content.h"
#include "commands/db_stats.h"
#include "commands/db_tree.h"
#include "commands/demo_book.h"
#include "commands/export.h"
#include "commands/import.h"
#include "commands/lore.h"
#include "commands/os.h"
#include "commands/print_cmd.h"
#include "commands/security.h"
#include "commands/templates.h"
#include "commands/trash.h"
#include "dispatcher.h"
#include "menu/menu.h"

namespace olvane {

namespace {

// Commands that wait on a network, a conversion, a file of the writer's
// choice or an import: they run apart from the store's short commands, so
// that no number of them can hold up a save.
constexpr const char* kSlowCommands[] = {
    // the assistant
    "chat_claude", "chat_openai", "chat_gemini", "chat_ollama", "list_ollama_models", "test_ai_connection",
    // imports
    "preview_import", "confirm_import", "import_section_content",
    // backups, which may go to a custom folder
    "create_backup", "validate_backup_path", "open_backup_folder", "restore_from_backup",
    // the maker's host, the opener and printing
    "fetch_changelog", "track_event", "open_containing_folder", "print_section",
};
// Exports also hold a conversion each: only a few run at once.
constexpr const char* kExportCommands[] = {"export_book", "export_document", "export_full_book", "export_with_preset",
                                           "export_chapter"};

}  // namespace

void register_all_commands(Dispatcher& d) {
    commands::os::register_os_commands(d);
    commands::db::register_book_commands(d);
    commands::db::register_settings_commands(d);
    commands::db::register_cursor_commands(d);
    commands::db::register_tree_commands(d);
    commands::db::register_content_commands(d);
    commands::db::register_stats_commands(d);
    commands::db::register_book_delete_commands(d);
    commands::db::register_demo_book_commands(d);
    commands::trash::register_trash_commands(d);
    commands::lore::register_lore_commands(d);
    commands::assets::register_asset_commands(d);
    commands::cover::register_cover_commands(d);
    commands::security::register_security_commands(d);
    commands::templates::register_template_commands(d);
    commands::print_cmd::register_print_commands(d);
    commands::export_cmd::register_export_commands(d);
    menu::register_menu_commands(d);
    commands::analytics::register_analytics_commands(d);
    commands::backup::register_backup_commands(d);
    commands::import::register_import_commands(d);
    commands::ai::register_ai_commands(d);
    commands::book_gate::register_book_gate(d);
    for (const char* name : kSlowCommands) d.set_lane(name, Lane::Slow);
    for (const char* name : kExportCommands) d.set_lane(name, Lane::Export);
}

}  // namespace olvane
