#include "commands/db.h"
#include "commands/os.h"
#include "dispatcher.h"

namespace olvane {

void register_all_commands(Dispatcher& d) {
    commands::os::register_os_commands(d);
    commands::db::register_book_commands(d);
    commands::db::register_settings_commands(d);
    commands::db::register_cursor_commands(d);
}

}  // namespace olvane
