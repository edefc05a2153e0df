#include "commands/db_cursor.h"
#include "shutdown.h"

namespace olvane {

ShutdownWork default_shutdown_work() {
    ShutdownWork work;
    work.persist_cursor = commands::db::do_persist_cursor;
    return work;
}

}  // namespace olvane
