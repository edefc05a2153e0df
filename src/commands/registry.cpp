#include "commands/assets.h"
#include "commands/db.h"
#include "commands/db_delete.h"
#include "commands/db_content.h"
#include "commands/db_stats.h"
#include "commands/db_tree.h"
#include "commands/lore.h"
#include "commands/os.h"
#include "commands/trash.h"
#include "dispatcher.h"

namespace olvane {

void register_all_commands(Dispatcher& d) {
    commands::os::register_os_commands(d);
    commands::db::register_book_commands(d);
    commands::db::register_settings_commands(d);
    commands::db::register_cursor_commands(d);
    commands::db::register_tree_commands(d);
    commands::db::register_content_commands(d);
    commands::db::register_stats_commands(d);
    commands::db::register_book_delete_commands(d);
    commands::trash::register_trash_commands(d);
    commands::lore::register_lore_commands(d);
    commands::assets::register_asset_commands(d);
}

}  // namespace olvane
