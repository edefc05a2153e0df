#include "commands/os.h"

#include "utils/logger.h"

namespace olvane::commands::os {

void register_os_commands(Dispatcher& d) {
    d.add("get_export_log_path", Runs::Sync, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(utils::get_export_log_path(c.app));
    });
}

}  // namespace olvane::commands::os
