/*
 * Binds the shutdown's two store calls to the command functions behind them, so that the shutdown
 * logic itself names no command function.
 */
#include "commands/backup.h"
#include "commands/db_cursor.h"
#include "shutdown.h"

namespace olvane {

ShutdownWork default_shutdown_work() {
    return ShutdownWork{
        commands::db::do_persist_cursor,
        [](AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& book_id, const std::string& trigger) {
            return commands::backup::do_create_backup(app, std::move(pool), book_id, trigger);
        },
    };
}

}  // namespace olvane
