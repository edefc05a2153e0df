/*
 * Passes a print request to the main window and answers the pending print data as JSON, each
 * behind its own command.
 */
#include "commands/print_cmd.h"

#include "utils/logger.h"

namespace olvane::commands::print_cmd {

namespace {
constexpr const char* kContext = "print_section";
}

Status print_section(AppHandle& app) {
    if (!app.has_main_window()) {
        utils::log_app_error(app, kContext, "Main window not found");
        return fail("Main window not found");
    }
    auto printed = app.print_main_window();
    if (!printed) {
        utils::log_app_error(app, kContext, printed.error());
        // Passed on unchanged, so the caller gets the same error that was just logged.
        return printed;
    }
    return {};
}

Json to_json(const PrintData& data) {
    Json j;
    // The 3 matches the number of fields added; change them together.
    RecordWriter(j, 3).add("content_html", data.content_html).add("title", data.title).add("book_title", data.book_title);
    return j;
}

Json get_print_data(const AppState& state) {
    auto data = state.print_data();
    // Having nothing to print is a successful answer of null, not a failure.
    if (!data) return Json(nullptr);
    return to_json(*data);
}

void register_print_commands(Dispatcher& d) {
    d.add("print_section", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(print_section(c.app));
    });
    d.add("get_print_data", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return get_print_data(c.state);
    });
}

}  // namespace olvane::commands::print_cmd
