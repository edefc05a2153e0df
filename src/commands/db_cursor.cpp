#include "commands/db.h"

namespace olvane::commands::db {

void update_cursor_state(AppState& state, const std::string& book_id, const std::string& node_id, std::uint64_t offset) {
    state.set_cursor(CursorState{book_id, node_id, offset});
}

void register_cursor_commands(Dispatcher& d) {
    d.add("update_cursor_state", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto node_id = a.text("nodeId");
        auto offset = a.u64("offset");
        if (!a.ok()) return a.failure();
        update_cursor_state(c.state, book_id, node_id, offset);
        return Json(nullptr);
    });
}

}  // namespace olvane::commands::db
