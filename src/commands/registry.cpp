#include "commands/assets.h"
#include "commands/cover.h"
#include "commands/db.h"
#include "commands/db_delete.h"
#include "commands/demo_book.h"
#include "commands/lore.h"
#include "commands/os.h"
#include "commands/security.h"
#include "commands/templates.h"
#include "commands/trash.h"
#include "dispatcher.h"

namespace olvane {

void register_all_commands(Dispatcher& d) {
    commands::os::register_os_commands(d);
    commands::db::register_book_commands(d);
    commands::db::register_settings_commands(d);
    commands::db::register_cursor_commands(d);
    commands::db::register_book_delete_commands(d);
    commands::db::register_demo_book_commands(d);
    commands::trash::register_trash_commands(d);
    commands::lore::register_lore_commands(d);
    commands::assets::register_asset_commands(d);
    commands::cover::register_cover_commands(d);
    commands::security::register_security_commands(d);
    commands::templates::register_template_commands(d);
}

}  // namespace olvane
